/*
 * Test helpers for FTP. FtpTestServer runs the program's own FTP server over a temporary folder on
 * a port the system picks, and records connect, disconnect and transfer-close callbacks as short
 * text events. FtpTestClient drives the control connection, gathering received bytes into complete
 * replies, and opens passive data sockets, which DataSink then collects. Every wait polls with
 * WaitFor, so these calls belong on the thread whose event loop serves the sockets. RunProgram
 * runs an external command under the same kind of wait.
 */
#include "tests/support/FtpTestServer.h"

#include "platform/loop/MessageLoop.h"
#include "platform/socket/SocketName.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>

FtpTestServer::FtpTestServer() : server_(std::make_unique<TFtpServer>())
{
    root_ = dir_.path().toStdString();
    server_->SetRootFolder(root_);
    // After SetRootFolder the root is taken from the server's drive map, and host paths are built
    // from that value rather than from the temporary folder name.
    root_ = server_->DriveMap().Root();
    server_->Addr = "127.0.0.1";
    // Port "0" lets the system choose; ListenPort() after Start() gives the real one.
    server_->Port = "0";
    server_->OnClientConnect = [this](TFtpServer&, TFtpCtrlSocket& client, std::uint16_t) {
        // Every client starts in the mapped drive root.
        client.HomeDir = "C:\\";
        Events.push_back("connect");
    };
    server_->OnClientDisconnect = [this](TFtpServer&, TFtpCtrlSocket&, std::uint16_t) {
        Events.push_back("disconnect");
    };
    server_->OnStorSessionConnected = [this](TFtpServer&, TFtpCtrlSocket&, platform::TAsyncSocket*,
                                             std::uint16_t e) {
        Events.push_back("stor-connected " + std::to_string(e));
    };
    server_->OnStorSessionClosed = [this](TFtpServer&, TFtpCtrlSocket& c, platform::TAsyncSocket*,
                                          std::uint16_t e) {
        // Events read like "stor-closed 0 aborted open", with the socket error code and the state
        // flags the control socket held at close.
        Events.push_back("stor-closed " + std::to_string(e) +
                         (c.AbortingTransfer ? " aborted" : "") + (c.HasOpenedFile ? " open" : ""));
    };
    server_->OnRetrSessionClosed = [this](TFtpServer&, TFtpCtrlSocket& c, platform::TAsyncSocket*,
                                          std::uint16_t e) {
        Events.push_back("retr-closed " + std::to_string(e) + (c.HasOpenedFile ? " open" : ""));
    };
    server_->Start();
    port_ = std::stoi(server_->ListenPort());
}

FtpTestServer::~FtpTestServer()
{
    // The server is destroyed in the destructor body, before any member of the fixture is
    // destroyed.
    server_.reset();
}

void FtpTestServer::WriteFile(const std::string& relative, const std::string& data) const
{
    std::ofstream(HostPath(relative), std::ios::binary) << data;
}

std::string FtpTestServer::ReadFile(const std::string& relative) const
{
    std::ifstream in(HostPath(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool FtpTestServer::Exists(const std::string& relative) const
{
    struct stat st
    {
    };
    return ::stat(HostPath(relative).c_str(), &st) == 0;
}

bool FtpTestServer::HasEvent(const std::string& name) const
{
    // Matches whole event strings only, so "stor-closed 0" does not match "stor-closed 0 aborted".
    for (const auto& e : Events)
        if (e == name)
            return true;
    return false;
}

FtpTestClient::FtpTestClient(int port)
{
    socket_.SetAddr("127.0.0.1");
    socket_.SetPort(std::to_string(port));
    socket_.OnSessionConnected = [this](platform::TCustomAsyncSocket&, std::uint16_t e) {
        connected_ = e == 0;
        if (e != 0)
            closed_ = true;
    };
    socket_.OnSessionClosed = [this](platform::TCustomAsyncSocket&, std::uint16_t) {
        closed_ = true;
    };
    socket_.OnDataAvailable = [this](platform::TCustomAsyncSocket& s, std::uint16_t) {
        char buf[4096];
        int n;
        // Reads until Receive stops returning bytes, so one callback drains everything the socket
        // holds.
        while ((n = s.Receive(buf, sizeof buf)) > 0)
            pending_.append(buf, static_cast<size_t>(n));
        // Complete replies: a line "ddd text" ends a reply, "ddd-" lines
        // continue it.
        std::string current;
        for (;;) {
            const size_t lf = pending_.find("\r\n");
            if (lf == std::string::npos)
                break;
            const std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 2);
            // Lines of one reply are joined with CRLF into partial_ until the line that ends the
            // reply.
            if (!partial_.empty())
                partial_ += "\r\n";
            partial_ += line;
            if (line.size() >= 4 && line[3] == ' ') {
                replies_.push_back(partial_);
                partial_.clear();
            } else if (line.size() == 3) {
                replies_.push_back(partial_);
                partial_.clear();
            }
        }
    };
    socket_.Connect();
    // Blocks until the connect succeeds or fails; on a failure closed_ is set, so the wait still
    // ends.
    WaitFor([this] { return connected_ || closed_; });
}

FtpTestClient::~FtpTestClient() = default;

void FtpTestClient::SendRaw(const std::string& bytes)
{
    socket_.SendStr(bytes);
}

std::string FtpTestClient::Reply(int timeoutMs)
{
    // An empty string means no complete reply came within the timeout; otherwise replies are taken
    // in the order they arrived.
    if (!WaitFor([this] { return !replies_.empty(); }, timeoutMs))
        return {};
    std::string r = replies_.front();
    replies_.erase(replies_.begin());
    return r;
}

std::string FtpTestClient::Command(const std::string& line)
{
    SendRaw(line + "\r\n");
    return Reply();
}

bool FtpTestClient::Login(const std::string& user, const std::string& pass)
{
    // rfind(code, 0) == 0 tests that the reply starts with the code; the 220 greeting is read
    // first, and a timeout yields an empty reply and false.
    if (Reply().rfind("220", 0) != 0)
        return false;
    if (Command("USER " + user).rfind("331", 0) != 0)
        return false;
    return Command("PASS " + pass).rfind("230", 0) == 0;
}

std::unique_ptr<platform::TAsyncSocket> FtpTestClient::OpenPassive(std::string* reply)
{
    const std::string r = Command("PASV");
    if (reply)
        *reply = r;
    // Reply "227 Entering (127,0,0,1,200,10)" gives port 200*256+10 = 51210; the four address
    // numbers are read but the socket always connects to 127.0.0.1.
    int n[6];
    const size_t open = r.find('(');
    if (r.rfind("227", 0) != 0 || open == std::string::npos ||
        std::sscanf(r.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2], &n[3], &n[4],
                    &n[5]) != 6)
        return nullptr;
    auto data = std::make_unique<platform::TAsyncSocket>();
    data->SetAddr("127.0.0.1");
    data->SetPort(std::to_string(n[4] * 256 + n[5]));
    bool done = false;
    data->OnSessionConnected = [&done](platform::TCustomAsyncSocket&, std::uint16_t) {
        done = true;
    };
    data->Connect();
    WaitFor([&] { return done; });
    // The callback captures the local flag by reference, so it is cleared before returning.
    data->OnSessionConnected = nullptr;
    return data;
}

void DataSink::Attach(platform::TAsyncSocket& socket)
{
    // DataSink must outlive the socket's callbacks, since they capture this.
    socket.OnDataAvailable = [this](platform::TCustomAsyncSocket& s, std::uint16_t) {
        char buf[65536];
        int n;
        while ((n = s.Receive(buf, sizeof buf)) > 0)
            Data.append(buf, static_cast<size_t>(n));
    };
    socket.OnSessionClosed = [this](platform::TCustomAsyncSocket&, std::uint16_t) {
        Closed = true;
    };
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               std::string* output, int timeoutMs)
{
    QProcess process;
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    // Merged channels put standard error into the returned output as well.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(program), list);
    if (!process.waitForStarted(10000))
        return -1;
    // The event loop runs while waiting, and output is read only once the program has ended or the
    // timeout has passed.
    const bool finished =
        WaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (output)
        *output += process.readAll().toStdString();
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    // A start failure, a timeout or a crash each give -1; otherwise the program's exit code is
    // returned.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
