// API stable
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace platform {

// An event slot of a socket: assigned, tested and called like a
// std::function, and it tells its socket when a handler is assigned, so that
// a socket whose reading was paused for want of a reader resumes it.
template <class... Args> class TSocketEvent
{
  public:
    TSocketEvent() = default;
    TSocketEvent(const TSocketEvent& other) : fn_(other.fn_) {}
    // Copying one slot into another copies the handler only.
    TSocketEvent& operator=(const TSocketEvent& other)
    {
        fn_ = other.fn_;
        Assigned();
        return *this;
    }
    TSocketEvent& operator=(std::nullptr_t)
    {
        fn_ = nullptr;
        return *this;
    }
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TSocketEvent> &&
                                                !std::is_same_v<std::decay_t<F>, std::nullptr_t>>>
    TSocketEvent& operator=(F&& f)
    {
        fn_ = std::function<void(Args...)>(std::forward<F>(f));
        Assigned();
        return *this;
    }

    explicit operator bool() const { return static_cast<bool>(fn_); }
    void operator()(Args... args) const
    {
        // A copy, so that a handler that replaces itself keeps running.
        auto fn = fn_;
        if (fn)
            fn(args...);
    }

    // For the owning socket only.
    void SetAssignHook(std::function<void()> hook) { hook_ = std::move(hook); }

  private:
    void Assigned()
    {
        if (fn_ && hook_)
            hook_();
    }

    std::function<void(Args...)> fn_;
    std::function<void()> hook_;
};

} // namespace platform
