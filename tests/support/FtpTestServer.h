#pragma once

#include "platform/socket/AsyncSocket.h"
#include "portavo/ftp/FtpSrv.h"
#include "tests/support/RunLoop.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A small owner of the FTP server for tests: it serves a temporary root
// folder on 127.0.0.1, on a port the system chooses, with every client's
// home directory at the root (C:\), and logs the events it sees.
class FtpTestServer
{
  public:
    FtpTestServer();
    ~FtpTestServer();

    TFtpServer& Server() { return *server_; }
    int Port() const { return port_; }
    // The host folder that is drive C:.
    const std::string& Root() const { return root_; }
    std::string HostPath(const std::string& relative) const { return root_ + "/" + relative; }
    void WriteFile(const std::string& relative, const std::string& data) const;
    std::string ReadFile(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

    // Event names in order ("connect", "stor-connected 0", "stor-closed 10057",
    // "disconnect", ...).
    std::vector<std::string> Events;
    bool HasEvent(const std::string& name) const;

  private:
    QTemporaryDir dir_;
    std::string root_;
    std::unique_ptr<TFtpServer> server_;
    int port_ = 0;
};

// A control connection driven by the event loop: sends command lines and
// collects the reply lines the server sends.
class FtpTestClient
{
  public:
    explicit FtpTestClient(int port);
    ~FtpTestClient();

    bool Connected() const { return connected_; }
    bool Closed() const { return closed_; }
    // Sends the bytes as they are.
    void SendRaw(const std::string& bytes);
    // Sends a line (CR LF appended) and returns the next complete reply (the
    // lines of a multi-line reply joined by CR LF), or "" on time-out.
    std::string Command(const std::string& line);
    // Waits for the next complete reply.
    std::string Reply(int timeoutMs = 20000);
    bool Login(const std::string& user = "anonymous", const std::string& pass = "x");
    // PASV and then a connection to the announced port; the socket is
    // returned (nullptr when PASV failed).
    std::unique_ptr<platform::TAsyncSocket> OpenPassive(std::string* reply = nullptr);

  private:
    platform::TAsyncSocket socket_;
    std::string pending_;
    std::string partial_;
    std::vector<std::string> replies_;
    bool connected_ = false;
    bool closed_ = false;
};

// A data connection's collected input and state, for sockets made by
// OpenPassive or by a test's own listener.
struct DataSink
{
    std::string Data;
    bool Closed = false;
    void Attach(platform::TAsyncSocket& socket);
};

// Runs a program with arguments (a child process) while the loop serves the
// server, and returns its exit code (-1 when it did not finish in time).
// Output and error are appended to *output when given.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               std::string* output = nullptr, int timeoutMs = 60000);
