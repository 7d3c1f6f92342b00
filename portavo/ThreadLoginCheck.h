#pragma once

#include "common/Threadsafequeue.h"
#include "platform/loop/Window.h"
#include "platform/sync/Event.h"
#include "platform/thread/Thread.h"
#include "portavo/RelayRules.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// The login checks of the named user: each password hash runs on this
// thread, one check after the other, so that neither the other clients nor
// the deliveries wait for it on the main thread. The result comes back to
// the main thread as a posted message, and there the check's answer is
// called. A check whose client has gone before its turn is not hashed.
class TThreadLoginCheck : public platform::TThread
{
  public:
    // Checks waiting at most; one more is refused at once. Each client has
    // at most one check under way (its commands wait for the answer).
    static constexpr int32_t kQueueCapacity = 1000;
    // The longest password a check carries (the FTP server's strings hold
    // no more); a longer one is cut, and matches no stored password.
    static constexpr std::size_t kMaxPassword = 255;

    using TAnswer = std::function<void(bool Authenticated)>;
    // Read on this thread right before the hash: once it is false nobody
    // waits for the answer, and the check is skipped, its answer never
    // called. None: always awaited.
    using TAwaited = std::shared_ptr<const std::atomic<bool>>;

    // Starts the thread at once; it waits for checks or for the stop.
    explicit TThreadLoginCheck(RelayRules::TRelayLogin login);
    // Main thread. Stops the thread after the check under way (if any);
    // the checks still waiting are dropped and their answers never called.
    ~TThreadLoginCheck() override;

    // Main thread: queues the check of a login other than "anonymous";
    // answer is called on the main thread with its result, later, never
    // inside this call. False when kQueueCapacity checks wait already: then
    // nothing is queued and answer is never called.
    bool Check(const std::string& userName, std::string_view password, TAwaited awaited,
               TAnswer answer);
    // Main thread: drops the waiting checks that nobody awaits any more,
    // which frees their places; their answers are never called. The others
    // stay queued in their order meanwhile. The number dropped.
    int DropUnawaited();

  protected:
    void Execute() override;

  private:
    // One check as it waits in a slot of the queue. The password is held
    // in place, never on the heap, and wiped when the request ends; a slot
    // that has been taken holds an empty request.
    struct TRequest
    {
        TRequest() = default;
        TRequest(const TRequest&) = default;
        TRequest& operator=(const TRequest&) = default;
        // The queue moves the checks it keeps when it drops others; the
        // slot moved from is cleared by the queue.
        TRequest(TRequest&&) = default;
        TRequest& operator=(TRequest&&) = default;
        ~TRequest() { WipePassword(); }

        std::string_view PasswordText() const { return {Password.data(), PasswordSize}; }
        void SetPassword(std::string_view password);
        void WipePassword();

        std::uint64_t Id = 0;
        TAwaited Awaited;
        std::string UserName;
        std::array<char, kMaxPassword> Password{};
        std::size_t PasswordSize = 0;
    };
    static constexpr platform::UINT WM_LOGIN_CHECKED = platform::WM_USER + 1;
    // LParam of the result: refused, accepted, or skipped (nobody waits).
    static constexpr platform::LPARAM kRefused = 0;
    static constexpr platform::LPARAM kAccepted = 1;
    static constexpr platform::LPARAM kSkipped = 2;

    void LoginChecked(platform::TMessage& message);

    const RelayRules::TRelayLogin Login;
    platform::HWND Window = 0;
    platform::TEvent StopEvent{platform::TEvent::ResetMode::Manual};
    platform::TEvent NewCheckEvent{platform::TEvent::ResetMode::Auto};
    TThreadSafeQueue<TRequest> Requests{kQueueCapacity};
    // Main thread only: the answers of the checks under way, by number.
    std::map<std::uint64_t, TAnswer> Answers;
    std::uint64_t NextId = 1;
};
