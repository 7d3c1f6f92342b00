// The server under clients that misbehave: descriptors run out, replies go
// unread, files are touched by others mid-upload, transfers are aborted or
// left before their data connection.
#include "tests/support/FtpTestServer.h"

#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A blocking client connection of the test's own, made by the system at
// once (the server's backlog takes it before any accept).
int RawConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What a raw connection has received so far (non-blocking).
void ReadAvailable(int fd, std::string& into)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return;
        into.append(buf, static_cast<size_t>(n));
    }
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

double ProcessorSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const char* const kChildVariable = "FTP_HOSTILE_CHILD";

// Runs one test of this program in a child process (the descriptor limit
// is lowered there, never in the process of the other tests).
void RunInChild(const std::string& test)
{
    ::setenv(kChildVariable, "1", 1);
    std::string output;
    const int code =
        RunProgram(QCoreApplication::applicationFilePath().toStdString(),
                   {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"}, &output);
    ::unsetenv(kChildVariable);
    if (output.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << output;
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

bool InChild()
{
    return std::getenv(kChildVariable) != nullptr;
}

TEST(FtpHostileTest, DescriptorExhaustionNeitherSpinsNorStopsTheListener)
{
    RunInChild("FtpHostileChild.DISABLED_DescriptorExhaustion");
}

// The child's part: with no descriptor left, a pending client cannot be
// accepted; the listener waits instead of being woken for it again and
// again, reports the failure once, and takes the client once descriptors
// are free again.
TEST(FtpHostileChild, DISABLED_DescriptorExhaustion)
{
    if (!InChild())
        GTEST_SKIP() << "runs as a child of DescriptorExhaustionNeitherSpinsNorStopsTheListener";
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks need descriptors, which this test uses up.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    std::vector<std::string> reported;
    platform::SetLoopExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            reported.push_back(x.what());
        }
    });
    FtpTestServer srv;

    // A bare listener of the socket layer beside it, whose wake-ups are
    // counted.
    platform::TAsyncSocket listener;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    int wakeUps = 0;
    std::vector<std::unique_ptr<platform::TAsyncSocket>> taken;
    listener.OnSessionAvailable = [&](platform::TCustomAsyncSocket& s, std::uint16_t) {
        ++wakeUps;
        const platform::TSocket h = s.Accept();
        if (h != platform::INVALID_SOCKET) {
            taken.push_back(std::make_unique<platform::TAsyncSocket>());
            taken.back()->Dup(h);
        }
    };
    listener.Listen();

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 32);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    const int ftpClient = RawConnect(srv.Port());
    ASSERT_GE(ftpClient, 0);
    const int bareClient = RawConnect(std::stoi(listener.GetXPort()));
    ASSERT_GE(bareClient, 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);

    // Half a second with both connections pending and no descriptor free.
    const double cpu0 = ProcessorSeconds();
    WaitFor([] { return false; }, 500);
    const double cpu = ProcessorSeconds() - cpu0;
    EXPECT_LE(wakeUps, 10) << "the listener was woken for a connection it could not take";
    EXPECT_LT(cpu, 0.2) << "processor seconds used while waiting";
    EXPECT_TRUE(srv.Server().GetActive());
    EXPECT_EQ(srv.Server().GetClientCount(), 0);
    EXPECT_EQ(reported, std::vector<std::string>{"Session available error #10024"});

    for (int fd : filler)
        ::close(fd);
    std::string banner;
    EXPECT_TRUE(WaitFor([&] {
        ReadAvailable(ftpClient, banner);
        return banner.find("\r\n") != std::string::npos;
    }));
    EXPECT_EQ(banner, "220 FTP Server ready.\r\n");
    EXPECT_TRUE(WaitFor([&] { return taken.size() == 1; }));
    EXPECT_EQ(srv.Server().GetClientCount(), 1);
    ::close(ftpClient);
    ::close(bareClient);
    platform::SetLoopExceptionHandler(nullptr);
}

// A client that sends NOOP after NOOP and never reads the answers: the
// server stops reading its commands while their answers wait, instead of
// queueing answers without end, and serves the rest once they are read.
TEST(FtpHostileTest, ClientThatNeverReadsCannotGrowTheServersOutput)
{
    FtpTestServer srv;
    const int fd = RawConnect(srv.Port());
    ASSERT_GE(fd, 0);
    int small = 32768;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(WaitFor([&] { return srv.Server().GetClientCount() == 1; }));
    TFtpCtrlSocket& session = *srv.Server().GetClient(0);

    std::string commands;
    for (int i = 0; i < 10000; ++i)
        commands += "NOOP\r\n";
    const size_t limit = 16u << 20;
    size_t sent = 0;
    size_t mostQueued = 0;
    // Commands go in as long as the server takes them, up to the limit;
    // then a while without progress says it has stopped reading.
    for (int stalled = 0; sent < limit && stalled < 25;) {
        const size_t at = sent % commands.size();
        const ssize_t n =
            ::send(fd, commands.data() + at, commands.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            stalled = 0;
            platform::ProcessMessages();
        } else {
            ++stalled;
            platform::ProcessMessagesWait(20);
        }
        mostQueued = std::max(mostQueued, session.SendQueueSize());
    }
    EXPECT_LT(sent, limit) << "the server read every command while its answers piled up";
    EXPECT_LE(mostQueued, TFtpCtrlSocket::MaxQueuedAnswers + 2048 * 32);

    // The client reads now: every command is answered, in order, and QUIT
    // ends the session.
    std::string rest = commands.substr(sent % 6, (6 - sent % 6) % 6) + "QUIT\r\n";
    std::string answers;
    const auto ended = [&] {
        return answers.size() >= 14 &&
               answers.compare(answers.size() - 14, 14, "221 Goodbye.\r\n") == 0;
    };
    // Read as fast as the answers come.
    for (int idle = 0; !ended() && idle < 500;) {
        if (!rest.empty()) {
            const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                rest.erase(0, static_cast<size_t>(n));
        }
        const size_t before = answers.size();
        ReadAvailable(fd, answers);
        platform::ProcessMessages();
        if (answers.size() == before) {
            ++idle;
            platform::ProcessMessagesWait(10);
        } else {
            idle = 0;
        }
    }
    EXPECT_TRUE(ended());
    const std::string noop = "200 Ok. Parameter was ''.\r\n";
    size_t answered = 0;
    for (size_t at = answers.find(noop); at != std::string::npos; at = answers.find(noop, at + 1))
        ++answered;
    EXPECT_EQ(answered, (sent + 5) / 6);
    EXPECT_EQ(answers.rfind("220 FTP Server ready.\r\n", 0), 0u);
    ::close(fd);
}

// While a client's upload writes a file, no client deletes or renames it,
// and none reads it while a STOR holds it unshared; the upload's 226 then
// stands for the file as it is.
TEST(FtpHostileTest, FileUnderUploadIsNotDeletedRenamedOrReadMeanwhile)
{
    for (const std::string command : {"STOR", "APPE"}) {
        SCOPED_TRACE(command);
        FtpTestServer srv;
        srv.WriteFile("busy.txt", command == "APPE" ? "old " : "");
        FtpTestClient uploader(srv.Port());
        FtpTestClient other(srv.Port());
        ASSERT_TRUE(uploader.Login());
        ASSERT_TRUE(other.Login());
        auto conn = uploader.OpenPassive();
        ASSERT_TRUE(conn);
        ASSERT_EQ(uploader.Command(command + " busy.txt").substr(0, 4), "150 ");
        conn->SendStr("first ");
        const std::string before = command == "APPE" ? "old first " : "first ";
        ASSERT_TRUE(WaitFor([&] { return srv.ReadFile("busy.txt") == before; }));

        for (FtpTestClient* c : {&other, &uploader}) {
            EXPECT_EQ(c->Command("DELE busy.txt"), "450 File 'C:\\busy.txt' can't be deleted.");
            EXPECT_EQ(c->Command("RNFR busy.txt"), "350 File exists, ready for destination name.");
            EXPECT_EQ(c->Command("RNTO moved.txt"), "450 File 'C:\\busy.txt' can't be renamed.");
        }
        auto reader = other.OpenPassive();
        ASSERT_TRUE(reader);
        DataSink sink;
        sink.Attach(*reader);
        EXPECT_EQ(other.Command("RETR busy.txt"), "150 Opening data connection for busy.txt.");
        if (command == "STOR") {
            EXPECT_EQ(other.Reply(), "501 Cannot RETR. Cannot open file \"C:\\busy.txt\": Device "
                                     "or resource busy");
        } else {
            // An append lets others read what is there.
            EXPECT_EQ(other.Reply(), "226 File sent ok");
            EXPECT_TRUE(WaitFor([&] { return sink.Closed; }));
            EXPECT_EQ(sink.Data, before);
        }

        conn->SendStr("second");
        conn->CloseDelayed();
        EXPECT_EQ(uploader.Reply(), "226 File received ok");
        EXPECT_EQ(srv.ReadFile("busy.txt"), before + "second");
        EXPECT_FALSE(srv.Exists("moved.txt"));
        // Once the upload is over, the file is free.
        EXPECT_EQ(other.Command("RNTO moved.txt"),
                  "250 File 'C:\\busy.txt' renamed to 'C:\\moved.txt'.");
        EXPECT_EQ(other.Command("DELE moved.txt"), "250 File 'C:\\moved.txt' deleted.");
    }
}

// A listener whose backlog is full: a connect to it stays under way.
class FullListener
{
  public:
    FullListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 2; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_.push_back(c);
        }
    }
    ~FullListener()
    {
        for (int c : fillers_)
            ::close(c);
        ::close(fd_);
    }
    std::string PortCommand() const
    {
        return "PORT 127,0,0,1," + std::to_string(port_ / 256) + "," + std::to_string(port_ % 256);
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// ABOR of a transfer that still waits for its data connection ends it: the
// session takes the next PASV and transfer as if none had been started.
TEST(FtpHostileTest, AborEndsATransferThatWaitsForItsDataConnection)
{
    struct Case
    {
        bool passive;
        std::string command;
    };
    const std::vector<Case> cases = {
        {true, "STOR a.txt"}, {true, "RETR r.txt"},  {true, "LIST"},       {true, "NLST"},
        {true, "APPE a.txt"}, {false, "STOR a.txt"}, {false, "RETR r.txt"}};
    FtpTestServer srv;
    srv.WriteFile("r.txt", "r");
    FtpTestClient client(srv.Port());
    ASSERT_TRUE(client.Login());
    FullListener full;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.passive ? "PASV, " : "PORT, ") + c.command);
        if (c.passive)
            ASSERT_EQ(client.Command("PASV").substr(0, 4), "227 ");
        else
            ASSERT_EQ(client.Command(full.PortCommand()), "200 Port command successful.");
        EXPECT_EQ(client.Command(c.command).substr(0, 4), "150 ");
        EXPECT_EQ(client.Command("ABOR"), "225 ABOR command successful.");
        EXPECT_EQ(client.Command("NOOP"), "200 Ok. Parameter was ''.");

        auto conn = client.OpenPassive();
        ASSERT_TRUE(conn);
        EXPECT_EQ(client.Command("STOR after.txt"), "150 Opening data connection for after.txt.");
        conn->SendStr("after");
        conn->CloseDelayed();
        EXPECT_EQ(client.Reply(), "226 File received ok");
        EXPECT_EQ(srv.ReadFile("after.txt"), "after");
    }
    EXPECT_FALSE(srv.Exists("a.txt"));
}

// A passive data connection that the client closes before its transfer
// command: the command gets its "150" and then a failure, and the session
// is free for the next transfer.
TEST(FtpHostileTest, PassiveConnectionClosedBeforeItsCommandFailsTheTransfer)
{
    const std::string gone = "Client data socket connection error: 10057";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"STOR a.txt", "426 Connection closed; " + gone + "."},
        {"APPE a.txt", "426 Connection closed; " + gone + "."},
        {"RETR r.txt", "501 Cannot RETR. " + gone},
        {"LIST", "501 Cannot RETR. " + gone},
        {"NLST", "501 Cannot RETR. " + gone},
    };
    FtpTestServer srv;
    srv.WriteFile("r.txt", "r");
    FtpTestClient client(srv.Port());
    ASSERT_TRUE(client.Login());
    for (const auto& [command, failure] : cases) {
        SCOPED_TRACE(command);
        auto conn = client.OpenPassive();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(WaitFor([&] { return srv.Server().GetClient(0)->PassiveConnected; }));
        conn->Close();
        ASSERT_TRUE(WaitFor(
            [&] { return srv.Server().GetClient(0)->DataSocket->State() == platform::wsClosed; }));
        EXPECT_EQ(client.Command(command).substr(0, 4), "150 ");
        EXPECT_EQ(client.Reply(), failure);

        auto next = client.OpenPassive();
        ASSERT_TRUE(next);
        EXPECT_EQ(client.Command("STOR after.txt"), "150 Opening data connection for after.txt.");
        next->SendStr("after");
        next->CloseDelayed();
        EXPECT_EQ(client.Reply(), "226 File received ok");
    }
    EXPECT_FALSE(srv.Exists("a.txt"));
}

// What the server says names files in its own form (C:\...) and never by
// their place on the host; a listing shows nothing of a file outside the
// root that a link leads to.
TEST(FtpHostileTest, RepliesAndListingsShowNoHostPath)
{
    FtpTestServer srv;
    FtpTestClient client(srv.Port());
    ASSERT_TRUE(client.Login());
    const auto download = [&](const std::string& command, std::string* data = nullptr) {
        auto conn = client.OpenPassive();
        if (!conn)
            return std::string("no PASV");
        DataSink sink;
        sink.Attach(*conn);
        const std::string first = client.Command(command);
        if (first.rfind("150", 0) != 0)
            return first;
        const std::string last = client.Reply();
        WaitFor([&] { return sink.Closed; });
        if (data)
            *data = sink.Data;
        return last;
    };
    EXPECT_EQ(download("RETR missing.txt"),
              "501 Cannot RETR. Cannot open file \"C:\\missing.txt\": No such file or directory");
    EXPECT_EQ(client.Command("CWD nodir"),
              "250 CWD command successful. \"C:/nodir/\" is current directory.");
    EXPECT_EQ(client.Command("STOU"), "501 Cannot STOU. Cannot create temporary file in "
                                      "\"C:\\nodir\\\": No such file or directory");
    EXPECT_EQ(client.Command("CWD \\"),
              "250 CWD command successful. \"C:/\" is current directory.");

    // A link to a file outside the root: listed bare, not with the size of
    // what it leads to; a link inside the root shows its file.
    srv.WriteFile("inside.txt", "twelve bytes");
    ASSERT_EQ(::symlink("/etc/passwd", srv.HostPath("outside").c_str()), 0);
    ASSERT_EQ(::symlink("inside.txt", srv.HostPath("alias").c_str()), 0);
    std::string listing;
    EXPECT_EQ(download("LIST", &listing), "226 File sent ok");
    // The size field follows the 10 characters of the rights and the 19 of
    // links, owner and group.
    const auto lineOf = [&](const std::string& name) {
        const size_t end = listing.find(" " + name + "\r\n");
        const size_t start = end == std::string::npos ? end : listing.rfind("\r\n", end);
        return end == std::string::npos     ? std::string()
               : start == std::string::npos ? listing.substr(0, end)
                                            : listing.substr(start + 2, end - start - 2);
    };
    EXPECT_EQ(lineOf("outside").substr(29, 12), "          0 ") << listing;
    EXPECT_EQ(lineOf("alias").substr(29, 12), "         12 ") << listing;
    EXPECT_EQ(listing.find(srv.Root()), std::string::npos);
}

// The file of a transfer is opened without following a link in its last
// part, so that none planted after the path was checked is followed.
TEST(FtpHostileTest, TransfersDoNotFollowALinkAsTheirFile)
{
    FtpTestServer srv;
    FtpTestClient client(srv.Port());
    ASSERT_TRUE(client.Login());
    srv.WriteFile("target.txt", "target");
    ASSERT_EQ(::symlink("target.txt", srv.HostPath("alias").c_str()), 0);
    auto conn = client.OpenPassive();
    ASSERT_TRUE(conn);
    DataSink sink;
    sink.Attach(*conn);
    EXPECT_EQ(client.Command("RETR alias"), "150 Opening data connection for alias.");
    EXPECT_EQ(client.Reply(), "501 Cannot RETR. Cannot open file \"C:\\alias\": Too many levels "
                              "of symbolic links");
    auto up = client.OpenPassive();
    ASSERT_TRUE(up);
    EXPECT_EQ(client.Command("STOR alias"), "150 Opening data connection for alias.");
    up->SendStr("overwritten");
    up->CloseDelayed();
    EXPECT_EQ(client.Reply(), "426 Connection closed; Cannot open file \"C:\\alias\": Too many "
                              "levels of symbolic links.");
    EXPECT_EQ(srv.ReadFile("target.txt"), "target");
}

} // namespace
