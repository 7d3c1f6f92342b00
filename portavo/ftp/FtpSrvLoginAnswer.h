#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

// What the owner decides on a login that it takes its time over.
enum class TFtpSrvLoginResult
{
    Accepted,
    // A wrong name or password: "530", counted towards the client's tries.
    Refused,
    // Not decided at all (the owner cannot take another check now): a
    // temporary refusal, "421", and the connection closes. Not a try.
    Busy
};

// Whether a login's answer is still awaited, readable from any thread: no
// longer once the answer has come or the client has gone.
using TFtpSrvLoginAwaited = std::shared_ptr<const std::atomic<bool>>;

// The owner's decision on a login, given later on the main thread, at most
// once. Given after the client or the server has gone, it does nothing.
class TFtpSrvLoginAnswer
{
  public:
    using TGive = std::function<void(TFtpSrvLoginResult)>;

    TFtpSrvLoginAnswer() = default;
    TFtpSrvLoginAnswer(TGive give, TFtpSrvLoginAwaited awaited)
        : give_(std::move(give)), awaited_(std::move(awaited))
    {
    }

    void operator()(bool authenticated) const
    {
        Give(authenticated ? TFtpSrvLoginResult::Accepted : TFtpSrvLoginResult::Refused);
    }
    void Give(TFtpSrvLoginResult result) const
    {
        if (give_)
            give_(result);
    }
    // For another thread that decides: it may skip a check nobody awaits.
    const TFtpSrvLoginAwaited& Awaited() const { return awaited_; }
    explicit operator bool() const { return static_cast<bool>(give_); }

  private:
    TGive give_;
    TFtpSrvLoginAwaited awaited_;
};

// The client's side of the flag its login answers carry: set while a login
// waits, cleared when its answer comes and when the client goes.
class TFtpSrvLoginWait
{
  public:
    TFtpSrvLoginWait() = default;
    TFtpSrvLoginWait(const TFtpSrvLoginWait&) = delete;
    TFtpSrvLoginWait& operator=(const TFtpSrvLoginWait&) = delete;
    ~TFtpSrvLoginWait() { End(); }

    // A new wait; the one before, if any, ends.
    TFtpSrvLoginAwaited Begin()
    {
        End();
        awaited_ = std::make_shared<std::atomic<bool>>(true);
        return awaited_;
    }
    void End()
    {
        if (awaited_)
            awaited_->store(false);
        awaited_.reset();
    }

  private:
    std::shared_ptr<std::atomic<bool>> awaited_;
};
