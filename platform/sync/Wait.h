#pragma once

#include <initializer_list>
#include <poll.h>
#include <span>

namespace platform {

// Anything WaitForMultiple can wait on: a file descriptor to poll and the
// rule that decides whether a ready descriptor counts as signalled.
class TWaitable
{
  public:
    virtual ~TWaitable() = default;
    virtual int WaitFd() const = 0;
    virtual short WaitEvents() const { return POLLIN; }
    // Called when poll reported the descriptor ready. Returns true when the
    // object is signalled; an auto-reset event consumes its signal here.
    virtual bool TryAcquire() = 0;
};

inline constexpr int kInfinite = -1;
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

// Waits until one of the objects is signalled and returns the index of the
// first signalled one in the given order, kWaitTimeout after timeoutMs
// milliseconds (kInfinite: no limit), or kWaitFailed with errno set (a
// descriptor in error or hung up gives EIO, an object without a descriptor
// EBADF). The objects are looked at in the given order and the first one that
// is signalled or failed decides; a failed one fails every wait at once until
// it is taken out, it never turns the wait into a busy loop. EINTR is
// retried, never reported.
int WaitForMultiple(std::span<TWaitable* const> objects, int timeoutMs);
int WaitForMultiple(std::initializer_list<TWaitable*> objects, int timeoutMs);
int WaitForSingle(TWaitable& object, int timeoutMs);

} // namespace platform
