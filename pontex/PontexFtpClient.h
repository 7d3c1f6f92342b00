#pragma once

#include <string>

class TFtpClient;

// The properties that both of Pontex's FTP clients are given: time-out 15 s,
// the main thread's loop, the user "anonymous" with the password, the
// upload of the local file as "scontr.txt" in text mode on a direct
// connection.
void SetUpPontexFtpClient(TFtpClient& client, const std::string& password,
                          const std::string& localFile);
