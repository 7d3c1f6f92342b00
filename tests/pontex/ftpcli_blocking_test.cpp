// The blocking calls: time-outs measured on an injected tick counter (so
// that no test waits its length), progress that keeps a call alive, the
// application's end, and a wait that sleeps instead of spinning.
#include "pontex/ftp/FtpClient.h"
#include "platform/loop/Termination.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sys/resource.h>

namespace {

double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A server that accepts the connection and never says a word.
struct SilentServer
{
    SilentServer() { fake.Greeting.clear(); }
    ScriptedFtpServer fake;
};

void Aim(TFtpClient& client, int port)
{
    client.SetHostName("127.0.0.1");
    client.SetPort(std::to_string(port));
    client.SetUserName("anonymous");
    client.SetPassWord("x");
}

TEST(FtpCliBlocking, NoGreetingEndsAfterTimeoutAcrossTheTickCounterWrap)
{
    SilentServer silent;
    TFtpClient client;
    Aim(client, silent.fake.Port());
    // The counter starts 3 s before it wraps and moves 250 ms per reading.
    std::uint32_t now = 0xFFFFFFFFu - 3000u;
    const std::uint32_t start = now;
    client.SetTickSource([&] { return now += 250; });
    client.SetWaitSlice(1);
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(client.ReplyCode(), 426);
    EXPECT_FALSE(client.Connected());
    const std::uint32_t waited = now - start;
    EXPECT_GE(waited, 15000u);
    EXPECT_LE(waited, 16000u);
    // Ready again: the next call starts afresh.
    EXPECT_EQ(client.State(), ftpReady);
}

TEST(FtpCliBlocking, SteadyProgressKeepsALongUploadAlive)
{
    FtpTestServer server;
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/big.bin";
    const std::string data(8 << 20, 'x');
    std::ofstream(path, std::ios::binary) << data;
    TFtpClient client;
    Aim(client, server.Port());
    std::uint32_t now = 1000;
    client.SetTickSource([&] { return now; });
    client.SetTimeout(1);
    ASSERT_TRUE(client.Connect()) << client.ErrorMessage();
    // Every block takes 0.9 s of the counter: far beyond Timeout in all,
    // never without progress for a whole second.
    int blocks = 0;
    client.OnProgress = [&](TCustomFtpCli&, std::int64_t, bool&) {
        now += 900;
        ++blocks;
    };
    client.SetLocalFileName(path);
    client.SetHostFileName("big.bin");
    EXPECT_TRUE(client.Put()) << client.ErrorMessage();
    EXPECT_GT(blocks, 4);
    EXPECT_EQ(server.ReadFile("big.bin"), data);
}

TEST(FtpCliBlocking, TimeoutZeroWaitsUntilTheApplicationEnds)
{
    SilentServer silent;
    TFtpClient client;
    Aim(client, silent.fake.Port());
    client.SetTimeout(0);
    client.SetWaitSlice(1);
    // An hour per reading: only the end of the application stops the wait.
    std::uint32_t now = 0;
    int readings = 0;
    client.SetTickSource([&] {
        if (++readings == 50)
            platform::SetApplicationTerminated(true);
        return now += 3600000u;
    });
    EXPECT_FALSE(client.Connect());
    platform::SetApplicationTerminated(false);
    EXPECT_GE(readings, 50);
    EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
    EXPECT_FALSE(client.Connected());
}

TEST(FtpCliBlocking, AWaitSleepsInsteadOfSpinning)
{
    SilentServer silent;
    TFtpClient client;
    Aim(client, silent.fake.Port());
    client.SetTimeout(2);
    const double before = ProcessorSeconds();
    EXPECT_FALSE(client.Connect());
    const double used = ProcessorSeconds() - before;
    EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
    EXPECT_LT(used, 0.2) << "processor seconds in a 2-second wait";
}

TEST(FtpCliBlocking, AbortAndRefusedCallsReturnAtOnce)
{
    ScriptedFtpServer fake;
    fake.Script = {{"USER anonymous", "230 In\r\n"}};
    TFtpClient client;
    Aim(client, fake.Port());
    ASSERT_TRUE(client.Connect());
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.Abort());
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.State(), ftpReady);
    // Not connected any more: the command is refused, nothing waits.
    EXPECT_FALSE(client.Pwd());
}

} // namespace
