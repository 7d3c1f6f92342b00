/*
 * Tests TAsyncSocket over loopback, with every event run by the test thread's message loop. The
 * helpers build connected pairs: Pair listens on a system-chosen port, connects a client and hands
 * the accepted descriptor to server through Dup. Raw blocking peers are made with the plain socket
 * calls, and Recorder logs events in order. Events come only from the loop, never inside Connect,
 * Send or CloseDelayed, while Close raises OnSessionClosed inside the call. The tests check name
 * and error mapping, that every byte is offered before the close, and linger and reset handling.
 * They also check what Dup sets on a descriptor, that unread input is not re-offered endlessly,
 * and that handlers may throw, nest loops or destroy their socket.
 */
#include "platform/loop/MessageLoop.h"
#include "platform/loop/Window.h"
#include "platform/socket/AsyncSocket.h"
#include "platform/socket/SocketError.h"
#include "platform/socket/SocketName.h"
#include "tests/support/RunLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

void Spin(int times)
{
    // Runs the loop a fixed number of rounds after a wait has succeeded, giving a duplicate or
    // late event time to show before the counts are checked.
    for (int i = 0; i < times; ++i)
        ProcessMessages();
}

std::string RandomBytes(size_t size, unsigned seed)
{
    // A fixed seed makes each payload the same on every run, and the low byte of each draw fills
    // one byte.
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(gen() & 0xFF);
    return data;
}

// A port on which nothing listens (taken and released at once).
std::string FreePort()
{
    // Binding to port 0 makes the system pick a free port. Closing releases it, so a connect there
    // is refused as long as nothing else has bound it meanwhile.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    socklen_t len = sizeof in;
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
    ::close(fd);
    return std::to_string(ntohs(in.sin_port));
}

// A blocking peer outside the loop, connected to a listening TAsyncSocket.
int RawConnect(const std::string& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Records every event of a socket, in order.
struct Recorder
{
    // Event texts in arrival order, for tests that check order and not just counts.
    std::vector<std::string> events;
    int closed = 0;
    int connected = 0;
    int dataSent = 0;
    // 0xFFFF means no event yet, so it cannot be mistaken for a close or connect with error 0.
    std::uint16_t closeError = 0xFFFF;
    std::uint16_t connectError = 0xFFFF;

    void Attach(TCustomAsyncSocket& s)
    {
        s.OnSessionClosed = [this](TCustomAsyncSocket&, std::uint16_t e) {
            ++closed;
            closeError = e;
            events.push_back("closed " + std::to_string(e));
        };
        s.OnSessionConnected = [this](TCustomAsyncSocket&, std::uint16_t e) {
            ++connected;
            connectError = e;
            events.push_back("connected " + std::to_string(e));
        };
        s.OnDataSent = [this](TCustomAsyncSocket&, std::uint16_t e) {
            ++dataSent;
            events.push_back("sent " + std::to_string(e));
        };
    }
};

// A listening socket, a client connected to it and the accepted end.
// Listens on a free port of address; conn takes over each connection
// offered, the last one replacing the one before.
void ListenInto(TAsyncSocket& listener, TAsyncSocket& conn, const char* address = "127.0.0.1")
{
    // Port 0 lets the system choose; the handler captures conn by reference, so conn must outlive
    // the listener's events.
    listener.SetAddr(address);
    listener.SetPort("0");
    listener.OnSessionAvailable = [&conn](TCustomAsyncSocket& l, std::uint16_t) {
        conn.Dup(l.Accept());
    };
    listener.Listen();
}

// server sits behind a unique_ptr so a test can destroy it mid-connection, even from inside its
// own handler.
struct Pair
{
    TAsyncSocket listener;
    TAsyncSocket client;
    std::unique_ptr<TAsyncSocket> server = std::make_unique<TAsyncSocket>();
    std::string port;

    // The options go to the client before Connect and to server before Dup, so both ends have them
    // from the moment they open.
    bool Open(TSocketOptions options = 0)
    {
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](TCustomAsyncSocket& l, std::uint16_t) {
            server->Dup(l.Accept());
        };
        listener.Listen();
        port = listener.GetXPort();
        client.SetAddr("127.0.0.1");
        client.SetPort(port);
        client.SetComponentOptions(options);
        server->SetComponentOptions(options);
        bool up = false;
        // up is a local of Open, so the handler is cleared again before returning; otherwise a
        // later connect event would write to a dead frame.
        client.OnSessionConnected = [&up](TCustomAsyncSocket&, std::uint16_t e) { up = e == 0; };
        client.Connect();
        // Both ends must be up: the client's connect event reported 0 and the listener's handler
        // has handed the accepted descriptor to server.
        bool ok = WaitFor([&] { return up && server->State() == wsConnected; });
        client.OnSessionConnected = nullptr;
        return ok;
    }
};

// Reads everything that arrives, in blocks of at most blockSize.
void Collect(TCustomAsyncSocket& s, std::string& into, int blockSize = 4096)
{
    // Each event reads at most blockSize bytes, so a small block makes the socket offer the same
    // arrival over many events. into must outlive the socket's events.
    s.OnDataAvailable = [&into, blockSize](TCustomAsyncSocket& sock, std::uint16_t) {
        std::vector<char> buf(static_cast<size_t>(blockSize));
        int n = sock.Receive(buf.data(), blockSize);
        if (n > 0)
            into.append(buf.data(), static_cast<size_t>(n));
    };
}

} // namespace

// ---- names and error texts ----

TEST(SocketNames, PortTexts)
{
    struct Case
    {
        const char* text;
        bool ok;
        int port;
    };
    // Numbers, service names and numbers with blanks around them are accepted. Digits followed by
    // other text count as the number, so 2121abc gives 2121. Values above 65535, empty or blank
    // text and unknown services fail.
    const Case cases[] = {
        {"21", true, 21},
        {"0", true, 0},
        {"ftp", true, 21},
        {"ftp-data", true, 20},
        {" 8080 ", true, 8080},
        {"2121abc", true, 2121},
        {"65535", true, 65535},
        {"65536", false, 0},
        {"", false, 0},
        {"  ", false, 0},
        {"no-such-service", false, 0},
    };
    for (const auto& c : cases) {
        std::uint16_t port = 0;
        EXPECT_EQ(ResolvePort(c.text, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(SocketNames, DottedAddresses)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::uint32_t address;
    };
    const Case cases[] = {
        {"127.0.0.1", true, 0x7F000001u},
        {"0.0.0.0", true, 0u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"10.1.2.3", true, 0x0A010203u},
        {"300.1.1.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.x", false, 0},
        {"localhost", false, 0},
        {"", false, 0},
        {"1..2.3", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t address = 0;
        EXPECT_EQ(ParseDottedAddress(c.text, address), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(FormatDottedAddress(address), c.text);
        }
    }
}

TEST(SocketNames, HostLookup)
{
    std::uint32_t address = 0;
    // Dotted text resolves directly. A name is looked up and localhost must land in 127.x, so only
    // the top byte is checked.
    EXPECT_EQ(ResolveHost("127.0.0.1", address), 0);
    EXPECT_EQ(address, 0x7F000001u);
    EXPECT_EQ(ResolveHost("localhost", address), 0);
    EXPECT_EQ(address >> 24, 127u);
    // A dotted-looking text out of range is no address and is not found as a name either.
    EXPECT_EQ(ResolveHost("300.1.1.1", address), WSAHOST_NOT_FOUND);
    EXPECT_EQ(ResolveHost("", address), WSAHOST_NOT_FOUND);
}

TEST(SocketErrors, ErrnoValuesMapToWinsockNumbersWithTheirTexts)
{
    struct Case
    {
        int err;
        int code;
        const char* text;
    };
    // Each errno maps to its Winsock number, and that number has its own text.
    const Case cases[] = {
        {EWOULDBLOCK, 10035, "Operation would block"},
        {ENOTSOCK, 10038, "Socket operation on non-socket"},
        {EADDRINUSE, 10048, "Address already in use"},
        {EADDRNOTAVAIL, 10049, "Address not available"},
        {ECONNABORTED, 10053, "Connection aborted"},
        {ECONNRESET, 10054, "Connection reset by peer"},
        {ENOTCONN, 10057, "Socket is not connected"},
        {ETIMEDOUT, 10060, "Connection timed out"},
        {ECONNREFUSED, 10061, "Connection refused"},
        {EHOSTUNREACH, 10065, "No route to host"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WinsockErrorFromErrno(c.err), c.code) << c.err;
        EXPECT_EQ(SocketErrorDesc(c.code), c.text) << c.code;
    }
    EXPECT_EQ(WinsockErrorFromErrno(0), 0);
    EXPECT_EQ(SocketErrorDesc(11001), "Host not found");
    // A number without a text still gets one that names it.
    EXPECT_EQ(SocketErrorDesc(12345), "Unknown Error #12345");
}

// ---- connecting ----

TEST(AsyncSocket, ListenAcceptConnectOverLoopbackWithNamesOfBothEnds)
{
    Pair p;
    std::vector<std::string> listenerStates;
    // Records old>new for every state change of the listener, to check that Listen and Close each
    // cause exactly one.
    p.listener.OnChangeState = [&](TCustomAsyncSocket&, TSocketState o, TSocketState n) {
        listenerStates.push_back(std::to_string(o) + ">" + std::to_string(n));
    };
    ASSERT_TRUE(p.Open());
    EXPECT_EQ(p.listener.State(), wsListening);
    EXPECT_NE(p.port, "0");
    EXPECT_EQ(p.client.State(), wsConnected);
    EXPECT_EQ(p.client.GetPeerAddr(), "127.0.0.1");
    EXPECT_EQ(p.client.GetPeerPort(), p.port);
    EXPECT_EQ(p.server->GetPeerAddr(), "127.0.0.1");
    // The accepted end sees the client's local port as its peer, and its own port is the listening
    // one.
    EXPECT_EQ(p.server->GetPeerPort(), p.client.GetXPort());
    EXPECT_EQ(p.server->GetXAddr(), "127.0.0.1");
    EXPECT_EQ(p.server->GetXPort(), p.port);

    std::string atServer;
    std::string atClient;
    Collect(*p.server, atServer);
    Collect(p.client, atClient);
    EXPECT_EQ(p.client.SendStr("USER anonymous\r\n"), 16);
    EXPECT_EQ(p.server->SendStr("331 Password required.\r\n"), 24);
    ASSERT_TRUE(WaitFor([&] { return atServer.size() == 16 && atClient.size() == 24; }));
    EXPECT_EQ(atServer, "USER anonymous\r\n");
    EXPECT_EQ(atClient, "331 Password required.\r\n");

    p.listener.Close();
    EXPECT_EQ(listenerStates, (std::vector<std::string>{
                                  std::to_string(wsClosed) + ">" + std::to_string(wsListening),
                                  std::to_string(wsListening) + ">" + std::to_string(wsClosed)}));
    // A closed socket reports port 0, not the port it last used.
    EXPECT_EQ(p.listener.GetXPort(), "0");
    EXPECT_EQ(p.client.State(), wsConnected) << "accepted connections outlive the listener";
}

TEST(AsyncSocket, ConnectsByHostNameAndFromAChosenLocalAddressAndPort)
{
    struct Case
    {
        const char* host;
        const char* localAddr;
        const char* localPort;
    };
    // Port 20 needs a privilege; without it a free port is bound instead.
    const Case cases[] = {{"localhost", "0.0.0.0", "0"},
                          {"127.0.0.1", "127.0.0.1", "0"},
                          {"127.0.0.1", "127.0.0.1", "ftp-data"}};
    TAsyncSocket listener;
    listener.SetAddr("0.0.0.0");
    listener.SetPort("0");
    std::vector<std::unique_ptr<TAsyncSocket>> accepted;
    listener.OnSessionAvailable = [&](TCustomAsyncSocket& l, std::uint16_t) {
        accepted.push_back(std::make_unique<TAsyncSocket>());
        accepted.back()->Dup(l.Accept());
    };
    listener.Listen();
    for (const auto& c : cases) {
        TAsyncSocket client;
        Recorder r;
        r.Attach(client);
        client.SetAddr(c.host);
        client.SetPort(listener.GetXPort());
        client.SetLocalAddr(c.localAddr);
        client.SetLocalPort(c.localPort);
        client.Connect();
        // Each case gets a fresh client and Recorder, so exactly one connect event is expected.
        ASSERT_TRUE(WaitFor([&] { return r.connected == 1; })) << c.host;
        EXPECT_EQ(r.connectError, 0) << c.host;
        EXPECT_EQ(client.GetXAddr(), "127.0.0.1");
        int local = std::stoi(client.GetXPort());
        if (std::string(c.localPort) == "ftp-data") {
            EXPECT_TRUE(local == 20 || local >= 1024) << local;
        }
        client.Close();
    }
}

TEST(AsyncSocket, RefusedConnectReportsConnectedWithTheErrorThenClosedOnce)
{
    TAsyncSocket client;
    Recorder r;
    r.Attach(client);
    client.SetAddr("127.0.0.1");
    // Nothing listens on the port from FreePort, so the system refuses the connect.
    client.SetPort(FreePort());
    client.Connect();
    EXPECT_TRUE(r.events.empty()) << "nothing is raised inside Connect";
    // The refusal can only be learnt later, from the loop, so the socket is still connecting here.
    EXPECT_EQ(client.State(), wsConnecting);
    ASSERT_TRUE(WaitFor([&] { return r.closed == 1; }));
    Spin(20);
    // 10061 is the refused number from the mapping table. The same number is given first to the
    // connect event and then to the single close event.
    EXPECT_EQ(r.events, (std::vector<std::string>{"connected 10061", "closed 10061"}));
    EXPECT_EQ(client.State(), wsClosed);
    EXPECT_EQ(client.LastError(), WSAECONNREFUSED);
}

TEST(AsyncSocket, UnknownHostIsReportedByTheConnectEvent)
{
    TAsyncSocket client;
    Recorder r;
    r.Attach(client);
    // An out-of-range dotted address cannot resolve. The failure is reported through the events,
    // with the host-not-found number 11001, instead of being thrown from Connect.
    client.SetAddr("300.1.1.1");
    client.SetPort("21");
    client.Connect();
    EXPECT_TRUE(r.events.empty());
    ASSERT_TRUE(WaitFor([&] { return r.closed == 1; }));
    EXPECT_EQ(r.events, (std::vector<std::string>{"connected 11001", "closed 11001"}));
}

TEST(AsyncSocket, CloseInsideAFailedConnectEventGivesOneClosedWithZero)
{
    TAsyncSocket client;
    Recorder r;
    r.Attach(client);
    // Replaces the Recorder's connect handler but logs the same text, then closes inside the
    // failed connect event.
    client.OnSessionConnected = [&](TCustomAsyncSocket& s, std::uint16_t e) {
        r.events.push_back("connected " + std::to_string(e));
        s.Close();
    };
    client.SetAddr("127.0.0.1");
    client.SetPort(FreePort());
    client.Connect();
    ASSERT_TRUE(WaitFor([&] { return r.closed == 1; }));
    Spin(20);
    // The close that follows is the socket's own Close, so it carries 0 and not the refusal, and
    // there is only one.
    EXPECT_EQ(r.events, (std::vector<std::string>{"connected 10061", "closed 0"}));
}

TEST(AsyncSocket, OperationsThatCannotStartRaiseOrFailWithTheirNumbers)
{
    TAsyncSocket s;
    s.SetAddr("127.0.0.1");
    // Setting errors that Connect or Listen can see before touching the network are thrown: no
    // port, no address, udp protocol, unknown service.
    EXPECT_THROW(s.Connect(), ESocketException); // no port
    s.SetPort("21");
    s.SetAddr("");
    EXPECT_THROW(s.Connect(), ESocketException); // no address
    s.SetAddr("127.0.0.1");
    s.SetProto("udp");
    EXPECT_THROW(s.Connect(), ESocketException);
    s.SetProto("tcp");
    s.SetPort("no-such-service");
    EXPECT_THROW(s.Listen(), ESocketException);

    char buf[4];
    // On a socket never opened, Send and Receive fail at once with WSAENOTCONN, and Accept has
    // nothing to give.
    EXPECT_EQ(s.Send("x", 1), -1);
    EXPECT_EQ(s.LastError(), WSAENOTCONN);
    EXPECT_EQ(s.Receive(buf, 4), -1);
    EXPECT_EQ(s.LastError(), WSAENOTCONN);
    EXPECT_EQ(s.Accept(), INVALID_SOCKET);

    try {
        // Dup checks what it is given: INVALID_SOCKET fails with WSAENOTSOCK, and a pipe end is
        // refused as no socket.
        s.Dup(INVALID_SOCKET);
        ADD_FAILURE() << "Dup of no socket";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode(), WSAENOTSOCK);
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_THROW(s.Dup(fds[0]), ESocketException);
    close(fds[0]);
    close(fds[1]);

    TAsyncSocket first;
    first.SetAddr("127.0.0.1");
    first.SetPort("0");
    first.Listen();
    // A socket already listening can neither listen again nor connect.
    EXPECT_THROW(first.Listen(), ESocketException) << "already in use";
    EXPECT_THROW(first.Connect(), ESocketException) << "already in use";
    TAsyncSocket second;
    second.SetAddr("127.0.0.1");
    second.SetPort(first.GetXPort());
    try {
        // A second socket on the same port fails with WSAEADDRINUSE, and the exception text
        // carries the description. The socket stays closed.
        second.Listen();
        ADD_FAILURE() << "second listen on one port";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode(), WSAEADDRINUSE);
        EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos);
    }
    EXPECT_EQ(second.State(), wsClosed);
}

// ---- closing ----

TEST(AsyncSocket, PeerCloseRaisesClosedOnceWithZero)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    Recorder atServer;
    atServer.Attach(*p.server);
    std::string data;
    Collect(*p.server, data);
    p.client.SendStr("bye");
    // CloseDelayed lets the queued bye go out before the connection is closed.
    p.client.CloseDelayed();
    ASSERT_TRUE(WaitFor([&] { return atServer.closed == 1; }));
    Spin(20);
    // Spin ran in between, so a second close event would have been counted by now.
    EXPECT_EQ(atServer.closed, 1);
    EXPECT_EQ(atServer.closeError, 0);
    EXPECT_EQ(data, "bye");
    EXPECT_EQ(p.server->State(), wsClosed);
}

TEST(AsyncSocket, OwnCloseRaisesClosedInsideTheCallOnceAndTheDestructorNever)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    Recorder atClient;
    atClient.Attach(p.client);
    Recorder atServer;
    atServer.Attach(*p.server);
    // The socket's own Close raises the close event inside the call, with 0.
    p.client.Close();
    EXPECT_EQ(atClient.events, (std::vector<std::string>{"closed 0"})) << "inside Close";
    // A second Close finds nothing open and raises nothing.
    p.client.Close();
    EXPECT_EQ(atClient.closed, 1);
    ASSERT_TRUE(WaitFor([&] { return atServer.closed == 1; }));

    // Destroyed while open: no event, and the peer sees the end.
    Pair q;
    ASSERT_TRUE(q.Open());
    Recorder doomed;
    doomed.Attach(*q.server);
    Recorder peer;
    peer.Attach(q.client);
    // Destroying the accepted socket must close the connection without calling its handlers.
    q.server.reset();
    ASSERT_TRUE(WaitFor([&] { return peer.closed == 1; }));
    EXPECT_EQ(doomed.closed, 0);
}

TEST(AsyncSocket, CloseInsideDataAvailableRaisesClosedOnce)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    Recorder r;
    r.Attach(*p.server);
    int dataEvents = 0;
    // The handler reads at most 16 bytes of a longer message and then closes. The rest is dropped,
    // so no second data event may follow.
    p.server->OnDataAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
        ++dataEvents;
        char buf[16];
        s.Receive(buf, 16);
        s.Close();
        // Close raises its event inside the call, so the count has already risen when Close
        // returns.
        EXPECT_EQ(r.closed, 1);
    };
    p.client.SendStr("QUIT\r\nmore data that is never read\r\n");
    ASSERT_TRUE(WaitFor([&] { return r.closed == 1; }));
    Spin(20);
    EXPECT_EQ(dataEvents, 1);
    EXPECT_EQ(r.events, (std::vector<std::string>{"closed 0"}));
}

TEST(AsyncSocket, CloseDelayedClosesLaterAfterTheQueuedOutput)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    Recorder r;
    r.Attach(p.client);
    std::string atServer;
    Collect(*p.server, atServer);
    // 256 KiB is still queued when CloseDelayed is called, so the close must wait until all of it
    // has gone.
    std::string block = RandomBytes(256 * 1024, 7);
    p.client.SendStr(block);
    p.client.CloseDelayed();
    // CloseDelayed only schedules the close.
    EXPECT_EQ(r.closed, 0) << "not inside the call";
    ASSERT_TRUE(WaitFor([&] { return r.closed == 1 && p.server->State() == wsClosed; }));
    EXPECT_EQ(r.closeError, 0);
    EXPECT_EQ(atServer, block);
}

TEST(AsyncSocket, EveryByteIsOfferedBeforeClosedWhenThePeerWritesThenClosesAtOnce)
{
    struct Case
    {
        TSocketOptions options;
        int block;
        size_t size;
    };
    // With and without asoNoReceiveLoop, and with blocks from 1 byte upward, the peer's end
    // arrives while much of its data is still unread. The close must still wait until every byte
    // has been offered.
    const Case cases[] = {{asoNoReceiveLoop, 2048, 300 * 1024},
                          {0, 2048, 300 * 1024},
                          {0, 1, 20 * 1024},
                          {asoNoReceiveLoop, 7, 20 * 1024}};
    for (const auto& c : cases) {
        TAsyncSocket listener;
        TAsyncSocket conn;
        conn.SetComponentOptions(c.options);
        std::string got;
        size_t atClose = 0;
        int closed = 0;
        std::uint16_t closeError = 0xFFFF;
        conn.OnSessionClosed = [&](TCustomAsyncSocket&, std::uint16_t e) {
            ++closed;
            closeError = e;
            // How much had been collected when the close came; it must be the whole payload.
            atClose = got.size();
        };
        Collect(conn, got, c.block);
        ListenInto(listener, conn);
        std::string payload = RandomBytes(c.size, static_cast<unsigned>(c.size + c.block));
        // The peer runs on its own thread, because the loop on this thread must keep reading while
        // the peer sends. The port is captured by value.
        std::thread peer([&, port = listener.GetXPort()] {
            int fd = RawConnect(port);
            size_t off = 0;
            while (fd >= 0 && off < payload.size()) {
                // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE in the test process.
                ssize_t n = ::send(fd, payload.data() + off, payload.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            if (fd >= 0)
                ::close(fd);
        });
        // The wait comes before join: without the loop reading, the peer would block on full
        // buffers and join would never return.
        bool done = WaitFor([&] { return closed == 1; });
        peer.join();
        ASSERT_TRUE(done) << c.block;
        Spin(20);
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(closeError, 0);
        EXPECT_EQ(atClose, payload.size()) << "block " << c.block;
        EXPECT_TRUE(got == payload) << "block " << c.block;
    }
}

TEST(AsyncSocket, EveryByteIsOfferedBeforeClosedWhenThePeerShutsDownItsSending)
{
    // The peer's data and its end are there together before the socket
    // looks; the peer still reads, so nothing but the end of its data says
    // it is done.
    struct Case
    {
        TSocketOptions options;
        int block;
    };
    const size_t size = 10000;
    // Blocks below, equal to and one past the 10000-byte payload, so the last bytes and the end
    // arrive in the same read or in separate ones.
    const Case cases[] = {{0, 4096},
                          {0, 1},
                          {asoNoReceiveLoop, 999},
                          {0, int(size)},
                          {0, int(size) + 1},
                          {asoNoReceiveLoop, int(size)}};
    for (const auto& c : cases) {
        TAsyncSocket listener;
        TAsyncSocket conn;
        conn.SetComponentOptions(c.options);
        std::string got;
        size_t atClose = 0;
        int closed = 0;
        std::uint16_t closeError = 0xFFFF;
        conn.OnSessionClosed = [&](TCustomAsyncSocket&, std::uint16_t e) {
            ++closed;
            closeError = e;
            atClose = got.size();
        };
        ListenInto(listener, conn);
        const int fd = RawConnect(listener.GetXPort());
        ASSERT_GE(fd, 0);
        const std::string payload = RandomBytes(size, static_cast<unsigned>(c.block));
        ASSERT_EQ(::send(fd, payload.data(), payload.size(), 0), static_cast<ssize_t>(size));
        ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
        // The accepted descriptor is taken over only when the loop runs the listener's handler, so
        // the wait is needed before a handler can be set.
        ASSERT_TRUE(WaitFor([&] { return conn.State() == wsConnected; }));
        // The handler comes after both arrived.
        Collect(conn, got, c.block);
        ASSERT_TRUE(WaitFor([&] { return closed == 1; })) << c.block;
        Spin(20);
        EXPECT_EQ(closed, 1) << c.block;
        EXPECT_EQ(closeError, 0) << c.block;
        EXPECT_EQ(atClose, size) << c.block;
        EXPECT_TRUE(got == payload) << c.block;
        ::close(fd);
    }
}

TEST(AsyncSocket, AbortiveCloseByLingerGivesThePeerAReset)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    Recorder peer;
    peer.Attach(p.client);
    std::string data;
    Collect(p.client, data);
    // Linger on with time-out 0 is applied to the open descriptor by SetLingerOption, so the Close
    // that follows sends a reset and the peer sees WSAECONNRESET.
    p.server->SetLingerOnOff(asLingerOn);
    p.server->SetLingerTimeout(0);
    p.server->SetLingerOption();
    p.server->Close();
    ASSERT_TRUE(WaitFor([&] { return peer.closed == 1; }));
    EXPECT_EQ(peer.closeError, WSAECONNRESET);

    // Linger off leaves the close orderly.
    Pair q;
    // Set before Open, these reach the accepted descriptor at Dup; with linger off the peer sees
    // an orderly end with 0.
    q.server->SetLingerOnOff(asLingerOff);
    q.server->SetLingerTimeout(0);
    ASSERT_TRUE(q.Open());
    Recorder calm;
    calm.Attach(q.client);
    Collect(q.client, data);
    q.server->Close();
    ASSERT_TRUE(WaitFor([&] { return calm.closed == 1; }));
    EXPECT_EQ(calm.closeError, 0);
    // A close with a reset resets whatever the settings say, and leaves them
    // as they were.
    Pair r;
    r.server->SetLingerOnOff(asLingerOff);
    ASSERT_TRUE(r.Open());
    Recorder cut;
    cut.Attach(r.client);
    Collect(r.client, data);
    // CloseWithReset resets even with linger off, and the stored settings are read back unchanged
    // afterwards.
    r.server->CloseWithReset();
    ASSERT_TRUE(WaitFor([&] { return cut.closed == 1; }));
    EXPECT_EQ(cut.closeError, WSAECONNRESET);
    EXPECT_EQ(r.server->LingerOnOff(), asLingerOff);
    EXPECT_EQ(r.server->LingerTimeout(), 0);
}

TEST(AsyncSocket, ShutDownForSendingLetsQueuedOutputGoFirst)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    std::string atServer;
    Collect(*p.server, atServer);
    Recorder r;
    r.Attach(*p.server);
    std::string block = RandomBytes(512 * 1024, 3);
    // 512 KiB is queued before ShutDown(1) ends the sending side; the queue still goes out first.
    p.client.SendStr(block);
    p.client.ShutDown(1);
    // After the shutdown nothing more may be sent, so Send fails at once with WSAESHUTDOWN.
    EXPECT_EQ(p.client.Send("x", 1), -1);
    EXPECT_EQ(p.client.LastError(), WSAESHUTDOWN);
    ASSERT_TRUE(WaitFor([&] { return r.closed == 1; }));
    EXPECT_TRUE(atServer == block);
    // The server receives the whole block and then a normal end, closing with 0.
    EXPECT_EQ(r.closeError, 0);
}

TEST(AsyncSocket, UnacknowledgedCountTellsAtThePeersEndWhetherItHadEverything)
{
    // In one pass the peer reads everything; in the other it reads nothing and later ends its own
    // side. UnacknowledgedCount at the close tells the two apart.
    for (const bool peerReads : {true, false}) {
        SCOPED_TRACE(peerReads ? "the peer reads to the end" : "the peer reads nothing");
        Pair p;
        ASSERT_TRUE(p.Open());
        std::string atServer;
        if (peerReads)
            Collect(*p.server, atServer, 65536);
        int closed = 0;
        std::size_t unacknowledged = 0;
        p.client.OnSessionClosed = [&](TCustomAsyncSocket& s, std::uint16_t) {
            ++closed;
            unacknowledged = s.UnacknowledgedCount();
        };
        const std::string block = RandomBytes(1024 * 1024, 5);
        p.client.SendStr(block);
        // Right after a 1 MiB SendStr part of it has not yet been acknowledged.
        EXPECT_GT(p.client.UnacknowledgedCount(), 0u);
        p.client.ShutDown(1);
        if (!peerReads) {
            // Its end comes while the bytes wait unread (and unacknowledged).
            Spin(100);
            p.server->ShutDown(1);
        }
        ASSERT_TRUE(WaitFor([&] { return closed == 1; }));
        if (peerReads) {
            EXPECT_EQ(unacknowledged, 0u);
            EXPECT_TRUE(atServer == block);
        } else {
            EXPECT_GT(unacknowledged, 0u);
        }
        // The count is kept after the close, so it can still be read once the event is over.
        EXPECT_EQ(p.client.UnacknowledgedCount(), unacknowledged);
    }
}

// ---- sending and receiving ----

TEST(AsyncSocket, DataSentComesOnceWhenTheQueueHasDrainedNeverInsideSend)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    Recorder r;
    r.Attach(p.client);
    std::string atServer;
    Collect(*p.server, atServer, 65536);
    bool allSentAtEvent = false;
    // Replaces the Recorder's handler: one event is expected for both sends, raised only when the
    // queue has fully drained, which AllSent confirms.
    p.client.OnDataSent = [&](TCustomAsyncSocket& s, std::uint16_t e) {
        ++r.dataSent;
        allSentAtEvent = s.AllSent();
        EXPECT_EQ(e, 0);
    };
    std::string block = RandomBytes(2 * 1024 * 1024, 11);
    // SendStr returns the full length even though most of the megabyte is only queued.
    EXPECT_EQ(p.client.SendStr(block.substr(0, 1024 * 1024)), 1024 * 1024);
    EXPECT_EQ(p.client.SendStr(block.substr(1024 * 1024)), 1024 * 1024);
    EXPECT_EQ(r.dataSent, 0) << "raised inside Send";
    ASSERT_TRUE(WaitFor([&] { return r.dataSent == 1 && atServer.size() == block.size(); }));
    Spin(20);
    EXPECT_EQ(r.dataSent, 1);
    EXPECT_TRUE(allSentAtEvent);
    EXPECT_TRUE(atServer == block);

    // A small send is reported from the loop as well.
    EXPECT_EQ(p.client.Send("x", 1), 1);
    EXPECT_EQ(r.dataSent, 1);
    ASSERT_TRUE(WaitFor([&] { return r.dataSent == 2; }));
}

namespace {

bool NoDelayOn(const TCustomAsyncSocket& s)
{
    // Reads TCP_NODELAY straight from the descriptor; a failed getsockopt counts as off.
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(s.HSocket(), IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

} // namespace

TEST(AsyncSocket, NoDelayOptionReachesConnectedAcceptedAndAlreadyOpenSockets)
{
    struct Case
    {
        const char* name;
        TSocketOptions atOpen;
        bool expected;
    };
    // The option given at Open must reach both the connecting end and the accepted end, alone or
    // combined with asoNoReceiveLoop.
    for (const Case& c :
         {Case{"without the option", 0, false}, Case{"with the option", asoTcpNoDelay, true},
          Case{"with both options", asoTcpNoDelay | asoNoReceiveLoop, true}}) {
        Pair p;
        ASSERT_TRUE(p.Open(c.atOpen)) << c.name;
        EXPECT_EQ(NoDelayOn(p.client), c.expected) << c.name << ": connecting end";
        EXPECT_EQ(NoDelayOn(*p.server), c.expected) << c.name << ": accepted end";
    }
    // Set on a socket that is already connected: applied at once.
    Pair p;
    ASSERT_TRUE(p.Open());
    // Added to a socket already connected, the option reaches the descriptor within this call.
    p.server->SetComponentOptions(p.server->ComponentOptions() | asoTcpNoDelay);
    EXPECT_TRUE(NoDelayOn(*p.server));
    // The data still flows both ways.
    std::string atClient;
    Collect(p.client, atClient);
    p.server->SendStr("226 File received ok\r\n");
    ASSERT_TRUE(WaitFor([&] { return atClient == "226 File received ok\r\n"; }));
}

TEST(AsyncSocket, LargeTransferBothWaysAtOnceArrivesIntact)
{
    Pair p;
    ASSERT_TRUE(p.Open(asoNoReceiveLoop));
    std::string toServer = RandomBytes(4 * 1024 * 1024, 1);
    std::string toClient = RandomBytes(3 * 1024 * 1024 + 17, 2);
    std::string atServer;
    std::string atClient;
    Collect(*p.server, atServer, 2048);
    Collect(p.client, atClient, 4096);
    // In blocks, each sent when the previous one has gone, as the FTP data
    // paths do.
    auto pump = [](TCustomAsyncSocket& s, const std::string& data, size_t& off, size_t block) {
        if (off >= data.size())
            return;
        size_t n = std::min(block, data.size() - off);
        s.Send(data.data() + off, static_cast<int>(n));
        off += n;
    };
    size_t offServer = 0;
    size_t offClient = 0;
    // The client feeds toServer through offClient, and the server feeds toClient through
    // offServer.
    p.client.OnDataSent = [&](TCustomAsyncSocket& s, std::uint16_t) {
        pump(s, toServer, offClient, 1460);
    };
    p.server->OnDataSent = [&](TCustomAsyncSocket& s, std::uint16_t) {
        pump(s, toClient, offServer, 2048);
    };
    // The first blocks are sent by hand; after that each DataSent event pumps the next one.
    pump(p.client, toServer, offClient, 1460);
    pump(*p.server, toClient, offServer, 2048);
    // 60 s allows for 7 MiB crossing both ways in small blocks on a slow machine.
    ASSERT_TRUE(WaitFor(
        [&] { return atServer.size() == toServer.size() && atClient.size() == toClient.size(); },
        60000));
    EXPECT_TRUE(atServer == toServer);
    EXPECT_TRUE(atClient == toClient);
}

TEST(AsyncSocket, ReceiveReturnsWouldBlockWhenEmptyAndZeroAtTheEnd)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    char buf[8];
    // Receive with nothing waiting fails with WSAEWOULDBLOCK; a zero-length Receive just returns
    // 0.
    EXPECT_EQ(p.server->Receive(buf, sizeof buf), -1);
    EXPECT_EQ(p.server->LastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(p.server->Receive(buf, 0), 0);
    int lastCount = -2;
    bool sawEnd = false;
    p.server->OnDataAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
        lastCount = s.Receive(buf, sizeof buf);
    };
    p.server->OnSessionClosed = [&](TCustomAsyncSocket&, std::uint16_t) { sawEnd = true; };
    p.client.SendStr("abc");
    ASSERT_TRUE(WaitFor([&] { return lastCount == 3; }));
    // RcvdCount counts bytes waiting unread, so it is 0 once the handler has taken all three.
    EXPECT_EQ(p.server->RcvdCount(), 0);
    p.client.Close();
    ASSERT_TRUE(WaitFor([&] { return sawEnd; }));
}

TEST(AsyncSocket, PeerHasEndedTellsTheEndOfThePeersDataBeforeItIsRead)
{
    // No handler reads: what the socket says comes from the system alone.
    // A raw peer connected to conn through listener; its descriptor.
    auto connect = [](TAsyncSocket& listener, TAsyncSocket& conn) {
        // No handler reads on conn, so everything PeerHasEnded reports comes from the descriptor's
        // own state.
        ListenInto(listener, conn);
        const int fd = RawConnect(listener.GetXPort());
        EXPECT_TRUE(fd >= 0 && WaitFor([&] { return conn.State() == wsConnected; }));
        EXPECT_FALSE(conn.PeerHasEnded());
        return fd;
    };
    TAsyncSocket listener;
    TAsyncSocket conn;
    const int fd = connect(listener, conn);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "QUIT\r\n", 6, 0), 6);
    // Six bytes wait unread, but the peer has not ended yet.
    ASSERT_TRUE(WaitFor([&] { return conn.RcvdCount() == 6; }));
    EXPECT_FALSE(conn.PeerHasEnded());
    // The end behind bytes still unread.
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    EXPECT_TRUE(WaitFor([&] { return conn.PeerHasEnded(); }));
    // The peer's end alone does not close the socket while its data is still unread.
    EXPECT_EQ(conn.State(), wsConnected);
    EXPECT_EQ(conn.RcvdCount(), 6);
    ::close(fd);
    conn.Close();
    // The answer stays true after the socket's own Close.
    EXPECT_TRUE(conn.PeerHasEnded());

    // A reset.
    TAsyncSocket resetListener;
    TAsyncSocket reset;
    const int abortive = connect(resetListener, reset);
    ASSERT_GE(abortive, 0);
    // Linger on with time-out 0 makes the close send a reset, which must also count as the peer's
    // end.
    const linger hard{1, 0};
    ASSERT_EQ(::setsockopt(abortive, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    ::close(abortive);
    EXPECT_TRUE(WaitFor([&] { return reset.PeerHasEnded(); }));
}

TEST(AsyncSocket, UrgentDataArrivesInlineInOrder)
{
    TAsyncSocket listener;
    TAsyncSocket conn;
    std::string got;
    Collect(conn, got);
    ListenInto(listener, conn);
    int fd = RawConnect(listener.GetXPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return conn.State() == wsConnected; }));
    // A client's abort: Telnet IP and DM, the DM sent urgent, then ABOR.
    ASSERT_EQ(::send(fd, "\xFF\xF4\xFF", 3, 0), 3);
    // Sent urgent; because the socket keeps urgent data inline, the byte stays in its place in the
    // stream, giving 10 bytes in order.
    ASSERT_EQ(::send(fd, "\xF2", 1, MSG_OOB), 1);
    ASSERT_EQ(::send(fd, "ABOR\r\n", 6, 0), 6);
    ASSERT_TRUE(WaitFor([&] { return got.size() == 10; }));
    EXPECT_EQ(got, std::string("\xFF\xF4\xFF\xF2"
                               "ABOR\r\n"));
    ::close(fd);
}

// ---- what an accepted descriptor brings along ----

namespace {

// A blocking peer bound to a chosen local address, connected to addr:port.
int RawConnectFrom(const char* local, const char* addr, const std::string& port)
{
    // Binds the chosen local address with port 0, since sin_port is set only after the bind, so
    // the system picks the port. Returns -1 if the bind or the connect fails.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, local, &in.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
        ::close(fd);
        return -1;
    }
    inet_pton(AF_INET, addr, &in.sin_addr);
    in.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
        ::close(fd);
        return -1;
    }
    // A broken build must not hang the test on a read.
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// The local or peer name of fd as dotted text and port; ("", "0") on failure, the same values a
// closed TAsyncSocket reports.
std::pair<std::string, std::string> NameOf(int fd, bool peer)
{
    sockaddr_in in{};
    socklen_t len = sizeof in;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&in), &len)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
    if (rc != 0)
        return {"", "0"};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return {text, std::to_string(ntohs(in.sin_port))};
}

// What a descriptor must be like for the socket to serve it from the loop.
void ExpectServable(int fd, const std::string& what)
{
    // The descriptor must be non-blocking for the loop, closed on exec, and receive urgent data
    // inline.
    const int flags = fcntl(fd, F_GETFL, 0);
    EXPECT_TRUE(flags >= 0 && (flags & O_NONBLOCK)) << what << ": blocking";
    EXPECT_EQ(fcntl(fd, F_GETFD, 0) & FD_CLOEXEC, FD_CLOEXEC) << what << ": inherited by programs";
    int inline_ = 0;
    socklen_t len = sizeof inline_;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &inline_, &len), 0) << what;
    EXPECT_NE(inline_, 0) << what << ": urgent data not inline";
}

} // namespace

TEST(AsyncSocket, AcceptedConnectionsTellBothNamesOfTheirOwnConnection)
{
    struct Case
    {
        const char* listenAddr;
        const char* from;
        const char* to;
    };
    // The accepted end's local name is the address the client reached,
    // which differs from the listener's when it listens on all addresses.
    const Case cases[] = {{"127.0.0.1", "127.0.0.1", "127.0.0.1"},
                          {"0.0.0.0", "127.0.0.3", "127.0.0.2"},
                          {"0.0.0.0", "127.0.0.4", "127.0.0.1"}};
    // One socket takes over one connection after another: what it knew of
    // the last one must not stick.
    TAsyncSocket conn;
    for (const auto& c : cases) {
        TAsyncSocket listener;
        ListenInto(listener, conn, c.listenAddr);
        const std::string port = listener.GetXPort();
        EXPECT_EQ(listener.GetXAddr(), c.listenAddr);
        const int fd = RawConnectFrom(c.from, c.to, port);
        ASSERT_GE(fd, 0) << c.from;
        const auto [clientAddr, clientPort] = NameOf(fd, false);
        ASSERT_EQ(clientAddr, c.from);
        ASSERT_TRUE(WaitFor([&] {
            // conn may still show the previous case's connection, so the wait also checks that the
            // peer port is this case's client.
            return conn.State() == wsConnected && conn.GetPeerPort() == clientPort;
        })) << c.from;
        EXPECT_EQ(conn.GetPeerAddr(), c.from);
        EXPECT_EQ(conn.GetXAddr(), c.to);
        EXPECT_EQ(conn.GetXPort(), port);
        std::uint32_t address = 0;
        std::uint16_t localPort = 0;
        ASSERT_TRUE(conn.GetSockName(address, localPort));
        EXPECT_EQ(FormatDottedAddress(address), c.to);
        EXPECT_EQ(std::to_string(localPort), port);
        // The listener still tells its own name, not the connection's.
        EXPECT_EQ(listener.GetXAddr(), c.listenAddr);
        EXPECT_EQ(listener.GetXPort(), port);
        ::close(fd);
    }
    conn.Close();
    // After Close the names are cleared instead of keeping the last connection's.
    EXPECT_EQ(conn.GetPeerAddr(), "");
    EXPECT_EQ(conn.GetPeerPort(), "0");
    EXPECT_EQ(conn.GetXPort(), "0");
}

TEST(AsyncSocket, DescriptorsAcceptedEarlierAreTakenOverLikeTheLastOne)
{
    // Two connections wait; both are accepted before either is taken over,
    // so the first one handed to Dup is not the one accepted last.
    TAsyncSocket listener;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    int offered = 0;
    // The handler only counts; accepting is left to the test, and one notice may stand for both
    // waiting connections.
    listener.OnSessionAvailable = [&](TCustomAsyncSocket&, std::uint16_t) { ++offered; };
    listener.Listen();
    const int c1 = RawConnect(listener.GetXPort());
    const int c2 = RawConnect(listener.GetXPort());
    ASSERT_GE(c1, 0);
    ASSERT_GE(c2, 0);
    ASSERT_TRUE(WaitFor([&] { return offered >= 1; }));
    TSocket fds[2] = {INVALID_SOCKET, INVALID_SOCKET};
    // Accept is retried inside the wait, since the second connection may not yet be queued when
    // the first is taken.
    for (auto& fd : fds)
        ASSERT_TRUE(WaitFor([&] {
            if (fd == INVALID_SOCKET)
                fd = listener.Accept();
            return fd != INVALID_SOCKET;
        }));
    const std::pair<std::string, std::string> peers[2] = {NameOf(fds[0], true),
                                                          NameOf(fds[1], true)};
    TAsyncSocket a, b;
    std::string atA, atB;
    Collect(a, atA);
    Collect(b, atB);
    // Dup is handed the earlier-accepted descriptor first, so preparing it must not depend on it
    // being the latest one.
    a.Dup(fds[0]);
    b.Dup(fds[1]);
    ExpectServable(a.HSocket(), "accepted first");
    ExpectServable(b.HSocket(), "accepted last");
    EXPECT_EQ(a.GetPeerAddr(), peers[0].first);
    EXPECT_EQ(a.GetPeerPort(), peers[0].second);
    EXPECT_EQ(b.GetPeerAddr(), peers[1].first);
    EXPECT_EQ(b.GetPeerPort(), peers[1].second);
    EXPECT_NE(a.GetPeerPort(), b.GetPeerPort());

    // Which client is which depends on the order the kernel queued them.
    const bool straight = peers[0].second == NameOf(c1, false).second;
    const int toA = straight ? c1 : c2;
    const int toB = straight ? c2 : c1;
    for (int fd : {toA, toB}) {
        // Plain, urgent, plain: "a!z" at each socket shows that both descriptors got urgent data
        // inline.
        ASSERT_EQ(::send(fd, "a", 1, 0), 1);
        ASSERT_EQ(::send(fd, "!", 1, MSG_OOB), 1);
        ASSERT_EQ(::send(fd, "z", 1, 0), 1);
    }
    ASSERT_TRUE(WaitFor([&] { return atA.size() == 3 && atB.size() == 3; }));
    EXPECT_EQ(atA, "a!z");
    EXPECT_EQ(atB, "a!z");
    ::close(c1);
    ::close(c2);
}

TEST(AsyncSocket, AcceptedConnectionLingersByItsOwnSettingWhateverTheListenerHad)
{
    struct Case
    {
        TSocketLingerOnOff listener;
        bool listenerAfterListen; // switched by SetLingerOption while listening
        TSocketLingerOnOff conn;
        bool lingers;
    };
    // Lingering with time-out 0 closes with a reset, which the peer sees.
    const Case cases[] = {
        {asLingerOn, false, asLingerOff, false},    {asLingerOn, false, asLingerOn, true},
        {asLingerOff, false, asLingerOn, true},     {asLingerOff, false, asLingerOff, false},
        {asLingerOn, true, asLingerOff, false},     {asLingerNoSet, false, asLingerOn, true},
        {asLingerNoSet, false, asLingerOff, false}, {asLingerOn, false, asLingerNoSet, true},
        {asLingerOff, false, asLingerNoSet, false},
    };
    for (const auto& c : cases) {
        const std::string what = "listener " + std::to_string(c.listener) +
                                 (c.listenerAfterListen ? " later" : "") + ", connection " +
                                 std::to_string(c.conn);
        TAsyncSocket listener;
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.SetLingerTimeout(0);
        if (!c.listenerAfterListen)
            listener.SetLingerOnOff(c.listener);
        TAsyncSocket conn;
        conn.SetLingerOnOff(c.conn);
        conn.SetLingerTimeout(0);
        listener.OnSessionAvailable = [&](TCustomAsyncSocket& l, std::uint16_t) {
            conn.Dup(l.Accept());
        };
        listener.Listen();
        if (c.listenerAfterListen) {
            listener.SetLingerOnOff(c.listener);
            listener.SetLingerOption();
        }
        const int fd = RawConnect(listener.GetXPort());
        ASSERT_GE(fd, 0) << what;
        timeval limit{30, 0};
        // Keeps the recv below from hanging for more than 30 s if the close never comes.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ASSERT_TRUE(WaitFor([&] { return conn.State() == wsConnected; })) << what;
        linger value{};
        socklen_t len = sizeof value;
        // Read from the descriptor itself, not from the socket's stored settings.
        ASSERT_EQ(getsockopt(conn.HSocket(), SOL_SOCKET, SO_LINGER, &value, &len), 0) << what;
        EXPECT_EQ(value.l_onoff != 0, c.lingers) << what;
        ExpectServable(conn.HSocket(), what);
        conn.Close();
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        // errno is saved at once, because the EXPECT macros that follow may change it.
        const int err = errno;
        if (c.lingers) {
            EXPECT_EQ(n, -1) << what;
            EXPECT_EQ(err, ECONNRESET) << what;
        } else {
            EXPECT_EQ(n, 0) << what << ": not an orderly close";
        }
        ::close(fd);
    }
}

// A program that turns a connection away closes what Accept gave it; the
// number may then come back for a descriptor made some other way, which
// Dup must prepare like any other.
TEST(AsyncSocket, DescriptorThatReusesTheNumberOfARefusedOneIsPrepared)
{
    TAsyncSocket listener;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    TSocket refused = INVALID_SOCKET;
    // Accepts and closes at once, like a program turning a connection away; refused keeps the
    // number that was freed.
    listener.OnSessionAvailable = [&](TCustomAsyncSocket& l, std::uint16_t) {
        refused = l.Accept();
        ::close(refused);
    };
    listener.Listen();
    const int client = RawConnect(listener.GetXPort());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(WaitFor([&] { return refused != INVALID_SOCKET; }));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The socketpair may not get the freed number, for example if another descriptor was opened in
    // between; then the case cannot be set up and the test is skipped.
    if (pair[0] != refused) {
        ::close(pair[0]);
        ::close(pair[1]);
        ::close(client);
        GTEST_SKIP() << "the number was taken meanwhile";
    }
    TAsyncSocket conn;
    conn.Dup(pair[0]);
    ExpectServable(conn.HSocket(), "reused number");
    // A local socket pair has no inet peer, so the names are "" and "0".
    EXPECT_EQ(conn.GetPeerAddr(), "");
    EXPECT_EQ(conn.GetPeerPort(), "0");
    conn.Close();
    ::close(pair[1]);
    ::close(client);
}

// ---- a socket nobody reads ----

TEST(AsyncSocket, UnreadDataDoesNotKeepTheLoopBusy)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    int offered = 0;
    // The handler never reads, so the data stays waiting.
    p.server->OnDataAvailable = [&](TCustomAsyncSocket&, std::uint16_t) { ++offered; };
    p.client.SendStr("data nobody reads yet");
    ASSERT_TRUE(WaitFor([&] { return offered == 1; }));
    Spin(500);
    // After 500 rounds the unread data must still have been offered only once.
    EXPECT_EQ(offered, 1) << "offered again while nobody read";

    // Reading resumes the watch.
    std::string got;
    char buf[4];
    // Reading four bytes resumes the watch, and Collect then takes the remaining seventeen.
    int n = p.server->Receive(buf, sizeof buf);
    ASSERT_EQ(n, 4);
    got.append(buf, 4);
    Collect(*p.server, got);
    ASSERT_TRUE(WaitFor([&] { return got == "data nobody reads yet"; }));
}

TEST(AsyncSocket, DataThatCameBeforeAnyHandlerReachesTheHandlerAssignedLater)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    Recorder r;
    r.Attach(*p.server);
    p.client.SendStr("early bytes");
    // The close arrives behind data that nobody has a handler to read yet.
    p.client.Close();
    // No handler yet: the data waits and the close is not reported before it.
    Spin(300);
    EXPECT_EQ(r.closed, 0);
    std::string got;
    size_t atClose = 0;
    // Replaces the Recorder's close handler but counts in the same field, and notes how much had
    // arrived by the close.
    p.server->OnSessionClosed = [&](TCustomAsyncSocket&, std::uint16_t) {
        ++r.closed;
        atClose = got.size();
    };
    Collect(*p.server, got);
    ASSERT_TRUE(WaitFor([&] { return r.closed == 1; }));
    EXPECT_EQ(got, "early bytes");
    EXPECT_EQ(atClose, got.size());
}

TEST(AsyncSocket, PendingConnectionNotAcceptedDoesNotKeepTheLoopBusy)
{
    TAsyncSocket listener;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    int offered = 0;
    // Counts only; the connection stays pending so the test can check it is offered once.
    listener.OnSessionAvailable = [&](TCustomAsyncSocket&, std::uint16_t) { ++offered; };
    listener.Listen();
    TAsyncSocket client;
    client.SetAddr("127.0.0.1");
    client.SetPort(listener.GetXPort());
    client.Connect();
    ASSERT_TRUE(WaitFor([&] { return offered == 1; }));
    Spin(500);
    EXPECT_EQ(offered, 1);
    TSocket fd = listener.Accept();
    ASSERT_NE(fd, INVALID_SOCKET);
    TAsyncSocket conn;
    conn.Dup(fd);
    EXPECT_EQ(conn.State(), wsConnected);
    // The single pending connection is taken, so a second Accept would block and fails with
    // WSAEWOULDBLOCK.
    EXPECT_EQ(listener.Accept(), INVALID_SOCKET);
    EXPECT_EQ(listener.LastError(), WSAEWOULDBLOCK);
}

// ---- exceptions and lifetime ----

TEST(AsyncSocket, ExceptionOfAHandlerAbortsTheSocketThroughOnBgException)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    Recorder r;
    r.Attach(*p.server);
    std::string seen;
    // A handler's exception comes here with canClose set, after which the socket is closed; the
    // log shows bg before closed 0.
    p.server->OnBgException = [&](TCustomAsyncSocket&, const std::exception& e, bool& canClose) {
        seen = e.what();
        EXPECT_TRUE(canClose);
        r.events.push_back("bg");
    };
    p.server->OnDataAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
        char buf[8];
        s.Receive(buf, sizeof buf);
        throw std::runtime_error("Program error: FNext is nil");
    };
    p.client.SendStr("220 hi\r\n");
    ASSERT_TRUE(WaitFor([&] { return r.closed == 1; }));
    EXPECT_EQ(seen, "Program error: FNext is nil");
    EXPECT_EQ(r.events, (std::vector<std::string>{"bg", "closed 0"}));

    // Without a handler the loop's exception handler hears of it.
    std::vector<std::string> hook;
    // The loop hands over the exception as an exception_ptr, so it is rethrown to read its text.
    SetLoopExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            hook.push_back(e.what());
        }
    });
    Pair q;
    ASSERT_TRUE(q.Open());
    Recorder r2;
    r2.Attach(*q.server);
    q.server->OnDataAvailable = [&](TCustomAsyncSocket&, std::uint16_t) {
        throw std::runtime_error("unhandled");
    };
    q.client.SendStr("x");
    bool closed = WaitFor([&] { return r2.closed == 1; });
    // Cleared before the asserts, so a failed assert cannot leave the loop calling into this
    // test's dead hook.
    SetLoopExceptionHandler(nullptr);
    ASSERT_TRUE(closed);
    EXPECT_EQ(hook, (std::vector<std::string>{"unhandled"}));
}

TEST(AsyncSocket, SocketMayBeDestroyedInsideItsOwnEvents)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    bool called = false;
    p.server->OnDataAvailable = [&](TCustomAsyncSocket&, std::uint16_t) {
        called = true;
        // The socket is destroyed by resetting its owning pointer inside its own data event; the
        // client must still see the connection end.
        p.server.reset();
    };
    p.client.SendStr("x");
    ASSERT_TRUE(WaitFor([&] { return called; }));
    Recorder peer;
    peer.Attach(p.client);
    ASSERT_TRUE(WaitFor([&] { return peer.closed == 1; }));

    auto doomed = std::make_unique<TAsyncSocket>();
    bool closedSeen = false;
    doomed->OnSessionClosed = [&](TCustomAsyncSocket&, std::uint16_t) {
        closedSeen = true;
        // Destroyed inside its own close event after a refused connect; the Spin afterwards lets
        // any remaining loop work run against the gone socket.
        doomed.reset();
    };
    doomed->SetAddr("127.0.0.1");
    doomed->SetPort(FreePort());
    doomed->Connect();
    ASSERT_TRUE(WaitFor([&] { return closedSeen; }));
    Spin(20);
}

TEST(AsyncSocket, DnsLookupIsReportedFromTheLoop)
{
    struct Case
    {
        const char* host;
        std::uint16_t error;
        const char* result;
    };
    // nullptr marks a result that is only checked to start with 127.
    const Case cases[] = {{"localhost", 0, nullptr},
                          {"127.0.0.1", 0, "127.0.0.1"},
                          {"300.1.1.1", WSAHOST_NOT_FOUND, ""}};
    for (const auto& c : cases) {
        TAsyncSocket s;
        int done = 0;
        std::uint16_t error = 0xFFFF;
        s.OnDnsLookupDone = [&](TCustomAsyncSocket&, std::uint16_t e) {
            ++done;
            error = e;
        };
        s.DnsLookup(c.host);
        EXPECT_EQ(done, 0);
        ASSERT_TRUE(WaitFor([&] { return done == 1; }));
        EXPECT_EQ(error, c.error) << c.host;
        if (c.result) {
            EXPECT_EQ(s.DnsResult(), c.result);
        } else {
            EXPECT_EQ(s.DnsResult().rfind("127.", 0), 0u) << s.DnsResult();
        }
    }
    TAsyncSocket cancelled;
    int done = 0;
    cancelled.OnDnsLookupDone = [&](TCustomAsyncSocket&, std::uint16_t) { ++done; };
    cancelled.DnsLookup("localhost");
    // Cancelled at once: no report may follow, even after 50 loop rounds.
    cancelled.CancelDnsLookup();
    Spin(50);
    EXPECT_EQ(done, 0);
}

TEST(AsyncSocket, EventsOfOtherSocketsRunInsideANestedLoopOfAHandler)
{
    Pair a;
    ASSERT_TRUE(a.Open());
    Pair b;
    ASSERT_TRUE(b.Open());
    std::string atB;
    Collect(*b.server, atB);
    std::vector<std::string> order;
    bool nestedDone = false;
    a.server->OnDataAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
        char buf[16];
        int n = s.Receive(buf, sizeof buf);
        // Another read inside the nested loop may find nothing, so the handler returns before
        // logging.
        if (n <= 0)
            return;
        order.push_back("a");
        // A blocking call (or a modal box) inside a socket event: the loop
        // runs on in here and serves the other socket, and this one too.
        b.client.SendStr("to b");
        // The nested wait runs the loop inside this handler; b's events must be served in here for
        // it to return true.
        nestedDone = WaitFor([&] { return atB == "to b"; });
        order.push_back("a done");
    };
    a.client.SendStr("go");
    ASSERT_TRUE(WaitFor([&] { return order.size() == 2; }));
    EXPECT_TRUE(nestedDone);
    EXPECT_EQ(atB, "to b");
}

TEST(AsyncSocket, SocketEventsRunInsideANestedLoopOfAWindowMessage)
{
    Pair p;
    ASSERT_TRUE(p.Open());
    std::string got;
    Collect(*p.server, got);
    bool served = false;
    // The window procedure waits in a nested loop too, and the socket's events must run inside it.
    HWND w = AllocateHWnd([&](TMessage&) {
        p.client.SendStr("inside");
        served = WaitFor([&] { return got == "inside"; });
    });
    PostMessage(w, WM_USER, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return served; }));
    DeallocateHWnd(w);
}

TEST(AsyncSocket, OutputQueuedWhenThePeerEndsItsDataStillGoesOutBeforeTheClose)
{
    TAsyncSocket listener;
    TAsyncSocket conn;
    Recorder r;
    r.Attach(conn);
    std::string ignored;
    Collect(conn, ignored);
    ListenInto(listener, conn);
    // More than the system buffers while the peer does not read.
    std::string answer = RandomBytes(24 * 1024 * 1024, 5);
    std::mutex mutex;
    std::condition_variable queued;
    bool ready = false;
    std::string atPeer;
    std::thread peer([&, port = listener.GetXPort()] {
        int fd = RawConnect(port);
        // If the connect fails the thread ends at once, up stays false and the test fails on it
        // after join.
        if (fd < 0)
            return;
        {
            std::unique_lock lock(mutex);
            queued.wait(lock, [&] { return ready; });
        }
        ::shutdown(fd, SHUT_WR);
        std::vector<char> buf(65536);
        for (;;) {
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            atPeer.append(buf.data(), static_cast<size_t>(n));
        }
        ::close(fd);
    });
    bool up = WaitFor([&] { return conn.State() == wsConnected; });
    // ready is set even when the connection never came up, so the peer thread can never wait
    // forever.
    if (up)
        conn.SendStr(answer);
    {
        std::lock_guard lock(mutex);
        ready = true;
    }
    queued.notify_one();
    // The close may only come once the whole answer has gone out, hence the 60 s limit.
    bool closed = WaitFor([&] { return r.closed == 1; }, 60000);
    peer.join();
    ASSERT_TRUE(up);
    ASSERT_TRUE(closed);
    EXPECT_EQ(r.closeError, 0);
    EXPECT_EQ(atPeer.size(), answer.size());
    EXPECT_TRUE(atPeer == answer);
}

TEST(AsyncSocket, DataSentWhileConnectingGoesOutOnceConnected)
{
    TAsyncSocket listener;
    TAsyncSocket conn;
    std::string got;
    Collect(conn, got);
    ListenInto(listener, conn);
    TAsyncSocket client;
    std::vector<std::string> states;
    client.OnChangeState = [&](TCustomAsyncSocket&, TSocketState, TSocketState n) {
        states.push_back(std::to_string(n));
    };
    Recorder r;
    r.Attach(client);
    client.SetAddr("127.0.0.1");
    client.SetPort(listener.GetXPort());
    client.Connect();
    // Sent while still connecting: SendStr returns the full length and the bytes go out once the
    // connection is up, followed by one DataSent.
    EXPECT_EQ(client.SendStr("early"), 5);
    ASSERT_TRUE(WaitFor([&] { return got == "early" && r.dataSent == 1; }));
    EXPECT_EQ(r.events, (std::vector<std::string>{"connected 0", "sent 0"}));
    EXPECT_EQ(states, (std::vector<std::string>{std::to_string(wsConnecting),
                                                std::to_string(wsConnected)}));
}
