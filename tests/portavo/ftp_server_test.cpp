// The server over loopback: reply texts per command and state, the command
// path, the hidden-window work and the events.
#include "tests/support/FtpTestServer.h"

#include "platform/fs/FileOps.h"
#include "tests/support/LocalTime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Exchange
{
    std::string command;
    std::string reply;
};

// Sends each command in turn on one connection, so each row sees the login and directory state the
// rows before it left. The command is streamed into the failure message, so a mismatch names its
// row.
void Expect(FtpTestClient& client, const std::vector<Exchange>& table)
{
    for (const auto& e : table)
        EXPECT_EQ(client.Command(e.command), e.reply) << e.command;
}

// Each test gets its own server. Clients declared in a test body are destroyed before the
// fixture's srv.
class FtpServerTest : public ::testing::Test
{
  protected:
    // Every reply text below that shows a path puts the served directory at the root of drive C:.
    FtpTestServer srv;
};

// The banner arrives unprompted right after the connect, before any command is sent.
TEST_F(FtpServerTest, BannerAndLoginGate)
{
    FtpTestClient c(srv.Port());
    EXPECT_EQ(c.Reply(), "220 FTP Server ready.");
    const char* gate = "530 Please login with USER and PASS.";
    // Before login, only NOOP, STRU, ABOR, USER and PASS get an answer other than the gate. The
    // USER argument "  anonymous " comes back trimmed to "anonymous", and no handler is installed,
    // so an arbitrary password logs in. A second PASS after a login gets 503, so the pending user
    // is consumed by the login. A new USER after a login ends that login, which is why the last
    // PWD is gated again.
    Expect(c, {
                  {"PWD", gate},
                  {"XPWD", gate},
                  {"SYST", gate},
                  {"TYPE I", gate},
                  {"PORT 127,0,0,1,1,1", gate},
                  {"STOR x", gate},
                  {"RETR x", gate},
                  {"LIST", gate},
                  {"NLST", gate},
                  {"PASV", gate},
                  {"CWD x", gate},
                  {"CDUP", gate},
                  {"DELE x", gate},
                  {"SIZE x", gate},
                  {"REST 1", gate},
                  {"RNFR x", gate},
                  {"RNTO x", gate},
                  {"MKD x", gate},
                  {"XMKD x", gate},
                  {"RMD x", gate},
                  {"XRMD x", gate},
                  {"APPE x", gate},
                  {"STOU", gate},
                  {"MDTM x", gate},
                  {"FEAT", gate},
                  {"MODE S", gate},
                  {"NOOP hi", "200 Ok. Parameter was 'hi'."},
                  {"STRU F", "200 Ok. STRU parameter 'F' ignored."},
                  {"ABOR", "225 ABOR command successful."},
                  {"PASS x", "503 Login with USER first."},
                  {"USER  anonymous ", "331 Password required for anonymous."},
                  {"PASS secret", "230 User anonymous logged in."},
                  {"PASS again", "503 Login with USER first."},
                  {"PWD", "257 \"/C:/\" is current directory."},
                  {"USER bob", "331 Password required for bob."},
                  {"PWD", gate},
              });
}

TEST_F(FtpServerTest, AuthenticationEventDecides)
{
    // Once the handler is set, its ok flag decides the login, and the comparison is
    // case-sensitive: "Anonymous" fails where "anonymous" succeeds. After a refused PASS the user
    // is forgotten, so the next PASS gets 503 until USER is sent again. An empty PASS still
    // reaches the handler and is accepted for anonymous.
    srv.Server().OnAuthenticate = [](TFtpServer&, TFtpCtrlSocket&, const TFtpString& user,
                                     const TFtpString& pass, bool& ok) {
        ok = user == "anonymous" || (user == "Qelvarint" && pass == "right");
    };
    FtpTestClient c(srv.Port());
    c.Reply();
    Expect(c, {
                  {"USER Anonymous", "331 Password required for Anonymous."},
                  {"PASS x", "530 Login incorrect."},
                  {"PASS x", "503 Login with USER first."},
                  {"USER Qelvarint", "331 Password required for Qelvarint."},
                  {"PASS wrong", "530 Login incorrect."},
                  {"USER Qelvarint", "331 Password required for Qelvarint."},
                  {"PASS right", "230 User Qelvarint logged in."},
                  {"USER anonymous", "331 Password required for anonymous."},
                  {"PASS", "230 User anonymous logged in."},
              });
}

TEST_F(FtpServerTest, SessionCommands)
{
    FtpTestClient c(srv.Port());
    ASSERT_TRUE(c.Login());
    // TYPE echoes its argument exactly as typed, trailing space included, and accepts "A N" but
    // not "L 8". MODE compares with S without regard to case, but "S " with a trailing space is
    // refused. REST takes offsets beyond 32 bits and answers a negative number differently from
    // non-numeric or empty text. An empty line is quoted as '\r'. Leading blanks and tabs before
    // the keyword are skipped, the keyword is matched without regard to case, and extra spaces
    // before the argument are dropped.
    Expect(
        c,
        {
            {"SYST", "215 UNIX Type: L8"},
            {"TYPE I", "200 Type set to I."},
            {"type  a ", "200 Type set to a ."},
            {"TYPE A N", "200 Type set to A N."},
            {"TYPE L 8", "500 'TYPE L 8': command not understood."},
            {"MODE S", "200 MODE Ok"},
            {"MODE s", "200 MODE Ok"},
            {"MODE S ", "502 MODE other than S not supported"},
            {"MODE B", "502 MODE other than S not supported"},
            {"MODE", "501 Missing argument for MODE"},
            {"FEAT", "211-Extensions supported:\r\n  SIZE\r\n  MDTM\r\n211 END"},
            {"REST 100", "350 REST supported. Ready to resume at byte offset 100."},
            {"REST 6000000000", "350 REST supported. Ready to resume at byte offset 6000000000."},
            {"REST -1", "501 Required byte offset parameter bad or missing."},
            {"REST abc", "501 Syntax error in parameter: 'abc' is not a valid integer value."},
            {"REST", "501 Syntax error in parameter: '' is not a valid integer value."},
            {"PORT 127,0,0,1,7,138", "200 Port command successful."},
            {"PORT 127,0,0,1,7,138x", "501 Invalid PORT command."},
            {"XYZZY 1 2", "500 'XYZZY': command not understood."},
            {"-a b", "500 '-a b': command not understood."},
            {"", "500 '\r': command not understood."},
            {" \tnoop  x", "200 Ok. Parameter was 'x'."},
        });
}

TEST_F(FtpServerTest, DirectoriesAndFiles)
{
    ::mkdir(srv.HostPath("sub").c_str(), 0777);
    // The file holds five bytes, which SIZE reports below as "213 5".
    srv.WriteFile("a.txt", "12345");
    FtpTestClient c(srv.Port());
    ASSERT_TRUE(c.Login());
    // CDUP at the root stays at the root. CWD refuses dot notation, UNC paths and other drive
    // letters. SIZE of a directory gives 550. XMKD on an existing directory only says "can't
    // create", while MKD on an existing file says "already exists". A refused RNTO keeps the RNFR
    // source, so the following "RNTO b.txt" still renames a.txt. After that rename, "RNTO c.txt"
    // fails because the stored source a.txt is gone. CWD and PWD replies use slashes; the other
    // replies use backslashes.
    Expect(c,
           {
               {"CWD sub", "250 CWD command successful. \"C:/sub/\" is current directory."},
               {"PWD", "257 \"/C:/sub/\" is current directory."},
               {"CDUP", "250 CWD command successful. \"C:/\" is current directory."},
               {"CDUP", "250 CWD command successful. \"C:/\" is current directory."},
               {"CWD ..\\x", "501 CWD failed. Cannot accept relative path using dot notation"},
               {"CWD \\\\srv\\share", "501 CWD failed. Cannot accept UNC path"},
               {"CWD d:x", "501 CWD failed. Cannot accept path not relative to current directory"},
               {"PWD", "257 \"/C:/\" is current directory."},
               {"SIZE a.txt", "213 5"},
               {"SIZE sub", "550 Command failed: File not found."},
               {"SIZE", "501 Syntax error in parameter."},
               {"SIZE d:x", "501 No current dir for 'D:'"},
               {"MKD new", "257 'C:\\new': directory created."},
               {"XMKD new", "550 'C:\\new': can't create directory."},
               {"MKD a.txt", "550 'C:\\a.txt': file or directory already exists."},
               {"MKD", "501 Syntax error in parameter."},
               {"RMD a.txt", "550 'C:\\a.txt': can't remove directory."},
               {"RMD none", "550 'C:\\none': no such directory."},
               {"XRMD new", "250 'C:\\new': directory removed."},
               {"RMD", "501 Syntax error in parameter."},
               {"DELE sub", "550 'C:\\sub': no such file or directory."},
               {"DELE", "501 Syntax error in parameter."},
               {"RNFR none", "550 'C:\\none': no such file or directory."},
               {"RNFR", "501 Syntax error is parameter."},
               {"RNFR a.txt", "350 File exists, ready for destination name."},
               {"RNTO a.txt", "553 'C:\\a.txt': file already exists."},
               {"RNTO", "501 Syntax error in parameter."},
               {"RNTO b.txt", "250 File 'C:\\a.txt' renamed to 'C:\\b.txt'."},
               {"RNTO c.txt", "550 'C:\\a.txt': no such file or directory."},
               {"DELE b.txt", "250 File 'C:\\b.txt' deleted."},
               {"DELE b.txt", "550 'C:\\b.txt': no such file or directory."},
               {"MDTM", "501 Syntax error in MDTM parameter."},
               {"MDTM none", "550 'C:\\none': no such file or directory."},
           });
    // The failed "DELE sub" left the directory in place. The second DELE of b.txt failed only
    // because the first one had already removed it.
    EXPECT_TRUE(srv.Exists("sub"));
    EXPECT_FALSE(srv.Exists("b.txt"));
}

// MDTM reports the file's local time shifted by the bias in minutes. Bias -120 turns hour 10 into
// 08, and bias 60 turns it into 11. The bias source is called again for each MDTM, since changing
// it between two commands on one connection changes the second reply. A leading slash, as in
// "/t.txt", reaches the same file.
TEST_F(FtpServerTest, MdtmAppliesTheInjectedBias)
{
    srv.WriteFile("t.txt", "x");
    ASSERT_TRUE(platform::SetFileAge(srv.HostPath("t.txt"), LocalTime(2006, 10, 11, 10, 5, 9)));
    srv.Server().LocalTimeBiasSource = [] { return -120; };
    FtpTestClient c(srv.Port());
    ASSERT_TRUE(c.Login());
    EXPECT_EQ(c.Command("MDTM t.txt"), "213 20061011080508.000");
    srv.Server().LocalTimeBiasSource = [] { return 60; };
    EXPECT_EQ(c.Command("MDTM /t.txt"), "213 20061011110508.000");
}

TEST_F(FtpServerTest, ValidationEventsRefuse)
{
    srv.WriteFile("a.txt", "x");
    std::vector<std::string> seen;
    // Records each path the server hands to a validation event, then denies the request.
    auto refuse = [&](TFtpServer&, TFtpCtrlSocket&, TFtpString& path, bool& allowed) {
        seen.push_back(path);
        allowed = false;
    };
    auto& s = srv.Server();
    // Chained assignment gives the same refusing handler to all seven path-validation events.
    s.OnValidateDele = s.OnValidateSize = s.OnValidateRmd = s.OnValidateRnFr = s.OnValidateRnTo =
        s.OnValidateGet = s.OnValidatePut = refuse;
    s.OnMakeDirectory = [](TFtpServer&, TFtpCtrlSocket&, const TFtpString&, bool& a) { a = false; };
    s.OnChangeDirectory = [](TFtpServer&, TFtpCtrlSocket&, const TFtpString&, bool& a) {
        a = false;
    };
    FtpTestClient c(srv.Port());
    ASSERT_TRUE(c.Login());
    // Each refused command has its own code and text: some get 500, some 501, DELE gets 550. A
    // refused MKD reads like a failed create. A refused CWD leaves the session at the root, as the
    // following PWD shows. DELE with no name still raises its event, which makes it the first
    // entry in seen.
    Expect(c, {
                  {"DELE", "550 Cannot delete."},
                  {"SIZE a.txt", "501 Permission Denied"},
                  {"RMD a", "500 Cannot remove directory."},
                  {"RNFR a.txt", "500 Cannot RNFR."},
                  {"RNTO b", "500 Cannot RNTO."},
                  {"RETR a.txt", "500 Cannot RETR."},
                  {"STOR a.txt", "501 Permission Denied"},
                  {"APPE a.txt", "500 Cannot APPE."},
                  {"STOU", "501 Permission Denied"},
                  {"MKD d", "550 'C:\\d': can't create directory."},
                  {"CWD \\", "501 CWD failed. No permission"},
                  {"PWD", "257 \"/C:/\" is current directory."},
              });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "C:\\"); // DELE without a name validates the directory
}

TEST_F(FtpServerTest, CommandFilterAndAnswerRewrite)
{
    auto& s = srv.Server();
    // A non-empty answer set by the filter is sent in place of running the command, so "CWD x"
    // never reaches the directory code. The keyword arrives upper-cased, because "cwd x" matched
    // "CWD".
    s.OnClientCommand = [](TFtpServer&, TFtpCtrlSocket&, TFtpString& keyword, TFtpString&,
                           TFtpString& answer) {
        if (keyword == "CWD")
            answer = "502 Command " + keyword.str() + " not supported !!";
    };
    // Every outgoing reply passes through this event and can be replaced before it is sent.
    s.OnAnswerToClient = [](TFtpServer&, TFtpCtrlSocket&, TFtpString& answer) {
        if (answer.str().rfind("215", 0) == 0)
            answer = "215 rewritten";
    };
    FtpTestClient c(srv.Port());
    ASSERT_TRUE(c.Login());
    Expect(c, {{"cwd x", "502 Command CWD not supported !!"}, {"SYST", "215 rewritten"}});
    // An exception from the filter becomes a 501 reply that carries the exception's message.
    s.OnClientCommand = [](TFtpServer&, TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString&) {
        throw std::runtime_error("filter failed");
    };
    EXPECT_EQ(c.Command("NOOP"), "501 filter failed");
}

TEST_F(FtpServerTest, AnswersAreCutTo255Characters)
{
    FtpTestClient c(srv.Port());
    c.Reply();
    // NOOP needs no login. Its echo of a 300-character parameter would make the reply longer than
    // 300 characters, so only the cut can bring it to 255.
    const std::string reply = c.Command("NOOP " + std::string(300, 'p'));
    EXPECT_EQ(reply.size(), 255u);
    EXPECT_EQ(reply.substr(0, 25), "200 Ok. Parameter was 'pp");
}

TEST_F(FtpServerTest, ClientNumbersQuitAndDisconnectEvents)
{
    {
        FtpTestClient c(srv.Port());
        c.Reply();
        // The client count changes on the server's side asynchronously, so it is polled rather
        // than read at once.
        ASSERT_TRUE(WaitFor([&] { return srv.Server().GetClientCount() == 1; }));
        // The first client gets ID 1, and its control and data socket names carry that number.
        EXPECT_EQ(srv.Server().GetClient(0)->ID, 1);
        EXPECT_EQ(srv.Server().GetClient(0)->Name, "ClientSocket1");
        EXPECT_EQ(srv.Server().GetClient(0)->DataSocket->Name, "DataSocket1");
        // An index past the last client gives nullptr rather than throwing.
        EXPECT_EQ(srv.Server().GetClient(1), nullptr);
        EXPECT_EQ(c.Command("QUIT"), "221 Goodbye.");
        ASSERT_TRUE(WaitFor([&] { return c.Closed(); }));
        ASSERT_TRUE(WaitFor([&] { return srv.Server().GetClientCount() == 0; }));
        // Only the connect and the disconnect are recorded for this session.
        EXPECT_EQ(srv.Events, (std::vector<std::string>{"connect", "disconnect"}));
    }
    FtpTestClient c2(srv.Port());
    c2.Reply();
    ASSERT_TRUE(WaitFor([&] { return srv.Server().GetClientCount() == 1; }));
    // IDs are not reused: the next client gets 2 after client 1 has left.
    EXPECT_EQ(srv.Server().GetClient(0)->ID, 2);
    TFtpCtrlSocket stranger;
    // Disconnecting a socket the server does not hold throws.
    EXPECT_THROW(srv.Server().Disconnect(stranger), FtpServerException);
    // DisconnectAll empties the client list before it returns, since the count is checked without
    // waiting. The client only sees its close later.
    srv.Server().DisconnectAll();
    EXPECT_EQ(srv.Server().GetClientCount(), 0);
    EXPECT_TRUE(WaitFor([&] { return c2.Closed(); }));
}

TEST_F(FtpServerTest, MaxClientsRefusesTheExtraClient)
{
    // With the limit at 1, the second connection gets 421 in place of the banner and is closed,
    // while the first session keeps working.
    srv.Server().MaxClients = 1;
    FtpTestClient first(srv.Port());
    EXPECT_EQ(first.Reply(), "220 FTP Server ready.");
    FtpTestClient second(srv.Port());
    EXPECT_EQ(second.Reply(), "421 Too many users connected.");
    EXPECT_TRUE(WaitFor([&] { return second.Closed(); }));
    EXPECT_EQ(first.Command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(FtpServerTest, OverLongLineIsRefusedAndClosed)
{
    FtpTestClient c(srv.Port());
    c.Reply();
    // 3000 bytes without any line end get a 500 reply, and the connection is then closed.
    c.SendRaw(std::string(3000, 'x'));
    EXPECT_EQ(c.Reply(), "500 Command too long");
    EXPECT_TRUE(WaitFor([&] { return c.Closed(); }));
}

TEST_F(FtpServerTest, TelnetBytesAndSeveralLinesInOneBlock)
{
    FtpTestClient c(srv.Port());
    c.Reply();
    // Three commands arrive in one block, and the last one ends with a bare LF yet is still
    // parsed. The reply shows the doubled \xff kept once and the pair \xff\xf4 removed from the
    // parameter.
    c.SendRaw("USER a\r\nPASS b\r\nNOOP x\xff\xff"
              "y\xff\xf4z\n");
    EXPECT_EQ(c.Reply(), "331 Password required for a.");
    EXPECT_EQ(c.Reply(), "230 User a logged in.");
    EXPECT_EQ(c.Reply(), "200 Ok. Parameter was 'x\xffyz'.");
}

TEST_F(FtpServerTest, PassivePortRange)
{
    auto& s = srv.Server();
    // Both setters reject values out of range before any port is in use.
    EXPECT_THROW(s.SetPasvPortRangeSize(70000), std::out_of_range);
    EXPECT_THROW(s.SetPasvPortRangeStart(-1), std::out_of_range);
    // A range of two free ports below the system's ephemeral range, so that
    // the other tests' listeners on port 0, running at the same time, never
    // take one of them.
    const auto portsFree = [](int first) {
        // Both ports are checked by listening on them. A failed listen means the pair is taken,
        // and the sockets close when they go out of scope.
        platform::TAsyncSocket low, high;
        for (auto* sock : {&low, &high}) {
            sock->SetAddr("127.0.0.1");
            sock->SetPort(std::to_string(sock == &low ? first : first + 1));
            try {
                sock->Listen();
            } catch (const std::exception&) {
                return false;
            }
        }
        low.Close();
        high.Close();
        return true;
    };
    // Gives an even start from 20000 to 29998, so that test processes with different ids probe
    // different pairs. The loop moves on two at a time until both ports are free.
    int base = 20000 + static_cast<int>(getpid() % 5000) * 2;
    while (!portsFree(base))
        base += 2;
    s.SetPasvPortRangeStart(base);
    s.SetPasvPortRangeSize(2);
    // PASV encodes a port as its high and low byte; for example, base 20000 gives "78,32".
    const std::string p1 = std::to_string(base / 256) + "," + std::to_string(base % 256);
    const std::string p2 =
        std::to_string((base + 1) / 256) + "," + std::to_string((base + 1) % 256);

    FtpTestClient a(srv.Port()), b(srv.Port()), c(srv.Port());
    ASSERT_TRUE(a.Login() && b.Login() && c.Login());
    EXPECT_EQ(a.Command("PASV"), "227 Entering Passive Mode (127,0,0,1," + p1 + ").");
    EXPECT_EQ(b.Command("PASV"), "227 Entering Passive Mode (127,0,0,1," + p2 + ").");
    // With a range of two, the third client finds no free port and gets 500.
    EXPECT_EQ(c.Command("PASV"), "500 PASV exception: 'No available PASV Ports'.");
    // While both ports are handed out, shrinking the range or moving its start throws.
    EXPECT_THROW(s.SetPasvPortRangeSize(1), std::out_of_range);
    EXPECT_THROW(s.SetPasvPortRangeStart(base + 5), std::out_of_range);
    // a's PASV was never used: its next PASV gives the port back and takes
    // it again.
    EXPECT_EQ(a.Command("PASV"), "227 Entering Passive Mode (127,0,0,1," + p1 + ").");
    // b leaves without using its port: the port returns to the range.
    b.Command("QUIT");
    // The wait ensures the server has dropped b, and with it b's port, before c asks again.
    ASSERT_TRUE(WaitFor([&] { return s.GetClientCount() == 2; }));
    EXPECT_EQ(c.Command("PASV"), "227 Entering Passive Mode (127,0,0,1," + p2 + ").");
}

TEST_F(FtpServerTest, PassiveAddressSetting)
{
    // The address is only checked when PASV runs, so the bad text is accepted here and fails at
    // the PASV below.
    srv.Server().PasvIpAddr = "not an address";
    FtpTestClient c(srv.Port());
    ASSERT_TRUE(c.Login());
    EXPECT_EQ(c.Command("PASV"), "500 PASV exception: 'Invalid PASV IP Address'.");
    // The next PASV on the same connection uses the new address. Only the address part is
    // compared, because the port is chosen by the server.
    srv.Server().PasvIpAddr = "10.1.2.3";
    EXPECT_EQ(c.Command("PASV").substr(0, 36), "227 Entering Passive Mode (10,1,2,3,");
}

} // namespace
