// dde-execute against a DDE service in this process: its acknowledgements,
// the disconnect's answer, and the conversion of its arguments.
#include "tests/tools/DdeToolRun.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

using DdeExecuteTest = TDdeToolService;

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
    EXPECT_NE(
        usage.err.find("usage: dde-execute [--bytes] [--keep-going] [--] SERVICE TOPIC TEXT..."),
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
