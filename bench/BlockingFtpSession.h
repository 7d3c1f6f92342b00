#pragma once

// The control connection of a plain blocking FTP client on 127.0.0.1, as
// the benchmarks' load generators drive one: a command, then the last line
// of its reply; a passive data connection from a 227.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class BlockingFtpSession
{
  public:
    // A bare connection to 127.0.0.1:port; -1 when refused.
    static int ConnectLoopback(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // A connection to 127.0.0.1:port that gives up a read after 30 s; -1
    // when refused.
    static int Connect(int port)
    {
        const int fd = ConnectLoopback(port);
        if (fd < 0)
            return -1;
        timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    static int Code(const std::string& reply)
    {
        return reply.size() >= 3 ? std::atoi(reply.substr(0, 3).c_str()) : 0;
    }
    // The data port a PASV reply names; -1 when it is not a readable 227.
    static int PassivePort(const std::string& pasv)
    {
        const std::size_t open = pasv.find('(');
        int n[6];
        if (Code(pasv) != 227 || open == std::string::npos ||
            std::sscanf(pasv.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2], &n[3],
                        &n[4], &n[5]) != 6)
            return -1;
        return n[4] * 256 + n[5];
    }

  protected:
    // Connects and logs in as anonymous, in binary mode.
    bool OpenAnonymous(int port, const std::string& password)
    {
        fd_ = Connect(port);
        return fd_ >= 0 && Code(Reply()) == 220 && Code(Command("USER anonymous")) == 331 &&
               Code(Command("PASS " + password)) == 230 && Code(Command("TYPE I")) == 200;
    }
    std::string Command(const std::string& line)
    {
        const std::string out = line + "\r\n";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return {};
        return Reply();
    }
    // The last line of the next reply.
    std::string Reply()
    {
        for (;;) {
            const std::size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                if (line.size() >= 4 && line[3] == ' ')
                    return line;
                continue;
            }
            char block[4096];
            const ssize_t n = ::recv(fd_, block, sizeof block, 0);
            if (n <= 0)
                return {};
            buffer_.append(block, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;

  private:
    std::string buffer_;
};

// A session logged in as anonymous that says QUIT and closes when it ends.
class AnonymousFtpSession : public BlockingFtpSession
{
  public:
    bool Open(int port, const std::string& password) { return OpenAnonymous(port, password); }
    ~AnonymousFtpSession()
    {
        if (fd_ >= 0) {
            Command("QUIT");
            ::close(fd_);
        }
    }
};
