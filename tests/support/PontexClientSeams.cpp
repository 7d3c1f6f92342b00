#include "tests/support/PontexClientSeams.h"

#include "pontex/ftp/FtpClient.h"

void SetFtpClientClock(TFtpClient& client, std::function<std::uint32_t()> ticks, int sliceMs)
{
    client.SetTickSource(std::move(ticks));
    client.SetWaitSlice(sliceMs);
}

bool FtpClientConnected(const TFtpClient& client)
{
    return client.Connected();
}
