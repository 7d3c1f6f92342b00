// The delivery worker: paths handed to the main thread one at a time, in
// queue order; a full queue refusing without waiting; a file Tarvolo could
// not take tried again first; a stop that runs the deliveries asked for and
// one that ends an idle worker at once.
#include "platform/thread/Thread.h"
#include "portavo/FileSenderLink.h"
#include "portavo/ThreadSerializeFileToSend.h"
#include "tests/support/RunLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using L = std::vector<std::string>;

// Records every delivery and the thread it ran on.
class TRecordingLink : public TFileSenderLink
{
  public:
    void SetFileToSend(const std::string& path) override { FileToSend = path; }
    TDeliveryOutcome SendFileToDdeServer() override
    {
        OnMainThread = OnMainThread && platform::IsMainThread();
        Delivered.push_back(FileToSend);
        if (FileToSend == FailingPath)
            throw std::runtime_error("delivery failed");
        if (FileToSend == AwayPath && AwayTries > 0) {
            --AwayTries;
            return TDeliveryOutcome::TryAgain;
        }
        return TDeliveryOutcome::Finished;
    }

    std::string FileToSend;
    std::string FailingPath;
    // This path finds Tarvolo away so many times.
    std::string AwayPath;
    int AwayTries = 0;
    L Delivered;
    bool OnMainThread = true;
};

L Paths(int count, const std::string& prefix = "/tmp/FTP")
{
    L paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(prefix + std::to_string(i) + ".TMP");
    return paths;
}

// Runs the main thread's synchronised calls until one has run.
void ServeOneCall()
{
    for (int spins = 0; platform::CheckSynchronize() == 0; ++spins) {
        ASSERT_LT(spins, 50000000) << "the worker asked for no delivery";
        std::this_thread::yield();
    }
}

TEST(DeliveryWorkerTest, DeliversOnTheMainThreadInQueueOrder)
{
    TRecordingLink link;
    link.FailingPath = "/tmp/FTP1.TMP";
    TThreadSerializeFileToSend worker(link);
    const L paths = Paths(5);
    for (const std::string& path : paths) {
        ASSERT_TRUE(worker.AddFile(path));
        worker.NotifyNewFile();
    }
    // A delivery that fails does not stop the next ones.
    ASSERT_TRUE(WaitFor([&] { return link.Delivered.size() == paths.size(); }));
    EXPECT_EQ(link.Delivered, paths);
    EXPECT_TRUE(link.OnMainThread);
    EXPECT_FALSE(worker.ExecuteDone());
    worker.StopAndWait();
    EXPECT_TRUE(worker.ExecuteDone());
    EXPECT_TRUE(worker.Terminated());
}

TEST(DeliveryWorkerTest, AFullQueueRefusesAtOnceAndKeepsWhatItHolds)
{
    TRecordingLink link;
    TThreadSerializeFileToSend worker(link);
    // Without the new-file event the worker takes nothing yet.
    const L paths = Paths(TThreadSerializeFileToSend::kQueueCapacity);
    for (const std::string& path : paths)
        ASSERT_TRUE(worker.AddFile(path));
    EXPECT_FALSE(worker.AddFile("/tmp/FTPFULL.TMP"));
    EXPECT_EQ(worker.QueuedFiles(), TThreadSerializeFileToSend::kQueueCapacity);
    worker.NotifyNewFile();
    ASSERT_TRUE(WaitFor([&] { return link.Delivered.size() == paths.size(); }));
    EXPECT_EQ(link.Delivered, paths);
    // Room again.
    EXPECT_TRUE(worker.AddFile("/tmp/FTPNEXT.TMP"));
    worker.NotifyNewFile();
    ASSERT_TRUE(WaitFor([&] { return link.Delivered.size() == paths.size() + 1; }));
}

TEST(DeliveryWorkerTest, StopWhileADeliveryWaitsRunsEveryQueuedDelivery)
{
    TRecordingLink link;
    TThreadSerializeFileToSend worker(link);
    const L paths = Paths(4);
    for (const std::string& path : paths)
        ASSERT_TRUE(worker.AddFile(path));
    worker.NotifyNewFile();
    // The first delivery runs; the worker is then emptying its queue and
    // asks for the next one while the main thread stops it.
    // The serve may also run the next delivery, asked for meanwhile.
    ServeOneCall();
    ASSERT_FALSE(link.Delivered.empty());
    ASSERT_EQ(link.Delivered.front(), paths[0]);
    worker.StopAndWait();
    EXPECT_EQ(link.Delivered, paths);
    EXPECT_TRUE(worker.ExecuteDone());
    EXPECT_EQ(worker.QueuedFiles(), 0);
}

TEST(DeliveryWorkerTest, AFileTarvoloCouldNotTakeIsTriedAgainFirstAtEachNewFileAndOnItsOwn)
{
    TRecordingLink link;
    const L paths = Paths(3);
    link.AwayPath = paths[0];
    link.AwayTries = 3;
    TThreadSerializeFileToSend worker(link);
    ASSERT_TRUE(worker.AddFile(paths[0]));
    ASSERT_TRUE(worker.AddFile(paths[1]));
    worker.NotifyNewFile();
    ASSERT_TRUE(WaitFor([&] { return link.Delivered.size() == 1; }));
    // A new file is announced: the first is tried again before it.
    ASSERT_TRUE(worker.AddFile(paths[2]));
    worker.NotifyNewFile();
    ASSERT_TRUE(WaitFor([&] { return link.Delivered.size() == 2; }));
    EXPECT_EQ(link.Delivered, (L{paths[0], paths[0]}));
    // Nothing announced: the retry comes by itself, and the rest follow.
    ASSERT_TRUE(WaitFor([&] { return link.Delivered.size() == 6; },
                        2 * TThreadSerializeFileToSend::kRetryMs + kLoadedMachineWaitMs));
    EXPECT_EQ(link.Delivered, (L{paths[0], paths[0], paths[0], paths[0], paths[1], paths[2]}));
    // A stop while a file waits for its retry ends at once, without a try.
    link.AwayTries = 100;
    ASSERT_TRUE(worker.AddFile(paths[0]));
    worker.NotifyNewFile();
    ASSERT_TRUE(WaitFor([&] { return link.Delivered.size() == 7; }));
    worker.StopAndWait();
    EXPECT_EQ(link.Delivered.size(), 7u);
    EXPECT_TRUE(worker.ExecuteDone());
}

TEST(DeliveryWorkerTest, StopOfAnIdleWorkerEndsAtOnceAndDropsWhatWasNotAnnounced)
{
    TRecordingLink link;
    {
        TThreadSerializeFileToSend worker(link);
        ASSERT_TRUE(WaitFor([&] { return !worker.ExecuteDone(); }));
        // Queued but not announced: the stop comes first, the path stays.
        ASSERT_TRUE(worker.AddFile("/tmp/FTPA.TMP"));
        worker.StopAndWait();
        EXPECT_TRUE(worker.ExecuteDone());
        EXPECT_EQ(worker.QueuedFiles(), 1);
    }
    EXPECT_TRUE(link.Delivered.empty());
    // The destructor alone stops a waiting worker too.
    {
        TThreadSerializeFileToSend worker(link);
        ASSERT_TRUE(WaitFor([&] { return !worker.ExecuteDone(); }));
    }
    EXPECT_TRUE(link.Delivered.empty());
}

} // namespace
