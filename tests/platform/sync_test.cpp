/*
 * Exercises the platform's events, multi-object waits and critical section. Manual and auto events
 * are set, reset and polled with zero time-outs. WaitForMultiple is checked for serving the
 * earliest signalled object in argument order, and for acquiring only the object it returns. It is
 * also checked for waking across threads, outlasting signals, and failing with errno on hung-up or
 * invalid descriptors. FdWaitable lets a raw descriptor join a wait beside events; each test
 * builds its own objects, and the SIGUSR1 handler it installs is put back at the end.
 */
#include "platform/sync/CriticalSection.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Generous, for a loaded machine: a wait that should succeed never comes
// near it.
constexpr int kLongWaitMs = 30000;

// A bare descriptor as a waitable, to put a pseudo-terminal or a closed
// descriptor into a wait.
class FdWaitable : public TWaitable
{
  public:
    // Holds the number without owning it: each test closes its descriptors itself.
    explicit FdWaitable(int fd) : fd_(fd) {}
    int WaitFd() const override { return fd_; }
    // Always succeeds, so whether a descriptor wins, waits or fails is decided by the wait's poll
    // alone.
    bool TryAcquire() override { return true; }

  private:
    int fd_;
};

TEST(Event, ManualStaysSetUntilReset)
{
    TEvent event(TEvent::ResetMode::Manual);
    EXPECT_FALSE(event.IsSet());
    event.Set();
    // Three zero-time-out waits all return 0: waiting on a manual event does not consume it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingle(event, 0), 0);
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    // A zero time-out only looks; on an unset event it returns kWaitTimeout at once.
    EXPECT_EQ(WaitForSingle(event, 0), kWaitTimeout);
}

TEST(Event, AutoIsConsumedOnceAndSetsCollapse)
{
    TEvent event(TEvent::ResetMode::Auto);
    event.Set();
    // Sets do not count up: three of them leave one pending signal, so only the first wait below
    // succeeds.
    event.Set();
    event.Set();
    EXPECT_TRUE(event.IsSet()); // looking does not consume
    EXPECT_EQ(WaitForSingle(event, 0), 0);
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(WaitForSingle(event, 0), kWaitTimeout);
}

TEST(Event, InitiallySetAndResetOfUnsetEvent)
{
    TEvent manual(TEvent::ResetMode::Manual, true);
    TEvent autoReset(TEvent::ResetMode::Auto, true);
    EXPECT_TRUE(manual.IsSet());
    // An auto event created set is served once by the first wait.
    EXPECT_EQ(WaitForSingle(autoReset, 0), 0);
    autoReset.Reset(); // nothing to reset: no harm
    EXPECT_FALSE(autoReset.IsSet());
    EXPECT_EQ(manual.Mode(), TEvent::ResetMode::Manual);
}

TEST(WaitForMultiple, ServesTheFirstSignalledInTheGivenOrder)
{
    struct Case
    {
        bool set[3];
        int expected;
    };
    // Each row gives the three starting states and the index expected back; {true, false, true}
    // expects 0, the first set object in argument order.
    const Case cases[] = {
        {{true, true, true}, 0},
        {{false, true, true}, 1},
        {{false, false, true}, 2},
        {{true, false, true}, 0},
        {{false, false, false}, kWaitTimeout},
    };
    for (const Case& c : cases) {
        TEvent a(TEvent::ResetMode::Manual, c.set[0]);
        // The middle event is auto, so serving it consumes it; each row builds fresh events, so no
        // row sees another's leftovers.
        TEvent b(TEvent::ResetMode::Auto, c.set[1]);
        TEvent d(TEvent::ResetMode::Manual, c.set[2]);
        EXPECT_EQ(WaitForMultiple({&a, &b, &d}, 0), c.expected);
    }
}

TEST(WaitForMultiple, AutoEventLaterInTheOrderIsNotConsumedByAnEarlierWinner)
{
    TEvent stop(TEvent::ResetMode::Manual, true);
    TEvent work(TEvent::ResetMode::Auto, true);
    // Stop wins as index 0 while work stays set, so the wait acquires only the object it returns.
    EXPECT_EQ(WaitForMultiple({&stop, &work}, 0), 0);
    EXPECT_TRUE(work.IsSet());
    stop.Reset();
    // With stop reset, work is served and consumed, so the third wait finds nothing.
    EXPECT_EQ(WaitForMultiple({&stop, &work}, 0), 1);
    EXPECT_EQ(WaitForMultiple({&stop, &work}, 0), kWaitTimeout);
}

TEST(WaitForMultiple, TimesOutWhenNothingIsSignalled)
{
    TEvent event(TEvent::ResetMode::Manual);
    // An unset event must run out the full 50 ms and report a time-out.
    EXPECT_EQ(WaitForSingle(event, 50), kWaitTimeout);
    EXPECT_EQ(WaitForMultiple({&event}, 0), kWaitTimeout);
}

TEST(WaitForMultiple, WakesWhenAnotherThreadSets)
{
    TEvent event(TEvent::ResetMode::Auto);
    // The setter may run before or after the wait begins; either order must give 0.
    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(WaitForSingle(event, kLongWaitMs), 0);
    setter.join();
}

TEST(WaitForMultiple, OneAutoSignalWakesExactlyOneOfTwoWaiters)
{
    TEvent work(TEvent::ResetMode::Auto);
    TEvent stop(TEvent::ResetMode::Manual);
    std::atomic<int> gotWork{0};
    std::atomic<int> gotStop{0};
    std::atomic<int> failed{0};
    // Both waiters watch work before stop. The auto work signal can go to one of them only; the
    // other finds work gone and returns on the manual stop, giving one of each.
    auto waiter = [&] {
        switch (WaitForMultiple({&work, &stop}, kLongWaitMs)) {
        case 0:
            ++gotWork;
            break;
        case 1:
            ++gotStop;
            break;
        default:
            ++failed;
        }
    };
    std::thread first(waiter);
    std::thread second(waiter);
    work.Set();
    stop.Set();
    first.join();
    second.join();
    EXPECT_EQ(gotWork, 1);
    EXPECT_EQ(gotStop, 1);
    EXPECT_EQ(failed, 0);
}

void NoOpHandler(int) {}

TEST(WaitForMultiple, SignalsDoNotEndTheWait)
{
    // Zero-initialised, so the flags hold no SA_RESTART and the handler's mask is empty.
    struct sigaction action = {};
    action.sa_handler = NoOpHandler; // no SA_RESTART: poll sees EINTR
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    TEvent event(TEvent::ResetMode::Manual);
    TEvent waiting(TEvent::ResetMode::Manual);
    std::atomic<int> result{99};
    std::atomic<int> timedResult{99};
    std::thread waiter([&] {
        // Set before waiting, so the main thread knows the waiter is running before it sends
        // signals.
        waiting.Set();
        // A 100 ms wait that is interrupted repeatedly is still expected to end with kWaitTimeout.
        timedResult = WaitForSingle(event, 100);
        result = WaitForSingle(event, kLongWaitMs);
    });
    ASSERT_EQ(WaitForSingle(waiting, kLongWaitMs), 0);
    // A burst of signals while the waiter is inside its first wait.
    for (int i = 0; i < 20; ++i) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    // Both waits must report what they saw, never the interruption.
    while (timedResult == 99) {
        // Keeps interrupting until the timed wait has reported, so its result is known before the
        // event is set.
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    // Set only after the timed wait finished, so the long wait is expected to return 0.
    event.Set();
    waiter.join();
    EXPECT_EQ(timedResult, kWaitTimeout);
    EXPECT_EQ(result, 0);
    // Restores the earlier disposition for the tests that follow.
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(WaitForMultiple, HungUpTerminalFailsWithEioInsteadOfSpinning)
{
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    FdWaitable port(slave);
    TEvent stop(TEvent::ResetMode::Manual);
    // Closing the master hangs up the slave end that the wait watches.
    close(master);
    errno = 0;
    // Without a time-out: a wait that ignored the hang-up would never end.
    EXPECT_EQ(WaitForMultiple({&port, &stop}, kInfinite), kWaitFailed);
    EXPECT_EQ(errno, EIO);
    // And again, at once: the failure is reported every time.
    EXPECT_EQ(WaitForMultiple({&port, &stop}, kInfinite), kWaitFailed);
    close(slave);
}

TEST(WaitForMultiple, ClosedDescriptorFails)
{
    // A dup'ed number that is known to be free once closed.
    const int fd = dup(STDIN_FILENO);
    ASSERT_GE(fd, 0);
    close(fd); // poll now reports POLLNVAL for it
    FdWaitable gone(fd);
    errno = 0;
    EXPECT_EQ(WaitForSingle(gone, kInfinite), kWaitFailed);
    EXPECT_EQ(errno, EIO);

    // A negative descriptor is expected to fail with EBADF rather than EIO.
    FdWaitable never(-1);
    EXPECT_EQ(WaitForSingle(never, kInfinite), kWaitFailed);
    EXPECT_EQ(errno, EBADF);
}

TEST(WaitForMultiple, EarlierSignalledObjectIsServedBeforeALaterFailure)
{
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    FdWaitable port(slave);
    TEvent stop(TEvent::ResetMode::Manual, true);
    close(master);
    // With stop first and set, index 0 is served before the port's failure is considered; in the
    // reversed order the failure comes first.
    EXPECT_EQ(WaitForMultiple({&stop, &port}, kInfinite), 0);
    EXPECT_EQ(WaitForMultiple({&port, &stop}, kInfinite), kWaitFailed);
    close(slave);
}

TEST(CriticalSection, ExcludesOtherThreads)
{
    // Only the section guards the counter: four threads of 10000 increments reach 40000 only if no
    // two increments overlap.
    TCriticalSection section;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                section.Enter();
                ++counter;
                section.Leave();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 40000);
}

} // namespace
