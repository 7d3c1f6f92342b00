#pragma once

#include "platform/sync/Wait.h"

namespace platform {

// An event object on an eventfd. A manual-reset event stays signalled until
// Reset; an auto-reset one is consumed by the wait that serves it.
class TEvent : public TWaitable
{
  public:
    enum class ResetMode
    {
        Manual,
        Auto
    };

    explicit TEvent(ResetMode mode, bool initiallySet = false);
    ~TEvent() override;
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    void Reset();
    // Looks at the state without consuming an auto-reset signal.
    bool IsSet() const;
    ResetMode Mode() const { return mode_; }

    int WaitFd() const override { return fd_; }
    bool TryAcquire() override;

  private:
    ResetMode mode_;
    int fd_;
};

} // namespace platform
