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

// One upload as Pontex's clients make it, on a client of its own: connect
// and log in as "anonymous" with the password, store the local file as
// "scontr.txt", quit. True when the file was stored.
bool UploadWithPontexClient(const std::string& host, const std::string& port,
                            const std::string& password, const std::string& localFile);
