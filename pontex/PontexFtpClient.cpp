/*
 * Gives a client one fixed set of properties, so that every client set up here logs in and sends
 * alike; callers set host and port before each connect.
 */
#include "pontex/PontexFtpClient.h"

#include "pontex/ftp/FtpClient.h"

void SetUpPontexFtpClient(TFtpClient& client, const std::string& password,
                          const std::string& localFile)
{
    client.SetTimeout(15);
    client.SetMultiThreaded(false);
    client.SetPort("ftp");
    client.SetLocalAddr("0.0.0.0");
    client.SetUserName("anonymous");
    client.SetPassWord(password);
    client.SetHostFileName("scontr.txt");
    client.SetLocalFileName(localFile);
    client.SetDisplayFileFlag(false);
    client.SetBinary(false);
    client.SetShareMode(ftpShareExclusive);
    client.SetOptions(ftpAcceptLF);
    client.SetConnectionType(ftpDirect);
}
