/*
 * Runs a local SOCKS 4, 4A and 5 server for tests. The listener accepts each client into a
 * Session. Parse then reads the greeting, the authentication and the connect request, and Connect
 * dials the target. From then on the two sockets relay bytes to each other. Reply either sends a
 * reply whole or queues it in output, which OnDataSent drains one byte per send. Target data that
 * arrives while a reply is still queued waits in relayHeld, so the client always gets the reply
 * before any relayed bytes.
 */
#include "tests/support/SocksTestPeer.h"

struct SocksTestPeer::Session
{
    platform::TAsyncSocket client;
    platform::TAsyncSocket upstream;
    std::string input;  // request bytes not yet parsed
    std::string held;   // client bytes for the target, before it is reached
    std::string output; // reply bytes still to send one by one
    enum Phase
    {
        Start,
        Auth,
        Request,
        Connecting,
        Relay,
        Dead
    } phase = Start;
    bool socks5 = false;
    bool closeWhenFlushed = false;
    std::string relayHeld; // target bytes behind a reply still going out
};

namespace {

// Casts through unsigned char, so bytes from 0x80 up read as 128 to 255 rather than as negative
// values; i must be below s.size().
unsigned Byte(const std::string& s, size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

} // namespace

SocksTestPeer::SocksTestPeer()
{
    listener_.SetAddr("127.0.0.1");
    // Port "0" lets the system pick a free port, and the next lines read back the port the
    // listener actually got.
    listener_.SetPort("0");
    listener_.OnSessionAvailable = [this](platform::TCustomAsyncSocket&, std::uint16_t) { Accept(); };
    listener_.Listen();
    port_ = std::stoi(listener_.GetXPort());
}

SocksTestPeer::~SocksTestPeer() = default;

void SocksTestPeer::Accept()
{
    const platform::TSocket fd = listener_.Accept();
    if (fd == platform::INVALID_SOCKET)
        return;
    // Sessions are held by unique_ptr and never removed, so each Session keeps its address while
    // the vector grows; the lambdas below capture &s and rely on this.
    sessions_.push_back(std::make_unique<Session>());
    Session& s = *sessions_.back();
    s.client.OnDataAvailable = [this, &s](platform::TCustomAsyncSocket& sock, std::uint16_t) {
        char buffer[8192];
        const int n = sock.Receive(buffer, sizeof buffer);
        if (n <= 0)
            return;
        // Once relaying, client bytes go straight to the target; while the connect is pending they
        // wait in held, and they are sent when the connect succeeds.
        if (s.phase == Session::Relay) {
            s.upstream.Send(buffer, n);
            return;
        }
        if (s.phase == Session::Connecting) {
            s.held.append(buffer, static_cast<size_t>(n));
            return;
        }
        s.input.append(buffer, static_cast<size_t>(n));
        Parse(s);
    };
    s.client.OnDataSent = [this, &s](platform::TCustomAsyncSocket&, std::uint16_t) {
        // Sends exactly one queued reply byte per completed send; when the queue is empty, it
        // flushes any held target data and then performs a close deferred by the upstream side.
        if (!s.output.empty()) {
            s.client.SendStr(s.output.substr(0, 1));
            s.output.erase(0, 1);
            return;
        }
        if (!s.relayHeld.empty()) {
            s.client.SendStr(s.relayHeld);
            s.relayHeld.clear();
        }
        if (s.closeWhenFlushed) {
            s.closeWhenFlushed = false;
            s.client.CloseDelayed();
        }
    };
    // The client going away ends the session and takes the target connection down with it.
    s.client.OnSessionClosed = [&s](platform::TCustomAsyncSocket&, std::uint16_t) {
        s.phase = Session::Dead;
        if (s.upstream.State() != platform::wsClosed)
            s.upstream.CloseDelayed();
    };
    s.client.SetComponentOptions(platform::asoTcpNoDelay);
    s.client.Dup(fd);
}

void SocksTestPeer::Reply(Session& s, const std::string& bytes)
{
    if (!ByteByByte) {
        s.client.SendStr(bytes);
        return;
    }
    // The first byte is sent only when nothing is queued or in flight; otherwise the running
    // OnDataSent chain picks up the appended bytes.
    const bool idle = s.output.empty() && s.client.AllSent();
    s.output += bytes;
    if (idle) {
        s.client.SendStr(s.output.substr(0, 1));
        s.output.erase(0, 1);
    }
}

void SocksTestPeer::Parse(Session& s)
{
    std::string& in = s.input;
    // A first byte of 4 marks SOCKS 4; any other first byte is read as a SOCKS 5 greeting. Each
    // incomplete check returns and waits for more input.
    if (s.phase == Session::Start && !in.empty() && Byte(in, 0) == 4) {
        // VN CD PORT(2) IP(4) USERID NUL [HOST NUL]
        if (in.size() < 9)
            return;
        const size_t userEnd = in.find('\0', 8);
        if (userEnd == std::string::npos)
            return;
        // The port is big-endian: bytes 0x00 0x15 give 21.
        const int port = static_cast<int>(Byte(in, 2) << 8 | Byte(in, 3));
        std::string host = std::to_string(Byte(in, 4)) + "." + std::to_string(Byte(in, 5)) + "." +
                           std::to_string(Byte(in, 6)) + "." + std::to_string(Byte(in, 7));
        const std::string user = in.substr(8, userEnd - 8);
        std::string level = "4";
        // An address of 0.0.0.x with x nonzero is the SOCKS 4A signal that a NUL-ended host name
        // follows the user id; that name replaces the dotted address, so the request logs as "4A
        // localhost:21 user".
        if (Byte(in, 4) == 0 && Byte(in, 5) == 0 && Byte(in, 6) == 0 && Byte(in, 7) != 0) {
            const size_t hostEnd = in.find('\0', userEnd + 1);
            if (hostEnd == std::string::npos)
                return;
            host = in.substr(userEnd + 1, hostEnd - userEnd - 1);
            level = "4A";
        }
        Requests.push_back(level + " " + host + ":" + std::to_string(port) + " " + user);
        in.clear();
        if (RefuseWith) {
            // An eight-byte SOCKS 4 reply that carries RefuseWith as its code, after which the
            // client is closed.
            Reply(s, std::string("\x00", 1) + static_cast<char>(RefuseWith) + std::string(6, '\0'));
            s.client.CloseDelayed();
            s.phase = Session::Dead;
            return;
        }
        Connect(s, host, port, false);
        return;
    }
    if (s.phase == Session::Start) {
        // The greeting is the version, a method count and that many method bytes:
        // "\x05\x02\x00\x02" is complete at 4 bytes and offers methods 0 and 2.
        if (in.size() < 2 || in.size() < 2 + Byte(in, 1))
            return;
        bool password = false;
        bool none = false;
        for (size_t i = 0; i < Byte(in, 1); ++i) {
            password = password || Byte(in, 2 + i) == 2;
            none = none || Byte(in, 2 + i) == 0;
        }
        in.erase(0, 2 + Byte(in, 1));
        s.socks5 = true;
        // With User set, only the user/password method is accepted; without it, only the
        // no-authentication method is accepted. Otherwise the reply rejects every method and the
        // session ends.
        if (!User.empty()) {
            Reply(s, password ? std::string("\x05\x02", 2) : std::string("\x05\xFF", 2));
            s.phase = password ? Session::Auth : Session::Dead;
        } else {
            Reply(s, none ? std::string("\x05\x00", 2) : std::string("\x05\xFF", 2));
            s.phase = none ? Session::Request : Session::Dead;
        }
    }
    // These blocks are not chained with else, so greeting, authentication and request bytes that
    // arrive together are all parsed in one call.
    if (s.phase == Session::Auth) {
        // The layout is version, user length, user, password length, password:
        // "\x01\x04user\x04pass" needs 3 + 4 + 4 = 11 bytes.
        if (in.size() < 2 || in.size() < 2u + Byte(in, 1) + 1u)
            return;
        const size_t ulen = Byte(in, 1);
        const size_t plen = Byte(in, 2 + ulen);
        if (in.size() < 3 + ulen + plen)
            return;
        const bool ok = in.substr(2, ulen) == User && in.substr(3 + ulen, plen) == Password;
        in.erase(0, 3 + ulen + plen);
        Reply(s, ok ? std::string("\x01\x00", 2) : std::string("\x01\x01", 2));
        if (!ok) {
            s.client.CloseDelayed();
            s.phase = Session::Dead;
            return;
        }
        s.phase = Session::Request;
    }
    if (s.phase == Session::Request) {
        if (in.size() < 5)
            return;
        std::string host;
        size_t end = 0;
        // An address type of 1 is IPv4 and ends the request at 10 bytes. Any other type is read as
        // a length-prefixed name, so "localhost" ends it at 5 + 9 + 2 = 16.
        if (Byte(in, 3) == 1) {
            end = 4 + 4 + 2;
            if (in.size() < end)
                return;
            host = std::to_string(Byte(in, 4)) + "." + std::to_string(Byte(in, 5)) + "." +
                   std::to_string(Byte(in, 6)) + "." + std::to_string(Byte(in, 7));
        } else {
            end = 5 + Byte(in, 4) + 2;
            if (in.size() < end)
                return;
            host = in.substr(5, Byte(in, 4));
        }
        const int port = static_cast<int>(Byte(in, end - 2) << 8 | Byte(in, end - 1));
        Requests.push_back("5 " + host + ":" + std::to_string(port));
        // Bytes the client sent after the request are kept for the target and sent once it is
        // reached.
        s.held = in.substr(end);
        in.clear();
        if (RefuseWith) {
            Reply(s, std::string("\x05", 1) + static_cast<char>(RefuseWith) +
                         std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
            s.client.CloseDelayed();
            s.phase = Session::Dead;
            return;
        }
        Connect(s, host, port, true);
    }
}

void SocksTestPeer::Connect(Session& s, const std::string& host, int port, bool socks5)
{
    // Setting Connecting first makes client data arriving during the dial go to held instead of
    // Parse.
    s.phase = Session::Connecting;
    s.upstream.SetAddr(host);
    s.upstream.SetPort(std::to_string(port));
    s.upstream.OnSessionConnected = [this, &s, socks5](platform::TCustomAsyncSocket&,
                                                        std::uint16_t error) {
        if (error) {
            // On a failed dial, the client gets a failure reply in its own protocol version and is
            // closed.
            Reply(s, socks5 ? std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)
                            : std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8));
            s.client.CloseDelayed();
            return;
        }
        // Counts only successful target connections, which Relayed() reports.
        ++relayed_;
        // A domain-name bound address, to exercise the client's reading of
        // every reply form.
        Reply(s, socks5 ? std::string("\x05\x00\x00\x03\x04peer\x00\x15", 11)
                        : std::string("\x00\x5A\x00\x15\x7F\x00\x00\x01", 8));
        s.phase = Session::Relay;
        // Held client bytes go out only after the success reply is queued and the phase is Relay.
        if (!s.held.empty())
            s.upstream.SendStr(s.held);
        s.held.clear();
    };
    // Without ByteByByte, output stays empty, so target data goes straight to the client.
    s.upstream.OnDataAvailable = [&s](platform::TCustomAsyncSocket& sock, std::uint16_t) {
        char buffer[65536];
        const int n = sock.Receive(buffer, sizeof buffer);
        if (n <= 0)
            return;
        // Behind a reply that still goes out byte by byte.
        if (!s.output.empty() || !s.relayHeld.empty())
            s.relayHeld.append(buffer, static_cast<size_t>(n));
        else
            s.client.Send(buffer, n);
    };
    s.upstream.OnSessionClosed = [&s](platform::TCustomAsyncSocket&, std::uint16_t) {
        if (s.client.State() == platform::wsClosed)
            return;
        // If reply bytes or held data are still pending, the close is deferred until OnDataSent
        // has drained them.
        if (s.output.empty() && s.relayHeld.empty())
            s.client.CloseDelayed();
        else
            s.closeWhenFlushed = true;
    };
    s.upstream.Connect();
}
