#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Finds the IPv4 address of a host name without blocking the loop: the
// system resolver runs on a helper thread and the result comes back as a
// message of the main thread's loop, never inside Start. A dotted address
// needs no thread. Cancel (or destroying the lookup) drops a result still
// to come; the helper thread ends on its own when the resolver returns.
// Main thread only.
class THostLookup
{
  public:
    // error 0 with the address (host order), or a Winsock number (11001).
    using TDone = std::function<void(int error, std::uint32_t address)>;

    THostLookup();
    ~THostLookup();
    THostLookup(const THostLookup&) = delete;
    THostLookup& operator=(const THostLookup&) = delete;

    // Starts a lookup, dropping one still running.
    void Start(const std::string& name, TDone done);
    void Cancel();
    bool Active() const { return active_; }

  private:
    struct Shared;
    std::uintptr_t window_ = 0;
    std::uint64_t serial_ = 0;
    bool active_ = false;
    TDone done_;
    std::shared_ptr<Shared> shared_;
};

} // namespace platform
