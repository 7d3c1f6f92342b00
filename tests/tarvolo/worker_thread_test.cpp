// The stop of a worker thread on real threads.
#include "tarvolo/WorkerThread.h"

#include "platform/sync/Event.h"
#include "tests/support/RunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// A worker whose loop ends by an exception, as when a library call throws.
class TThrowingWorker : public TWorkerThread
{
  public:
    explicit TThrowingWorker(bool beforeRunning) : TWorkerThread(true), BeforeRunning(beforeRunning)
    {
        hEventRequestToTerminate =
            std::make_unique<platform::TEvent>(platform::TEvent::ResetMode::Manual);
        Resume();
    }
    ~TThrowingWorker() override
    {
        StopAndWait();
        WaitFor();
    }

  protected:
    void Execute() override
    {
        if (!BeforeRunning)
            ThreadStatus_ = Running;
        throw std::runtime_error("out of memory");
    }

  private:
    const bool BeforeRunning;
};

TEST(WorkerThread, AThreadEndedByAnExceptionCountsAsEndedAndStopsAtOnce)
{
    for (const bool beforeRunning : {false, true}) {
        SCOPED_TRACE(beforeRunning);
        TThrowingWorker worker(beforeRunning);
        // Both the start-up's wait and the stop's wait end.
        ASSERT_TRUE(WaitFor([&] { return worker.ThreadStatus() == TWorkerThread::Ended; }, 10000));
        worker.StopAndWait();
        EXPECT_EQ(worker.ThreadStatus(), TWorkerThread::Ended);
        EXPECT_TRUE(worker.FatalException());
    }
}

} // namespace
