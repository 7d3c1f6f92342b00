#pragma once

#include "platform/dde/DdeListener.h"
#include "platform/dde/DdeServerConversation.h"
#include "platform/dde/Ddeml.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

// One instance of the DDE library: its callback and filter, the service
// names it has registered and the conversations they have accepted.
class DdeInstance : public DdeConversationHost, public std::enable_shared_from_this<DdeInstance>
{
  public:
    DdeInstance(std::uint32_t id, PFNCALLBACK callback, std::uint32_t flags, std::string folder);
    ~DdeInstance() override;
    DdeInstance(const DdeInstance&) = delete;
    DdeInstance& operator=(const DdeInstance&) = delete;

    std::uint32_t Id() const { return id_; }
    void SetFlags(std::uint32_t flags) { flags_ = flags; }
    std::uint32_t Flags() const { return flags_; }

    bool Register(const std::string& service, std::string& error);
    // Every name when service is null. False when the name was not registered.
    bool Unregister(const std::string* service);
    // Closes names and conversations without calling back.
    void Shutdown();
    std::size_t ConversationCount() const { return conversations_.size(); }

    void SetLastError(std::uint32_t error) { lastError_ = error; }
    std::uint32_t TakeLastError();

    bool ConversationConnect(DdeServerConversation& conversation) override;
    void ConversationConfirmed(DdeServerConversation& conversation) override;
    std::uint16_t ConversationExecute(DdeServerConversation& conversation, const std::string& data,
                                      bool cut) override;
    std::uint16_t ConversationDisconnected(DdeServerConversation& conversation) override;
    void ConversationClosed(DdeServerConversation& conversation) override;

  private:
    void Accept(int fd, const std::string& service);
    HDDEDATA Call(std::uint16_t type, DdeServerConversation* conversation, const std::string* text1,
                  const std::string* text2, const std::string* data);

    std::uint32_t id_;
    PFNCALLBACK callback_;
    std::uint32_t flags_;
    std::string folder_;
    std::uint32_t lastError_ = DMLERR_NO_ERROR;
    bool shutDown_ = false;
    std::vector<std::unique_ptr<DdeListener>> listeners_;
    std::vector<std::shared_ptr<DdeServerConversation>> conversations_;
};

} // namespace platform
