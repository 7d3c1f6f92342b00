// The client side of the socket layer: name lookups that leave the loop
// running and can be cancelled, and connects through SOCKS 4, 4A and 5
// with the target given by name.
#include "platform/loop/Window.h"
#include "platform/socket/AsyncSocket.h"
#include "platform/socket/SocksNegotiation.h"
#include "tests/support/RunLoop.h"
#include "tests/support/SocksTestPeer.h"

#include <gtest/gtest.h>

namespace {

using platform::TAsyncSocket;
using platform::TCustomAsyncSocket;

// DnsLookup returns at once and reports later through OnDnsLookupDone, with the error number and
// DnsResult, when the loop runs.
TEST(SocketClient, NameLookupsReportFromTheLoopAndCancelDropsTheResult)
{
    TAsyncSocket socket;
    std::vector<std::string> results;
    socket.OnDnsLookupDone = [&](TCustomAsyncSocket& s, std::uint16_t error) {
        results.push_back(std::to_string(error) + " " + s.DnsResult());
    };
    socket.DnsLookup("localhost");
    EXPECT_TRUE(results.empty()); // never inside the call
    // The loop has to run for the report to arrive, so the test waits here with a 10 s limit.
    ASSERT_TRUE(WaitFor([&] { return !results.empty(); }, 10000));
    EXPECT_EQ(results.back(), "0 127.0.0.1");

    socket.DnsLookup("host.invalid");
    ASSERT_TRUE(WaitFor([&] { return results.size() == 2; }, 10000));
    // 11001 is the host-not-found number, and the result is left empty: the text ends in the
    // separating blank.
    EXPECT_EQ(results.back(), "11001 ");

    // A cancelled lookup reports nothing, also when its answer was ready.
    socket.DnsLookup("127.0.0.1");
    // Cancelled right away: a numeric host may resolve without any real lookup, so its report
    // could already be on its way.
    socket.CancelDnsLookup();
    bool marker = false;
    const platform::HWND window =
        platform::AllocateHWnd([&](platform::TMessage&) { marker = true; });
    // The marker message is a full round trip through the loop, so a report queued before it has
    // had its chance to run by the time the count is checked.
    platform::PostMessage(window, platform::WM_USER, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return marker; }, 5000));
    platform::DeallocateHWnd(window);
    EXPECT_EQ(results.size(), 2u);
}

TEST(SocketClient, SocksCarriesTheTargetNameOrItsAddressByLevel)
{
    // The target listens on port 0, so the system picks a port; every session it accepts greets
    // with hello, proving the proxy relayed the connection.
    TAsyncSocket target;
    target.SetAddr("127.0.0.1");
    target.SetPort("0");
    int accepted = 0;
    std::vector<std::unique_ptr<TAsyncSocket>> sessions;
    target.OnSessionAvailable = [&](TCustomAsyncSocket&, std::uint16_t) {
        sessions.push_back(std::make_unique<TAsyncSocket>());
        sessions.back()->Dup(target.Accept());
        sessions.back()->SendStr("hello");
        ++accepted;
    };
    target.Listen();
    const std::string port = target.GetXPort();
    struct Case
    {
        std::string level;
        std::string request;
    };
    // Each level records a different request at the peer. SOCKS 4 sends the address the client
    // resolved itself. 4A and 5 pass the name localhost on, and only 4 and 4A carry the usercode.
    for (const Case& c : {Case{"4", "4 127.0.0.1:" + port + " me"},
                          Case{"4A", "4A localhost:" + port + " me"},
                          Case{"5", "5 localhost:" + port}}) {
        SCOPED_TRACE(c.level);
        SocksTestPeer peer;
        TAsyncSocket client;
        client.SetAddr("localhost");
        client.SetPort(port);
        // The surrounding blanks must be trimmed, or the connection to the peer would fail.
        client.SetSocksServer(" 127.0.0.1 ");
        client.SetSocksPort(std::to_string(peer.Port()));
        client.SetSocksLevel(c.level);
        client.SetSocksAuthentication(platform::socksAuthenticateUsercode);
        client.SetSocksUsercode("me");
        int connected = -1;
        std::string received;
        client.OnSessionConnected = [&](TCustomAsyncSocket&, std::uint16_t e) { connected = e; };
        client.OnDataAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
            char buffer[64];
            const int n = s.Receive(buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, static_cast<size_t>(n));
        };
        client.Connect();
        // The failure message prints the code of the connect event, if one came.
        ASSERT_TRUE(WaitFor([&] { return received == "hello"; }, 10000)) << connected;
        EXPECT_EQ(connected, 0);
        ASSERT_EQ(peer.Requests.size(), 1u);
        EXPECT_EQ(peer.Requests[0], c.request);
        // The settings stay while the socket is open.
        EXPECT_THROW(client.SetSocksServer("other"), platform::ESocketException);
    }
    // One accepted session for each of the three levels.
    EXPECT_EQ(accepted, 3);
}

// Listening makes no sense through a proxy, so Listen throws once a SOCKS server is set; an
// unknown level is refused when it is set.
TEST(SocketClient, NothingListensThroughSocks)
{
    TAsyncSocket socket;
    socket.SetSocksServer("127.0.0.1");
    socket.SetAddr("127.0.0.1");
    socket.SetPort("0");
    EXPECT_THROW(socket.Listen(), platform::ESocketException);
    EXPECT_THROW(socket.SetSocksLevel("6"), platform::ESocketException);
}

// Drives the negotiation by hand. Start yields the first message, and Wanted gives how many reply
// bytes to feed next. Feed answers Send with new output, More when further bytes are needed, Done,
// or Failed with an error number.
TEST(SocketClient, SocksRepliesReadExactlyAndFailuresHaveTheirNumbers)
{
    using platform::TSocksNegotiation;
    TSocksNegotiation::Settings settings;
    settings.Level = "5";
    settings.Authenticate = true;
    settings.Usercode = "u";
    settings.Password = "p";
    settings.Host = "example.org";
    settings.Port = 21;
    TSocksNegotiation n(settings);
    std::string out;
    int error = 0;
    ASSERT_TRUE(n.Start(out, error));
    EXPECT_EQ(out, std::string("\x05\x02\x00\x02", 4));
    EXPECT_EQ(n.Wanted(), 2);
    // With authentication the second message is the credentials, usercode u and password p.
    EXPECT_EQ(n.Feed("\x05\x02", 2, out, error), TSocksNegotiation::Result::Send);
    EXPECT_EQ(out, std::string("\x01\x01u\x01p", 5));
    EXPECT_EQ(n.Feed("\x01\x00", 2, out, error), TSocksNegotiation::Result::Send);
    // The connect request carries the name example.org and port 21 as text, 18 bytes in all.
    EXPECT_EQ(out, std::string("\x05\x01\x00\x03\x0b" "example.org\x00\x15", 18));
    EXPECT_EQ(n.Wanted(), 4);
    // After the fixed four-byte head the negotiation knows what kind of bound address follows and
    // asks only for that.
    EXPECT_EQ(n.Feed("\x05\x00\x00\x01", 4, out, error), TSocksNegotiation::Result::More);
    EXPECT_EQ(n.Wanted(), 6); // the IPv4 bound address and port, no more
    EXPECT_EQ(n.Feed("\x7f\x00\x00\x01\x00\x15", 6, out, error), TSocksNegotiation::Result::Done);

    TSocksNegotiation refused(settings);
    refused.Start(out, error);
    refused.Feed("\x05\x00", 2, out, error);
    // A failing status in the connect reply ends the negotiation with its own number.
    EXPECT_EQ(refused.Feed("\x05\x05\x00\x01", 4, out, error), TSocksNegotiation::Result::Failed);
    EXPECT_EQ(error, platform::socksConnectionRefused);

    settings.Level = "4";
    TSocksNegotiation byName(settings);
    EXPECT_FALSE(byName.Start(out, error)); // SOCKS 4 carries no names
    // A 300-character usercode does not fit the request, so Start refuses before anything is sent.
    settings.Usercode = std::string(300, 'u');
    settings.Level = "5";
    TSocksNegotiation tooLong(settings);
    EXPECT_FALSE(tooLong.Start(out, error));
    EXPECT_EQ(error, platform::socksArgumentTooLong);
}

} // namespace
