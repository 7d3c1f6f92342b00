#include "platform/sync/Wait.h"

#include <cerrno>
#include <chrono>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so that a wait never ends
// before its time-out.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace

int WaitForMultiple(std::span<TWaitable* const> objects, int timeoutMs)
{
    if (objects.empty() && timeoutMs < 0) {
        errno = EINVAL;
        return kWaitFailed;
    }
    std::vector<pollfd> fds(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        const int fd = objects[i]->WaitFd();
        if (fd < 0) {
            // poll would skip it silently, and a wait on a closed object
            // alone would then never end.
            errno = EBADF;
            return kWaitFailed;
        }
        fds[i] = pollfd{fd, objects[i]->WaitEvents(), 0};
    }

    const bool infinite = timeoutMs < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    for (;;) {
        const int pollTimeout = infinite ? -1 : RemainingMs(deadline);
        for (auto& p : fds)
            p.revents = 0;
        const int n = poll(fds.data(), fds.size(), pollTimeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return kWaitFailed;
        }
        if (n == 0) {
            if (infinite || RemainingMs(deadline) > 0)
                continue;
            return kWaitTimeout;
        }
        // The first object in the caller's order decides: signalled, it is
        // served; in error or hung up, the wait fails. A descriptor that
        // stays in error is reported at once every time, never polled again
        // in a loop.
        for (size_t i = 0; i < fds.size(); ++i) {
            const short ready = fds[i].revents;
            if (ready == 0)
                continue;
            if (ready & (POLLERR | POLLHUP | POLLNVAL)) {
                errno = EIO;
                return kWaitFailed;
            }
            if ((ready & fds[i].events) && objects[i]->TryAcquire())
                return static_cast<int>(i);
        }
        // Ready, but taken by another waiter (an auto-reset event): wait on.
        if (!infinite && RemainingMs(deadline) == 0)
            return kWaitTimeout;
    }
}

int WaitForMultiple(std::initializer_list<TWaitable*> objects, int timeoutMs)
{
    return WaitForMultiple(std::span<TWaitable* const>(objects.begin(), objects.size()), timeoutMs);
}

int WaitForSingle(TWaitable& object, int timeoutMs)
{
    TWaitable* const one[] = {&object};
    const int result = WaitForMultiple(std::span<TWaitable* const>(one), timeoutMs);
    return result;
}

} // namespace platform
