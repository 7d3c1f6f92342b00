#include "platform/dde/DdeInstance.h"

#include "platform/dde/DdeHandles.h"
#include "platform/dde/DdeNames.h"
#include "platform/dde/DdeSocket.h"
#include "platform/loop/MessageLoop.h"
#include "platform/text/AnsiCase.h"

#include <algorithm>
#include <exception>

namespace platform {

namespace {

// More conversations than any program holds at once; beyond that a client
// is turned away rather than allowed to exhaust descriptors.
constexpr std::size_t kMaxConversations = 256;

} // namespace

DdeInstance::DdeInstance(std::uint32_t id, PFNCALLBACK callback, std::uint32_t flags,
                         std::string folder)
    : id_(id), callback_(std::move(callback)), flags_(flags), folder_(std::move(folder))
{
}

DdeInstance::~DdeInstance()
{
    Shutdown();
}

bool DdeInstance::Register(const std::string& service, std::string& error)
{
    if (shutDown_) {
        error = "the DDE instance has been uninitialised";
        return false;
    }
    for (const auto& listener : listeners_) {
        if (AnsiCompareText(listener->Service(), service) == 0) {
            error = "the DDE service is already registered by this program";
            return false;
        }
    }
    auto listener = DdeListener::Open(
        folder_, service, [this, service](int fd) { Accept(fd, service); }, error);
    if (!listener)
        return false;
    listeners_.push_back(std::move(listener));
    return true;
}

bool DdeInstance::Unregister(const std::string* service)
{
    if (!service) {
        listeners_.clear();
        return true;
    }
    const auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& listener) {
        return AnsiCompareText(listener->Service(), *service) == 0;
    });
    if (it == listeners_.end())
        return false;
    listeners_.erase(it);
    return true;
}

void DdeInstance::Shutdown()
{
    shutDown_ = true;
    listeners_.clear();
    auto conversations = std::move(conversations_);
    conversations_.clear();
    for (const auto& conversation : conversations)
        conversation->Detach();
}

std::uint32_t DdeInstance::TakeLastError()
{
    const std::uint32_t error = lastError_;
    lastError_ = DMLERR_NO_ERROR;
    return error;
}

void DdeInstance::Accept(int fd, const std::string& service)
{
    if (shutDown_ || conversations_.size() >= kMaxConversations) {
        CloseDdeFd(fd);
        return;
    }
    auto conversation = std::make_shared<DdeServerConversation>(fd, service, *this);
    conversations_.push_back(conversation);
    conversation->Start();
}

HDDEDATA DdeInstance::Call(std::uint16_t type, DdeServerConversation* conversation,
                           const std::string* text1, const std::string* text2,
                           const std::string* data)
{
    if (shutDown_ || !callback_)
        return 0;
    // The callback may uninitialise this instance; keep it, its callback and
    // the handles lent to the callback alive until the call is over.
    auto self = shared_from_this();
    PFNCALLBACK callback = callback_;
    HSZ hsz1 = text1 ? DdeNewString(id_, *text1) : nullptr;
    HSZ hsz2 = text2 ? DdeNewString(id_, *text2) : nullptr;
    const HDDEDATA dataHandle = data ? DdeLendData(*data) : 0;
    HDDEDATA result = 0;
    try {
        result = callback(type, 0, conversation, hsz1, hsz2, dataHandle, 0, 0);
    } catch (...) {
        // The client is told that nothing was done; the program's handler
        // shows the error, and the loop goes on.
        result = 0;
        HandleLoopException(std::current_exception());
    }
    if (dataHandle)
        DdeRevokeData(dataHandle);
    if (hsz1)
        DdeDeleteString(hsz1, id_);
    if (hsz2)
        DdeDeleteString(hsz2, id_);
    return result;
}

bool DdeInstance::ConversationConnect(DdeServerConversation& conversation)
{
    if (flags_ & CBF_FAIL_CONNECTIONS)
        return false;
    const std::string& topic = conversation.Topic();
    const std::string& service = conversation.Service();
    return Call(XTYP_CONNECT, nullptr, &topic, &service, nullptr) != 0;
}

void DdeInstance::ConversationConfirmed(DdeServerConversation& conversation)
{
    if (flags_ & CBF_SKIP_CONNECT_CONFIRMS)
        return;
    const std::string& topic = conversation.Topic();
    const std::string& service = conversation.Service();
    Call(XTYP_CONNECT_CONFIRM, &conversation, &topic, &service, nullptr);
}

std::uint16_t DdeInstance::ConversationExecute(DdeServerConversation& conversation,
                                               const std::string& data, bool cut)
{
    // Only a service that reads no more than the start takes a cut execute;
    // any other refuses it, and the conversation goes on.
    if ((flags_ & CBF_FAIL_EXECUTES) || (cut && !(flags_ & APPCMD_CUTLONGEXECUTES))) {
        conversation.SetExecuteRefused();
        return DDE_FNOTPROCESSED;
    }
    const std::string& topic = conversation.Topic();
    const HDDEDATA result = Call(XTYP_EXECUTE, &conversation, &topic, nullptr, &data);
    if (result & DDE_FACK)
        return DDE_FACK;
    if (result & DDE_FBUSY)
        return DDE_FBUSY;
    return DDE_FNOTPROCESSED;
}

std::uint16_t DdeInstance::ConversationDisconnected(DdeServerConversation& conversation)
{
    // A program that is not told of disconnects has handled each execute
    // on its own: the library takes the disconnect for it.
    if (flags_ & CBF_SKIP_DISCONNECTS)
        return DDE_FACK;
    const HDDEDATA result = Call(XTYP_DISCONNECT, &conversation, nullptr, nullptr, nullptr);
    return (result & DDE_FACK) ? DDE_FACK : DDE_FNOTPROCESSED;
}

void DdeInstance::ConversationClosed(DdeServerConversation& conversation)
{
    const auto it = std::find_if(conversations_.begin(), conversations_.end(),
                                 [&](const auto& held) { return held.get() == &conversation; });
    if (it != conversations_.end())
        conversations_.erase(it);
}

} // namespace platform
