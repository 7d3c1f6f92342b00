// The server's guards: data connections belong to their client, one
// transfer at a time, every path stays under the root folder, and a client
// that vanishes leaves nothing open.
#include "tests/support/FtpTestServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test starts with the fixture's client logged in. Upload and Download report the refusal
// when the transfer command is not answered with 150.
class FtpSecurityTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(client.Login()); }

    // Opens a passive data connection and sends the command. Any reply other than 150 is returned
    // as it is. Otherwise the data is sent, the connection is closed after it, and the final reply
    // is returned.
    std::string Upload(const std::string& command, const std::string& data)
    {
        auto conn = client.OpenPassive();
        if (!conn)
            return "no PASV";
        const std::string r = client.Command(command);
        if (r.rfind("150", 0) != 0)
            return r;
        conn->SendStr(data);
        conn->CloseDelayed();
        return client.Reply();
    }

    // Attaches a DataSink before the command is sent, so that the downloaded bytes are drained
    // while the final reply is awaited.
    std::string Download(const std::string& command)
    {
        auto conn = client.OpenPassive();
        if (!conn)
            return "no PASV";
        DataSink sink;
        sink.Attach(*conn);
        const std::string r = client.Command(command);
        if (r.rfind("150", 0) != 0)
            return r;
        return client.Reply();
    }

    // Descriptors of this process that name the file.
    static int OpenHandlesOf(const std::string& path)
    {
        // Counts the entries of /proc/self/fd whose link target equals path. The server runs in
        // this process, so its open files are counted here too.
        int count = 0;
        DIR* dir = ::opendir("/proc/self/fd");
        while (struct dirent* e = dir ? ::readdir(dir) : nullptr) {
            char target[PATH_MAX];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            // readlink adds no terminating NUL, so only its n bytes are compared, and one byte of
            // target is kept spare.
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
                ++count;
        }
        if (dir)
            ::closedir(dir);
        return count;
    }

    // srv is declared before client, so the server and its port exist when client is constructed.
    FtpTestServer srv;
    FtpTestClient client{srv.Port()};
};

// The refused commands name another host or another loopback address, use a byte above 255, give
// only five numbers, or use a number too large for any integer. The accepted 4,1 gives 4 * 256 + 1
// = 1025.
TEST_F(FtpSecurityTest, PortMustNameTheClientAndFitAPort)
{
    const std::vector<std::string> refused = {
        "PORT 10,0,0,1,4,1",
        "PORT 127,0,0,2,4,1",
        "PORT 127,0,0,1,300,1",
        "PORT 127,0,0,1,4,256",
        "PORT 383,0,0,1,4,1",
        "PORT 1,2,3,4,5",
        "PORT 127,0,0,1,99999999999999999999,1",
    };
    for (const auto& cmd : refused)
        EXPECT_EQ(client.Command(cmd), "501 Invalid PORT command.") << cmd;
    EXPECT_EQ(client.Command("PORT 127,0,0,1,4,1"), "200 Port command successful.");
    EXPECT_EQ(srv.Server().GetClient(0)->DataAddr, "127.0.0.1");
    EXPECT_EQ(srv.Server().GetClient(0)->DataPort, "1025");
}

TEST_F(FtpSecurityTest, PassiveConnectionFromAnotherAddressIsDropped)
{
    // The PASV reply carries six numbers in parentheses, and the last two give the port as high *
    // 256 + low.
    const std::string r = client.Command("PASV");
    int n[6];
    ASSERT_EQ(std::sscanf(r.c_str() + r.find('('), "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2],
                          &n[3], &n[4], &n[5]),
              6);
    const std::string port = std::to_string(n[4] * 256 + n[5]);
    EXPECT_EQ(client.Command("STOR in.txt"), "150 Opening data connection for in.txt.");

    // The intruder binds the local address 127.0.0.2. Its connection is accepted and then closed,
    // and the server records no event beyond the client's connect.
    platform::TAsyncSocket intruder;
    intruder.SetAddr("127.0.0.1");
    intruder.SetPort(port);
    intruder.SetLocalAddr("127.0.0.2");
    DataSink intruderSink;
    intruderSink.Attach(intruder);
    bool tried = false, reached = false;
    intruder.OnSessionConnected = [&](platform::TCustomAsyncSocket& s, std::uint16_t e) {
        tried = true;
        reached = e == 0;
        if (reached)
            s.SendStr("injected");
    };
    intruder.Connect();
    ASSERT_TRUE(WaitFor([&] { return tried; }));
    ASSERT_TRUE(reached);
    EXPECT_EQ(intruder.GetXAddr(), "127.0.0.2");
    ASSERT_TRUE(WaitFor([&] { return intruderSink.Closed; }));
    EXPECT_TRUE(srv.Events == std::vector<std::string>{"connect"});

    // The owner connects from the client's own address, and in.txt ends up holding only its bytes.
    platform::TAsyncSocket owner;
    owner.SetAddr("127.0.0.1");
    owner.SetPort(port);
    bool up = false;
    owner.OnSessionConnected = [&](platform::TCustomAsyncSocket&, std::uint16_t e) { up = e == 0; };
    owner.Connect();
    ASSERT_TRUE(WaitFor([&] { return up; }));
    owner.SendStr("genuine");
    owner.CloseDelayed();
    EXPECT_EQ(client.Reply(), "226 File received ok");
    EXPECT_EQ(srv.ReadFile("in.txt"), "genuine");
}

// While a STOR runs, every other transfer command and PASV get 425 and start nothing. The running
// upload receives both parts, second.txt is never created, and once the first upload ends the next
// one goes through.
TEST_F(FtpSecurityTest, TransferCommandsWaitForTheRunningOne)
{
    srv.WriteFile("r.txt", "r");
    auto conn = client.OpenPassive();
    ASSERT_TRUE(conn);
    EXPECT_EQ(client.Command("STOR first.txt"), "150 Opening data connection for first.txt.");
    conn->SendStr("first part ");
    for (const char* cmd :
         {"STOR second.txt", "APPE first.txt", "STOU", "RETR r.txt", "LIST", "NLST", "PASV"})
        EXPECT_EQ(client.Command(cmd), "425 Data connection already in use.") << cmd;
    conn->SendStr("second part");
    conn->CloseDelayed();
    EXPECT_EQ(client.Reply(), "226 File received ok");
    EXPECT_EQ(srv.ReadFile("first.txt"), "first part second part");
    EXPECT_FALSE(srv.Exists("second.txt"));
    // And once it is over, the next transfer goes.
    EXPECT_EQ(Upload("STOR second.txt", "2"), "226 File received ok");
}

// etc inside the root links to /etc, so following it counts as leaving the root. The same holds
// for climbing with '..', for drive D: and for a NUL byte in the name.
TEST_F(FtpSecurityTest, PathsStayUnderTheRoot)
{
    ::symlink("/etc", srv.HostPath("etc").c_str());
    const std::string up = Upload("STOR ../../escape.txt", "x");
    EXPECT_EQ(up, "426 Connection closed; Path outside the root folder.");
    EXPECT_EQ(Upload("STOR /../escape.txt", "x"),
              "426 Connection closed; Path outside the root folder.");
    EXPECT_EQ(Upload("STOR D:\\x.txt", "x"), "426 Connection closed; Drive D: not available.");
    EXPECT_EQ(Upload("STOR etc/passwd", "x"),
              "426 Connection closed; Path outside the root folder.");
    EXPECT_EQ(Upload(std::string("STOR a\0b", 8), "x"),
              "426 Connection closed; Invalid path: NUL byte.");
    EXPECT_EQ(Download("RETR ../../../etc/passwd"),
              "501 Cannot RETR. Path outside the root folder");
    EXPECT_EQ(Download("RETR etc/passwd"), "501 Cannot RETR. Path outside the root folder");
    EXPECT_EQ(client.Command("SIZE ../../etc/passwd"), "550 Command failed: File not found.");
    EXPECT_EQ(client.Command("SIZE etc/passwd"), "550 Command failed: File not found.");
    EXPECT_EQ(client.Command("MDTM etc/passwd"),
              "550 'C:\\etc\\passwd': no such file or directory.");
    EXPECT_EQ(client.Command("DELE ../x"), "550 'C:\\..\\x': no such file or directory.");
    EXPECT_EQ(client.Command("MKD ../x"),
              "550 'Path outside the root folder': can't create directory.");
    EXPECT_EQ(client.Command("RMD \\"), "550 'C:\\': can't remove directory.");
    // CWD .. at the root stays at C:/, while CWD \.. is stored as C:/../. The listing of that
    // directory is then refused.
    EXPECT_EQ(client.Command("CWD .."),
              "250 CWD command successful. \"C:/\" is current directory.");
    EXPECT_EQ(client.Command("CWD \\.."),
              "250 CWD command successful. \"C:/../\" is current directory.");
    EXPECT_EQ(Download("LIST"), "451 Failed: Path outside the root folder.");
    EXPECT_EQ(client.Command("CWD \\"),
              "250 CWD command successful. \"C:/\" is current directory.");
    srv.WriteFile("in.txt", "i");
    // A rename out of the root is refused and the source file stays. The last check confirms that
    // no upload created a file above the root.
    EXPECT_EQ(client.Command("RNFR in.txt"), "350 File exists, ready for destination name.");
    EXPECT_EQ(client.Command("RNTO ../out.txt"), "450 File 'C:\\in.txt' can't be renamed.");
    EXPECT_TRUE(srv.Exists("in.txt"));
    EXPECT_EQ(::access((srv.Root() + "/../escape.txt").c_str(), F_OK), -1);
}

// x and d are links to targets outside the root that do not exist. Writing through them, below
// them or by an absolute path must be refused before anything is created there.
TEST_F(FtpSecurityTest, UploadThroughALinkToNowhereCreatesNothingOutside)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const std::string out = outside.path().toStdString();
    ASSERT_EQ(::symlink((out + "/planted.txt").c_str(), srv.HostPath("x").c_str()), 0);
    ASSERT_EQ(::symlink((out + "/missingdir").c_str(), srv.HostPath("d").c_str()), 0);
    const char* const refused = "426 Connection closed; Path outside the root folder.";
    for (const char* cmd : {"STOR x", "APPE x", "STOR d", "STOR d/x", "STOR \\d\\new\\x"})
        EXPECT_EQ(Upload(cmd, "planted"), refused) << cmd;
    EXPECT_EQ(Download("RETR x"), "501 Cannot RETR. Path outside the root folder");
    struct stat st
    {
    };
    EXPECT_NE(::lstat((out + "/planted.txt").c_str(), &st), 0) << "created through the link";
    EXPECT_NE(::lstat((out + "/missingdir").c_str(), &st), 0) << "created through the link";
    // The links themselves are left as they were, and the session goes on.
    EXPECT_EQ(::lstat(srv.HostPath("x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Upload("STOR fine.txt", "ok"), "226 File received ok");
    EXPECT_EQ(srv.ReadFile("fine.txt"), "ok");
}

// The upload is left half done: once its bytes are in the file, the control client is destroyed.
// The fixture's own client keeps the client count at one afterwards.
TEST_F(FtpSecurityTest, ClientVanishingMidUploadClosesTheFile)
{
    FtpTestServer& s = srv;
    auto leaving = std::make_unique<FtpTestClient>(s.Port());
    ASSERT_TRUE(leaving->Login());
    auto conn = leaving->OpenPassive();
    ASSERT_TRUE(conn);
    EXPECT_EQ(leaving->Command("STOR gone.txt"), "150 Opening data connection for gone.txt.");
    conn->SendStr("some bytes");
    ASSERT_TRUE(WaitFor([&] { return s.ReadFile("gone.txt") == "some bytes"; }));
    leaving.reset();
    ASSERT_TRUE(WaitFor([&] { return s.Server().GetClientCount() == 1; }));
    // The last two events show the file closed, with its error code, before the disconnect.
    const std::vector<std::string> tail(s.Events.end() - 2, s.Events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"stor-closed 10057", "disconnect"}));
    EXPECT_EQ(OpenHandlesOf(s.HostPath("gone.txt")), 0);
    EXPECT_EQ(s.ReadFile("gone.txt"), "some bytes");
}

// 8 MiB keeps the transfer running when the client closes the data connection. The reply is a RETR
// failure, the file is closed, and the session still answers.
TEST_F(FtpSecurityTest, DataConnectionClosedByTheClientMidDownload)
{
    std::string big(8 << 20, 'b');
    srv.WriteFile("big.bin", big);
    auto conn = client.OpenPassive();
    ASSERT_TRUE(conn);
    EXPECT_EQ(client.Command("RETR big.bin"), "150 Opening data connection for big.bin.");
    conn->Close();
    const std::string reply = client.Reply();
    EXPECT_EQ(reply.substr(0, 17), "501 Cannot RETR. ") << reply;
    EXPECT_EQ(OpenHandlesOf(srv.HostPath("big.bin")), 0);
    EXPECT_EQ(client.Command("NOOP"), "200 Ok. Parameter was ''.");
}

} // namespace
