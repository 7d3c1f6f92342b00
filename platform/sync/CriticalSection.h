#pragma once

#include <mutex>

namespace platform {

// A critical section; also usable with std::lock_guard.
class TCriticalSection
{
  public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

} // namespace platform
