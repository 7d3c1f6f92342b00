/*
 * Wraps Pontex's FTP client in plain functions, so a test only needs the header's forward
 * declaration. The upload helper runs a whole session on a client it creates and destroys itself.
 */
#include "tests/support/PontexClientSeams.h"

#include "pontex/PontexFtpClient.h"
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

bool UploadWithPontexClient(const std::string& host, const std::string& port,
                            const std::string& password, const std::string& localFile)
{
    TFtpClient client;
    SetUpPontexFtpClient(client, password, localFile);
    client.SetHostName(host);
    client.SetPort(port);
    client.Connect();
    // Any error message after Connect counts as a failure, even when the connection is up.
    if (!client.Connected() || !client.ErrorMessage().empty())
        return false;
    client.Put();
    const bool stored = client.Connected() && client.ErrorMessage().empty();
    // Quit runs only if the session survived Put, and its outcome does not change the result.
    if (client.Connected())
        client.Quit();
    return stored;
}
