#pragma once

#include "platform/socket/AsyncSocket.h"

#include <memory>
#include <string>
#include <vector>

// A SOCKS 4, 4A and 5 server on 127.0.0.1 for tests: it reads each
// client's request, connects to the target and relays both ways. It can
// demand a user and password (SOCKS 5), refuse every request, and send its
// replies one byte at a time. Driven by the event loop.
class SocksTestPeer
{
  public:
    SocksTestPeer();
    ~SocksTestPeer();
    SocksTestPeer(const SocksTestPeer&) = delete;
    SocksTestPeer& operator=(const SocksTestPeer&) = delete;

    int Port() const { return port_; }

    // SOCKS 5: accept only user/password authentication with these.
    std::string User;
    std::string Password;
    // Answer every connect request with this failure code (SOCKS 5: 1 to
    // 8; SOCKS 4: 91); 0 relays.
    int RefuseWith = 0;
    bool ByteByByte = false;

    // One line per request: "4 127.0.0.1:21 user", "4A localhost:21 user",
    // "5 127.0.0.1:21".
    std::vector<std::string> Requests;
    int Relayed() const { return relayed_; }

  private:
    struct Session;
    void Accept();
    void Parse(Session& s);
    void Reply(Session& s, const std::string& bytes);
    void Connect(Session& s, const std::string& host, int port, bool socks5);

    platform::TAsyncSocket listener_;
    std::vector<std::unique_ptr<Session>> sessions_;
    int port_ = 0;
    int relayed_ = 0;
};
