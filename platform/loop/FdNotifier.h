// API stable
#pragma once

#include <functional>
#include <memory>

namespace platform {

// Watches a file descriptor from the main thread's event loop and calls
// OnActivated when it becomes readable (or writable). The descriptor is
// borrowed: it must stay open while the notifier exists. Level triggered:
// disable the notifier while the condition cannot be served, or the loop
// is woken again and again. An exception out of OnActivated goes to the
// loop's exception handler. The notifier may be destroyed inside its own
// callback.
class TFdNotifier
{
  public:
    enum class Kind
    {
        Read,
        Write
    };

    TFdNotifier(int fd, Kind kind);
    ~TFdNotifier();
    TFdNotifier(const TFdNotifier&) = delete;
    TFdNotifier& operator=(const TFdNotifier&) = delete;

    // Created enabled.
    void SetEnabled(bool enabled);
    bool Enabled() const;
    int Fd() const { return fd_; }

    std::function<void()> OnActivated;

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    int fd_;
};

} // namespace platform
