#pragma once

#include "common/Threadsafequeue.h"
#include "platform/loop/Window.h"
#include "platform/sync/Event.h"
#include "platform/thread/Thread.h"
#include "portavo/RelayRules.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// The login checks of the named user: each password hash runs on this
// thread, one check after the other, so that neither the other clients nor
// the deliveries wait for it on the main thread. The result comes back to
// the main thread as a posted message, and there the check's answer is
// called.
class TThreadLoginCheck : public platform::TThread
{
  public:
    // Checks waiting at most; one more is refused at once. Each client has
    // at most one check under way (its commands wait for the answer).
    static constexpr int32_t kQueueCapacity = 1000;

    using TAnswer = std::function<void(bool Authenticated)>;

    // Starts the thread at once; it waits for checks or for the stop.
    explicit TThreadLoginCheck(RelayRules::TRelayLogin login);
    // Main thread. Stops the thread after the check under way (if any);
    // the checks still waiting are dropped and their answers never called.
    ~TThreadLoginCheck() override;

    // Main thread: queues the check of a login other than "anonymous";
    // answer is called on the main thread with its result, later, never
    // inside this call.
    void Check(const std::string& userName, const std::string& password, TAnswer answer);

  protected:
    void Execute() override;

  private:
    struct TRequest
    {
        std::uint64_t Id = 0;
        std::string UserName;
        std::string Password;
    };
    static constexpr platform::UINT WM_LOGIN_CHECKED = platform::WM_USER + 1;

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
