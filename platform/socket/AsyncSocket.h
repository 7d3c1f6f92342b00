// API stable
#pragma once

#include "platform/socket/SocketError.h"
#include "platform/socket/SocketEvent.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace platform {

using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;

enum TSocketState
{
    wsInvalidState,
    wsOpened,     // descriptor made, not yet bound or connected
    wsBound,      // bound to its local address, not yet connecting
    wsConnecting, // asynchronous connect under way
    wsConnected,
    wsListening,
    wsClosed
};

enum TSocketLingerOnOff
{
    asLingerOff,  // close sends what is queued in the background (the system default)
    asLingerOn,   // close waits up to LingerTimeout seconds; 0 resets the connection
    asLingerNoSet // leave the system's setting alone
};

// Options of a socket, a set of bits.
enum TSocketOption : unsigned
{
    // One data-available event per notification, instead of raising it again
    // while data remains and the handler keeps reading.
    asoNoReceiveLoop = 1u << 0,
    // Small writes go out at once instead of waiting for the peer's
    // acknowledgement of the previous ones (no Nagle). For request and
    // answer dialogues, where a short reply held back behind a delayed
    // acknowledgement costs tens of milliseconds.
    asoTcpNoDelay = 1u << 1,
};
using TSocketOptions = unsigned;

// How a socket authenticates to its SOCKS server.
enum TSocksAuthentication
{
    socksNoAuthentication,
    socksAuthenticateUsercode // SOCKS 4/4A: the user code; SOCKS 5: user and password
};

class TCustomAsyncSocket;

// Events; every one passes the socket first. Error is a Winsock number
// (0: none).
using TSessionAvailable = TSocketEvent<TCustomAsyncSocket&, std::uint16_t>;
using TSessionConnected = TSocketEvent<TCustomAsyncSocket&, std::uint16_t>;
using TSessionClosed = TSocketEvent<TCustomAsyncSocket&, std::uint16_t>;
using TDataAvailable = TSocketEvent<TCustomAsyncSocket&, std::uint16_t>;
using TDataSent = TSocketEvent<TCustomAsyncSocket&, std::uint16_t>;
using TDnsLookupDone = TSocketEvent<TCustomAsyncSocket&, std::uint16_t>;
using TChangeState = TSocketEvent<TCustomAsyncSocket&, TSocketState /*old*/, TSocketState /*new*/>;
// CanClose starts true: the socket is then aborted (closed at once).
using TBgException = TSocketEvent<TCustomAsyncSocket&, const std::exception&, bool& /*CanClose*/>;

// An asynchronous TCP (IPv4) socket driven by the main thread's event loop.
//
// Every event is raised from the event loop on the main thread, never from
// inside the call that caused it, with two exceptions: Close (and Abort)
// raises OnSessionClosed, with error 0, inside the call when the socket was
// open, which the programs rely on; and OnChangeState is raised at once by
// whatever changes the state (Listen, Connect, Dup, Close, the loop). An
// exception from a handler raised inside a call goes to that call's caller. A socket raises
// OnSessionClosed exactly once per connection (connected, connecting or listening), and never from
// its destructor: destroying an open socket closes it silently.
//
// Receiving: when data arrives, OnDataAvailable is raised; the handler calls
// Receive (which fails with 10035 when the data was taken meanwhile, e.g. by
// a Receive from another handler). A socket whose handler does not read (or
// has none) stops watching for input until someone calls Receive or assigns
// OnDataAvailable, so unread data never keeps the loop busy. When the peer
// closes, every byte it sent is offered to OnDataAvailable first; then the
// socket closes itself and raises OnSessionClosed (error 0 for an orderly
// close, the error otherwise, such as 10054 for a reset). Urgent
// (out-of-band) bytes arrive inline, in order.
//
// Sending: Send queues the bytes, hands the system what it takes at once,
// and returns; the rest goes out from the loop.
// When the queue has drained, OnDataSent is raised (from the loop, never
// inside Send). A send error closes the socket with that error.
//
// An exception that escapes an event handler is caught here: OnBgException is
// raised (without a handler the exception goes to the loop's exception
// handler) and, unless the handler cleared CanClose, the socket is aborted,
// which raises OnSessionClosed with 0 when it was open.
//
// The socket may be destroyed inside one of its own event handlers.
// Main thread only.
class TCustomAsyncSocket
{
  public:
    TCustomAsyncSocket();
    virtual ~TCustomAsyncSocket();
    TCustomAsyncSocket(const TCustomAsyncSocket&) = delete;
    TCustomAsyncSocket& operator=(const TCustomAsyncSocket&) = delete;

    // ---- settings, read when Connect or Listen starts ----
    // Remote address for Connect (dotted address or host name), local address
    // for Listen; default "0.0.0.0" (all addresses).
    const std::string& Addr() const { return addr_; }
    void SetAddr(const std::string& addr);
    // Remote port for Connect, local port for Listen: digits give the number,
    // "0" any free port (Listen), a service name is looked up ("ftp" 21,
    // "ftp-data" 20). Default empty.
    const std::string& Port() const { return port_; }
    void SetPort(const std::string& port);
    // Only "tcp" is supported; default "tcp".
    const std::string& Proto() const { return proto_; }
    void SetProto(const std::string& proto);
    // Local address and port a Connect binds before connecting; default
    // "0.0.0.0" and "0" (no bind). When the system refuses a port below 1024
    // (no privilege, or the port is taken), a free port of the same address
    // is bound instead.
    const std::string& LocalAddr() const { return localAddr_; }
    void SetLocalAddr(const std::string& addr);
    const std::string& LocalPort() const { return localPort_; }
    void SetLocalPort(const std::string& port);
    // Applied when the connection is made, listened or taken over, and at once
    // by SetLingerOption on an open socket. Default asLingerNoSet, timeout 0
    // (the system's graceful close). asLingerOn with timeout 0 makes Close
    // reset the connection; a timeout above 0 lets Close block the thread up
    // to that many seconds while queued data goes out.
    TSocketLingerOnOff LingerOnOff() const { return lingerOnOff_; }
    void SetLingerOnOff(TSocketLingerOnOff value) { lingerOnOff_ = value; }
    int LingerTimeout() const { return lingerTimeout_; }
    void SetLingerTimeout(int seconds) { lingerTimeout_ = seconds; }
    void SetLingerOption();
    // Applied when the connection is made or taken over, and at once on an
    // open socket.
    TSocketOptions ComponentOptions() const { return options_; }
    void SetComponentOptions(TSocketOptions options);
    // A free name for the owner (the programs name their sockets).
    std::string Name;

    // ---- SOCKS (client side) ----
    // With a SOCKS server set, Connect reaches Addr:Port through it: the
    // socket connects to the server, negotiates, and only then raises
    // OnSessionConnected (0, or the failure: a SOCKS error number below).
    // Listen never goes through one and refuses while a server is set.
    // Server and port are trimmed, and refused (ESocketException) unless
    // the socket is closed; an empty port means 1080. The level is "4",
    // "4A" or "5" (default "5").
    const std::string& SocksServer() const { return socksServer_; }
    void SetSocksServer(const std::string& server);
    const std::string& SocksPort() const { return socksPort_; }
    void SetSocksPort(const std::string& port);
    const std::string& SocksLevel() const { return socksLevel_; }
    void SetSocksLevel(const std::string& level);
    TSocksAuthentication SocksAuthentication() const { return socksAuthentication_; }
    void SetSocksAuthentication(TSocksAuthentication value) { socksAuthentication_ = value; }
    const std::string& SocksUsercode() const { return socksUsercode_; }
    void SetSocksUsercode(const std::string& usercode) { socksUsercode_ = usercode; }
    const std::string& SocksPassword() const { return socksPassword_; }
    void SetSocksPassword(const std::string& password) { socksPassword_ = password; }

    // ---- operations ----
    // Starts an asynchronous connect to Addr:Port. Raises ESocketException at
    // once when Addr or Port is missing or invalid, the protocol is not
    // "tcp", the socket is not closed, or the local bind fails. A name in
    // Addr (or in SocksServer) is looked up without blocking the loop
    // (THostLookup). The outcome arrives as
    // OnSessionConnected with 0 or the error (10061 refused, 10060 timed out,
    // 11001 host not found, ...); after an error the socket closes itself and
    // raises OnSessionClosed with the same error.
    void Connect();
    // Listens on Addr:Port; the socket must be closed. Raises ESocketException
    // when that fails (10048 address in use, unknown service, ...).
    // OnSessionAvailable (error 0) is raised while a connection waits to be
    // accepted; while the handler does not Accept, the socket stops watching
    // until Accept is called.
    void Listen();
    // Takes a pending connection of a listening socket. Returns its descriptor
    // (to be given to another socket's Dup), or INVALID_SOCKET with LastError
    // set (10035 when none is pending). When the system has no descriptor or
    // memory left for it (10024, 10055), the connection stays pending and the
    // socket stops watching for AcceptRetryDelay milliseconds, so that a
    // handler that cannot accept is not woken again at once for the same
    // connection; it is raised again after that.
    virtual TSocket Accept();
    // Default 100.
    int AcceptRetryDelay() const { return acceptRetryDelay_; }
    void SetAcceptRetryDelay(int ms) { acceptRetryDelay_ = ms < 0 ? 0 : ms; }
    // Takes over an accepted descriptor: the socket becomes connected (no
    // OnSessionConnected is raised) and owns the descriptor. A socket that
    // was open is closed first, raising OnSessionClosed. A descriptor that
    // Accept returned inside the session-available handler running now is
    // taken as accept made it (its flags, the listener's settings, the
    // peer's name), without asking the system again; that handler must not
    // close it and Dup another descriptor that got its number.
    virtual void Dup(TSocket newSocket);
    // Closes at once. When the socket was open: the state becomes wsClosed
    // and OnSessionClosed(0) is raised inside this call. Queued output is
    // handed to the system as far as it takes it without waiting; the rest
    // is dropped (CloseDelayed waits for all of it). No effect on a closed
    // socket.
    void Close();
    // Closes from the event loop, later, once the output queued by Send has
    // gone out; OnSessionClosed(0) is raised then.
    void CloseDelayed();
    // Cancels a name lookup and closes at once (as Close).
    void Abort();
    // Closes at once with a reset (RST) of a connected socket instead of its
    // orderly end, whatever the linger settings say, so that the peer cannot
    // take the close for the end of what was sent. The settings stay as they
    // were for the next connection.
    void CloseWithReset();
    // how: 0 no more receiving; 1 no more sending (output already queued
    // goes out first, then the peer sees the end of the data); 2 both at once
    // (queued output that has not gone yet is dropped). The socket stays
    // open until Close; after 0 or 2 a close by the peer is not watched for.
    // Send after 1 or 2 fails with 10058.
    void ShutDown(int how);

    // Queues len bytes. Returns len, or -1 with LastError 10057 when the
    // socket is neither connected nor connecting (queued data goes out once
    // the connect succeeds).
    int Send(const void* data, int len);
    int SendStr(const std::string& text);
    // True when no queued output remains.
    bool AllSent() const;
    // Bytes queued by Send that the system has not taken yet.
    std::size_t SendQueueSize() const;
    // Bytes sent that have not reached the peer: those queued here and those
    // the system has not had acknowledged by it. On a closed socket, the
    // count when its last connection closed (also when the peer closed it),
    // so that a session-closed handler learns whether the peer ended the
    // connection before it had everything.
    std::size_t UnacknowledgedCount() const;
    // Reads up to len bytes into buffer. Returns the count, 0 when the peer
    // has closed (or len is 0), -1 with LastError (10035 when nothing is there
    // now, 10057 when not connected).
    int Receive(void* buffer, int len);
    // Bytes that can be read now without waiting.
    int RcvdCount() const;
    // True when the connection has reached its end: the peer has closed it
    // or shut down its sending (bytes it sent before may still wait to be
    // read), it was reset, or the socket is not connected. Asks the system
    // at once; reads nothing and waits for nothing. (After ShutDown 0 or 2
    // of this side it is true as well.)
    bool PeerHasEnded() const;

    // Starts looking up a host name on a helper thread (the loop goes on):
    // OnDnsLookupDone is raised from the loop with 0 and DnsResult() set to
    // the dotted address, or the error (11001 host not found).
    // CancelDnsLookup drops the result still to come.
    void DnsLookup(const std::string& hostName);
    void CancelDnsLookup();
    const std::string& DnsResult() const { return dnsResult_; }

    // ---- state and names ----
    TSocketState State() const { return state_; }
    TSocket HSocket() const { return fd_; }
    // The Winsock number of the last failure of an operation of this socket.
    int LastError() const { return lastError_; }
    // The local address and port (dotted text and decimal text) of an open
    // socket, e.g. the port a Listen on "0" got (asked once per connection
    // or listen); empty / "0" when closed.
    std::string GetXAddr() const;
    std::string GetXPort() const;
    // The same as numbers: returns false when closed.
    bool GetSockName(std::uint32_t& address, std::uint16_t& port) const;
    // The remote end's dotted address and port (asked once per connection);
    // empty / "0" when not connected.
    virtual std::string GetPeerAddr();
    virtual std::string GetPeerPort();

    // Runs the events pending for the thread (all sockets, windows, timers).
    void MessagePump();

    // ---- events ----
    TSessionAvailable OnSessionAvailable;
    TSessionConnected OnSessionConnected;
    TSessionClosed OnSessionClosed;
    TDataAvailable OnDataAvailable;
    TDataSent OnDataSent;
    TDnsLookupDone OnDnsLookupDone;
    TChangeState OnChangeState;
    TBgException OnBgException;

  protected:
    // The triggers raise the events; a subclass overrides them to act before
    // (or instead of) the owner's handler. TriggerDataAvailable returns
    // whether the data was handled (a handler is assigned).
    virtual void TriggerSessionAvailable(std::uint16_t error);
    virtual void TriggerSessionConnected(std::uint16_t error);
    virtual void TriggerSessionClosed(std::uint16_t error);
    virtual bool TriggerDataAvailable(std::uint16_t error);
    virtual void TriggerDataSent(std::uint16_t error);
    virtual void TriggerDnsLookupDone(std::uint16_t error);
    virtual void TriggerChangeState(TSocketState oldState, TSocketState newState);
    // Called with an exception that escaped an event handler (see above).
    virtual void HandleBackGroundException(const std::exception& error);

  private:
    struct Impl;
    friend struct Impl;

    std::unique_ptr<Impl> d_;
    std::string addr_ = "0.0.0.0";
    std::string port_;
    std::string proto_ = "tcp";
    std::string localAddr_ = "0.0.0.0";
    std::string localPort_ = "0";
    TSocketLingerOnOff lingerOnOff_ = asLingerNoSet;
    int lingerTimeout_ = 0;
    int acceptRetryDelay_ = 100;
    TSocketOptions options_ = 0;
    std::string dnsResult_;
    std::string socksServer_;
    std::string socksPort_;
    std::string socksLevel_ = "5";
    TSocksAuthentication socksAuthentication_ = socksNoAuthentication;
    std::string socksUsercode_;
    std::string socksPassword_;
    TSocketState state_ = wsClosed;
    TSocket fd_ = INVALID_SOCKET;
    int lastError_ = 0;
};

// The socket the programs use; everything is in the base.
class TAsyncSocket : public TCustomAsyncSocket
{
  public:
    TAsyncSocket() = default;
};

} // namespace platform
