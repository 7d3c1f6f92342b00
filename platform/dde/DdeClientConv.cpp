/*
 * Drives the client end of a DDE conversation over a local socket. OpenLink connects to the
 * service's socket, sends a connect message and waits for its acknowledgement; ExecuteMacro queues
 * executes and matches each acknowledgement to its execute by arrival order; CloseLink and
 * CloseLinkAnswered wait for outstanding acknowledgements before the disconnect. Outgoing bytes
 * gather in output_ and OnWritable writes them whenever the socket takes them, while OnReadable
 * decodes acknowledgements and sorts them by state_. Every wait goes through WaitUntil, which runs
 * the Qt event loop until its condition holds or timeoutMs_ passes. Lose and Release both tear
 * down the socket, but Lose leaves the state Lost with its message so later calls report it.
 */
#include "platform/dde/DdeClientConv.h"

#include "platform/dde/DdeSocket.h"

#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kMaxTopic = 255;
constexpr std::uint16_t kDdeAccepted = 0x8000;
// Executes written ahead of the server; beyond this ExecuteMacro waits for
// room, so a long file does not pile up in memory.
constexpr std::size_t kMaxQueuedOutput = 1024 * 1024;

} // namespace

TDdeClientConv::TDdeClientConv() = default;

TDdeClientConv::~TDdeClientConv()
{
    // The disconnect is written straight to the socket and only when nothing is left unwritten, so
    // it cannot land inside a partly written message; no acknowledgement is awaited.
    if (state_ == State::Open && output_.empty())
        SendDdeBytes(fd_, EncodeDdeMessage(kDdeDisconnect, {}));
    Release();
}

bool TDdeClientConv::SetLink(std::string_view service, std::string_view topic)
{
    // Closing first waits, as CloseLink does, for the earlier conversation's outstanding
    // acknowledgements.
    if (state_ != State::Closed)
        CloseLink();
    service_ = std::string(service);
    topic_ = std::string(topic);
    if (connectMode_ == TDataMode::ddeAutomatic)
        return OpenLink();
    return true;
}

bool TDdeClientConv::OpenLink()
{
    if (state_ == State::Open)
        return true;
    if (state_ == State::Connecting) {
        lastError_ = "a connection is already being opened";
        return false;
    }
    // Release drops what a lost conversation left; clearing acks_ and pending_ makes the new
    // conversation's execute indexes start at zero.
    Release();
    acks_.clear();
    pending_ = 0;
    if (service_.empty() || topic_.size() > kMaxTopic) {
        lastError_ = "invalid DDE service or topic name";
        return false;
    }
    const std::string folder = DdeSocketFolderPath();
    std::string folderError;
    if (!CheckDdeSocketFolder(folder, false, folderError)) {
        // No folder yet: no service was ever registered here.
        lastError_ = errno == ENOENT ? "the DDE service \"" + service_ + "\" is not available (" +
                                           folderError + ")"
                                     : folderError;
        return false;
    }
    const std::string path = DdeSocketPath(folder, service_);
    fd_ = path.empty() ? -1 : ConnectDdeSocket(path);
    if (fd_ < 0) {
        lastError_ = "the DDE service \"" + service_ + "\" is not available";
        // ENOENT (no socket) and ECONNREFUSED (a socket nobody listens on) just mean the service
        // is not running, so only other errors get the system's text appended.
        if (errno != ENOENT && errno != ECONNREFUSED)
            lastError_ += std::string(" (") + std::strerror(errno) + ")";
        return false;
    }
    // Checked before anything is sent, so no topic reaches a peer of another user.
    if (!DdePeerIsOwnUser(fd_)) {
        lastError_ = "the DDE service \"" + service_ + "\" runs as another user";
        Release();
        return false;
    }
    // A client only ever receives acknowledgements, so the reader accepts payloads of that size; a
    // larger one yields Oversize and the conversation is lost.
    reader_ = DdeMessageReader(kDdeAckPayloadSize);
    output_.clear();
    connectAnswered_ = false;
    connectAck_ = 0;
    state_ = State::Connecting;
    readNotifier_ = MakeDdeNotifier(fd_, QSocketNotifier::Read, [this] { OnReadable(); });
    writeNotifier_ = MakeDdeNotifier(fd_, QSocketNotifier::Write, [this] { OnWritable(); });
    // UpdateNotifiers enables writing only while output_ holds bytes; a writable socket would
    // otherwise wake the loop continuously.
    writeNotifier_->setEnabled(false);
    Queue(EncodeDdeMessage(kDdeConnect, topic_));
    const bool answered =
        WaitUntil([this] { return connectAnswered_ || state_ != State::Connecting; });
    // Success needs the conversation not lost meanwhile, an answer, and exactly kDdeAccepted;
    // UpdateNotifiers then re-enables reading, which was off while the answered connect awaited
    // this decision.
    if (state_ == State::Connecting && answered && connectAck_ == kDdeAccepted) {
        state_ = State::Open;
        UpdateNotifiers();
        return true;
    }
    // When the state is Lost, Lose's message is kept instead.
    if (state_ == State::Connecting)
        lastError_ =
            answered ? "the DDE service \"" + service_ + "\" refused the topic \"" + topic_ + "\""
                     : "the DDE service \"" + service_ + "\" did not answer";
    Release();
    return false;
}

bool TDdeClientConv::ExecuteMacro(std::string_view text, bool waitFlg)
{
    if (state_ != State::Open) {
        lastError_ = state_ == State::Lost ? lastError_ : "no DDE conversation is open";
        return false;
    }
    // "ab\0cd" becomes "ab" plus a NUL (3 bytes); "ab" with no NUL also becomes 3 bytes, since
    // find gives npos and substr takes the whole text.
    std::string data(text.substr(0, text.find('\0')));
    data.push_back('\0');
    if (data.size() > kDdeMaxDroppedExecute) {
        lastError_ = "the DDE execute is too long";
        return false;
    }
    // Only a backlog above kMaxQueuedOutput waits; a time-out refuses the execute.
    if (output_.size() > kMaxQueuedOutput && !WaitUntil([this] {
            return output_.size() <= kMaxQueuedOutput || state_ != State::Open;
        })) {
        lastError_ = "the DDE service does not take the executes";
        return false;
    }
    if (state_ != State::Open)
        return false;
    ++pending_;
    // acks_ holds answered executes and pending_ the unanswered ones, and answers come in order;
    // with 3 acks and 1 pending before, pending_ becomes 2 and this execute's answer will be
    // acks_[4].
    const std::size_t index = acks_.size() + pending_ - 1;
    Queue(EncodeDdeMessage(kDdeExecute, data));
    // Queue's immediate write may have lost the conversation.
    if (state_ != State::Open)
        return false;
    if (!waitFlg)
        return true;
    if (!WaitUntil([this, index] { return acks_.size() > index || state_ != State::Open; })) {
        lastError_ = "the DDE service did not acknowledge the execute";
        return false;
    }
    if (acks_.size() <= index)
        return false;
    // Busy or not-processed answers give false, but stay recorded in acks_.
    return acks_[index] == kDdeAccepted;
}

bool TDdeClientConv::CloseLink()
{
    if (state_ == State::Closed)
        return true;
    // Release turns Lost into Closed; false reports the loss, with Lose's message still in
    // lastError_.
    if (state_ == State::Lost) {
        Release();
        return false;
    }
    bool delivered = true;
    if (state_ == State::Open) {
        delivered = WaitUntil([this] { return pending_ == 0 || state_ != State::Open; }) &&
                    state_ == State::Open;
        if (!delivered && state_ == State::Open)
            lastError_ = "the DDE service did not acknowledge every execute";
        // As in the destructor, written directly and skipped when unwritten bytes remain, since
        // Release clears output_ right after.
        if (state_ == State::Open && output_.empty())
            SendDdeBytes(fd_, EncodeDdeMessage(kDdeDisconnect, {}));
    }
    Release();
    return delivered;
}

bool TDdeClientConv::CloseLinkAnswered()
{
    // Reset so DisconnectAnswer reports only this call's answer.
    disconnectAnswer_.reset();
    if (state_ != State::Open) {
        const bool lost = state_ == State::Lost;
        CloseLink();
        if (!lost)
            lastError_ = "no DDE conversation is open";
        return false;
    }
    const bool delivered = WaitUntil([this] { return pending_ == 0 || state_ != State::Open; }) &&
                           state_ == State::Open;
    if (!delivered) {
        if (state_ == State::Open)
            lastError_ = "the DDE service did not acknowledge every execute";
        Release();
        return false;
    }
    // With pending_ at zero, OnReadable would take any further acknowledgement as a protocol
    // break; this flag lets it take the first one as the disconnect's answer.
    disconnecting_ = true;
    Queue(EncodeDdeMessage(kDdeDisconnect, {}));
    // The wait's result is not needed: disconnectAnswer_ tells whether an answer came.
    WaitUntil([this] { return disconnectAnswer_.has_value() || state_ != State::Open; });
    disconnecting_ = false;
    Release();
    if (!disconnectAnswer_) {
        lastError_ = "the DDE service \"" + service_ + "\" did not answer the disconnect";
        return false;
    }
    if (*disconnectAnswer_ != kDdeAccepted) {
        lastError_ = "the DDE service \"" + service_ + "\" did not take the conversation";
        return false;
    }
    return true;
}

void TDdeClientConv::Queue(const std::string& bytes)
{
    output_ += bytes;
    OnWritable();
}

void TDdeClientConv::OnWritable()
{
    // A zero-byte send means the socket takes nothing more now; the write notifier, enabled by
    // UpdateNotifiers below, resumes the rest later.
    while (!output_.empty() && fd_ >= 0) {
        const long sent = SendDdeBytes(fd_, output_);
        if (sent < 0) {
            Lose("the DDE service \"" + service_ + "\" has gone");
            return;
        }
        if (sent == 0)
            break;
        // Only the sent prefix is dropped, so a partial write resumes where it stopped.
        output_.erase(0, static_cast<std::size_t>(sent));
    }
    UpdateNotifiers();
    Wake();
}

void TDdeClientConv::OnReadable()
{
    if (fd_ < 0)
        return;
    char chunk[512];
    // Drains the socket in 512-byte chunks until it would block.
    for (;;) {
        const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
        if (n > 0) {
            reader_.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
            DdeMessage message;
            DdeMessageReader::Result result;
            while ((result = reader_.Next(message)) == DdeMessageReader::Result::Message) {
                const auto ack = DecodeDdeAck(message);
                // Returns at once with any later bytes unread; UpdateNotifiers then disables
                // reading because the answer is set.
                if (ack && state_ == State::Open && pending_ == 0 && disconnecting_ &&
                    !disconnectAnswer_) {
                    disconnectAnswer_ = *ack;
                    UpdateNotifiers();
                    Wake();
                    return;
                }
                // Breaks are a message that is no acknowledgement, a second answer to the connect,
                // and an acknowledgement while no execute is pending.
                if (!ack || (state_ == State::Connecting && connectAnswered_) ||
                    (state_ == State::Open && pending_ == 0)) {
                    Lose("the DDE service \"" + service_ + "\" broke the protocol");
                    return;
                }
                // The first acknowledgement while connecting answers the connect; later ones
                // answer the oldest pending execute.
                if (state_ == State::Connecting) {
                    connectAnswered_ = true;
                    connectAck_ = *ack;
                } else {
                    acks_.push_back(*ack);
                    --pending_;
                }
            }
            if (result == DdeMessageReader::Result::Oversize) {
                Lose("the DDE service \"" + service_ + "\" broke the protocol");
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // A refused connection is closed by the server right after its answer.
        if (state_ == State::Connecting && connectAnswered_)
            break;
        // Reached on end of stream or any other receive error.
        Lose("the DDE service \"" + service_ + "\" has gone");
        return;
    }
    UpdateNotifiers();
    Wake();
}

void TDdeClientConv::Lose(const std::string& why)
{
    lastError_ = why;
    state_ = State::Lost;
    readNotifier_.reset();
    writeNotifier_.reset();
    // The notifiers go before the descriptor closes, so none still watches it.
    CloseDdeFd(fd_);
    fd_ = -1;
    output_.clear();
    Wake();
}

// Same teardown as Lose, but ends Closed and keeps lastError_ as it is.
void TDdeClientConv::Release()
{
    readNotifier_.reset();
    writeNotifier_.reset();
    CloseDdeFd(fd_);
    fd_ = -1;
    output_.clear();
    state_ = State::Closed;
}

void TDdeClientConv::UpdateNotifiers()
{
    if (writeNotifier_)
        writeNotifier_->setEnabled(!output_.empty());
    // Once the connect is answered, nothing more is read until OpenLink has
    // decided: a refusing server closes, and its end of stream would wake
    // the loop again and again.
    if (readNotifier_)
        readNotifier_->setEnabled(!(state_ == State::Connecting && connectAnswered_) &&
                                  !disconnectAnswer_);
}

// Returns at once without a loop when done already holds; the result is done() again after the
// loop, so a condition met just as the timer expired still counts.
template <typename Done> bool TDdeClientConv::WaitUntil(Done done)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    bool expired = false;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        expired = true;
        loop.quit();
    });
    timer.start(timeoutMs_);
    // The outer wait's loop is saved and restored, so a wait started inside another wait gets the
    // Wake calls while it runs.
    QEventLoop* outer = waitLoop_;
    waitLoop_ = &loop;
    // processEvents, not exec: once the application has been told to quit
    // (a termination signal during a delivery), exec returns at once without
    // dispatching anything, and the wait would spin without end.
    while (!done() && !expired)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    waitLoop_ = outer;
    return done();
}

void TDdeClientConv::Wake()
{
    if (waitLoop_)
        waitLoop_->quit();
}

} // namespace platform
