#include "platform/dde/Ddeml.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

constexpr int kGuardMs = 60000;

struct ToolRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs dde-execute while this thread's loop serves the service under test,
// in the locale given (LC_ALL; empty: the test's own).
ToolRun Execute(const QStringList& arguments, const QString& locale = {})
{
    // The tools are built beside the tests' folder when the runner does not say.
    const char* tools = std::getenv("TEST_TOOLS_DIR");
    const QString folder = tools && *tools ? QString::fromUtf8(tools)
                                           : QCoreApplication::applicationDirPath() + "/../bin";
    QProcess process;
    if (!locale.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", locale);
        process.setProcessEnvironment(environment);
    }
    process.start(folder + "/dde-execute", arguments);
    QDeadlineTimer deadline(kGuardMs);
    QTimer tick;
    tick.start(20);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "dde-execute did not end";
    }
    ToolRun run;
    if (process.error() == QProcess::FailedToStart)
        ADD_FAILURE() << "cannot start " << process.program().toStdString();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

class DdeExecuteTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        setenv("XDG_RUNTIME_DIR", dir_.path().toUtf8().constData(), 1);
        auto callback = [this](std::uint16_t type, std::uint16_t, HCONV, HSZ hsz1, HSZ,
                               HDDEDATA data, std::uint32_t, std::uint32_t) -> HDDEDATA {
            if (type == XTYP_CONNECT) {
                char topic[256];
                const std::uint32_t n = DdeQueryString(id_, hsz1, topic, sizeof(topic), CP_WINANSI);
                topics_.emplace_back(topic, n);
                return 1;
            }
            if (type != XTYP_EXECUTE)
                return 0;
            std::string text(DdeGetData(data, nullptr, 0, 0), '\0');
            DdeGetData(data, text.data(), static_cast<std::uint32_t>(text.size()), 0);
            executes_.push_back(text);
            if (text.rfind("busy", 0) == 0)
                return DDE_FBUSY;
            if (text.rfind("refuse", 0) == 0)
                return DDE_FNOTPROCESSED;
            return DDE_FACK;
        };
        ASSERT_EQ(DdeInitialize(&id_, callback, 0x274000, 0), DMLERR_NO_ERROR);
        HSZ name = DdeCreateStringHandle(id_, "Orvlink95", CP_WINANSI);
        ASSERT_NE(DdeNameService(id_, name, nullptr, DNS_REGISTER), 0u);
        DdeFreeStringHandle(id_, name);
    }
    void TearDown() override { DdeUninitialize(id_); }

    QTemporaryDir dir_;
    std::uint32_t id_ = 0;
    std::vector<std::string> topics_;
    std::vector<std::string> executes_;
};

TEST_F(DdeExecuteTest, SendsEachTextAndPrintsItsAcknowledgement)
{
    struct Case
    {
        QStringList texts;
        const char* out;
        int exitCode;
    };
    const Case cases[] = {
        {{"[PLU,PANE,1.50,1,2]", "[CASH]"}, "ack 0x8000\nack 0x8000\n", 0},
        {{"[CASH]", "busy", "[SBT]"}, "ack 0x8000\nack 0x4000\nack 0x8000\n", 1},
        {{"refuse"}, "ack 0x0000\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts.join(' ').toStdString());
        executes_.clear();
        const ToolRun run = Execute(QStringList{"ORVLINK95", "Topic 1"} << c.texts);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out) << run.err;
        std::vector<std::string> expected;
        for (const QString& text : c.texts)
            expected.push_back(text.toStdString() + '\0');
        EXPECT_EQ(executes_, expected);
        ASSERT_FALSE(topics_.empty());
        EXPECT_EQ(topics_.back(), "Topic 1");
    }
}

// The disconnect's answer tells whether the service took the conversation:
// one that did not, and one that closes without an answer, are said.
TEST_F(DdeExecuteTest, ReportsADisconnectNotTakenOrNotAnswered)
{
    // Disconnects reach the callback, which does not take them.
    ASSERT_EQ(DdeInitialize(&id_, nullptr, 0x74000, 0), DMLERR_NO_ERROR);
    const ToolRun refused = Execute({"Orvlink95", "t", "[CASH]"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "ack 0x8000\n");
    EXPECT_NE(refused.err.find("did not take the conversation"), std::string::npos) << refused.err;

    // A service that answers the connect and the execute, and closes at the
    // disconnect without a word.
    const std::string folder = dir_.path().toStdString() + "/dde";
    const std::string path = folder + "/silent";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = accept(listener, nullptr, nullptr);
        const char ack[] = {'A', 2, 0, 0, 0, 0, static_cast<char>(0x80)};
        for (;;) {
            char header[5];
            if (recv(fd, header, 5, MSG_WAITALL) != 5 || header[0] == 'D')
                _exit(0);
            std::uint32_t length = 0;
            std::memcpy(&length, header + 1, 4);
            std::string payload(length, '\0');
            if (length > 0 && recv(fd, payload.data(), length, MSG_WAITALL) != length)
                _exit(0);
            if (send(fd, ack, sizeof ack, MSG_NOSIGNAL) != sizeof ack)
                _exit(0);
        }
    }
    close(listener);
    const ToolRun silent = Execute({"Silent", "t", "[CASH]"});
    waitpid(child, nullptr, 0);
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_EQ(silent.out, "ack 0x8000\n");
    EXPECT_NE(silent.err.find("did not answer the disconnect"), std::string::npos) << silent.err;
}

TEST_F(DdeExecuteTest, FailsClearlyWithoutAService)
{
    const ToolRun missing = Execute({"NoSuchService", "t", "[CASH]"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("\"NoSuchService\" is not available"), std::string::npos)
        << missing.err;

    const ToolRun usage = Execute({"Orvlink95", "t"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("usage: dde-execute [--bytes] SERVICE TOPIC TEXT..."),
              std::string::npos);
    EXPECT_TRUE(executes_.empty());
}

// The terminal types in the locale's encoding; the service gets
// Windows-1252, or nothing and a message when a character has no byte there.
TEST_F(DdeExecuteTest, ConvertsItsArgumentsFromTheLocaleToWindows1252)
{
    struct Case
    {
        const char* locale;
        QStringList arguments;
        std::vector<std::string> executes;
        const char* topic;
        int exitCode;
        const char* message;
    };
    const QString caffe = QString::fromUtf8("[PLU,CAFF\u00C8 \u20AC,1,1,1]");
    const QString bitcoin = QString::fromUtf8("[TXT1,\u20BF]");
    const Case cases[] = {
        {"C.UTF-8",
         {"Orvlink95", QString::fromUtf8("Caff\u00E8"), caffe},
         {std::string("[PLU,CAFF\xC8 \x80,1,1,1]") + '\0'},
         "Caff\xE8",
         0,
         ""},
        // The bytes as given: UTF-8 reaches the service as two bytes a letter.
        {"C.UTF-8",
         {"--bytes", "Orvlink95", "t", caffe},
         {std::string("[PLU,CAFF\xC3\x88 \xE2\x82\xAC,1,1,1]") + '\0'},
         "t",
         0,
         ""},
        {"C.UTF-8",
         {"Orvlink95", "t", "[CASH]", bitcoin},
         {},
         nullptr,
         2,
         "(U+20BF) is not in Windows-1252"},
        // In a locale of plain ASCII a UTF-8 letter is no character at all.
        {"C",
         {"Orvlink95", "t", caffe},
         {},
         nullptr,
         2,
         "byte 0xC3 at position 10 is no character in the locale's encoding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString() + " in " + c.locale);
        executes_.clear();
        topics_.clear();
        const ToolRun run = Execute(c.arguments, c.locale);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(executes_, c.executes);
        if (c.topic) {
            ASSERT_EQ(topics_.size(), 1u);
            EXPECT_EQ(topics_[0], c.topic);
        } else {
            // Refused before the service is reached.
            EXPECT_TRUE(topics_.empty());
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("--bytes"), std::string::npos) << run.err;
        }
    }
}

} // namespace
