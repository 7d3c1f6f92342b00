#pragma once

#include "tests/support/LoopbackPort.h"
#include <QProcess>
#include <QTemporaryDir>

#include <string>

// A real FTP server of the system run as a child process on 127.0.0.1,
// serving a temporary folder to "anonymous" with uploads allowed:
// pyftpdlib (python3) or vsftpd (run as the launching user, no root
// needed). Ready() is false when the program is missing or did not start.
class ExternalFtpServer
{
  public:
    enum Kind
    {
        PyFtpdLib,
        Vsftpd
    };
    explicit ExternalFtpServer(Kind kind);
    ~ExternalFtpServer();
    ExternalFtpServer(const ExternalFtpServer&) = delete;
    ExternalFtpServer& operator=(const ExternalFtpServer&) = delete;

    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    // Where uploads land: the root for pyftpdlib, "up" below it for vsftpd
    // (which wants a root that anonymous cannot write).
    const std::string& UploadFolder() const { return upload_; }

  private:
    QTemporaryDir dir_;
    QProcess process_;
    std::string upload_;
    int port_ = 0;
    bool ready_ = false;
};

// Writes what vsftpd needs to serve anonymous uploads on 127.0.0.1:port as
// the launching user: folder/vroot (read-only root), folder/vroot/up
// (writable), folder/empty (its secure folder) and folder/vsftpd.conf. The
// path of the configuration, vsftpd's one argument.
std::string WriteVsftpdSetup(const std::string& folder, int port);
// True once something accepts connections on 127.0.0.1:port, false after
// timeoutMs; the event loop runs meanwhile.
bool WaitForListener(int port, int timeoutMs);
