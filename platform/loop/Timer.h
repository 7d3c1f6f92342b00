// API stable
#pragma once

#include <functional>
#include <memory>

namespace platform {

// A main-thread timer: OnTimer runs from the event loop every Interval
// milliseconds while Enabled. Changing the interval or enabling restarts the
// count. An exception out of OnTimer goes to the loop's exception handler.
class TTimer
{
  public:
    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    // Default 1000 ms; 0 stops the timer until a non-zero interval is set.
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned ms);
    // Default true.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    // May be changed at any time, also from inside itself; an empty handler
    // lets the timer tick without effect.
    std::function<void()> OnTimer;

  private:
    void Restart();

    struct Impl;
    std::unique_ptr<Impl> d_;
    unsigned interval_ = 1000;
    bool enabled_ = true;
};

} // namespace platform
