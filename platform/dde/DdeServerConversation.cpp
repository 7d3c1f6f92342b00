/*
 * Runs the server end of one DDE conversation over a non-blocking socket. Read and write notifiers
 * drive OnReadable and OnWritable. Received bytes go into the message reader, and Pump hands
 * complete messages one at a time to Handle, which calls the host. While the host works, busy_
 * stops both reading and pumping, and output_ holds acknowledgements the socket could not yet
 * take. Finish reports the disconnect, makes one last send and closes, and only then calls
 * ConversationClosed, after which the host may drop its reference.
 */
#include "platform/dde/DdeServerConversation.h"

#include "platform/dde/DdeSocket.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// A topic is a string handle's text: at most 255 bytes.
constexpr std::size_t kMaxTopic = 255;
// Acknowledgements a client leaves unread stop us reading its executes.
constexpr std::size_t kMaxPendingOutput = 64 * 1024;
// This caps the bytes read per readiness event, so one busy client cannot hold the loop.
constexpr std::size_t kReadChunk = 64 * 1024;

} // namespace

DdeServerConversation::DdeServerConversation(int fd, std::string service, DdeConversationHost& host)
    : fd_(fd), service_(std::move(service)), host_(&host)
{
}

DdeServerConversation::~DdeServerConversation()
{
    // The notifiers are released before the descriptor they watch is closed.
    readNotifier_.reset();
    writeNotifier_.reset();
    CloseDdeFd(fd_);
}

void DdeServerConversation::Start()
{
    // The handlers call shared_from_this, so Start is only valid once a shared_ptr owns the
    // conversation. Writing stays off until output is pending.
    readNotifier_ = MakeDdeNotifier(fd_, QSocketNotifier::Read, [this] { OnReadable(); });
    writeNotifier_ = MakeDdeNotifier(fd_, QSocketNotifier::Write, [this] { OnWritable(); });
    writeNotifier_->setEnabled(false);
}

void DdeServerConversation::Detach()
{
    // host_ is cleared first, so none of the teardown calls back into the host and no
    // acknowledgement is sent.
    host_ = nullptr;
    finished_ = true;
    readNotifier_.reset();
    writeNotifier_.reset();
    CloseDdeFd(fd_);
    fd_ = -1;
}

void DdeServerConversation::OnReadable()
{
    if (finished_ || busy_)
        return;
    // self keeps the object alive even if a host callback inside Pump drops the host's own
    // reference.
    auto self = shared_from_this();
    char chunk[4096];
    std::size_t total = 0;
    while (total < kReadChunk) {
        const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
        if (n > 0) {
            reader_.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // recv returning 0 is end of stream. Any other error is treated the same way, and Pump
        // then decides whether to finish.
        peerClosed_ = true; // end of stream, or the connection broke
        break;
    }
    Pump();
}

void DdeServerConversation::OnWritable()
{
    if (finished_)
        return;
    auto self = shared_from_this();
    // Sending an empty string only flushes what output_ already holds.
    Send({});
    if (!finished_ && !busy_)
        Pump();
}

void DdeServerConversation::Pump()
{
    auto self = shared_from_this();
    // Pumping stops once 64 KiB of answers are pending, so a client that never reads cannot make
    // output_ grow without bound.
    while (!finished_ && !busy_ && output_.size() < kMaxPendingOutput) {
        DdeMessage message;
        const auto result = reader_.Next(message);
        if (result == DdeMessageReader::Result::Oversize) {
            Finish();
            return;
        }
        if (result == DdeMessageReader::Result::NeedMore) {
            // A client that shut down its sending may still read the answer.
            if (peerClosed_)
                Finish(true);
            break;
        }
        Handle(message);
    }
    UpdateNotifiers();
}

void DdeServerConversation::Handle(DdeMessage& message)
{
    // busy_ is set and the notifiers updated before any host call, so a nested loop neither reads
    // nor pumps this connection.
    busy_ = true;
    UpdateNotifiers();
    switch (message.type) {
    case kDdeConnect:
        // A second connect, or a topic over 255 bytes, ends the conversation without an answer.
        if (connected_ || message.payload.size() > kMaxTopic) {
            busy_ = false;
            Finish();
            return;
        }
        // The topic ends at the first NUL, so "sys\0x" gives "sys". Without a NUL, find returns
        // npos and the whole payload is kept.
        topic_ = message.payload.substr(0, message.payload.find('\0'));
        if (host_ && host_->ConversationConnect(*this)) {
            busy_ = false;
            // The host may have ended the conversation during the callback. In that case nothing
            // more is sent.
            if (finished_)
                return;
            connected_ = true;
            // 0x8000 acknowledges an accepted connect, and 0 a refused one.
            Send(EncodeDdeAck(0x8000));
            busy_ = true;
            if (host_ && !finished_)
                host_->ConversationConfirmed(*this);
        } else if (!finished_) {
            Send(EncodeDdeAck(0));
            busy_ = false;
            Finish();
            return;
        }
        break;
    case kDdeExecute:
        if (!connected_) {
            busy_ = false;
            Finish();
            return;
        } else {
            const std::uint16_t ack =
                host_ ? host_->ConversationExecute(*this, message.payload, message.cut) : 0;
            if (!finished_)
                Send(EncodeDdeAck(ack));
        }
        break;
    case kDdeDisconnect:
        busy_ = false;
        Finish(true);
        return;
    default: // a message this protocol does not know
        busy_ = false;
        Finish();
        return;
    }
    busy_ = false;
}

void DdeServerConversation::Send(const std::string& bytes)
{
    if (finished_ || sendBroken_)
        return;
    output_ += bytes;
    while (!output_.empty()) {
        // Sending goes on until output_ is empty or the socket would block. In the second case
        // UpdateNotifiers enables the write notifier to resume later.
        const long sent = SendDdeBytes(fd_, output_);
        if (sent < 0) {
            // The client stopped reading; what it sent before is still read
            // and handled, up to the end of its stream.
            output_.clear();
            sendBroken_ = true;
            break;
        }
        if (sent == 0)
            break;
        output_.erase(0, static_cast<std::size_t>(sent));
    }
    UpdateNotifiers();
}

void DdeServerConversation::Finish(bool answer)
{
    if (finished_)
        return;
    auto self = shared_from_this();
    // Only a connected conversation reports a disconnect, and the callback runs with busy_ set, as
    // in Handle.
    if (connected_ && host_) {
        busy_ = true;
        UpdateNotifiers();
        const std::uint16_t handled = host_->ConversationDisconnected(*this);
        busy_ = false;
        if (finished_)
            return;
        // The client that waits learns that its conversation was handled,
        // and how; one that has gone reads nothing, and nothing waits for it.
        if (answer)
            Send(EncodeDdeAck(handled));
    }
    finished_ = true;
    connected_ = false;
    readNotifier_.reset();
    writeNotifier_.reset();
    // One last non-blocking attempt is made. Bytes the socket cannot take now are lost when the
    // descriptor closes.
    if (!output_.empty())
        SendDdeBytes(fd_, output_);
    CloseDdeFd(fd_);
    fd_ = -1;
    if (host_) {
        // host_ is cleared before the call, so a re-entrant Finish cannot report the close twice.
        // self keeps this alive if the host releases it.
        DdeConversationHost* host = host_;
        host_ = nullptr;
        host->ConversationClosed(*this);
    }
}

void DdeServerConversation::UpdateNotifiers()
{
    if (finished_)
        return;
    if (readNotifier_)
        readNotifier_->setEnabled(!busy_ && !peerClosed_ && output_.size() < kMaxPendingOutput);
    if (writeNotifier_)
        writeNotifier_->setEnabled(!output_.empty());
}

} // namespace platform
