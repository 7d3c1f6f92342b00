#pragma once

#include "platform/dde/DdeNotifier.h"
#include "platform/dde/DdeWire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QEventLoop;

namespace platform {

enum class TDataMode
{
    ddeAutomatic,
    ddeManual
};

// The client end of a DDE conversation in the manner of the class library's
// TDdeClientConv. Main thread only; its waits run the Qt loop (so a service
// in this same process is served meanwhile), each bounded by TimeoutMs.
class TDdeClientConv
{
  public:
    static constexpr int kDefaultTimeoutMs = 60000;

    TDdeClientConv();
    // Ends an open conversation at once, without waiting for outstanding
    // acknowledgements (their executes, once sent, are still handled).
    ~TDdeClientConv();
    TDdeClientConv(const TDdeClientConv&) = delete;
    TDdeClientConv& operator=(const TDdeClientConv&) = delete;

    // Automatic: SetLink opens the conversation at once. Manual: OpenLink does.
    void SetConnectMode(TDataMode mode) { connectMode_ = mode; }
    TDataMode ConnectMode() const { return connectMode_; }

    // Closes any earlier conversation and sets the names. In automatic mode
    // the result is OpenLink's; in manual mode true.
    bool SetLink(std::string_view service, std::string_view topic);
    // True once the service has accepted a conversation on the topic (also
    // when one is open already).
    bool OpenLink();
    // Sends text (up to its first NUL) with a NUL appended as one execute.
    // With waitFlg false the execute is queued and the call returns at once:
    // true means accepted for sending. With waitFlg true it waits for the
    // acknowledgement: true means DDE_FACK. False when no conversation is
    // open or the service has gone. When a megabyte of executes is still
    // waiting to be written, the call first waits (running the loop) for room.
    bool ExecuteMacro(std::string_view text, bool waitFlg);
    // Ends the conversation once every execute sent before has been
    // acknowledged (or the time-out has passed). False when an
    // acknowledgement is missing or the service went away during the
    // conversation.
    bool CloseLink();
    // As CloseLink, and then waits (within TimeoutMs) for the service's
    // answer to the disconnect, which comes once the service has handled the
    // conversation. True when every execute was acknowledged and the answer
    // said taken (DDE_FACK); DisconnectAnswer tells what came. Without an
    // answer (the time-out passed, or the service closed without one), or
    // with another one, false and LastError says which.
    bool CloseLinkAnswered();
    // The answer to the last CloseLinkAnswered's disconnect; none when none
    // came.
    const std::optional<std::uint16_t>& DisconnectAnswer() const { return disconnectAnswer_; }

    const std::string& DdeService() const { return service_; }
    const std::string& DdeTopic() const { return topic_; }
    bool Connected() const { return state_ == State::Open; }
    // The acknowledgements of this conversation's executes, in order.
    const std::vector<std::uint16_t>& Acknowledgements() const { return acks_; }
    std::size_t PendingExecutes() const { return pending_; }
    // Why the last operation failed.
    const std::string& LastError() const { return lastError_; }

    void SetTimeoutMs(int timeoutMs) { timeoutMs_ = timeoutMs; }
    int TimeoutMs() const { return timeoutMs_; }

  private:
    enum class State
    {
        Closed,
        Connecting,
        Open,
        Lost
    };

    void Queue(const std::string& bytes);
    void OnReadable();
    void OnWritable();
    void Lose(const std::string& why);
    void Release();
    void UpdateNotifiers();
    template <typename Done> bool WaitUntil(Done done);
    void Wake();

    TDataMode connectMode_ = TDataMode::ddeAutomatic;
    std::string service_;
    std::string topic_;
    State state_ = State::Closed;
    int fd_ = -1;
    DdeNotifierPtr readNotifier_;
    DdeNotifierPtr writeNotifier_;
    DdeMessageReader reader_{kDdeAckPayloadSize};
    std::string output_;
    bool connectAnswered_ = false;
    std::uint16_t connectAck_ = 0;
    std::size_t pending_ = 0;
    // A disconnect was sent whose answer is awaited, and that answer.
    bool disconnecting_ = false;
    std::optional<std::uint16_t> disconnectAnswer_;
    std::vector<std::uint16_t> acks_;
    std::string lastError_;
    int timeoutMs_ = kDefaultTimeoutMs;
    QEventLoop* waitLoop_ = nullptr;
};

} // namespace platform
