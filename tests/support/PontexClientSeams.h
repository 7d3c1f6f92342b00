#pragma once

// What Pontex's tests reach of its FTP clients, for test files that also
// hold the FTP server engine (whose option types share the client's names).

#include <cstdint>
#include <functional>
#include <string>

class TFtpClient;

// The client's time-outs measured by a clock of the test's, waking every
// sliceMs milliseconds to look at it.
void SetFtpClientClock(TFtpClient& client, std::function<std::uint32_t()> ticks, int sliceMs);
bool FtpClientConnected(const TFtpClient& client);
