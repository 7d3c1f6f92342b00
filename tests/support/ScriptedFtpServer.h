#pragma once

#include "platform/socket/AsyncSocket.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A fake FTP server on 127.0.0.1 for tests of a client: it greets, then
// answers each command line with the reply bytes of the next step of its
// script, and records every line it received. The event loop drives it
// (no threads).
class ScriptedFtpServer
{
  public:
    struct Step
    {
        std::string Expect; // the command line the client should send
        std::string Reply;  // raw reply bytes, line ends included; "" none
        bool CloseAfter = false;
    };

    ScriptedFtpServer();
    ~ScriptedFtpServer();

    int Port() const { return port_; }

    // Raw greeting bytes; empty: the server never greets.
    std::string Greeting = "220 Scripted server ready\r\n";
    bool CloseAfterGreeting = false;
    // Replies go out one byte per send, each after the last has left.
    bool ByteByByte = false;
    std::vector<Step> Script;
    // Called with each command line before its step's reply goes out, for
    // a test that acts on the data connection itself.
    std::function<void(const std::string& line)> OnCommand;
    // Sends more reply bytes later (after data has moved).
    void Send(const std::string& bytes) { Write(bytes, false); }

    // Every command line received, without its line end.
    std::vector<std::string> Wire;
    // Lines that did not match their step ("want X, got Y").
    std::vector<std::string> Mismatches;
    bool ClientClosed() const { return clientClosed_; }

  private:
    void Write(const std::string& bytes, bool closeAfter);
    void Pump();
    void OnLine(const std::string& line);

    platform::TAsyncSocket listener_;
    std::unique_ptr<platform::TAsyncSocket> client_;
    std::string input_;
    std::string output_;
    bool closePending_ = false;
    size_t next_ = 0;
    int port_ = 0;
    bool clientClosed_ = false;
};
