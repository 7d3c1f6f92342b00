/*
 * Tests TDdeClientConv against two kinds of server: a real service hosted in this process through
 * the Ddeml functions, or FakeServer, a scripted Unix-socket server that speaks the framed wire
 * protocol. Each test gets its own temporary XDG_RUNTIME_DIR, and the client looks for service
 * sockets in its dde folder, as FakeServer's path shows. The in-process service only runs while
 * the Qt loop turns, so executes sent without waiting are handed over later, during CloseLink or
 * WaitFor. The tests check delivery order, acknowledgement words, LastError texts and the
 * disconnect's answer.
 */
#include "platform/dde/DdeClientConv.h"
#include "platform/dde/Ddeml.h"
#include "tests/support/RunLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Flags given to DdeInitialize for the in-process service. With them the callback is told of
// disconnects, which is why these tests expect XTYP_DISCONNECT in the log.
constexpr std::uint32_t kPontexFlags = 0x74000;

// Returns a non-blocking listening socket, or -1 when bind or listen fails, for example when a
// file already exists at path; callers unlink the path first. A path longer than sun_path is cut,
// and the zeroed struct keeps it terminated.
int Listen(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Builds an acknowledgement frame: type 'A', the payload length 2 as four bytes low first, then
// the word low byte first. Ack(0x8000) gives the seven bytes A 02 00 00 00 00 80.
std::string Ack(std::uint16_t value)
{
    return std::string("A\x02\0\0\0", 5) + static_cast<char>(value & 0xFF) +
           static_cast<char>(value >> 8);
}

// A hand-written server for the faults a real one does not make: it reads
// whatever comes and answers with the bytes that script returns for each
// message type (closing the connection when script says so).
class FakeServer
{
  public:
    // The script's answer to one message: the bytes to send back (nothing is sent when empty), and
    // whether to drop the connection afterwards.
    struct Reply
    {
        std::string bytes;
        bool close = false;
    };
    using Script = std::function<Reply(char type, int index)>;

    // Listens at once. Each time the listening socket is readable, one connection is accepted; one
    // that arrives while fd_ is still open is closed straight away, so only a single client is
    // ever served.
    FakeServer(const std::string& path, Script script)
        : listenFd_(Listen(path)), script_(std::move(script))
    {
        listenNotifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
        QObject::connect(listenNotifier_.get(), &QSocketNotifier::activated, [this] {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0 || fd_ >= 0) {
                if (fd >= 0)
                    close(fd);
                return;
            }
            fd_ = fd;
            notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
        });
    }
    // The notifiers go before their descriptors so that Qt never watches a closed fd.
    ~FakeServer()
    {
        notifier_.reset();
        listenNotifier_.reset();
        if (fd_ >= 0)
            close(fd_);
        close(listenFd_);
    }
    bool Ok() const { return listenFd_ >= 0; }
    // Counts complete frames parsed on any connection; it is also the index passed to the script.
    int Messages() const { return index_; }
    bool Closed() const { return closed_; }

  private:
    // Appends what recv returns to input_, then removes every complete frame: one type byte, a
    // four-byte little-endian length, then that many payload bytes. Only the type reaches the
    // script; the payload is discarded. A partial frame stays in input_ until more arrives: 'X' 02
    // 00 00 00 'a' waits for a seventh byte.
    void Read()
    {
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        // Zero means the peer closed and negative means an error; both end the connection.
        if (n <= 0) {
            CloseConnection();
            return;
        }
        input_.append(buffer, static_cast<std::size_t>(n));
        while (input_.size() >= 5) {
            std::uint32_t length = 0;
            for (int i = 0; i < 4; ++i)
                length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(input_[1 + i]))
                          << (8 * i);
            if (input_.size() < 5 + length)
                break;
            const char type = input_[0];
            input_.erase(0, 5 + length);
            const Reply reply = script_(type, index_++);
            if (!reply.bytes.empty())
                send(fd_, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
            if (reply.close) {
                CloseConnection();
                return;
            }
        }
    }
    // fd_ = -1 lets the listener accept a new client. closed_ becomes true whichever side ended
    // the connection.
    void CloseConnection()
    {
        notifier_.reset();
        close(fd_);
        fd_ = -1;
        closed_ = true;
    }

    int listenFd_;
    int fd_ = -1;
    Script script_;
    std::string input_;
    int index_ = 0;
    bool closed_ = false;
    std::unique_ptr<QSocketNotifier> listenNotifier_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// One callback call as the service saw it. The data is copied out because a data handle is valid
// only while its callback runs.
struct Received
{
    std::uint16_t type;
    std::string data;
};

class DdeClientTest : public ::testing::Test
{
  protected:
    // Every test gets a fresh runtime directory, so no socket or folder from another test is ever
    // found.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        runtime_ = dir_.path().toStdString();
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    // Tests that uninitialise the instance themselves set id_ to 0 so that it is not uninitialised
    // twice.
    void TearDown() override
    {
        if (id_)
            DdeUninitialize(id_);
    }
    std::string Folder() const { return runtime_ + "/dde"; }

    // A real service in this process, as Pontex sets it up (disconnects
    // delivered), recording what reaches it.
    void StartService(const std::string& name = "Orvlink95")
    {
        // The data is read by asking DdeGetData for the size with a null buffer, then copying that
        // many bytes. Without answer_, a connect is accepted with 1, an execute is acknowledged
        // with DDE_FACK and anything else gets 0.
        auto callback = [this](std::uint16_t type, std::uint16_t, HCONV, HSZ, HSZ, HDDEDATA data,
                               std::uint32_t, std::uint32_t) -> HDDEDATA {
            Received r{type, {}};
            if (data) {
                r.data.resize(DdeGetData(data, nullptr, 0, 0));
                DdeGetData(data, r.data.data(), static_cast<std::uint32_t>(r.data.size()), 0);
            }
            received_.push_back(r);
            if (answer_)
                return answer_(r);
            return type == XTYP_CONNECT ? 1 : (type == XTYP_EXECUTE ? DDE_FACK : 0);
        };
        ASSERT_EQ(DdeInitialize(&id_, callback, kPontexFlags, 0), DMLERR_NO_ERROR);
        HSZ hsz = DdeCreateStringHandle(id_, name, CP_WINANSI);
        ASSERT_NE(DdeNameService(id_, hsz, nullptr, DNS_REGISTER), 0u);
        DdeFreeStringHandle(id_, hsz);
    }
    // The transaction types in arrival order, so that whole sequences can be compared in one
    // check.
    std::vector<std::uint16_t> Types() const
    {
        std::vector<std::uint16_t> types;
        for (const auto& r : received_)
            types.push_back(r.type);
        return types;
    }

    QTemporaryDir dir_;
    std::string runtime_;
    std::uint32_t id_ = 0;
    std::vector<Received> received_;
    // When set, this replaces the callback's default answers; tests switch it between phases.
    std::function<HDDEDATA(const Received&)> answer_;
};

// In manual mode SetLink only records the names and OpenLink connects. CloseLink must deliver the
// three queued executes before it disconnects, and their acknowledgements are collected meanwhile.
TEST_F(DdeClientTest, DeliversEveryExecuteBeforeClosing)
{
    StartService();
    TDdeClientConv conv;
    conv.SetConnectMode(TDataMode::ddeManual);
    ASSERT_TRUE(conv.SetLink("Orvlink95", "Orvlink95"));
    EXPECT_TRUE(received_.empty()); // manual mode: nothing connected yet
    ASSERT_TRUE(conv.OpenLink());
    EXPECT_TRUE(conv.OpenLink()); // already open
    const char* lines[] = {"[OPENSF]", "[PLU,PROVA,1,1,1]", "[CASH]"};
    for (const char* line : lines)
        EXPECT_TRUE(conv.ExecuteMacro(line, false));
    // Queued, not waited for: the service in this thread has not run yet.
    EXPECT_EQ(conv.PendingExecutes(), 3u);
    EXPECT_TRUE(conv.CloseLink());
    EXPECT_FALSE(conv.Connected());
    ASSERT_GE(received_.size(), 4u);
    EXPECT_EQ(received_[0].type, XTYP_CONNECT);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(received_[1 + i].type, XTYP_EXECUTE);
        // Each execute arrives as its text plus the terminating NUL.
        EXPECT_EQ(received_[1 + i].data, std::string(lines[i]) + '\0');
    }
    EXPECT_EQ(conv.Acknowledgements(), (std::vector<std::uint16_t>{0x8000, 0x8000, 0x8000}));
    // The disconnect reaches the service only when its side of the loop runs, so the test waits
    // for the conversation count to drop.
    EXPECT_TRUE(WaitFor([&] { return DdeConversationCount(id_) == 0; }));
    EXPECT_EQ(received_.back().type, XTYP_DISCONNECT);
    // Five entries: connect, three executes, disconnect, with nothing extra such as a second
    // connect.
    EXPECT_EQ(received_.size(), 5u);
}

// The service is found whatever the letter case of its name. The execute text ends at the first
// NUL, which is kept: "[A]\0[B]" arrives as "[A]\0".
TEST_F(DdeClientTest, ServiceNameIgnoresLetterCaseAndTextEndsAtNul)
{
    StartService("Orvlink95");
    TDdeClientConv conv; // automatic mode: SetLink connects
    ASSERT_TRUE(conv.SetLink("ORVLINK95", "any"));
    EXPECT_TRUE(conv.Connected());
    EXPECT_TRUE(conv.ExecuteMacro(std::string_view("[A]\0[B]", 7), true));
    EXPECT_TRUE(conv.CloseLink());
    ASSERT_GE(received_.size(), 2u);
    EXPECT_EQ(received_[1].data, std::string("[A]\0", 4));
}

// A waited execute returns true only for 0x8000. The callback's DDE_FBUSY comes back as 0x4000 and
// a 0 result as 0x0000, and the conversation stays open after both.
TEST_F(DdeClientTest, WaitedExecuteReportsTheAcknowledgement)
{
    StartService();
    answer_ = [](const Received& r) -> HDDEDATA {
        if (r.type != XTYP_EXECUTE)
            return 1;
        // rfind with position 0 is a starts-with test.
        if (r.data.rfind("busy", 0) == 0)
            return DDE_FBUSY;
        if (r.data.rfind("no", 0) == 0)
            return 0;
        return DDE_FACK;
    };
    TDdeClientConv conv;
    conv.SetConnectMode(TDataMode::ddeManual);
    conv.SetLink("Orvlink95", "t");
    ASSERT_TRUE(conv.OpenLink());
    EXPECT_TRUE(conv.ExecuteMacro("yes", true));
    EXPECT_FALSE(conv.ExecuteMacro("busy", true));
    EXPECT_FALSE(conv.ExecuteMacro("no", true));
    EXPECT_TRUE(conv.Connected());
    EXPECT_EQ(conv.Acknowledgements(), (std::vector<std::uint16_t>{0x8000, 0x4000, 0x0000}));
    // Delivered, though not accepted: the link closes cleanly.
    EXPECT_TRUE(conv.CloseLink());
}

// SetLink on an open conversation closes it first and flushes the queued execute, so the log is
// exactly connect, execute, disconnect.
TEST_F(DdeClientTest, SetLinkClosesTheEarlierConversation)
{
    StartService();
    TDdeClientConv conv;
    conv.SetConnectMode(TDataMode::ddeManual);
    conv.SetLink("Orvlink95", "t");
    ASSERT_TRUE(conv.OpenLink());
    EXPECT_TRUE(conv.ExecuteMacro("one", false));
    conv.SetLink("Orvlink95", "t");
    EXPECT_FALSE(conv.Connected());
    // The earlier execute was delivered before the conversation ended.
    EXPECT_TRUE(WaitFor([&] { return DdeConversationCount(id_) == 0; }));
    EXPECT_EQ(Types(), (std::vector<std::uint16_t>{XTYP_CONNECT, XTYP_EXECUTE, XTYP_DISCONNECT}));
}

// The cases run in order and build on each other: no folder; then an empty 0700 folder; then the
// same folder widened to 0755; then narrowed back with an empty service name. After each failure
// executes must fail, and CloseLink succeeds because nothing is open.
TEST_F(DdeClientTest, OpenLinkFails)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        const char* service;
        const char* error;
    };
    const Case cases[] = {
        {"no folder", [] {}, "Orvlink95", "no DDE folder"},
        {"no service", [&] { mkdir(Folder().c_str(), 0700); }, "Orvlink95", "not available"},
        {"folder open to others", [&] { chmod(Folder().c_str(), 0755); }, "Orvlink95",
         "open to other users"},
        {"empty name", [&] { chmod(Folder().c_str(), 0700); }, "", "invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // prepare changes the shared folder before the conversation object is made.
        c.prepare();
        TDdeClientConv conv;
        conv.SetConnectMode(TDataMode::ddeManual);
        conv.SetLink(c.service, "t");
        EXPECT_FALSE(conv.OpenLink());
        EXPECT_NE(conv.LastError().find(c.error), std::string::npos) << conv.LastError();
        EXPECT_FALSE(conv.ExecuteMacro("x", false));
        EXPECT_TRUE(conv.CloseLink()); // nothing was open
    }
}

// The callback refuses the connect by returning 0. OpenLink then fails with a message that
// mentions refusal.
TEST_F(DdeClientTest, RefusedTopicFailsOpenLink)
{
    StartService();
    answer_ = [](const Received&) -> HDDEDATA { return 0; };
    TDdeClientConv conv;
    conv.SetConnectMode(TDataMode::ddeManual);
    conv.SetLink("Orvlink95", "wrong");
    EXPECT_FALSE(conv.OpenLink());
    EXPECT_NE(conv.LastError().find("refused"), std::string::npos) << conv.LastError();
    EXPECT_FALSE(conv.Connected());
}

// First half: the service uninitialises itself inside the second execute's callback. Only the
// first execute gets its 0x8000, the third reaches nothing, and CloseLink reports failure. Second
// half: the same conversation object reopens to a new instance, and that instance goes away
// between two executes.
TEST_F(DdeClientTest, ServiceThatVanishesIsReported)
{
    StartService();
    int executes = 0;
    answer_ = [&](const Received& r) -> HDDEDATA {
        if (r.type == XTYP_EXECUTE && ++executes == 2)
            DdeUninitialize(id_); // the program ends in the middle of the file
        return r.type == XTYP_CONNECT ? 1 : DDE_FACK;
    };
    TDdeClientConv conv;
    conv.SetConnectMode(TDataMode::ddeManual);
    conv.SetLink("Orvlink95", "t");
    ASSERT_TRUE(conv.OpenLink());
    for (const char* line : {"1", "2", "3"})
        EXPECT_TRUE(conv.ExecuteMacro(line, false));
    EXPECT_FALSE(conv.CloseLink());
    EXPECT_EQ(conv.Acknowledgements(), std::vector<std::uint16_t>{0x8000});
    EXPECT_EQ(executes, 2);
    // DdeInitialize rejects a nonzero id (see RejectsBadArguments), so id_ must be cleared before
    // StartService runs again, and so that TearDown leaves the dead instance alone.
    id_ = 0;

    // Gone between two executes: the next one is refused at once.
    StartService();
    answer_ = nullptr;
    // The same conversation object can open again after a failed close.
    ASSERT_TRUE(conv.OpenLink());
    EXPECT_TRUE(conv.ExecuteMacro("a", true));
    DdeUninitialize(id_);
    id_ = 0;
    EXPECT_FALSE(conv.ExecuteMacro("b", false));
    EXPECT_FALSE(conv.Connected());
    EXPECT_FALSE(conv.CloseLink());
}

// Each case runs FakeServer with its own script and a 300 ms timeout. Where the case opens, 'C' is
// answered with Ack(0x8000). A server that stays silent, closes, sends a frame of another type, or
// acknowledges with a 3-byte payload instead of 2 makes CloseLink fail. No answer to the connect,
// or a close at once, makes OpenLink fail.
TEST_F(DdeClientTest, FaultyServersAreDetected)
{
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    const std::string path = Folder() + "/orvlink95";
    struct Case
    {
        const char* name;
        FakeServer::Script script;
        bool opens;
        bool closes;
    };
    const Case cases[] = {
        {"never acknowledges the executes",
         [](char type, int) { return FakeServer::Reply{type == 'C' ? Ack(0x8000) : ""}; }, true,
         false},
        {"closes after the first execute",
         [](char type, int) {
             return FakeServer::Reply{type == 'C' ? Ack(0x8000) : "", type == 'X'};
         },
         true, false},
        {"answers with another message",
         [](char type, int) {
             // A 'Z' frame with an empty payload, a type the client does not expect here.
             return FakeServer::Reply{type == 'C' ? Ack(0x8000) : std::string("Z\0\0\0\0", 5)};
         },
         true, false},
        {"acknowledges with a long payload",
         [](char type, int) {
             // An 'A' frame whose length is 3 rather than the 2 of a real acknowledgement.
             return FakeServer::Reply{type == 'C' ? Ack(0x8000) : std::string("A\x03\0\0\0xyz", 8)};
         },
         true, false},
        {"never answers the connect", [](char, int) { return FakeServer::Reply{}; }, false, true},
        {"closes at once",
         [](char, int) {
             return FakeServer::Reply{"", true};
         },
         false, true},
        {"answers well", [](char, int) { return FakeServer::Reply{Ack(0x8000)}; }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's socket file so that bind in Listen succeeds.
        unlink(path.c_str());
        FakeServer server(path, c.script);
        ASSERT_TRUE(server.Ok());
        TDdeClientConv conv;
        conv.SetTimeoutMs(300); // only the silent servers wait for it
        conv.SetConnectMode(TDataMode::ddeManual);
        conv.SetLink("Orvlink95", "t");
        ASSERT_EQ(conv.OpenLink(), c.opens) << conv.LastError();
        if (!c.opens)
            continue;
        // The results are not checked: some servers fail here, others only at CloseLink, and only
        // the final outcome matters.
        conv.ExecuteMacro("x", false);
        conv.ExecuteMacro("y", false);
        EXPECT_EQ(conv.CloseLink(), c.closes) << conv.LastError();
        EXPECT_FALSE(conv.Connected());
    }
}

// The disconnect's answer comes once the service has handled the
// disconnect, and says whether it took the conversation; a client that asks
// for it learns also that none came.
TEST_F(DdeClientTest, TheDisconnectIsAnsweredOnceTheServiceHasHandledIt)
{
    struct Case
    {
        const char* name;
        HDDEDATA result;
        bool taken;
    };
    // DDE_FACK from the disconnect callback means the conversation was taken and reads back as
    // 0x8000; 0 means it was not.
    const Case cases[] = {{"taken", DDE_FACK, true}, {"not taken", 0, false}};
    StartService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback has returned before the answer can be read: while it
        // runs, the client has none.
        TDdeClientConv* waiting = nullptr;
        bool answeredEarly = true;
        // Records, from inside the disconnect callback, whether the client already holds an
        // answer. The answer is sent only after the callback returns, so it must not.
        answer_ = [&](const Received& r) -> HDDEDATA {
            if (r.type == XTYP_DISCONNECT) {
                answeredEarly = waiting->DisconnectAnswer().has_value();
                return c.result;
            }
            return r.type == XTYP_CONNECT ? 1 : DDE_FACK;
        };
        TDdeClientConv conv;
        waiting = &conv;
        conv.SetConnectMode(TDataMode::ddeManual);
        conv.SetLink("Orvlink95", "t");
        ASSERT_TRUE(conv.OpenLink());
        EXPECT_TRUE(conv.ExecuteMacro("x", false));
        // Waits for the disconnect's answer and returns true only when it is 0x8000.
        EXPECT_EQ(conv.CloseLinkAnswered(), c.taken) << conv.LastError();
        EXPECT_FALSE(answeredEarly);
        ASSERT_TRUE(conv.DisconnectAnswer().has_value());
        EXPECT_EQ(*conv.DisconnectAnswer(), c.taken ? 0x8000 : 0);
        if (!c.taken) {
            EXPECT_NE(conv.LastError().find("did not take"), std::string::npos) << conv.LastError();
        }
        EXPECT_FALSE(conv.Connected());
        EXPECT_EQ(Types().back(), XTYP_DISCONNECT);
        // One service instance serves both cases, so the log is cleared between them.
        received_.clear();
    }
    // A client that closes without reading the answer: the service goes on.
    answer_ = nullptr;
    {
        TDdeClientConv conv;
        // Automatic mode, so SetLink connects.
        conv.SetLink("Orvlink95", "t");
        EXPECT_TRUE(conv.ExecuteMacro("y", true));
        EXPECT_TRUE(conv.CloseLink());
    }
    // The closing client did not wait, so the test waits here until the service has finished that
    // conversation.
    EXPECT_TRUE(WaitFor([&] { return DdeConversationCount(id_) == 0; }));
    TDdeClientConv after;
    after.SetLink("Orvlink95", "t");
    EXPECT_TRUE(after.ExecuteMacro("z", true));
    // A long limit, so a slow run cannot turn the expected answer of 0 into a timeout, which would
    // leave DisconnectAnswer empty.
    after.SetTimeoutMs(60000);
    EXPECT_FALSE(after.CloseLinkAnswered()); // this callback answers 0
    EXPECT_EQ(after.DisconnectAnswer(), std::optional<std::uint16_t>(0));
}

// An instance that adds CBF_SKIP_DISCONNECTS is never told of the disconnect. The library answers
// it with 0x8000 itself, so CloseLinkAnswered succeeds although the callback never ran for it.
TEST_F(DdeClientTest, AServiceThatSkipsDisconnectsTakesThemAtOnce)
{
    auto callback = [](std::uint16_t type, std::uint16_t, HCONV, HSZ, HSZ, HDDEDATA, std::uint32_t,
                       std::uint32_t) -> HDDEDATA { return type == XTYP_CONNECT ? 1 : DDE_FACK; };
    ASSERT_EQ(DdeInitialize(&id_, callback, kPontexFlags | CBF_SKIP_DISCONNECTS, 0),
              DMLERR_NO_ERROR);
    HSZ hsz = DdeCreateStringHandle(id_, "Orvlink95", CP_WINANSI);
    ASSERT_NE(DdeNameService(id_, hsz, nullptr, DNS_REGISTER), 0u);
    DdeFreeStringHandle(id_, hsz);
    TDdeClientConv conv;
    conv.SetLink("Orvlink95", "t");
    EXPECT_TRUE(conv.ExecuteMacro("x", true));
    EXPECT_TRUE(conv.CloseLinkAnswered()) << conv.LastError();
    EXPECT_EQ(conv.DisconnectAnswer(), std::optional<std::uint16_t>(0x8000));
}

// The fake server acknowledges everything but 'D'. On 'D' it either closes without replying or
// says nothing. Either way no answer arrives, LastError says so, and the conversation ends.
TEST_F(DdeClientTest, ADisconnectWithoutAnAnswerIsSaid)
{
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    const std::string path = Folder() + "/orvlink95";
    struct Case
    {
        const char* name;
        bool closes; // at the disconnect, without an answer; else silent
    };
    for (const Case c : {Case{"closes", true}, Case{"stays silent", false}}) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        FakeServer server(path, [&](char type, int) {
            return type == 'D' ? FakeServer::Reply{"", c.closes} : FakeServer::Reply{Ack(0x8000)};
        });
        ASSERT_TRUE(server.Ok());
        TDdeClientConv conv;
        // The closing case must end through the close and not the timer, so its limit is far
        // beyond the test's run. The silent case can only end at the 300 ms limit.
        conv.SetTimeoutMs(c.closes ? 60000 : 300);
        conv.SetLink("Orvlink95", "t");
        ASSERT_TRUE(conv.ExecuteMacro("x", true));
        EXPECT_FALSE(conv.CloseLinkAnswered());
        EXPECT_FALSE(conv.DisconnectAnswer().has_value());
        EXPECT_NE(conv.LastError().find("did not answer the disconnect"), std::string::npos)
            << conv.LastError();
        EXPECT_FALSE(conv.Connected());
    }
}

// Runs only as root. A forked child changes its effective uid to 65534 but keeps filesystem access
// as uid 0, so it can bind inside the 0700 folder. OpenLink must then refuse a listener that
// belongs to another user. The ready pipe reports 'L' (listening) or 'F' (failed); the stop pipe
// keeps the child and its socket alive until the parent closes it.
TEST_F(DdeClientTest, ServiceOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a service as another user";
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    const std::string path = Folder() + "/orvlink95";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    int ready[2];
    int stop[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Reaches our folder, but listens as user 65534.
        close(stop[1]);
        char c = 'F';
        if (seteuid(65534) == 0) {
            setfsuid(0);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                listen(fd, 4) == 0)
                c = 'L';
        }
        [[maybe_unused]] ssize_t w = write(ready[1], &c, 1);
        [[maybe_unused]] ssize_t r = read(stop[0], &c, 1);
        // _exit leaves the parent's gtest and Qt state alone, skipping exit handlers and static
        // destructors.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'L');
    TDdeClientConv conv;
    conv.SetConnectMode(TDataMode::ddeManual);
    conv.SetLink("Orvlink95", "t");
    EXPECT_FALSE(conv.OpenLink());
    EXPECT_NE(conv.LastError().find("another user"), std::string::npos) << conv.LastError();
    // Closing the write end ends the child's read, so the child exits and can be reaped.
    close(stop[1]);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    close(stop[0]);
}

TEST_F(DdeClientTest, LongFileIsSentWithoutPilingUp)
{
    StartService();
    TDdeClientConv conv;
    conv.SetConnectMode(TDataMode::ddeManual);
    conv.SetLink("Orvlink95", "t");
    ASSERT_TRUE(conv.OpenLink());
    const std::string line = "[" + std::string(250, 'x') + "]";
    // Each line is 252 characters plus its NUL.
    constexpr int kLines = 8000; // about 2 MB: more than the client queues ahead
    for (int i = 0; i < kLines; ++i)
        ASSERT_TRUE(conv.ExecuteMacro(line, false)) << i;
    EXPECT_TRUE(conv.CloseLink());
    EXPECT_EQ(conv.Acknowledgements().size(), static_cast<std::size_t>(kLines));
    int executes = 0;
    for (const auto& r : received_)
        executes += r.type == XTYP_EXECUTE && r.data == line + '\0';
    EXPECT_EQ(executes, kLines);
}

} // namespace
