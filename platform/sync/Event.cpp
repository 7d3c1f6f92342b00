#include "platform/sync/Event.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace platform {

TEvent::TEvent(ResetMode mode, bool initiallySet)
    : mode_(mode), fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    if (initiallySet)
        Set();
}

TEvent::~TEvent()
{
    close(fd_);
}

void TEvent::Set()
{
    // The counter only says "signalled"; repeated sets collapse into one
    // because a read takes the whole count. It cannot overflow in practice
    // (2^64 - 2 sets), and a full counter would still read as signalled.
    const uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TEvent::Reset()
{
    uint64_t count;
    while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool TEvent::IsSet() const
{
    pollfd p{fd_, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLIN);
}

bool TEvent::TryAcquire()
{
    if (mode_ == ResetMode::Manual)
        return IsSet();
    // Of several waiters woken by one set, only the one whose read succeeds
    // takes the signal; the others go back to waiting.
    uint64_t count;
    ssize_t n;
    do {
        n = read(fd_, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof count);
}

} // namespace platform
