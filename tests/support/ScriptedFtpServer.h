#pragma once

#include "platform/socket/AsyncSocket.h"

#include <QObject>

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
    // What the server does with a transfer's data connection, which it
    // makes to the address of the client's last PORT once the step's reply
    // has gone.
    enum class Data
    {
        None, // no data connection
        // Read to the client's end, then close; with CutAfter above 0 the
        // reply after the data goes once that many bytes are in, while the
        // data still flows.
        Take,
        CutByFin,   // read CutAfter bytes, then end its side (FIN) and read no more
        CutByReset, // read CutAfter bytes, then reset the connection (RST)
        // A download: send the Download bytes, then reset the connection.
        SendThenReset,
        // Read CutAfter bytes, send AfterData 300 ms later, and, when
        // ReadOnTo is above it, read on to that many bytes 100 ms after
        // that. The end of the client's data is never read and the
        // connection never closed while the server lives: the data side
        // stays open after the final reply.
        Hold,
    };

    struct Step
    {
        // The command line the client should send; one that ends with "*"
        // matches every line that begins with what comes before it.
        std::string Expect;
        std::string Reply; // raw reply bytes, line ends included; "" none
        bool CloseAfter = false;
        Data Transfer = Data::None;
        std::size_t CutAfter = 0;
        // Reply bytes sent once the data connection has ended (or been cut),
        // and whether the control connection is then closed.
        std::string AfterData = {};
        bool CloseAfterData = false;
        // The bytes that SendThenReset sends.
        std::string Download = {};
        // Where Hold reads on to after its reply.
        std::size_t ReadOnTo = 0;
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
    // Above 0: a slow server. Each data connection's receive buffer is
    // about this small, and Take reads at most this many bytes every 10 ms.
    int SlowData = 0;
    // Sends more reply bytes later (after data has moved).
    void Send(const std::string& bytes) { Write(bytes, false); }

    // Every command line received, without its line end.
    std::vector<std::string> Wire;
    // Lines that did not match their step ("want X, got Y").
    std::vector<std::string> Mismatches;
    bool ClientClosed() const { return clientClosed_; }
    // How the client's last control connection ended: "end" for an orderly
    // end, "reset" for a reset or an error, "" while it is open.
    const std::string& ControlEnd() const { return controlEnd_; }
    // The bytes read from each data connection, and how the client's side
    // of each ended: "end" for its orderly end of data, "reset" for a reset
    // or an error, "" while it goes on (or after a cut).
    std::vector<std::string> Received;
    std::vector<std::string> DataEnds;

  private:
    void Write(const std::string& bytes, bool closeAfter);
    void Pump();
    void OnLine(const std::string& line);
    void OpenData(const Step& step);
    void DataEnded(const Step& step);
    void Hold(const Step& step, size_t index);

    std::uint32_t dataAddress_ = 0;
    std::uint16_t dataPort_ = 0;
    std::unique_ptr<platform::TAsyncSocket> data_;
    // The owner of timers that end with the server.
    QObject guard_;

    platform::TAsyncSocket listener_;
    std::unique_ptr<platform::TAsyncSocket> client_;
    std::string input_;
    std::string output_;
    bool closePending_ = false;
    size_t next_ = 0;
    int port_ = 0;
    bool clientClosed_ = false;
    std::string controlEnd_;
    // The descriptor of a held data connection, outside the socket layer
    // (which would take the client's end of data and close).
    int heldData_ = -1;
};
