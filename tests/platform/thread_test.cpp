/*
 * Tests the TThread worker base and Synchronize, which runs a callable on the main thread.
 * LambdaThread turns a test lambda into Execute, and on destruction terminates and waits; threads
 * start suspended until Resume. Workers' Synchronize calls must be served by whatever the main
 * thread is doing: the Qt loop, WaitServingSynchronize, CheckSynchronize, a nested loop or
 * WaitFor. The tests check that calls run on the main thread in each worker's order and that
 * exceptions travel back to the calling worker. RunLoopUntil bounds every loop wait by
 * kLongWaitMs.
 */
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "platform/thread/Thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

constexpr int kLongWaitMs = 30000;

// A worker whose body is given by the test.
class LambdaThread : public TThread
{
  public:
    // Suspended by default, so the body never runs before the test calls Resume.
    explicit LambdaThread(std::function<void(LambdaThread&)> body, bool suspended = true)
        : TThread(suspended), body_(std::move(body))
    {
    }
    ~LambdaThread() override
    {
        // Terminate, then WaitFor, so a body that polls Terminated() ends before body_ and the
        // locals it captured go away.
        Terminate();
        WaitFor();
    }

  protected:
    // Passes the thread itself so the body can read Terminated() or set its own priority.
    void Execute() override { body_(*this); }

  private:
    std::function<void(LambdaThread&)> body_;
};

// Runs the Qt event loop until done() holds; a guard ends a loop that would
// otherwise hang the test.
bool RunLoopUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    // Checked every 5 ms; the loop quits as soon as done() holds.
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    // The guard quits a loop that would otherwise hang; the final done() then reports false.
    QTimer::singleShot(kLongWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<bool> ran{false};
    LambdaThread thread([&](LambdaThread&) { ran = true; });
    // Before Resume the thread is not started, though it is already constructed.
    EXPECT_FALSE(thread.Started());
    EXPECT_TRUE(thread.CreatedSuspended());
    EXPECT_FALSE(ran);
    thread.Resume();
    thread.WaitFor();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(thread.Started());
    EXPECT_TRUE(thread.Finished());
    thread.Resume(); // no effect once started
    thread.WaitFor();
}

TEST(Thread, NeverStartedThreadGoesAwayQuietly)
{
    std::atomic<bool> ran{false};
    {
        LambdaThread thread([&](LambdaThread&) { ran = true; });
        thread.WaitFor(); // returns at once
    }
    EXPECT_FALSE(ran);
}

TEST(Thread, TerminateIsSeenByExecute)
{
    TEvent running(TEvent::ResetMode::Manual);
    LambdaThread thread([&](LambdaThread& self) {
        running.Set();
        // Terminate only raises a flag: the body has to poll it, here once a millisecond.
        while (!self.Terminated())
            usleep(1000);
    });
    thread.Resume();
    // Waiting for running proves the body is inside its loop before Terminate, so the flag is what
    // ends it.
    ASSERT_EQ(WaitForSingle(running, kLongWaitMs), 0);
    thread.Terminate();
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
}

TEST(Thread, ExceptionEscapingExecuteIsKept)
{
    // The exception leaves Execute; the thread is expected to keep it as an exception_ptr instead
    // of ending the process.
    LambdaThread thread([](LambdaThread&) { throw std::runtime_error("port lost"); });
    thread.Resume();
    thread.WaitFor();
    ASSERT_TRUE(thread.FatalException());
    try {
        // Rethrowing gives back the same type and message.
        std::rethrow_exception(thread.FatalException());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "port lost");
    }
}

TEST(Thread, LoweredPriorityApplies)
{
    std::atomic<int> niceInside{-100};
    LambdaThread thread([&](LambdaThread& self) {
        // Set from inside the worker, the priority applies to this thread; getpriority by gettid
        // reads its nice value, expected above 0.
        self.SetPriority(TThread::Priority::Lowest);
        niceInside = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    thread.Resume();
    thread.WaitFor();
    EXPECT_GT(niceInside, 0);
    EXPECT_EQ(thread.GetPriority(), TThread::Priority::Lowest);

    std::atomic<int> niceAtStart{-100};
    LambdaThread idle([&](LambdaThread&) {
        niceAtStart = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    // Set before the start, yet the body's first line already sees nice 19, so a stored priority
    // is applied as the thread starts.
    idle.SetPriority(TThread::Priority::Idle); // before the start
    idle.Resume();
    idle.WaitFor();
    EXPECT_EQ(niceAtStart, 19);
}

TEST(Thread, UsableProcessorsFollowTheAffinity)
{
    // On a thread of its own, so that the test's own processors stay.
    std::vector<unsigned> seen;
    // The affinity change happens on a separate std::thread, so the test's own thread keeps all
    // its processors.
    std::thread held([&] {
        cpu_set_t all;
        CPU_ZERO(&all);
        ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        seen.push_back(platform::UsableProcessors());
        int first = 0;
        // Finds the lowest processor in the current mask; one is set, since sched_getaffinity
        // succeeded.
        while (!CPU_ISSET(first, &all))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        seen.push_back(platform::UsableProcessors());
    });
    held.join();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(seen[0], 1u);
    // The std::max guards against hardware_concurrency returning 0.
    EXPECT_LE(seen[0], std::max(1u, std::thread::hardware_concurrency()));
    // Once pinned to one processor, the count follows the affinity and drops to 1.
    EXPECT_EQ(seen[1], 1u);
}

TEST(Synchronize, RunsAtOnceOnTheMainThread)
{
    ASSERT_TRUE(IsMainThread());
    bool ran = false;
    // On the main thread the call runs before Synchronize returns, with no loop needed.
    TThread::Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// Several workers each hand over a numbered series of calls; every call must
// run on the main thread, each worker's calls in order.
struct Calls
{
    // One series per worker, written only from inside synchronised calls.
    std::vector<std::vector<int>> seen;
    std::atomic<int> offMain{0};
    std::atomic<int> done{0};
};

std::vector<std::unique_ptr<LambdaThread>> StartCallers(Calls& calls, int workers, int each)
{
    // Sized before any worker starts, so each worker's index already exists.
    calls.seen.assign(static_cast<size_t>(workers), {});
    std::vector<std::unique_ptr<LambdaThread>> threads;
    for (int w = 0; w < workers; ++w) {
        // w and each are copied so each worker keeps its own index; calls is by reference and must
        // outlive the threads.
        threads.push_back(std::make_unique<LambdaThread>([&calls, w, each](LambdaThread&) {
            for (int i = 0; i < each; ++i) {
                TThread::Synchronize([&calls, w, i] {
                    if (!IsMainThread())
                        ++calls.offMain;
                    calls.seen[static_cast<size_t>(w)].push_back(i);
                });
            }
            ++calls.done;
        }));
        // Workers start at once and then block in Synchronize until the main thread serves them.
        threads.back()->Resume();
    }
    return threads;
}

void ExpectAllInOrder(const Calls& calls, int each)
{
    EXPECT_EQ(calls.offMain, 0);
    for (const auto& series : calls.seen) {
        // ASSERT stops this series before indexing past its end.
        ASSERT_EQ(series.size(), static_cast<size_t>(each));
        for (int i = 0; i < each; ++i)
            EXPECT_EQ(series[static_cast<size_t>(i)], i);
    }
}

TEST(Synchronize, ServedByTheQtLoop)
{
    Calls calls;
    auto threads = StartCallers(calls, 4, 50);
    // done reaches 4 only after every worker has had all its calls served.
    EXPECT_TRUE(RunLoopUntil([&] { return calls.done == 4; }));
    for (auto& t : threads)
        t->WaitFor();
    ExpectAllInOrder(calls, 50);
}

TEST(Synchronize, ServedByWaitServingSynchronize)
{
    Calls calls;
    auto threads = StartCallers(calls, 4, 50);
    // The predicate is polled while pending calls are served; the threads are joined by their
    // destructors at scope end.
    EXPECT_TRUE(WaitServingSynchronize([&] { return calls.done == 4; }, kLongWaitMs));
    ExpectAllInOrder(calls, 50);
}

TEST(Synchronize, ServedByCheckSynchronize)
{
    Calls calls;
    auto threads = StartCallers(calls, 1, 3);
    int served = 0;
    // CheckSynchronize returns how many calls it served; one worker's three calls sum to 3.
    while (calls.done != 1)
        served += CheckSynchronize();
    EXPECT_EQ(served, 3);
    ExpectAllInOrder(calls, 3);
}

TEST(Synchronize, ServedInsideANestedLoop)
{
    // The first call opens a nested loop, as a modal box does; the second
    // worker's call must be served inside it.
    std::atomic<bool> secondRan{false};
    TEvent firstInside(TEvent::ResetMode::Manual);
    LambdaThread first([&](LambdaThread&) {
        TThread::Synchronize([&] {
            firstInside.Set();
            // Runs on the main thread and opens a nested loop that lasts until the second worker's
            // call has run.
            RunLoopUntil([&] { return secondRan.load(); });
        });
    });
    LambdaThread second([&](LambdaThread&) {
        // Waits until the first call is inside its nested loop, so this call arrives while the
        // main thread is nested.
        WaitForSingle(firstInside, kLongWaitMs);
        TThread::Synchronize([&] { secondRan = true; });
    });
    first.Resume();
    second.Resume();
    EXPECT_TRUE(RunLoopUntil([&] { return first.Finished() && second.Finished(); }));
    EXPECT_TRUE(secondRan);
}

TEST(Synchronize, ExceptionIsThrownAgainInTheWorkerAndTheLoopGoesOn)
{
    std::string caught;
    std::atomic<bool> laterCallRan{false};
    LambdaThread thread([&](LambdaThread&) {
        try {
            // Thrown on the main thread, the exception is expected to come back out of this
            // worker's Synchronize.
            TThread::Synchronize([] { throw std::runtime_error("box failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        // A later call is still served, so the failure did not stop the serving loop.
        TThread::Synchronize([&] { laterCallRan = true; });
    });
    thread.Resume();
    EXPECT_TRUE(RunLoopUntil([&] { return thread.Finished(); }));
    EXPECT_EQ(caught, "box failed");
    EXPECT_TRUE(laterCallRan);
}

TEST(Synchronize, StopCompletesWhileTheWorkerIsInsideASynchronisedCall)
{
    // A port thread's shape: it loops on its stop event and signals the main
    // thread on every pass; the main thread stops it without running its loop.
    TEvent stop(TEvent::ResetMode::Manual);
    TEvent aboutToSynchronize(TEvent::ResetMode::Manual);
    std::atomic<int> lampCalls{0};
    LambdaThread port([&](LambdaThread&) {
        while (WaitForSingle(stop, 0) != 0) {
            // Set before Synchronize, so the main thread knows at least one pass has begun.
            aboutToSynchronize.Set();
            TThread::Synchronize([&] { ++lampCalls; });
        }
    });
    port.Resume();
    ASSERT_EQ(WaitForSingle(aboutToSynchronize, kLongWaitMs), 0);
    // The worker may now be blocked in Synchronize while the main thread runs no loop.
    stop.Set();
    port.WaitFor(); // must serve the pending call, or it never returns
    EXPECT_TRUE(port.Finished());
    EXPECT_GE(lampCalls, 1);
}

TEST(Synchronize, WaitServingSynchronizeGivesUpAtItsTimeOut)
{
    // An always-false predicate gives false after 30 ms; an always-true one with a 0 ms limit
    // gives true.
    EXPECT_FALSE(WaitServingSynchronize([] { return false; }, 30));
    EXPECT_TRUE(WaitServingSynchronize([] { return true; }, 0));
}

TEST(Synchronize, DestructorStopsARunningThreadServingItsCalls)
{
    std::atomic<int> calls{0};
    {
        // The destructor at scope end must end this worker even while it is blocked in
        // Synchronize.
        LambdaThread thread([&](LambdaThread& self) {
            while (!self.Terminated())
                TThread::Synchronize([&] { ++calls; });
        });
        thread.Resume();
        ASSERT_TRUE(WaitServingSynchronize([&] { return calls > 0; }, kLongWaitMs));
    }
    EXPECT_GT(calls, 0);
}

} // namespace
