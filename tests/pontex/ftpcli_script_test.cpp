// The FTP client against a scripted fake server: the order of every
// request's commands, the replies it accepts and refuses, replies split in
// any way, and servers that misbehave.
#include "pontex/ftp/FtpClient.h"
#include "pontex/ftp/FtpCliReply.h"
#include "tests/support/RunLoop.h"
#include "tests/support/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <vector>

namespace {

using Step = ScriptedFtpServer::Step;

// The fake answers USER with 331, so the client must go on to PASS; a script that answers USER
// with 230 instead shows that no PASS follows.
const Step kUser{"USER anonymous", "331 Send password\r\n"};
const Step kPass{"PASS secret", "230 Logged in\r\n"};
const Step kQuit{"QUIT", "221 Bye\r\n"};

// A client of its own for the fake server, logging in as anonymous with
// "secret"; what it displays goes to lines.
void AimAt(TFtpClient& client, const ScriptedFtpServer& fake, std::vector<std::string>& lines)
{
    // The lambda holds lines by reference, so the vector has to stay alive for as long as the
    // client may still display a line.
    client.OnDisplay = [&lines](TCustomFtpCli&, std::string& line) { lines.push_back(line); };
    client.SetHostName("127.0.0.1");
    client.SetPort(std::to_string(fake.Port()));
    client.SetUserName("anonymous");
    client.SetPassWord("secret");
}

// The same, for an upload of the local file path as "up.txt".
void AimAtUpload(TFtpClient& client, const ScriptedFtpServer& fake, std::vector<std::string>& lines,
                 const std::string& path)
{
    // Uploads get ten seconds per wait, which is enough for the slow-data cases below.
    AimAt(client, fake, lines);
    client.SetTimeout(10);
    client.SetLocalFileName(path);
    client.SetHostFileName("up.txt");
}

// Shares one scripted server and one client among the tests that call Prepare. Each test sets
// server.Script before Connect, and Prepare wires the display and request-done callbacks into
// display and done.
class FtpCliScriptTest : public ::testing::Test
{
  protected:
    void Prepare()
    {
        ftp.SetHostName("127.0.0.1");
        ftp.SetPort(std::to_string(server.Port()));
        ftp.SetUserName("anonymous");
        ftp.SetPassWord("secret");
        ftp.SetTimeout(5);
        ftp.OnDisplay = [this](TCustomFtpCli&, std::string& line) { display.push_back(line); };
        // Records each finished request with its error code, so a test can check which requests
        // ended and how.
        ftp.OnRequestDone = [this](TCustomFtpCli&, TFtpRequest rq, std::uint16_t error) {
            done.push_back({rq, error});
        };
    }

    // The Expect side of each step, in order, is what the client must have sent. Comparing it with
    // the fake's Wire checks both the commands and their order.
    std::vector<std::string> Commands(const std::vector<Step>& steps) const
    {
        std::vector<std::string> lines;
        for (const auto& s : steps)
            lines.push_back(s.Expect);
        return lines;
    }

    ScriptedFtpServer server;
    TFtpClient ftp;
    std::vector<std::string> display;
    std::vector<std::pair<TFtpRequest, std::uint16_t>> done;
};

// Each case gets a fresh fake and client, so no state carries over from one case to the next. An
// empty dir sends no CWD, as in rename. A composite request that succeeds ends with QUIT, and one
// that fails ends at the refused step with nothing after it.
TEST_F(FtpCliScriptTest, CompositeRequestsSendTheirStepsInOrderAndStopAtTheFirstRefusal)
{
    struct Case
    {
        const char* name;
        // Pointer to the composite request to run. It is called through the client object, as in
        // (client.*c.call)().
        bool (TFtpClient::*call)();
        std::string dir;
        std::vector<Step> script;
        bool ok;
        int replyCode; // what ReplyCode reports at the end
    };
    const std::vector<Case> cases = {
        {"connect", &TFtpClient::Connect, "", {kUser, kPass}, true, 230},
        {"user 230 sends no PASS", &TFtpClient::Connect, "",
         {{"USER anonymous", "230 Welcome\r\n"}}, true, 230},
        {"wrong password", &TFtpClient::Connect, "",
         {kUser, {"PASS secret", "530 Login incorrect\r\n"}}, false, 530},
        {"mkdir", &TFtpClient::Mkdir, "pub",
         {kUser, kPass, {"CWD pub", "250 Ok\r\n"}, {"MKD new", "257 \"/pub/new\" made\r\n"}, kQuit},
         true, 257},
        {"cwd refused stops before the rest", &TFtpClient::Receive, "nowhere",
         {kUser, kPass, {"CWD nowhere", "550 No such directory\r\n"}}, false, 550},
        {"rename", &TFtpClient::Rename, "",
         {kUser, kPass, {"RNFR new", "350 Ready\r\n"}, {"RNTO to.txt", "250 Renamed\r\n"}, kQuit},
         true, 250},
        {"file size", &TFtpClient::FileSize, "",
         {kUser, kPass, {"SIZE new", "213 12345678901\r\n"}, kQuit}, true, 213},
        {"system", &TFtpClient::System, "",
         {kUser, kPass, {"SYST", "215 UNIX Type: L8\r\n"}, kQuit}, true, 215},
        {"delete", &TFtpClient::Delete, "",
         {kUser, kPass, {"DELE new", "250 Deleted\r\n"}, kQuit}, true, 250},
        {"rmdir refused", &TFtpClient::Rmdir, "",
         {kUser, kPass, {"RMD new", "550 Not empty\r\n"}}, false, 550},
        {"quote", &TFtpClient::DoQuote, "",
         {kUser, kPass, {"to.txt", "200 Whatever\r\n"}, kQuit}, true, 200},
    };
    // The host file name "new" and the local name "to.txt" feed RNFR/RNTO, SIZE, DELE, MKD and
    // RMD. The local name also serves as the raw QUOTE line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer fake;
        fake.Script = c.script;
        TFtpClient client;
        client.SetHostName("127.0.0.1");
        client.SetPort(std::to_string(fake.Port()));
        client.SetUserName("anonymous");
        client.SetPassWord("secret");
        client.SetHostDirName(c.dir);
        client.SetHostFileName("new");
        client.SetLocalFileName("to.txt");
        client.SetTimeout(5);
        // The streamed ErrorMessage shows why a case failed when its result is not the expected
        // one.
        EXPECT_EQ((client.*c.call)(), c.ok) << client.ErrorMessage();
        EXPECT_EQ(fake.Wire, Commands(c.script));
        EXPECT_TRUE(fake.Mismatches.empty());
        EXPECT_EQ(client.ReplyCode(), c.replyCode);
        // On failure ErrorMessage is the last reply without its CRLF; for example, "550 Not
        // empty\r\n" becomes "550 Not empty".
        const std::string& last = c.script.back().Reply;
        EXPECT_EQ(client.ErrorMessage(), c.ok ? "" : last.substr(0, last.size() - 2));
        // 12345678901 does not fit in 32 bits, so SizeResult must parse SIZE replies into a 64-bit
        // value.
        if (std::string(c.name) == "file size") {
            EXPECT_EQ(client.SizeResult(), 12345678901LL);
        }
        // DirResult is the quoted path in the 257 reply, taken without its quotes.
        if (std::string(c.name) == "mkdir") {
            EXPECT_EQ(client.DirResult(), "/pub/new");
        }
    }
}

// The same multi-line greeting and USER reply arrive once whole and once a byte at a time. The
// display must be identical both ways, so a reply is complete only at a line that has its code
// followed by a space.
TEST_F(FtpCliScriptTest, RepliesSplitAnyWayAreJoinedAndMultiLineRepliesEndAtTheirLastLine)
{
    for (const bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "byte by byte" : "whole");
        ScriptedFtpServer fake;
        fake.ByteByByte = byteByByte;
        // The 220- lines carry a hyphen after the code, which marks them as continuation lines;
        // "220 ready" ends the greeting.
        fake.Greeting = "220-Welcome\r\n220-second line\r\n220 ready\r\n";
        // " more" has no code at all. It belongs to the 331 reply until "331 the password" closes
        // it.
        fake.Script = {{"USER anonymous", "331-Say\r\n more\r\n331 the password\r\n"},
                       {"PASS secret", "230 In\r\n"}};
        TFtpClient client;
        std::vector<std::string> lines;
        AimAt(client, fake, lines);
        ASSERT_TRUE(client.Connect()) << client.ErrorMessage();
        // "< " marks a received line and "> " a sent one. That is why the continuation line shows
        // two spaces. PASS is shown masked.
        const std::vector<std::string> want = {
            "< 220-Welcome", "< 220-second line", "< 220 ready", "> USER anonymous",
            "< 331-Say",     "<  more",           "< 331 the password", "> PASS ******",
            "< 230 In"};
        EXPECT_EQ(lines, want);
        EXPECT_EQ(fake.Wire.back(), "PASS secret"); // only the display is masked
    }
}

// FindReplyLine takes the buffer, its length, whether a lone LF ends a line, and returns the line
// length and the bytes consumed.
TEST_F(FtpCliScriptTest, LineFeedAloneEndsALineOnlyWithAcceptLF)
{
    int lineLength = 0;
    int consumed = 0;
    // With a lone LF accepted, "220 ok\n" (7 bytes) gives a 6-byte line, without the LF.
    EXPECT_TRUE(FindReplyLine("220 ok\n", 7, true, lineLength, consumed));
    EXPECT_EQ(lineLength, 6);
    EXPECT_FALSE(FindReplyLine("220 ok\n", 7, false, lineLength, consumed));
    // Without it, only CRLF ends the line: "220 a\nb" is 7 bytes, and consumed adds the CRLF for
    // 9.
    EXPECT_TRUE(FindReplyLine("220 a\nb\r\n", 9, false, lineLength, consumed));
    EXPECT_EQ(lineLength, 7); // the lone LF is part of the line
    EXPECT_EQ(consumed, 9);
}

// A 421 greeting ends the connect with the reply's own text. A close before any greeting, or in
// the middle of one, gives the closed-connection text. In each case the client sends nothing.
TEST_F(FtpCliScriptTest, GreetingsThatAreNotAWelcomeEndTheConnectWithAnError)
{
    struct Case
    {
        const char* name;
        std::string greeting;
        bool closeAfter;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"421", "421 Too many users\r\n", false, "421 Too many users"},
        {"close without greeting", "", true, "500 Control connection closed."},
        {"close mid-reply", "220-Hello\r\n220 half", true, "500 Control connection closed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer fake;
        fake.Greeting = c.greeting;
        fake.CloseAfterGreeting = c.closeAfter;
        TFtpClient client;
        client.SetHostName("127.0.0.1");
        client.SetPort(std::to_string(fake.Port()));
        client.SetUserName("anonymous");
        client.SetPassWord("secret");
        client.SetTimeout(5);
        EXPECT_FALSE(client.Connect());
        EXPECT_EQ(client.ErrorMessage(), c.error);
        EXPECT_FALSE(client.Connected());
        EXPECT_TRUE(fake.Wire.empty());
    }
}

TEST_F(FtpCliScriptTest, ServerThatHangsUpMidRequestFailsIt)
{
    // The SYST step has no reply text and its third field set. The test expects the client to see
    // the control connection closed at that point.
    server.Script = {kUser, kPass, {"SYST", "", true}};
    Prepare();
    ASSERT_TRUE(ftp.Connect());
    // Syst is a single request on the open connection, unlike the composite System, which logs in
    // and quits.
    EXPECT_FALSE(ftp.Syst());
    EXPECT_EQ(ftp.ErrorMessage(), "500 Control connection closed.");
    EXPECT_FALSE(ftp.Connected());
}

// The bad replies are: a byte above 255, port 0, five numbers, no numbers at all, and a number
// beyond any integer. Each must stop the upload after PASV, with the whole reply quoted in
// ErrorMessage.
TEST_F(FtpCliScriptTest, PassiveReplyWithBadNumbersEndsTheUploadWithAnError)
{
    for (const std::string reply : {"227 Entering (300,0,0,1,4,1)", "227 Entering (127,0,0,1,0,0)",
                                    "227 Entering (127,0,0,1,4)", "227 Entering passive",
                                    "227 (127,0,0,1,99999999999999999999,1)"}) {
        SCOPED_TRACE(reply);
        ScriptedFtpServer fake;
        fake.Script = {kUser, kPass, {"PASV", reply + "\r\n"}};
        TFtpClient client;
        client.SetHostName("127.0.0.1");
        client.SetPort(std::to_string(fake.Port()));
        client.SetUserName("anonymous");
        client.SetPassWord("secret");
        client.SetTimeout(5);
        // Passive mode makes Put ask for PASV before any STOR.
        client.SetPassive(true);
        client.SetLocalFileName("/dev/null");
        client.SetHostFileName("x");
        ASSERT_TRUE(client.Connect());
        EXPECT_FALSE(client.Put());
        EXPECT_EQ(client.ErrorMessage(), "426 Unreadable passive reply: " + reply);
        EXPECT_EQ(fake.Wire.back(), "PASV"); // no STOR went out
    }
    std::string address;
    std::uint16_t port = 0;
    // The port is the fifth number times 256 plus the sixth: 4 * 256 + 1 = 1025. The text around
    // the parentheses, including the final dot, does not matter.
    ASSERT_TRUE(ReadPasvReply("227 Entering Passive Mode (10,0,0,2,4,1).", address, port));
    EXPECT_EQ(address, "10.0.0.2");
    EXPECT_EQ(port, 1025);
}

// A CR, LF or NUL in any argument would let one call put a second command on the wire. Every
// request must refuse it with nothing sent.
TEST_F(FtpCliScriptTest, ArgumentsWithLineBreaksAreRefusedBeforeAnythingIsSent)
{
    server.Script = {kUser, kPass};
    Prepare();
    ASSERT_TRUE(ftp.Connect());
    // The length-3 constructor keeps the embedded NUL, which a plain literal would cut off.
    for (const std::string& bad : {std::string("a\r\nDELE b"), std::string("a\nb"),
                                  std::string("a\0b", 3)}) {
        ftp.SetHostFileName(bad);
        EXPECT_FALSE(ftp.Mkd());
        EXPECT_FALSE(ftp.Put());
        ftp.SetHostDirName(bad);
        EXPECT_FALSE(ftp.Cwd());
        ftp.SetLocalFileName(bad);
        EXPECT_FALSE(ftp.Quote());
    }
    // Only the login's USER and PASS reached the server, across all twelve refused calls.
    EXPECT_EQ(server.Wire, Commands(server.Script));
    // A user name with CRLF is refused too, so the wire still holds two lines.
    ftp.SetUserName("x\r\nPASS y");
    ftp.SetHostFileName("");
    EXPECT_FALSE(ftp.User());
    EXPECT_EQ(server.Wire.size(), 2u);
}

// The blocking calls report a request that cannot start by returning false, while the Async forms
// throw FtpException with the reason.
TEST_F(FtpCliScriptTest, RequestsThatCannotStartAreRefusedWithTheirText)
{
    Prepare();
    // Not connected: no request-done notice, the call is refused.
    EXPECT_FALSE(ftp.Syst());
    EXPECT_THROW(ftp.SystAsync(), FtpException);
    // With an empty user name, UserAsync cannot start and throws.
    ftp.SetUserName("");
    EXPECT_THROW(ftp.UserAsync(), FtpException);
    server.Script = {{"USER anonymous", "230 Hi\r\n"}};
    ftp.SetUserName("anonymous");
    ASSERT_TRUE(ftp.Connect());
    // Connect again while connected: refused, ErrorMessage kept.
    EXPECT_FALSE(ftp.Connect());
    EXPECT_EQ(ftp.ErrorMessage(), "");
    // The exception's text is the reason the request could not start.
    try {
        ftp.ConnectAsync();
        FAIL();
    } catch (const FtpException& e) {
        EXPECT_STREQ(e.what(), "FTP component already connected");
    }
}

// host.invalid lies under a reserved top-level domain, so it never resolves. The expected texts
// carry the Winsock error numbers for "host not found" and "connection refused".
TEST_F(FtpCliScriptTest, UnknownHostAndRefusedPortGiveTheSocketTexts)
{
    TFtpClient client;
    client.SetHostName("host.invalid");
    client.SetPort("21");
    client.SetUserName("anonymous");
    client.SetPassWord("x");
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.ErrorMessage(), "500 Host not found (Winsock error #11001)");

    client.SetHostName("127.0.0.1");
    int unused = 0;
    {
        platform::TAsyncSocket probe;
        probe.SetAddr("127.0.0.1");
        probe.SetPort("0");
        probe.Listen();
        unused = std::stoi(probe.GetXPort());
    }
    client.SetPort(std::to_string(unused));
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.ErrorMessage(), "500 Connection refused (Winsock error #10061)");
    EXPECT_FALSE(client.Connected());
}

// These are pure text helpers, checked without any connection.
TEST(FtpCliTexts, CommandAndStatisticsTexts)
{
    // The address is split into four bytes, and the port 1930 into 7 * 256 + 138.
    EXPECT_EQ(PortCommand(0x7F000001u, 1930), "PORT 127,0,0,1,7,138");
    EXPECT_EQ(PortCommand(0xC0000214u, 1930), "PORT 192,0,2,20,7,138");
    // A port of "21" or "FTP" is left out of the proxy USER line; any other port is added after a
    // colon.
    EXPECT_EQ(ProxyUserCommand("me", "host", "2121"), "USER me@host:2121");
    EXPECT_EQ(ProxyUserCommand("me", "host", "FTP"), "USER me@host");
    EXPECT_EQ(ProxyUserCommand("me", "host", "21"), "USER me@host");
    // The first argument is bytes and the second milliseconds. Seconds are 2500 / 1000 = 2. The
    // rate is (5000 / 2500) * 1000 = 2000 in integer steps.
    EXPECT_EQ(TransferStatsText(5000, 2500), "5000 bytes received/sent in 2 seconds (2000 Bytes/sec)");
    // The same integer steps give (100000 / 3000) * 1000 = 33 * 1000 = 33000, not 33333.
    EXPECT_EQ(TransferStatsText(100000, 3000),
              "100000 bytes received/sent in 3 seconds (33000 Bytes/sec)");
    // With zero milliseconds the rate part is left out.
    EXPECT_EQ(TransferStatsText(7, 0), "7 bytes received/sent in 0 seconds");
    std::int64_t value = 0;
    // The first number after the leading space is taken, and the digits after the next space are
    // ignored.
    ParseInteger(" 213 99999999999999999999999", value);
    EXPECT_EQ(value, 213);
    // Digits beyond the range of int64 stop at INT64_MAX instead of wrapping.
    ParseInteger("99999999999999999999999", value);
    EXPECT_EQ(value, INT64_MAX);
    std::string dir;
    // A doubled quote inside the quoted path stands for one quote, and the text after the closing
    // quote is dropped.
    ParseQuotedString(" \"a \"\"b\"\" c\" is current", dir);
    EXPECT_EQ(dir, "a \"b\" c");
    std::vector<std::string> lines;
    // A CRLF ends a line, and the final CRLF gives no empty line after it.
    CutDisplayLines("a\r\nb\r\n", 6, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
    lines.clear();
    // A lone LF also ends a line, so "\nx" gives an empty line. The trailing "x" is passed on even
    // though it has no line end.
    CutDisplayLines("\nx", 2, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(lines, (std::vector<std::string>{"", "x"}));
}

} // namespace

namespace {

// The data port of a PORT command line.
int PortOf(const std::string& line)
{
    // Returns 0 unless the line holds exactly six numbers. For "PORT 127,0,0,1,7,138" it reads six
    // numbers and returns 7 * 256 + 138 = 1930.
    std::vector<int> n;
    // Starts past "PORT ". std::stoi reads each number up to its comma, and the search then moves
    // past that comma.
    size_t p = 5;
    while (p < line.size()) {
        n.push_back(std::stoi(line.substr(p)));
        p = line.find(',', p);
        if (p == std::string::npos)
            break;
        ++p;
    }
    return n.size() == 6 ? n[4] * 256 + n[5] : 0;
}

// In active mode the data connection comes to the client's own port. A connection from another
// local address gets there first, and the client must refuse it and still take the server's
// connection that follows.
TEST(FtpCliActive, OnlyTheServerOfTheControlConnectionMayConnectForData)
{
    ScriptedFtpServer fake;
    fake.Script = {kUser, kPass, {"PORT", "200 Ok\r\n"}, {"STOR up.txt", "150 Go\r\n"}};
    platform::TAsyncSocket stranger;
    platform::TAsyncSocket server;
    std::string received;
    bool strangerClosed = false;
    int dataPort = 0;
    fake.OnCommand = [&](const std::string& line) {
        if (line.rfind("PORT ", 0) == 0) {
            dataPort = PortOf(line);
            // The PORT numbers are known only once the client sends them, so the expected text of
            // that step becomes the line that came.
            fake.Script[2].Expect = line;
        }
        if (line != "STOR up.txt")
            return;
        // Someone else on the machine races the server to the data port.
        stranger.SetAddr("127.0.0.1");
        stranger.SetPort(std::to_string(dataPort));
        stranger.SetLocalAddr("127.0.0.2");
        stranger.OnSessionClosed = [&](platform::TCustomAsyncSocket&, std::uint16_t) {
            strangerClosed = true;
            // Only then the server itself comes.
            server.SetAddr("127.0.0.1");
            server.SetPort(std::to_string(dataPort));
            server.OnDataAvailable = [&](platform::TCustomAsyncSocket& s, std::uint16_t) {
                char buffer[4096];
                const int n = s.Receive(buffer, sizeof buffer);
                if (n > 0)
                    received.append(buffer, static_cast<size_t>(n));
            };
            // The fake sends the final reply only after the client has closed the data side, as a
            // server would after storing the file.
            server.OnSessionClosed = [&](platform::TCustomAsyncSocket&, std::uint16_t) {
                fake.Send("226 Stored\r\n");
            };
            server.Connect();
        };
        stranger.Connect();
    };
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/up.txt";
    std::ofstream(path, std::ios::binary) << "the receipt";
    TFtpClient client;
    std::vector<std::string> lines;
    AimAtUpload(client, fake, lines, path);
    ASSERT_TRUE(client.Connect());
    EXPECT_TRUE(client.Put()) << client.ErrorMessage();
    EXPECT_TRUE(strangerClosed);
    EXPECT_EQ(received, "the receipt");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "! Data connection from a stranger refused"),
              lines.end());
}

} // namespace

namespace {

// The server asks for a password after USER, and none is set. The PASS step then cannot start, so
// Connect fails with one request-done notice and nothing sent after USER.
TEST(FtpCliSteps, AStepThatCannotStartInsideARequestEndsItWithItsText)
{
    ScriptedFtpServer fake;
    fake.Script = {kUser};
    TFtpClient client;
    client.SetHostName("127.0.0.1");
    client.SetPort(std::to_string(fake.Port()));
    client.SetUserName("anonymous");
    client.SetTimeout(5);
    std::vector<std::uint16_t> errors;
    client.OnRequestDone = [&](TCustomFtpCli&, TFtpRequest, std::uint16_t e) { errors.push_back(e); };
    // No password: the server wants one after USER, and the PASS step
    // refuses to start from within the reply's event.
    EXPECT_FALSE(client.Connect());
    // The text is the client's own, as it stands.
    EXPECT_EQ(client.ErrorMessage(), "500 Password emtpy");
    EXPECT_EQ(errors, std::vector<std::uint16_t>{500});
    EXPECT_EQ(fake.Wire, std::vector<std::string>{"USER anonymous"});
}

// Through an FTP proxy the client connects to the proxy, and the host and port go out in the USER
// line. The proxy answers 230, so no PASS is sent.
TEST(FtpCliSteps, ThroughAnFtpProxyTheUserNamesTheServer)
{
    for (const std::string port : {"2121", "FTP"}) {
        SCOPED_TRACE(port);
        ScriptedFtpServer proxy;
        const std::string user = port == "FTP" ? "USER anonymous@ftp.example.com"
                                               : "USER anonymous@ftp.example.com:2121";
        proxy.Script = {{user, "230 Through\r\n"}};
        TFtpClient client;
        client.SetHostName("ftp.example.com");
        client.SetPort(port);
        client.SetUserName("anonymous");
        client.SetPassWord("x");
        client.SetConnectionType(ftpProxy);
        // Choosing the proxy type turns passive mode on.
        EXPECT_TRUE(client.Passive());
        client.SetProxyServer("127.0.0.1");
        client.SetProxyPort(std::to_string(proxy.Port()));
        client.SetTimeout(5);
        EXPECT_TRUE(client.Connect()) << client.ErrorMessage();
        EXPECT_EQ(proxy.Wire, std::vector<std::string>{user});
        // DnsResult holds the proxy's address, which is where the connection was actually made.
        EXPECT_EQ(client.DnsResult(), "127.0.0.1");
        // The type stays while the connection is up.
        EXPECT_THROW(client.SetConnectionType(ftpDirect), FtpException);
    }
}

} // namespace

namespace {

using Data = ScriptedFtpServer::Data;

// An upload's outcome is the server's holding the whole file: a data
// connection that ends early fails it whatever the server answers, and a
// server that hangs up after its final reply has still stored it.
TEST(FtpCliUploadEnds, TheResultFollowsWhatTheServerHolds)
{
    // Each case pairs a STOR step with what the upload must end in. The step's number is read with
    // its transfer mode: for CutByFin and CutByReset it is where the data is cut, and for Hold and
    // Take with a close it is where the 226 comes.
    struct Case
    {
        const char* name;
        Step stor;
        bool ok;
        std::string error;   // ErrorMessage, or its beginning when it ends with "*"
        bool whole;          // the server read the whole file
        std::string dataEnd; // how the client ended the data connection
        bool connected;      // the control connection afterwards
        int slow = 0;        // ScriptedFtpServer::SlowData
    };
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/up.txt";
    // A file that the client hands whole to the system before a server
    // that stops reading could have taken it: the end of the client's
    // sending then says nothing of what the server holds.
    std::string file;
    // Lines of about 240 bytes, each with its own index, until the file reaches 1 MiB. A shifted
    // or repeated part would then not compare equal.
    for (int i = 0; file.size() < 1u << 20; ++i)
        file += "PLU,RIGA " + std::to_string(i) + std::string(230, 'x') + "\r\n";
    std::ofstream(path, std::ios::binary) << file;
    // A server that holds its data side open after the 226: either it has
    // had everything for a while, or its 226 comes while the last 200,000
    // bytes wait in the client's system, which sends them only after it.
    Step heldAfterAll{"STOR up.txt", "150 Go\r\n", false,
                      Data::Hold,    file.size(),  "226 Stored\r\n"};
    Step heldBeforeTheLast{"STOR up.txt", "150 Go\r\n",         false,
                           Data::Hold,    file.size() - 200000, "226 Stored\r\n"};
    // After its 226 the fake goes on reading to the end of the file, so the whole file still
    // arrives.
    heldBeforeTheLast.ReadOnTo = file.size();
    const std::vector<Case> cases = {
        {"whole file, 226",
         {"STOR up.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n"},
         true,
         "",
         true,
         "end",
         true},
        {"data cut by FIN after 20480 bytes, then 226",
         {"STOR up.txt", "150 Go\r\n", false, Data::CutByFin, 20480, "226 done\r\n"},
         false,
         "426 Data connection closed before the end of the file",
         false,
         "",
         true},
        {"data cut by RST after 20480 bytes, then 226",
         {"STOR up.txt", "150 Go\r\n", false, Data::CutByReset, 20480, "226 done\r\n"},
         false,
         "426 *",
         false,
         "",
         true},
        {"226, then the control connection closes",
         {"STOR up.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n", true},
         true,
         "",
         true,
         "end",
         false},
        {"226 and a close while the data still flows",
         {"STOR up.txt", "150 Go\r\n", false, Data::Take, 20480, "226 Stored\r\n", true},
         true,
         "",
         true,
         "end",
         false},
        {"the control connection closes before the final reply",
         {"STOR up.txt", "150 Go\r\n", false, Data::Take, 0, "", true},
         false,
         "500 Control connection closed.",
         true,
         "end",
         false},
        // A slow server, so that the data would still flow for a while:
        // the upload fails at the close, and its data connection is reset.
        {"the control connection closes while the data flows",
         {"STOR up.txt", "150 Go\r\n", false, Data::Take, 20480, "", true},
         false,
         "500 Control connection closed.",
         false,
         "reset",
         false,
         16384},
        {"226 with the data side kept open, every byte acknowledged", heldAfterAll, true, "", true,
         "", true},
        {"226 before the last acknowledgement, the data side kept open", heldBeforeTheLast, true,
         "", true, "", true, 16384},
    };
    // slow is set before the script, so the fake reads data at that pace from the start of the
    // transfer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer fake;
        fake.SlowData = c.slow;
        // The PORT step is written with "*", since its numbers change from run to run.
        fake.Script = {kUser, kPass, {"PORT *", "200 Ok\r\n"}, c.stor};
        TFtpClient client;
        std::vector<std::string> lines;
        AimAtUpload(client, fake, lines, path);
        ASSERT_TRUE(client.Connect());
        EXPECT_EQ(client.Put(), c.ok);
        // A case whose error ends in "*" checks only the beginning. Reset texts carry a socket
        // error that can vary.
        if (!c.error.empty() && c.error.back() == '*')
            EXPECT_EQ(client.ErrorMessage().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u)
                << client.ErrorMessage();
        else
            EXPECT_EQ(client.ErrorMessage(), c.error);
        EXPECT_EQ(client.Connected(), c.connected);
        // Nothing follows STOR, neither QUIT nor ABOR, whatever the outcome.
        ASSERT_EQ(fake.Wire.size(), 4u);
        EXPECT_EQ(fake.Wire[3], "STOR up.txt");
        EXPECT_TRUE(fake.Mismatches.empty());
        ASSERT_EQ(fake.Received.size(), 1u);
        // Cut by the server, the data stops at exactly 20480 bytes. Cut by the client, it stops at
        // some point well short of the end.
        if (c.whole)
            EXPECT_TRUE(fake.Received[0] == file) << fake.Received[0].size();
        else if (c.stor.Transfer == Data::Take)
            // Cut short by the client, long before the end.
            EXPECT_LT(fake.Received[0].size(), file.size() / 2);
        else
            EXPECT_EQ(fake.Received[0].size(), 20480u);
        // "end" is an orderly close by the client, "reset" a reset, and an empty text means the
        // client did not end the data connection.
        EXPECT_EQ(fake.DataEnds[0], c.dataEnd);
    }
}

// A client that gave up on the final reply says nothing more on that
// connection, however late the reply comes: it resets the connection, and
// its next request connects anew.
TEST(FtpCliUploadEnds, AfterGivingUpOnTheFinalReplyTheConnectionIsResetAndNotUsedAgain)
{
    // The script holds a second USER and PASS for the reconnect at the end of the test.
    ScriptedFtpServer fake;
    // The data is taken whole, the 226 comes only when the test sends it.
    fake.Script = {
        kUser, kPass, {"PORT *", "200 Ok\r\n"}, {"STOR up.txt", "150 Go\r\n", false, Data::Take},
        kUser, kPass};
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/up.txt";
    std::ofstream(path, std::ios::binary) << std::string(100000, 'u');
    TFtpClient client;
    std::vector<std::string> lines;
    AimAtUpload(client, fake, lines, path);
    ASSERT_TRUE(client.Connect());
    // The one-second limit is set after Connect, so only the wait for STOR's final reply runs out.
    client.SetTimeout(1);
    EXPECT_FALSE(client.Put());
    EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
    EXPECT_FALSE(client.Connected());
    // The reply after the give-up finds no one.
    fake.Send("226 Stored\r\n");
    // Waits up to 10000 for the fake to see the client's close of the control connection, rather
    // than a fixed sleep.
    ASSERT_TRUE(WaitFor([&] { return fake.ClientClosed(); }, 10000));
    EXPECT_EQ(fake.ControlEnd(), "reset");
    // The data was taken whole even though the upload failed.
    ASSERT_EQ(fake.Received.size(), 1u);
    EXPECT_EQ(fake.Received[0].size(), 100000u);

    client.SetTimeout(10);
    ASSERT_TRUE(client.Connect());
    // fake.Wire[2] is whatever PORT line was sent. The new login follows STOR directly, with
    // nothing sent on the old connection after it.
    EXPECT_EQ(fake.Wire,
              (std::vector<std::string>{"USER anonymous", "PASS secret", fake.Wire[2],
                                        "STOR up.txt", "USER anonymous", "PASS secret"}));
    EXPECT_TRUE(fake.Mismatches.empty());
    // ControlEnd now describes the new connection, which is still open.
    EXPECT_EQ(fake.ControlEnd(), "");
}

TEST(FtpCliUploadEnds, ADownloadWhoseDataConnectionIsResetFailsDespiteA226)
{
    ScriptedFtpServer fake;
    // The fake sends 100000 bytes and then resets the data connection, and still replies 226. The
    // reset must decide the result.
    Step retr{"RETR down.txt", "150 Here\r\n", false, Data::SendThenReset, 0, "226 Sent\r\n"};
    retr.Download = std::string(100000, 'd');
    fake.Script = {kUser, kPass, {"PORT *", "200 Ok\r\n"}, retr};
    QTemporaryDir dir;
    TFtpClient client;
    std::vector<std::string> lines;
    AimAt(client, fake, lines);
    client.SetTimeout(10);
    client.SetLocalFileName(dir.path().toStdString() + "/down.txt");
    client.SetHostFileName("down.txt");
    ASSERT_TRUE(client.Connect());
    EXPECT_FALSE(client.Get());
    EXPECT_EQ(client.ErrorMessage(),
              "426 Data connection lost. Connection reset by peer (Winsock error #10054)");
    EXPECT_EQ(fake.Wire.back(), "RETR down.txt");
}

// A refused argument names the field and says that nothing was sent, so the caller can tell it
// from a server refusal.
TEST(FtpCliUploadEnds, ARefusedArgumentSaysWhyInErrorMessage)
{
    ScriptedFtpServer fake;
    fake.Script = {kUser, kPass};
    TFtpClient client;
    std::vector<std::string> lines;
    AimAt(client, fake, lines);
    client.SetTimeout(5);
    client.SetLocalFileName("/dev/null");
    ASSERT_TRUE(client.Connect());
    ASSERT_EQ(client.ErrorMessage(), "");
    client.SetHostFileName("x\r\nDELE y");
    EXPECT_FALSE(client.Put());
    EXPECT_EQ(client.ErrorMessage(), "500 HostFileName holds CR, LF or NUL: nothing was sent");
    // Only the login reached the server.
    EXPECT_EQ(fake.Wire.size(), 2u);
}

} // namespace
