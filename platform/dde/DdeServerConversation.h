#pragma once

#include "platform/dde/DdeNotifier.h"
#include "platform/dde/DdeWire.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class DdeServerConversation;

// What a conversation asks of the instance that owns it. Each call may run
// the program's callback, and so a nested loop.
class DdeConversationHost
{
  public:
    virtual ~DdeConversationHost() = default;
    // True accepts the conversation.
    virtual bool ConversationConnect(DdeServerConversation& conversation) = 0;
    virtual void ConversationConfirmed(DdeServerConversation& conversation) = 0;
    // The acknowledgement to send back. cut: the execute was longer than the
    // limit and data holds its start.
    virtual std::uint16_t ConversationExecute(DdeServerConversation& conversation,
                                              const std::string& data, bool cut) = 0;
    // The answer to send back once the disconnect has been handled.
    virtual std::uint16_t ConversationDisconnected(DdeServerConversation& conversation) = 0;
    // The conversation has ended; the host lets go of it.
    virtual void ConversationClosed(DdeServerConversation& conversation) = 0;
};

// The server's end of one conversation. Messages are taken in the order they
// arrived and handed to the host one at a time: while the host works on one
// (and perhaps runs a nested loop), this connection is not read, so the next
// execute waits until the previous one has been answered. Other
// conversations go on meanwhile.
class DdeServerConversation : public std::enable_shared_from_this<DdeServerConversation>
{
  public:
    DdeServerConversation(int fd, std::string service, DdeConversationHost& host);
    ~DdeServerConversation();
    DdeServerConversation(const DdeServerConversation&) = delete;
    DdeServerConversation& operator=(const DdeServerConversation&) = delete;

    void Start();
    // Ends the conversation without telling the host (the host is going away).
    void Detach();

    const std::string& Service() const { return service_; }
    const std::string& Topic() const { return topic_; }
    bool Connected() const { return connected_; }
    // The library itself refused an execute of the conversation, without
    // the program's callback.
    bool ExecuteRefused() const { return executeRefused_; }
    void SetExecuteRefused() { executeRefused_ = true; }

  private:
    void OnReadable();
    void OnWritable();
    void Pump();
    void Handle(DdeMessage& message);
    void Send(const std::string& bytes);
    // Ends the conversation; a connected one counts as disconnected, and
    // with answer the client is told once the host has handled that.
    void Finish(bool answer = false);
    void UpdateNotifiers();

    int fd_;
    std::string service_;
    std::string topic_;
    DdeConversationHost* host_;
    DdeMessageReader reader_;
    std::string output_;
    DdeNotifierPtr readNotifier_;
    DdeNotifierPtr writeNotifier_;
    bool busy_ = false;
    bool connected_ = false;
    bool peerClosed_ = false;
    bool sendBroken_ = false;
    bool finished_ = false;
    bool executeRefused_ = false;
};

} // namespace platform
