/*
 * Tests the service side of the Ddeml layer: instances made with DdeInitialize, names registered
 * as Unix sockets under $XDG_RUNTIME_DIR/dde, and callbacks driven from the Qt loop in this
 * thread. RawClient talks to those sockets frame by frame, without the client class, so tests can
 * send malformed or oversized frames and read acknowledgements byte for byte. The fixture
 * remembers every instance it made and uninitialises each one in TearDown. It records every
 * callback in log_ and answers through answer_ when that is set. The cases cover string handles,
 * socket names, folder and peer checks, size limits, data lifetime and reentrancy.
 */
#include "platform/dde/DdeNames.h"
#include "platform/dde/DdeWire.h"
#include "platform/dde/Ddeml.h"
#include "platform/loop/MessageLoop.h"
#include "tests/support/RunLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <linux/sockios.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Flag sets for DdeInitialize. FilterFlagsDecideConfirmationsAndDisconnects pins their effect:
// under kTarvoloFlags the callback never sees a disconnect, under kPontexFlags it does, and under
// neither does it see a connect confirmation.
constexpr std::uint32_t kTarvoloFlags = 0x274000;
constexpr std::uint32_t kPontexFlags = 0x74000;
// Upper bound on the nested loop in NextExecuteOfAConversationWaitsForANestedLoop. It only ends
// that loop if B1 is never served.
constexpr int kGuardMs = 20000;

// Runs the loop until done() holds; the guard only keeps a broken test from
// hanging.
bool Readable(int fd)
{
    // A zero timeout only samples the socket's state. Waiting is left to WaitFor, during which the
    // service in this thread is served.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

bool Writable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) > 0;
}

// Encodes one message: the type byte, the payload length as four bytes low first, then the
// payload. Frame('C', "t") gives C 01 00 00 00 t. Lengths are cut to 32 bits.
std::string Frame(char type, std::string_view payload)
{
    std::string out(1, type);
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.append(payload);
    return out;
}

// A blocking connect that returns -1 when nothing listens at path, the file is missing or access
// is denied; the tests read -1 as "not reachable".
int ConnectTo(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A client that speaks the wire protocol by hand, independent of the layer.
class RawClient
{
  public:
    explicit RawClient(const std::string& path) : fd_(ConnectTo(path)) {}
    ~RawClient() { Close(); }
    bool Ok() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    // Never blocks: the server may be this very thread, served while we wait.
    void SendRaw(const std::string& bytes)
    {
        // Loops over partial sends. On EAGAIN it waits, with the loop running, until the socket
        // takes more, so a large frame reaches a server in this thread piece by piece. Any other
        // error fails the test.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << strerror(errno);
            ASSERT_TRUE(WaitFor([&] { return Writable(fd_); }));
        }
    }
    void Send(char type, std::string_view payload) { SendRaw(Frame(type, payload)); }
    // The next acknowledgement, none when the server closed instead.
    std::optional<std::uint16_t> ReadAck()
    {
        std::string got;
        // Reads exactly seven bytes, the five-byte header and the two-byte word, asking each time
        // only for what is missing so that the next frame is never consumed.
        while (got.size() < 7) {
            if (!WaitFor([&] { return Readable(fd_); }))
                return std::nullopt;
            char buffer[7];
            const ssize_t n = recv(fd_, buffer, 7 - got.size(), 0);
            if (n <= 0)
                return std::nullopt;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        // A header other than an 'A' frame of length 2 counts as a failure, but the word is still
        // returned, low byte first.
        EXPECT_EQ(got.substr(0, 5), std::string("A\x02\0\0\0", 5));
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(got[5]) |
                                          (static_cast<std::uint8_t>(got[6]) << 8));
    }
    // True when the server closes the connection without sending anything.
    bool WaitClosedByServer()
    {
        // Readable also holds at end of stream. recv then gives 0, or -1 on a reset, while a byte
        // that arrives means the server sent more, so the result is false.
        if (!WaitFor([&] { return Readable(fd_); }))
            return false;
        char c;
        return recv(fd_, &c, 1, 0) <= 0;
    }

  private:
    int fd_;
};

// One callback call: its type, both string handles as text, the data copied out, and the
// conversation handle, used to check which transactions share a conversation.
struct Transaction
{
    std::uint16_t type;
    std::string text1;
    std::string text2;
    std::string data;
    HCONV conversation;
};

// A null handle gives an empty string. The buffer is larger than the 255-byte limit
// DdeCreateStringHandle enforces, and n is the count DdeQueryString reports.
std::string QueryText(std::uint32_t id, HSZ hsz)
{
    if (!hsz)
        return {};
    char buffer[300];
    const std::uint32_t n = DdeQueryString(id, hsz, buffer, sizeof(buffer), CP_WINANSI);
    return std::string(buffer, n);
}

class DdeServiceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        runtime_ = dir_.path().toStdString();
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override
    {
        for (std::uint32_t id : instances_)
            DdeUninitialize(id);
    }

    std::string Folder() const { return runtime_ + "/dde"; }
    std::string SocketPath(const std::string& file) const { return Folder() + "/" + file; }

    // An instance whose callback records every transaction and answers
    // through answer_ (connects accepted, executes acknowledged by default).
    std::uint32_t NewInstance(std::uint32_t flags)
    {
        // Handles are turned into text through current_, the instance created last, read when the
        // callback runs.
        std::uint32_t id = 0;
        auto callback = [this](std::uint16_t type, std::uint16_t, HCONV conversation, HSZ hsz1,
                               HSZ hsz2, HDDEDATA data, std::uint32_t, std::uint32_t) -> HDDEDATA {
            Transaction t{type, {}, {}, {}, conversation};
            const std::uint32_t owner = current_;
            t.text1 = QueryText(owner, hsz1);
            t.text2 = QueryText(owner, hsz2);
            if (data) {
                t.data.resize(DdeGetData(data, nullptr, 0, 0));
                DdeGetData(data, t.data.data(), static_cast<std::uint32_t>(t.data.size()), 0);
            }
            log_.push_back(t);
            if (answer_)
                return answer_(t, data);
            return type == XTYP_CONNECT ? 1 : (type == XTYP_EXECUTE ? DDE_FACK : 0);
        };
        EXPECT_EQ(DdeInitialize(&id, callback, flags, 0), DMLERR_NO_ERROR);
        instances_.push_back(id);
        current_ = id;
        return id;
    }
    bool Register(std::uint32_t id, const std::string& name)
    {
        HSZ hsz = DdeCreateStringHandle(id, name, CP_WINANSI);
        const bool ok = DdeNameService(id, hsz, nullptr, DNS_REGISTER) != 0;
        DdeFreeStringHandle(id, hsz);
        return ok;
    }
    // A failed registration is a non-fatal expectation, so the test goes on with an instance that
    // has no name.
    std::uint32_t StartService(std::uint32_t flags, const std::string& name = "Orvlink95")
    {
        const std::uint32_t id = NewInstance(flags);
        EXPECT_TRUE(Register(id, name));
        return id;
    }
    std::vector<std::uint16_t> Types() const
    {
        std::vector<std::uint16_t> types;
        for (const auto& t : log_)
            types.push_back(t.type);
        return types;
    }
    // Execute data in arrival order, each item with its trailing NUL as sent.
    std::vector<std::string> Executes() const
    {
        std::vector<std::string> data;
        for (const auto& t : log_)
            if (t.type == XTYP_EXECUTE)
                data.push_back(t.data);
        return data;
    }

    QTemporaryDir dir_;
    std::string runtime_;
    std::vector<std::uint32_t> instances_;
    std::uint32_t current_ = 0;
    std::vector<Transaction> log_;
    std::function<HDDEDATA(const Transaction&, HDDEDATA)> answer_;
};

// 'C' with a topic opens a conversation, 'X' executes and 'D' disconnects; each gets an 'A' frame
// back. Two executes sent back to back are answered in order. text1 is the topic and text2 the
// service name as registered. Both executes share one non-null conversation handle.
TEST_F(DdeServiceTest, AcceptsAnyTopicAndDeliversExecutesInOrder)
{
    StartService(kTarvoloFlags);
    RawClient client(SocketPath("orvlink95"));
    ASSERT_TRUE(client.Ok());
    client.Send('C', "some topic");
    EXPECT_EQ(client.ReadAck(), 0x8000);
    client.Send('X', std::string("[CASH]\0", 7));
    client.Send('X', std::string("[SBT]\0", 6));
    EXPECT_EQ(client.ReadAck(), 0x8000);
    EXPECT_EQ(client.ReadAck(), 0x8000);
    // A service that is not told of disconnects takes them.
    client.Send('D', "");
    EXPECT_EQ(client.ReadAck(), 0x8000);
    EXPECT_TRUE(client.WaitClosedByServer());

    ASSERT_EQ(Types(), (std::vector<std::uint16_t>{XTYP_CONNECT, XTYP_EXECUTE, XTYP_EXECUTE}));
    EXPECT_EQ(log_[0].text1, "some topic");
    EXPECT_EQ(log_[0].text2, "Orvlink95");
    EXPECT_EQ(log_[1].text1, "some topic");
    EXPECT_EQ(Executes(),
              (std::vector<std::string>{std::string("[CASH]\0", 7), std::string("[SBT]\0", 6)}));
    EXPECT_EQ(log_[1].conversation, log_[2].conversation);
    EXPECT_NE(log_[1].conversation, nullptr);
}

// The callback's result decides the acknowledgement word: DDE_FACK gives 0x8000, DDE_FBUSY 0x4000,
// DDE_FNOTPROCESSED 0. An exception counts as not processed and is passed to the loop's exception
// handler, which here collects its message, so exactly "boom" must arrive.
TEST_F(DdeServiceTest, AcknowledgementFollowsTheCallback)
{
    struct Case
    {
        const char* name;
        std::function<HDDEDATA()> answer;
        std::uint16_t ack;
    };
    const Case cases[] = {
        {"ack", [] { return HDDEDATA{DDE_FACK}; }, 0x8000},
        {"busy", [] { return HDDEDATA{DDE_FBUSY}; }, 0x4000},
        {"not processed", [] { return HDDEDATA{DDE_FNOTPROCESSED}; }, 0x0000},
        {"throws", []() -> HDDEDATA { throw std::runtime_error("boom"); }, 0x0000},
    };
    std::vector<std::string> reported;
    SetLoopExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.push_back(e.what());
        }
    });
    StartService(kTarvoloFlags);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer_ = [&](const Transaction& t, HDDEDATA) -> HDDEDATA {
            return t.type == XTYP_EXECUTE ? c.answer() : 1;
        };
        RawClient client(SocketPath("orvlink95"));
        client.Send('C', "t");
        EXPECT_EQ(client.ReadAck(), 0x8000);
        client.Send('X', std::string("x\0", 2));
        EXPECT_EQ(client.ReadAck(), c.ack);
        // The conversation goes on after a refused or failed execute.
        answer_ = nullptr;
        client.Send('X', std::string("y\0", 2));
        EXPECT_EQ(client.ReadAck(), 0x8000);
    }
    // Resets the handler so that later tests get the default.
    SetLoopExceptionHandler(nullptr);
    EXPECT_EQ(reported, std::vector<std::string>{"boom"});
}

// A connect answered 0 is acknowledged with 0, after which the server closes the socket.
TEST_F(DdeServiceTest, RefusedConnectIsAnsweredAndClosed)
{
    StartService(kTarvoloFlags);
    answer_ = [](const Transaction&, HDDEDATA) -> HDDEDATA { return 0; };
    RawClient client(SocketPath("orvlink95"));
    client.Send('C', "nope");
    EXPECT_EQ(client.ReadAck(), 0x0000);
    EXPECT_TRUE(client.WaitClosedByServer());
}

// For each flag set and each way of ending (a 'D' frame, or just closing the socket), the exact
// callback sequence is checked. Flags 0 also bring XTYP_CONNECT_CONFIRM. A logged disconnect must
// belong to the same conversation as the execute before it.
TEST_F(DdeServiceTest, FilterFlagsDecideConfirmationsAndDisconnects)
{
    struct Case
    {
        std::uint32_t flags;
        bool byMessage; // the client says D, or just closes
        std::vector<std::uint16_t> types;
        // The disconnect's answer: the library's when the callback is not
        // told, else the callback's result (this one's: 0).
        std::uint16_t answer = 0;
    };
    const Case cases[] = {
        {kTarvoloFlags, true, {XTYP_CONNECT, XTYP_EXECUTE}, 0x8000},
        {kTarvoloFlags, false, {XTYP_CONNECT, XTYP_EXECUTE}},
        {kPontexFlags, true, {XTYP_CONNECT, XTYP_EXECUTE, XTYP_DISCONNECT}, 0},
        {kPontexFlags, false, {XTYP_CONNECT, XTYP_EXECUTE, XTYP_DISCONNECT}},
        {0, true, {XTYP_CONNECT, XTYP_CONNECT_CONFIRM, XTYP_EXECUTE, XTYP_DISCONNECT}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " by message " << c.byMessage);
        log_.clear();
        // A new instance per case, uninitialised at the end so that the name is free for the next
        // one.
        const std::uint32_t id = StartService(c.flags);
        RawClient client(SocketPath("orvlink95"));
        client.Send('C', "t");
        EXPECT_EQ(client.ReadAck(), 0x8000);
        client.Send('X', std::string("x\0", 2));
        EXPECT_EQ(client.ReadAck(), 0x8000);
        if (c.byMessage) {
            client.Send('D', "");
            EXPECT_EQ(client.ReadAck(), c.answer);
            EXPECT_TRUE(client.WaitClosedByServer());
        } else {
            client.Close();
        }
        // A plain close is noticed only while the loop runs, so the count is awaited before the
        // log is compared.
        EXPECT_TRUE(WaitFor([&] { return DdeConversationCount(id) == 0; }));
        EXPECT_EQ(Types(), c.types);
        if (c.types.back() == XTYP_DISCONNECT) {
            EXPECT_EQ(log_.back().conversation, log_[log_.size() - 2].conversation);
        }
        DdeUninitialize(id);
    }
}

// DdeGetData(handle, buffer, max, offset) copies the smaller of max and size minus offset,
// starting at offset, and returns that count; a null buffer gives the full size. With 2000 bytes:
// 1024 from 0 gives 1024, 5000 from 0 gives 2000, 100 from 1990 gives 10, and an offset at the end
// or a max of 0 gives 0.
TEST_F(DdeServiceTest, GetDataCopiesAtMostTheBytesAsked)
{
    struct Case
    {
        std::uint32_t max;
        std::uint32_t offset;
        std::uint32_t copied;
    };
    const Case cases[] = {
        {1024, 0, 1024}, {5000, 0, 2000}, {100, 1990, 10}, {10, 2000, 0}, {0, 0, 0}};
    std::string data(2000, 'a');
    // A repeating alphabet, so a copy from the wrong offset shows up as different text.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    HDDEDATA kept = 0;
    std::vector<std::uint32_t> copied;
    std::vector<std::string> read;
    std::uint32_t size = 0;
    answer_ = [&](const Transaction& t, HDDEDATA handle) -> HDDEDATA {
        if (t.type != XTYP_EXECUTE)
            return 1;
        kept = handle;
        size = DdeGetData(handle, nullptr, 0, 0);
        for (const Case& c : cases) {
            // Filled with 0xFF; only the bytes reported as copied are compared.
            std::string buffer(6000, '\xFF');
            copied.push_back(DdeGetData(handle, buffer.data(), c.max, c.offset));
            read.push_back(buffer.substr(0, copied.back()));
        }
        return DDE_FACK;
    };
    StartService(kTarvoloFlags);
    RawClient client(SocketPath("orvlink95"));
    client.Send('C', "t");
    EXPECT_EQ(client.ReadAck(), 0x8000);
    client.Send('X', data);
    EXPECT_EQ(client.ReadAck(), 0x8000);
    EXPECT_EQ(size, 2000u);
    ASSERT_EQ(copied.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(copied[i], cases[i].copied) << i;
        EXPECT_EQ(read[i], data.substr(cases[i].offset, cases[i].copied)) << i;
    }
    // A transaction's data lives only as long as its callback.
    char buffer[4];
    EXPECT_EQ(DdeGetData(kept, buffer, 4, 0), 0u);
    EXPECT_EQ(DdeGetData(kept, nullptr, 0, 0), 0u);
}

// DdeCmpStringHandles ignores letter case, returns -1, 0 or 1, and swaps sign when its arguments
// are swapped; a prefix sorts first. A handle is freed once successfully, and a second free fails.
// Only CP_WINANSI is accepted, for texts of at most 255 bytes.
TEST_F(DdeServiceTest, StringHandlesCompareWithoutLetterCase)
{
    const std::uint32_t id = NewInstance(kTarvoloFlags);
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"Orvlink95", "ORVLINK95", 0},
        {"orvlink95", "Orvlink95", 0},
        {"abc", "abd", -1},
        {"b", "A", 1},
        {"ab", "abc", -1},
        {"\xC8", "\xE8", 0},
        {"\x8A", "\x9A", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        HSZ a = DdeCreateStringHandle(id, c.a, CP_WINANSI);
        HSZ b = DdeCreateStringHandle(id, c.b, CP_WINANSI);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(DdeCmpStringHandles(a, b), c.order);
        EXPECT_EQ(DdeCmpStringHandles(b, a), -c.order);
        EXPECT_EQ(QueryText(id, a), c.a);
        EXPECT_TRUE(DdeFreeStringHandle(id, a));
        EXPECT_TRUE(DdeFreeStringHandle(id, b));
        EXPECT_FALSE(DdeFreeStringHandle(id, a));
    }
    // Refused, and DMLERR_INVALIDPARAMETER is recorded for the instance.
    EXPECT_EQ(DdeCreateStringHandle(id, "x", CP_WINUNICODE), nullptr);
    EXPECT_EQ(DdeGetLastError(id), DMLERR_INVALIDPARAMETER);
    EXPECT_EQ(DdeCreateStringHandle(id, std::string(256, 'x'), CP_WINANSI), nullptr);
    EXPECT_NE(DdeCreateStringHandle(id, std::string(255, 'x'), CP_WINANSI), nullptr);

    // A handle belongs to its instance; after uninitialising it, it is gone.
    const std::uint32_t other = NewInstance(kTarvoloFlags);
    HSZ mine = DdeCreateStringHandle(id, "mine", CP_WINANSI);
    // Freeing through another instance fails.
    EXPECT_FALSE(DdeFreeStringHandle(other, mine));
    EXPECT_TRUE(DdeUninitialize(id));
    EXPECT_EQ(DdeCmpStringHandles(mine, mine), 0); // both invalid: both sort first
    EXPECT_EQ(DdeQueryString(other, mine, nullptr, 0, CP_WINANSI), 0u);
}

// DdeSocketName lowercases the name and keeps letters, digits, '.', '_' and '-'. It writes space,
// '/', '%' and high bytes as % and two uppercase hex digits, so "a b/c" becomes "a%20b%2Fc". "."
// and ".." are escaped whole, while the dots in "x..y" stay. Registration makes the folder 0700
// and a socket without group or other permission bits.
TEST_F(DdeServiceTest, SocketNamesAreFoldedAndEscaped)
{
    struct Case
    {
        const char* service;
        const char* file;
    };
    const Case cases[] = {
        {"Orvlink95", "orvlink95"},
        {"ORVLINK95", "orvlink95"},
        {"my.service_1-a", "my.service_1-a"},
        {"a b/c", "a%20b%2Fc"},
        {"%", "%25"},
        {"\xC8t\xE0", "%E8t%E0"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"x..y", "x..y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DdeSocketName(c.service), c.file) << c.service;

    StartService(kTarvoloFlags, "Orv Link");
    struct stat st
    {
    };
    ASSERT_EQ(lstat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(SocketPath("orv%20link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// A live name can be registered only once, whatever its letter case, even by the instance that
// holds it. Unregistering removes the socket file, so a second unregister fails and another
// instance can take the name. A null name unregisters every name the instance holds.
TEST_F(DdeServiceTest, LiveNameIsRefusedAndFreedByUnregister)
{
    const std::uint32_t first = StartService(kTarvoloFlags, "Orvlink95");
    const std::uint32_t second = NewInstance(kTarvoloFlags);
    EXPECT_FALSE(Register(second, "ORVLINK95"));
    EXPECT_FALSE(Register(first, "orvlink95"));

    HSZ name = DdeCreateStringHandle(first, "Orvlink95", CP_WINANSI);
    EXPECT_NE(DdeNameService(first, name, nullptr, DNS_UNREGISTER), 0u);
    EXPECT_EQ(DdeNameService(first, name, nullptr, DNS_UNREGISTER), 0u);
    struct stat st
    {
    };
    EXPECT_NE(lstat(SocketPath("orvlink95").c_str(), &st), 0);
    EXPECT_TRUE(Register(second, "ORVLINK95"));

    // Unregistering every name of an instance.
    EXPECT_TRUE(Register(first, "Other"));
    EXPECT_NE(DdeNameService(first, nullptr, nullptr, DNS_UNREGISTER), 0u);
    EXPECT_NE(lstat(SocketPath("other").c_str(), &st), 0);
    // -1, since nothing listens there any more.
    EXPECT_EQ(ConnectTo(SocketPath("other")), -1);
}

// A socket file with a live listener from outside the library blocks registration. Once that
// listener closes, the leftover file is taken over and served.
TEST_F(DdeServiceTest, ListenerOfAnotherProgramKeepsItsName)
{
    // A server that holds no lock, but listens: it is alive.
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    const int foreign = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SocketPath("orvlink95").c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(foreign, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(foreign, 4), 0);
    const std::uint32_t id = NewInstance(kTarvoloFlags);
    EXPECT_FALSE(Register(id, "Orvlink95"));
    close(foreign);
    // Now only its socket file is left: it is replaced.
    EXPECT_TRUE(Register(id, "Orvlink95"));
    RawClient client(SocketPath("orvlink95"));
    client.Send('C', "t");
    EXPECT_EQ(client.ReadAck(), 0x8000);
}

// The child binds and listens, then exits without unlinking, which leaves a socket file with no
// listener. Registration must replace it, while a regular file of another name is left in place
// and its registration fails.
TEST_F(DdeServiceTest, SocketOfADeadProcessIsReplaced)
{
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    // A child registers the name and dies without cleaning up.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SocketPath("orvlink95").c_str(), sizeof(address.sun_path) - 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                        listen(fd, 4) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Status 0 confirms that the child really bound and listened.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat st
    {
    };
    ASSERT_EQ(lstat(SocketPath("orvlink95").c_str(), &st), 0);

    StartService(kTarvoloFlags);
    RawClient client(SocketPath("orvlink95"));
    client.Send('C', "t");
    EXPECT_EQ(client.ReadAck(), 0x8000);

    // Something that is not a socket is never removed.
    std::FILE* f = std::fopen(SocketPath("plain").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::uint32_t id = NewInstance(kTarvoloFlags);
    EXPECT_FALSE(Register(id, "Plain"));
    EXPECT_EQ(lstat(SocketPath("plain").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Each case makes the folder unsafe a different way: group or other permission bits, a symbolic
// link to another directory, or another owner (root only). Registration must fail with
// DMLERR_DLL_USAGE and leave no socket. unlink removes a link and rmdir a directory; whichever
// does not apply just fails, and the folder is reset for the next case.
TEST_F(DdeServiceTest, UnsafeFolderIsRefused)
{
    const std::string target = runtime_ + "/elsewhere";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    struct Case
    {
        const char* name;
        std::function<void()> make;
        bool needsRoot;
    };
    const Case cases[] = {
        {"open to the group",
         [&] {
             mkdir(Folder().c_str(), 0750);
             // chmod after mkdir, because the umask may narrow mkdir's mode.
             chmod(Folder().c_str(), 0750);
         },
         false},
        {"open to others",
         [&] {
             mkdir(Folder().c_str(), 0701);
             chmod(Folder().c_str(), 0701);
         },
         false},
        {"a link", [&] { symlink(target.c_str(), Folder().c_str()); }, false},
        {"another owner",
         [&] {
             mkdir(Folder().c_str(), 0700);
             chown(Folder().c_str(), 65534, 65534);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0)
            continue;
        c.make();
        const std::uint32_t id = NewInstance(kTarvoloFlags);
        EXPECT_FALSE(Register(id, "Orvlink95"));
        EXPECT_EQ(DdeGetLastError(id), DMLERR_DLL_USAGE);
        struct stat st
        {
        };
        EXPECT_NE(lstat(SocketPath("orvlink95").c_str(), &st), 0);
        DdeUninitialize(id);
        unlink(Folder().c_str());
        rmdir(Folder().c_str());
    }
}

// Root only. A child connects as user 65534 in two ways. With only its effective uid changed, it
// keeps file access as uid 0 and reaches the socket, and the service must drop it ('R': closed or
// reset). With real and effective ids changed, it cannot even reach the 0700 folder ('N'). 'A'
// would mean a reply, 'T' the 30 s timeout, 'F' a failed switch.
TEST_F(DdeServiceTest, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    StartService(kPontexFlags);
    const std::string path = SocketPath("orvlink95");
    struct Case
    {
        const char* name;
        bool keepFileAccess; // reach the socket, but be another user to the peer check
    };
    const std::string connect = Frame('C', "t");
    for (const Case c : {Case{"another user", true}, Case{"nobody", false}}) {
        SCOPED_TRACE(c.name);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            char result = 'F';
            const bool switched = c.keepFileAccess ? seteuid(65534) == 0 && setfsuid(0) >= 0
                                                   : setgid(65534) == 0 && setuid(65534) == 0;
            if (switched) {
                const int fd = ConnectTo(path);
                if (fd < 0) {
                    result = 'N'; // could not even reach it
                } else {
                    timeval limit{30, 0};
                    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
                    send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
                    char reply;
                    const ssize_t n = recv(fd, &reply, 1, 0);
                    result = n > 0 ? 'A' : (n == 0 || errno == ECONNRESET ? 'R' : 'T');
                }
            }
            [[maybe_unused]] ssize_t w = write(pipeFds[1], &result, 1);
            _exit(0);
        }
        close(pipeFds[1]);
        // The service runs in this thread, so the parent keeps the loop turning until the child's
        // result arrives instead of blocking in read.
        EXPECT_TRUE(WaitFor([&] { return Readable(pipeFds[0]); }));
        char result = 0;
        EXPECT_EQ(read(pipeFds[0], &result, 1), 1);
        close(pipeFds[0]);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(result, c.keepFileAccess ? 'R' : 'N');
    }
    EXPECT_TRUE(log_.empty());
    // The service still serves its own user.
    RawClient client(path);
    client.Send('C', "t");
    EXPECT_EQ(client.ReadAck(), 0x8000);
}

// Each case sends something the service must not accept: it must close the socket, deliver no
// execute, and log a disconnect only when a conversation was open. In oversize, length bytes 1 and
// 0x10 at the first and third places, read low first, give 0x100001. In huge, 0xFF in the top byte
// announces at least 0xFF000000.
TEST_F(DdeServiceTest, BrokenStreamsAreDropped)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool connectFirst;
    };
    std::string oversize = Frame('C', "");
    oversize[1] = 0x01; // 1 MiB + 1 announced, nothing of it sent
    oversize[3] = 0x10;
    std::string huge = Frame('X', "");
    huge[4] = '\xFF';
    const Case cases[] = {
        {"payload over the limit", oversize, false},
        {"4 GiB announced", huge, true},
        {"unknown type", Frame('Q', "x"), true},
        {"execute before connect", Frame('X', std::string("x\0", 2)), false},
        {"second connect", Frame('C', "again"), true},
        {"topic too long", Frame('C', std::string(256, 't')), false},
    };
    const std::uint32_t id = StartService(kPontexFlags);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        RawClient client(SocketPath("orvlink95"));
        if (c.connectFirst) {
            client.Send('C', "t");
            EXPECT_EQ(client.ReadAck(), 0x8000);
        }
        client.SendRaw(c.bytes);
        EXPECT_TRUE(client.WaitClosedByServer());
        EXPECT_TRUE(WaitFor([&] { return DdeConversationCount(id) == 0; }));
        for (const auto& t : log_)
            EXPECT_NE(t.type, XTYP_EXECUTE);
        // A conversation that was open ends as a disconnect.
        EXPECT_EQ(!log_.empty() && log_.back().type == XTYP_DISCONNECT, c.connectFirst);
    }
    // A payload exactly at the limit is still taken.
    RawClient client(SocketPath("orvlink95"));
    client.Send('C', "t");
    EXPECT_EQ(client.ReadAck(), 0x8000);
    client.Send('X', std::string(kDdeMaxPayload, 'x'));
    EXPECT_EQ(client.ReadAck(), 0x8000);
}

// An execute of 2,000,001 bytes exceeds kDdeMaxPayload. Under APPCMD_CUTLONGEXECUTES the callback
// gets the first kDdeMaxPayload bytes; otherwise the execute is answered 0 and not delivered.
// Either way the surplus is read and dropped, so the next frame parses and the conversation stays
// open. DdeExecuteRefused tells the next callback whether the library refused one.
TEST_F(DdeServiceTest, ExecuteOverTheLimitIsReadWholeAndTheConversationGoesOn)
{
    // 2 MB of text and its NUL: more than one message may carry.
    std::string text(2 * 1000 * 1000, 'x');
    text.replace(0, 6, "[CASH]");
    text.push_back('\0');
    for (const bool cutTaken : {false, true}) {
        SCOPED_TRACE(cutTaken);
        const std::uint32_t id =
            StartService(kPontexFlags | (cutTaken ? APPCMD_CUTLONGEXECUTES : 0),
                         cutTaken ? "cutting" : "refusing");
        log_.clear();
        RawClient client(SocketPath(cutTaken ? "cutting" : "refusing"));
        client.Send('C', "t");
        EXPECT_EQ(client.ReadAck(), 0x8000);
        client.Send('X', text);
        // Taken with its first 1 MiB by a service that reads only the start;
        // refused, and nothing delivered, by any other.
        EXPECT_EQ(client.ReadAck(), cutTaken ? 0x8000 : 0);
        if (cutTaken) {
            ASSERT_EQ(Executes().size(), 1u);
            EXPECT_EQ(Executes()[0], text.substr(0, kDdeMaxPayload));
        } else {
            EXPECT_TRUE(Executes().empty());
        }
        // The rest was read and dropped: the next execute is understood,
        // and its callback learns whether the library refused one.
        bool refusedSeen = false;
        answer_ = [&](const Transaction& t, HDDEDATA) -> HDDEDATA {
            refusedSeen = DdeExecuteRefused(t.conversation);
            return DDE_FACK;
        };
        client.Send('X', std::string("[SBT]\0", 6));
        EXPECT_EQ(client.ReadAck(), 0x8000);
        EXPECT_EQ(Executes().back(), std::string("[SBT]\0", 6));
        EXPECT_EQ(refusedSeen, !cutTaken);
        EXPECT_EQ(DdeConversationCount(id), 1u);
        answer_ = nullptr;
    }
}

// Bytes this end has sent that the peer has not read yet.
int Unread(int fd)
{
    int unread = -1;
    // -1 when the ioctl fails, so that a wait for 0 cannot pass by mistake.
    return ioctl(fd, SIOCOUTQ, &unread) == 0 ? unread : -1;
}

TEST_F(DdeServiceTest, ExecuteOverTheLimitIsHandledOnlyOnceItHasArrivedWhole)
{
    // The header announces 64 MiB. After it come a short command and filler up to kDdeMaxPayload +
    // 4096 payload bytes, which is more than the start that is kept.
    const std::uint32_t kDeclared = 64u << 20;
    std::string start = Frame('X', "");
    for (int i = 0; i < 4; ++i)
        start[1 + i] = static_cast<char>((kDeclared >> (8 * i)) & 0xFF);
    start += "[PLU,PANE,1.50,1,2]";
    start.resize(kDdeHeaderSize + kDdeMaxPayload + 4096, 'x');
    const std::uint32_t id = StartService(kPontexFlags | APPCMD_CUTLONGEXECUTES);

    // Cut off: more than the start that is kept arrives, then the client
    // closes its side. The execute is neither handled nor answered; the
    // end of the stream is a disconnect, answered as one.
    {
        log_.clear();
        RawClient client(SocketPath("orvlink95"));
        client.Send('C', "t");
        EXPECT_EQ(client.ReadAck(), 0x8000);
        client.SendRaw(start);
        // Waits until the service has read all that was sent, so the shutdown comes after the
        // start has been consumed.
        ASSERT_TRUE(WaitFor([&] { return Unread(client.Fd()) == 0; }));
        shutdown(client.Fd(), SHUT_WR);
        // With kPontexFlags the callback sees the disconnect, and its default answer, 0, is sent.
        EXPECT_EQ(client.ReadAck(), 0);
        EXPECT_TRUE(client.WaitClosedByServer());
        EXPECT_TRUE(WaitFor([&] { return DdeConversationCount(id) == 0; }));
        EXPECT_TRUE(Executes().empty());
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.back().type, XTYP_DISCONNECT);
    }

    // Whole: all but its last byte read leaves it waiting; the last byte
    // has it handled and answered.
    {
        log_.clear();
        RawClient client(SocketPath("orvlink95"));
        client.Send('C', "t");
        EXPECT_EQ(client.ReadAck(), 0x8000);
        // The 64 MiB less the payload already in start, less one final byte held back: kDeclared -
        // kDdeMaxPayload - 4096 - 1 bytes.
        const std::string rest(kDeclared - (start.size() - kDdeHeaderSize) - 1, 'y');
        client.SendRaw(start);
        client.SendRaw(rest);
        ASSERT_TRUE(WaitFor([&] { return Unread(client.Fd()) == 0; }));
        // No acknowledgement yet: the execute still waits for its last byte.
        EXPECT_FALSE(Readable(client.Fd()));
        EXPECT_TRUE(Executes().empty());
        client.SendRaw("y");
        EXPECT_EQ(client.ReadAck(), 0x8000);
        ASSERT_EQ(Executes().size(), 1u);
        EXPECT_EQ(Executes()[0], start.substr(kDdeHeaderSize, kDdeMaxPayload));
    }
}

// A conversation's executes run one at a time, even across nested loops. While A1's callback runs
// a nested QEventLoop, B1 on another conversation is served inside it, but A2, already received,
// waits until A1 returns. The events list pins that order.
TEST_F(DdeServiceTest, NextExecuteOfAConversationWaitsForANestedLoop)
{
    StartService(kTarvoloFlags);
    RawClient a(SocketPath("orvlink95"));
    RawClient b(SocketPath("orvlink95"));
    a.Send('C', "a");
    EXPECT_EQ(a.ReadAck(), 0x8000);
    b.Send('C', "b");
    EXPECT_EQ(b.ReadAck(), 0x8000);

    std::vector<std::string> events;
    bool bSeen = false;
    QEventLoop* nestedLoop = nullptr;
    answer_ = [&](const Transaction& t, HDDEDATA) -> HDDEDATA {
        if (t.type != XTYP_EXECUTE)
            return 1;
        const std::string name = t.data.substr(0, t.data.find('\0'));
        events.push_back(name + " begin");
        if (name == "A1") {
            // Like a modal box: another conversation is served meanwhile,
            // this one's next execute is not.
            b.Send('X', std::string("B1\0", 3));
            QEventLoop nested;
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, &nested, &QEventLoop::quit);
            guard.start(kGuardMs);
            nestedLoop = &nested;
            // b.Send may turn the loop itself when the socket is full, so B1 can be served before
            // exec. bSeen then skips the nested loop, which would otherwise wait for the guard.
            if (!bSeen)
                nested.exec();
            nestedLoop = nullptr;
        }
        if (name == "B1") {
            bSeen = true;
            if (nestedLoop)
                nestedLoop->quit();
        }
        events.push_back(name + " end");
        return DDE_FACK;
    };
    a.SendRaw(Frame('X', std::string("A1\0", 3)) + Frame('X', std::string("A2\0", 3)));
    EXPECT_EQ(a.ReadAck(), 0x8000);
    EXPECT_EQ(a.ReadAck(), 0x8000);
    EXPECT_EQ(b.ReadAck(), 0x8000);
    EXPECT_EQ(events, (std::vector<std::string>{"A1 begin", "B1 begin", "B1 end", "A1 end",
                                                "A2 begin", "A2 end"}));
}

// An instance uninitialised inside an execute callback: its data stays readable until the callback
// returns. No acknowledgement follows, the second queued execute is dropped, the socket file is
// removed, and a second DdeUninitialize fails.
TEST_F(DdeServiceTest, UninitialiseInsideTheCallbackIsSafe)
{
    const std::uint32_t id = StartService(kPontexFlags);
    answer_ = [&](const Transaction& t, HDDEDATA data) -> HDDEDATA {
        if (t.type != XTYP_EXECUTE)
            return 1;
        DdeUninitialize(id);
        char c;
        DdeGetData(data, &c, 1, 0); // still readable until the callback returns
        return DDE_FACK;
    };
    RawClient client(SocketPath("orvlink95"));
    client.Send('C', "t");
    EXPECT_EQ(client.ReadAck(), 0x8000);
    client.SendRaw(Frame('X', std::string("1\0", 2)) + Frame('X', std::string("2\0", 2)));
    EXPECT_FALSE(client.ReadAck().has_value());
    EXPECT_EQ(Executes().size(), 1u);
    struct stat st
    {
    };
    EXPECT_NE(lstat(SocketPath("orvlink95").c_str(), &st), 0);
    EXPECT_FALSE(DdeUninitialize(id));
}

// DdeInitialize returns DMLERR_INVALIDPARAMETER for a null id pointer, flags 0x80000000, a null
// callback, or an id that is not 0 on entry. An APPCMD_CLIENTONLY instance cannot register a name
// (DMLERR_DLL_USAGE), and it can be uninitialised only once.
TEST(DdeInitializeTest, RejectsBadArguments)
{
    std::uint32_t id = 0;
    auto callback = [](std::uint16_t, std::uint16_t, HCONV, HSZ, HSZ, HDDEDATA, std::uint32_t,
                       std::uint32_t) -> HDDEDATA { return 0; };
    EXPECT_EQ(DdeInitialize(nullptr, callback, 0, 0), DMLERR_INVALIDPARAMETER);
    EXPECT_EQ(DdeInitialize(&id, callback, 0x80000000u, 0), DMLERR_INVALIDPARAMETER);
    EXPECT_EQ(DdeInitialize(&id, nullptr, 0, 0), DMLERR_INVALIDPARAMETER);
    id = 12345;
    EXPECT_EQ(DdeInitialize(&id, callback, 0, 0), DMLERR_INVALIDPARAMETER);
    id = 0;
    ASSERT_EQ(DdeInitialize(&id, callback, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR);
    HSZ name = DdeCreateStringHandle(id, "ClientOnly", CP_WINANSI);
    EXPECT_EQ(DdeNameService(id, name, nullptr, DNS_REGISTER), 0u);
    EXPECT_EQ(DdeGetLastError(id), DMLERR_DLL_USAGE);
    EXPECT_TRUE(DdeUninitialize(id));
    EXPECT_FALSE(DdeUninitialize(id));
}

} // namespace
