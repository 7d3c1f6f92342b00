#include "tests/support/ExternalFtpServers.h"

#include "platform/socket/AsyncSocket.h"
#include "tests/support/RunLoop.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Passed to python3 -c with the served folder as its one argument; the single flushed line it
// prints is the port it listens on.
const char* kPyFtpdScript = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
import logging
logging.disable(logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_anonymous(sys.argv[1], perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
)";

} // namespace

std::string WriteVsftpdSetup(const std::string& folder, int port)
{
    const std::string root = folder + "/vroot";
    const std::string upload = root + "/up";
    ::mkdir(root.c_str(), 0755);
    ::mkdir(upload.c_str(), 0777);
    ::chmod(upload.c_str(), 0777);
    ::mkdir((folder + "/empty").c_str(), 0755);
    const std::string conf = folder + "/vsftpd.conf";
    // background=NO keeps vsftpd in the foreground, so the QProcess remains the running server and
    // can be terminated; the secure_chroot_dir is the empty folder made above.
    std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                        << "listen_port=" << port << "\nbackground=NO\n"
                        << "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
                        << "anon_upload_enable=YES\nanon_other_write_enable=YES\n"
                        << "anon_mkdir_write_enable=YES\n"
                        << "anon_root=" << root << "\n"
                        << "secure_chroot_dir=" << folder << "/empty\n"
                        << "run_as_launching_user=YES\nseccomp_sandbox=NO\n"
                        << "pasv_enable=YES\npasv_address=127.0.0.1\nport_enable=YES\n"
                        << "connect_from_port_20=NO\nxferlog_enable=NO\n"
                        << "max_clients=0\nmax_per_ip=0\ndirmessage_enable=NO\n"
                        << "use_localtime=NO\nanon_umask=022\n";
    return conf;
}

bool WaitForListener(int port, int timeoutMs)
{
    bool up = false;
    return WaitFor(
        [&] {
            // Once a connect has succeeded, later polls return true without opening another
            // socket.
            if (up)
                return true;
            // Each poll tries a fresh connection to the loopback port and closes it straight away,
            // whatever the outcome.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            return up;
        },
        timeoutMs);
}

ExternalFtpServer::ExternalFtpServer(Kind kind)
{
    const std::string folder = dir_.path().toStdString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    process_.setProcessEnvironment(env);
    if (kind == PyFtpdLib) {
        upload_ = folder + "/root";
        ::mkdir(upload_.c_str(), 0755);
        // The system's python3, where the Debian package puts pyftpdlib.
        const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        process_.start(python, {"-c", kPyFtpdScript, QString::fromStdString(upload_)});
        if (!process_.waitForStarted(10000))
            return;
        // Waits until a whole line is buffered; it gives up when 10 s pass with no new output, and
        // then the port parses as 0.
        while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
        }
        port_ = process_.readLine().trimmed().toInt();
        // A port of 0 or an unreadable line leaves the server not ready.
        ready_ = port_ > 0;
        return;
    }
    // The two system folders are searched first; an empty result means vsftpd is missing and
    // Ready() stays false.
    const QString program = QStandardPaths::findExecutable("vsftpd", {"/usr/sbin", "/usr/bin"});
    if (program.isEmpty())
        return;
    upload_ = folder + "/vroot/up";
    port_ = FreeLoopbackPort();
    const std::string conf = WriteVsftpdSetup(folder, port_);
    process_.start(program, {QString::fromStdString(conf)});
    if (!process_.waitForStarted(10000))
        return;
    // vsftpd announces nothing on its output, so readiness is judged by the port accepting a
    // connection within 10 s.
    ready_ = WaitForListener(port_, 10000);
}

ExternalFtpServer::~ExternalFtpServer()
{
    // The process gets a terminate request first and is killed only if it has not exited within 5
    // s.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}
