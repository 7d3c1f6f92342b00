#include "platform/socket/AsyncSocket.h"

#include "platform/loop/FdWatch.h"
#include "platform/loop/MessageLoop.h"
#include "platform/socket/HostLookup.h"
#include "platform/socket/SocketName.h"
#include "platform/socket/SocksNegotiation.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

const QEvent::Type kDeferredEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

enum class Deferred
{
    ConnectDone,
    CloseDelayed,
    DnsDone
};

class DeferredEvent : public QEvent
{
  public:
    explicit DeferredEvent(std::function<void()> run) : QEvent(kDeferredEvent), run(std::move(run))
    {
    }
    // Checks itself that its socket still exists.
    std::function<void()> run;
};

// Receives the posted work of every socket of the thread: one object for
// all, so that making and dropping a socket (one per transfer on a server)
// costs no object of the event system and no search of the posted-event
// queue; work of a socket that has gone finds it gone and does nothing.
class DeferredReceiver : public QObject
{
  public:
    static DeferredReceiver& OfThisThread()
    {
        thread_local std::unique_ptr<DeferredReceiver> receiver(new DeferredReceiver);
        return *receiver;
    }

    bool event(QEvent* e) override
    {
        if (e->type() != kDeferredEvent)
            return QObject::event(e);
        auto& run = static_cast<DeferredEvent*>(e)->run;
        if (run)
            run();
        return true;
    }
};

// A handler that keeps reading is called again this many times per
// notification before other work gets its turn.
constexpr int kReceiveRounds = 32;

// The descriptor the thread's last Accept returned, which Dup takes over
// without asking the system again for what is known: accept4 made it
// non-blocking and closed on exec and told the peer's name, and it
// inherited the listener's settings (urgent data inline, and lingering as
// the listener had it).
struct AcceptedDescriptor
{
    int fd = INVALID_SOCKET;
    bool lingerDefault = false; // the listener had the system's lingering
    bool peerKnown = false;
    std::uint32_t peerAddress = 0;
    std::uint16_t peerPort = 0;
};
thread_local AcceptedDescriptor lastAccepted;
// Session-available handlers running on this thread: only an Accept inside
// one is remembered, and only until that handler returns.
thread_local int sessionAvailableDepth = 0;

int LastErrno()
{
    return WinsockErrorFromErrno(errno);
}

std::string ErrorText(const std::string& operation, int code)
{
    return operation + ": " + SocketErrorDesc(code) + " (Winsock error #" + std::to_string(code) +
           ")";
}

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in in;
    std::memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    in.sin_port = htons(port);
    return in;
}

} // namespace

struct TCustomAsyncSocket::Impl
{
    explicit Impl(TCustomAsyncSocket& owner) : s(owner) {}

    ~Impl() { DropNotifiers(); }

    TCustomAsyncSocket& s;
    // Expires when the socket is destroyed; every callback checks it before
    // touching the socket.
    std::shared_ptr<int> life = std::make_shared<int>(0);
    // Counts connections: work posted for one is ignored by the next.
    std::uint64_t generation = 0;
    std::unique_ptr<TFdWatch> watch;

    std::string sendBuffer;
    size_t sendPos = 0;
    bool dataSentPending = false;
    bool closeWhenDrained = false;
    bool shutdownWhenDrained = false;
    bool sendShut = false;
    bool receiveShut = false;
    // Unacknowledged() of the connection that closed last.
    std::size_t unacknowledgedAtClose = 0;
    bool readPaused = false;
    // A listener that could not accept for want of resources waits a while.
    bool acceptHeld = false;
    bool readCalled = false;
    // The handler's last Receive emptied what the system held.
    bool readDrained = false;
    bool acceptCalled = false;
    // The local name of a connected or listening socket, which cannot
    // change until it closes.
    bool localKnown = false;
    std::uint32_t localAddress = 0;
    std::uint16_t localPort = 0;
    // Lingering was switched on for the descriptor at some time, so that it
    // may differ from the system's setting (which accepted connections
    // inherit from a listener).
    bool lingerChanged = false;
    // The remote name of a connected socket, as accept told it.
    bool peerKnown = false;
    std::uint32_t peerAddress = 0;
    std::uint16_t peerPort = 0;

    bool dnsActive = false;
    std::uint64_t dnsSerial = 0;
    std::string dnsHost;
    // Made on first use: most sockets never look a name up.
    std::unique_ptr<THostLookup> dnsLookup;
    std::unique_ptr<THostLookup> connectLookup;
    // The negotiation with a SOCKS server, while it runs.
    std::unique_ptr<TSocksNegotiation> socks;

    THostLookup& Lookup(std::unique_ptr<THostLookup>& slot)
    {
        if (!slot)
            slot = std::make_unique<THostLookup>();
        return *slot;
    }

    // Connects the descriptor made by Connect to address:port.
    void StartConnect(std::uint32_t address, std::uint16_t port)
    {
        const std::uint64_t serial = generation;
        sockaddr_in remote = MakeAddress(address, port);
        int rc = ::connect(s.fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        if (rc == 0)
            Post(Deferred::ConnectDone, serial, 0);
        else if (errno == EINPROGRESS || errno == EINTR)
            SetWrite(true);
        else
            Post(Deferred::ConnectDone, serial, LastErrno());
    }

    // The connection to the SOCKS server is up: the first request goes.
    bool StartSocks()
    {
        std::string request;
        int error = 0;
        if (!socks->Start(request, error)) {
            socks.reset();
            FinishConnect(error);
            return true;
        }
        SetWrite(false);
        if (!SendRaw(request))
            return true;
        watch->SetRead(true);
        return true;
    }

    // A negotiation message: small, and sent on a fresh connection whose
    // buffer takes it whole.
    bool SendRaw(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(s.fd_, bytes.data() + done, bytes.size() - done,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            const int error = n < 0 ? LastErrno() : WSAECONNABORTED;
            socks.reset();
            FinishConnect(error == WSAEWOULDBLOCK ? socksProtocolError : error);
            return false;
        }
        return true;
    }

    void OnSocksReadable()
    {
        char buffer[300];
        const int wanted = socks->Wanted();
        ssize_t n = recv(s.fd_, buffer, static_cast<size_t>(wanted), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            const int error = n == 0 ? socksServerClosed : LastErrno();
            socks.reset();
            Dispatch([this, error] { FinishConnect(error); });
            return;
        }
        std::string reply;
        int error = 0;
        switch (socks->Feed(buffer, static_cast<int>(n), reply, error)) {
        case TSocksNegotiation::Result::More:
            return;
        case TSocksNegotiation::Result::Send:
            Dispatch([this, reply] { SendRaw(reply); });
            return;
        case TSocksNegotiation::Result::Done:
            socks.reset();
            Dispatch([this] { FinishConnect(0); });
            return;
        case TSocksNegotiation::Result::Failed:
            socks.reset();
            Dispatch([this, error] { FinishConnect(error); });
            return;
        }
    }

    bool Pending() const { return sendPos < sendBuffer.size(); }

    // What was sent and has not reached the peer: the bytes queued here and
    // those the system holds that the peer has not acknowledged.
    std::size_t Unacknowledged() const
    {
        std::size_t count = sendBuffer.size() - sendPos;
        int held = 0;
        if (s.fd_ != INVALID_SOCKET && ioctl(s.fd_, SIOCOUTQ, &held) == 0 && held > 0)
            count += static_cast<std::size_t>(held);
        return count;
    }

    // The remote end's name (remembered for a connection).
    bool GetPeer(std::uint32_t& address, std::uint16_t& port);

    // Writes queued output without waiting and without raising anything.
    void WriteSome()
    {
        while (Pending() && s.fd_ != INVALID_SOCKET && !sendShut) {
            ssize_t n = send(s.fd_, sendBuffer.data() + sendPos, sendBuffer.size() - sendPos,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sendPos += static_cast<size_t>(n);
            else if (!(n < 0 && errno == EINTR))
                return;
        }
    }

    // Runs an event of the socket from the loop. Returns false when the socket
    // was destroyed meanwhile.
    bool Dispatch(const std::function<void()>& fn)
    {
        std::weak_ptr<int> alive = life;
        try {
            fn();
        } catch (const std::exception& e) {
            if (alive.expired()) {
                HandleLoopException(std::current_exception());
                return false;
            }
            s.HandleBackGroundException(e);
        } catch (...) {
            if (alive.expired()) {
                HandleLoopException(std::current_exception());
                return false;
            }
            std::runtime_error unknown("Unknown exception");
            s.HandleBackGroundException(unknown);
        }
        return !alive.expired();
    }

    void OpenNotifiers()
    {
        DropNotifiers();
        std::weak_ptr<int> alive = life;
        std::uint64_t serial = generation;
        watch = std::make_unique<TFdWatch>(s.fd_);
        watch->SetHandlers(
            [this, alive, serial] {
                if (!alive.expired() && serial == generation)
                    OnReadable();
            },
            [this, alive, serial] {
                if (!alive.expired() && serial == generation)
                    OnWritable();
            });
    }

    void DropNotifiers()
    {
        // Before the descriptor is closed; safe inside the watch's own
        // callbacks.
        watch.reset();
    }

    void SetRead(bool on)
    {
        if (watch)
            watch->SetRead(on && !receiveShut && !readPaused && !acceptHeld);
    }

    // The pending connection cannot be taken now (no descriptor or memory
    // left): the listener is level triggered and would wake the loop for it
    // again at once, so it stops watching for a while and then tries again.
    void HoldAccept()
    {
        if (acceptHeld)
            return;
        acceptHeld = true;
        if (watch)
            watch->SetRead(false);
        std::weak_ptr<int> alive = life;
        const std::uint64_t serial = generation;
        QTimer::singleShot(s.acceptRetryDelay_, &DeferredReceiver::OfThisThread(),
                           [this, alive, serial] {
                               if (alive.expired() || serial != generation || !acceptHeld)
                                   return;
                               acceptHeld = false;
                               if (s.state_ == wsListening)
                                   SetRead(true);
                           });
    }

    void SetWrite(bool on)
    {
        if (watch)
            watch->SetWrite(on);
    }

    void PauseRead()
    {
        readPaused = true;
        if (watch)
            watch->SetRead(false);
    }

    void ResumeRead()
    {
        if (!readPaused)
            return;
        readPaused = false;
        if (s.state_ == wsConnected || s.state_ == wsListening)
            SetRead(true);
    }

    void Post(Deferred what, std::uint64_t serial, int error = 0)
    {
        std::weak_ptr<int> alive = life;
        QCoreApplication::postEvent(&DeferredReceiver::OfThisThread(),
                                    new DeferredEvent([this, alive, what, serial, error] {
                                        if (!alive.expired())
                                            OnDeferred(what, serial, error);
                                    }));
    }

    // systemDefault: the descriptor is known to have the system's setting,
    // which asLingerOff asks for.
    void ApplyLinger(int fd, bool systemDefault = false)
    {
        if (s.lingerOnOff_ == asLingerNoSet || fd == INVALID_SOCKET)
            return;
        if (systemDefault && s.lingerOnOff_ == asLingerOff)
            return;
        linger value;
        value.l_onoff = s.lingerOnOff_ == asLingerOn ? 1 : 0;
        value.l_linger = s.lingerTimeout_ < 0 ? 0 : s.lingerTimeout_;
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
        if (value.l_onoff)
            lingerChanged = true;
    }

    void ApplyNoDelay(int fd)
    {
        if (fd == INVALID_SOCKET || !(s.options_ & asoTcpNoDelay))
            return;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    // made: the descriptor was created here, already non-blocking and
    // closed on exec; one taken over is checked.
    static void PrepareDescriptor(int fd, bool made = false)
    {
        if (!made) {
            int flags = fcntl(fd, F_GETFL, 0);
            if (flags >= 0 && !(flags & O_NONBLOCK))
                fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        // Urgent data (a client's ABOR) arrives in the ordinary stream.
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    }

    // Makes the socket use a new descriptor in the given state.
    void Adopt(int fd, TSocketState state)
    {
        s.fd_ = fd;
        ++generation;
        localKnown = peerKnown = false;
        sendBuffer.clear();
        sendPos = 0;
        dataSentPending = closeWhenDrained = shutdownWhenDrained = false;
        sendShut = receiveShut = readPaused = acceptHeld = false;
        s.state_ = state;
        OpenNotifiers();
    }

    // Closes the descriptor; returns the state it was in.
    TSocketState Teardown()
    {
        TSocketState old = s.state_;
        DropNotifiers();
        unacknowledgedAtClose = old == wsConnected ? Unacknowledged() : 0;
        if (s.fd_ != INVALID_SOCKET)
            ::close(s.fd_);
        s.fd_ = INVALID_SOCKET;
        ++generation;
        localKnown = peerKnown = false;
        lingerChanged = false;
        sendBuffer.clear();
        sendBuffer.shrink_to_fit();
        sendPos = 0;
        dataSentPending = closeWhenDrained = shutdownWhenDrained = false;
        sendShut = receiveShut = readPaused = acceptHeld = false;
        s.state_ = wsClosed;
        return old;
    }

    // Closes and raises the state change and then the session end, the
    // latter also when the former threw.
    void CloseWith(std::uint16_t error)
    {
        if (s.fd_ == INVALID_SOCKET)
            return;
        if (s.state_ == wsConnected)
            WriteSome();
        TSocketState old = Teardown();
        std::weak_ptr<int> alive = life;
        std::exception_ptr first;
        try {
            s.TriggerChangeState(old, wsClosed);
        } catch (...) {
            first = std::current_exception();
        }
        if (alive.expired()) {
            if (first)
                std::rethrow_exception(first);
            return;
        }
        try {
            s.TriggerSessionClosed(error);
        } catch (...) {
            if (first)
                HandleLoopException(first);
            throw;
        }
        if (first)
            std::rethrow_exception(first);
    }

    void OnReadable()
    {
        if (s.state_ == wsConnecting && socks) {
            OnSocksReadable();
            return;
        }
        if (s.state_ == wsListening) {
            acceptCalled = false;
            std::uint64_t serial = generation;
            bool alive;
            {
                // What Accept learns of its descriptor holds only while the
                // handler that took it runs: afterwards the number may be
                // closed and come back for a descriptor made some other way.
                struct HandlerScope
                {
                    HandlerScope() { ++sessionAvailableDepth; }
                    ~HandlerScope()
                    {
                        --sessionAvailableDepth;
                        lastAccepted.fd = INVALID_SOCKET;
                    }
                } scope;
                alive = Dispatch([this] { s.TriggerSessionAvailable(0); });
            }
            if (!alive)
                return;
            if (serial == generation && !acceptCalled)
                PauseRead();
            return;
        }
        if (s.state_ != wsConnected) {
            SetRead(false);
            return;
        }
        // What the kernel said when the pass began: plain input (no end, no
        // error) is surely data, which the handler may take without the
        // socket looking at it first; the end of the data and errors are
        // told apart from data by a look at the stream.
        const unsigned readiness = watch ? watch->Readiness() : 0u;
        bool dataKnown = (readiness & (fdInput | fdInputEnded | fdFailed)) == fdInput;
        const bool endKnown = (readiness & fdInputEnded) != 0;
        for (int round = 0;; ++round) {
            if (!dataKnown) {
                const int look = Look();
                if (look < 0)
                    return;
                if (look == 0) {
                    PeerClosed();
                    return;
                }
            }
            dataKnown = false;
            readCalled = false;
            readDrained = false;
            std::uint64_t serial = generation;
            if (!Dispatch([this] { s.TriggerDataAvailable(0); }))
                return;
            if (serial != generation || s.state_ != wsConnected)
                return;
            if (!readCalled) {
                // Nobody reads: stop watching until someone does, or the
                // loop would be woken for the same bytes again and again.
                PauseRead();
                return;
            }
            if (readDrained && endKnown && !receiveShut) {
                // The peer had finished before the handler emptied the
                // stream: its end is next, and is taken now rather than
                // after another turn of the loop. Bytes still there (if
                // any) are offered on the next turn.
                if (Look() == 0)
                    PeerClosed();
                return;
            }
            // Nothing left to offer now: what comes next is reported anew,
            // so asking the system again here would only find it empty.
            if ((s.options_ & asoNoReceiveLoop) || round + 1 >= kReceiveRounds || readDrained)
                return;
        }
    }

    // Looks at the stream without taking anything: 1 when data is there, 0
    // at the peer's end of data, -1 when nothing is there yet or the socket
    // was closed on an error (the session-closed event then ran).
    int Look()
    {
        for (;;) {
            char probe;
            ssize_t n = recv(s.fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0)
                return 1;
            if (n == 0)
                return 0;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return -1;
            int error = LastErrno();
            s.lastError_ = error;
            Dispatch([this, error] { CloseWith(static_cast<std::uint16_t>(error)); });
            return -1;
        }
    }

    // The peer's end of data, after every byte it sent was offered.
    void PeerClosed()
    {
        if (watch)
            watch->SetRead(false);
        receiveShut = true;
        if (Pending()) {
            // Our answer still goes out first.
            closeWhenDrained = true;
            SetWrite(true);
            return;
        }
        Dispatch([this] { CloseWith(0); });
    }

    void OnWritable()
    {
        if (s.state_ == wsConnecting) {
            int error = 0;
            socklen_t len = sizeof error;
            if (getsockopt(s.fd_, SOL_SOCKET, SO_ERROR, &error, &len) < 0)
                error = errno;
            int code = WinsockErrorFromErrno(error);
            Dispatch([this, code] { FinishConnect(code); });
            return;
        }
        if (s.state_ == wsConnected) {
            Dispatch([this] { Flush(); });
            return;
        }
        SetWrite(false);
    }

    void FinishConnect(int error)
    {
        if (s.state_ != wsConnecting)
            return;
        if (error == 0 && socks)
            return void(StartSocks());
        socks.reset();
        std::weak_ptr<int> alive = life;
        std::uint64_t serial = generation;
        if (error == 0) {
            s.state_ = wsConnected;
            SetRead(true);
            SetWrite(Pending() || closeWhenDrained || dataSentPending);
            s.TriggerChangeState(wsConnecting, wsConnected);
            if (alive.expired() || serial != generation)
                return;
            s.TriggerSessionConnected(0);
            return;
        }
        s.lastError_ = error;
        SetWrite(false);
        s.TriggerSessionConnected(static_cast<std::uint16_t>(error));
        if (alive.expired() || serial != generation)
            return;
        CloseWith(static_cast<std::uint16_t>(error));
    }

    void Flush()
    {
        while (Pending()) {
            ssize_t n = send(s.fd_, sendBuffer.data() + sendPos, sendBuffer.size() - sendPos,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sendPos += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                SetWrite(true);
                return;
            }
            int error = n < 0 ? LastErrno() : WSAECONNABORTED;
            s.lastError_ = error;
            CloseWith(static_cast<std::uint16_t>(error));
            return;
        }
        sendBuffer.clear();
        sendPos = 0;
        SetWrite(false);
        if (shutdownWhenDrained) {
            shutdownWhenDrained = false;
            sendShut = true;
            ::shutdown(s.fd_, SHUT_WR);
        }
        std::weak_ptr<int> alive = life;
        std::uint64_t serial = generation;
        if (dataSentPending) {
            dataSentPending = false;
            s.TriggerDataSent(0);
            if (alive.expired() || serial != generation)
                return;
        }
        if (closeWhenDrained && !Pending()) {
            closeWhenDrained = false;
            CloseWith(0);
        }
    }

    void OnDeferred(Deferred what, std::uint64_t serial, int error)
    {
        switch (what) {
        case Deferred::ConnectDone:
            if (serial == generation)
                Dispatch([this, error] { FinishConnect(error); });
            break;
        case Deferred::CloseDelayed:
            if (serial != generation || s.fd_ == INVALID_SOCKET)
                break;
            if (Pending() || s.state_ == wsConnecting) {
                closeWhenDrained = true;
                if (s.state_ == wsConnected)
                    SetWrite(true);
            } else {
                Dispatch([this] { CloseWith(0); });
            }
            break;
        case Deferred::DnsDone: {
            if (!dnsActive || serial != dnsSerial)
                break;
            dnsActive = false;
            std::uint32_t address = 0;
            const int lookupError = ResolveHost(dnsHost, address);
            s.dnsResult_ = lookupError ? std::string() : FormatDottedAddress(address);
            if (lookupError)
                s.lastError_ = lookupError;
            Dispatch([this, lookupError] {
                s.TriggerDnsLookupDone(static_cast<std::uint16_t>(lookupError));
            });
            break;
        }
        }
    }
};

TCustomAsyncSocket::TCustomAsyncSocket() : d_(std::make_unique<Impl>(*this))
{
    // A handler assigned later picks up what arrived while nobody listened.
    OnDataAvailable.SetAssignHook([this] { d_->ResumeRead(); });
    OnSessionAvailable.SetAssignHook([this] { d_->ResumeRead(); });
}

TCustomAsyncSocket::~TCustomAsyncSocket()
{
    // Silent: no event is raised from here.
    d_->life.reset();
    d_->Teardown();
}

void TCustomAsyncSocket::SetAddr(const std::string& addr)
{
    addr_ = addr;
}

void TCustomAsyncSocket::SetPort(const std::string& port)
{
    port_ = port;
}

void TCustomAsyncSocket::SetProto(const std::string& proto)
{
    proto_ = proto;
}

void TCustomAsyncSocket::SetLocalAddr(const std::string& addr)
{
    localAddr_ = addr;
}

void TCustomAsyncSocket::SetLocalPort(const std::string& port)
{
    localPort_ = port;
}

void TCustomAsyncSocket::SetLingerOption()
{
    d_->ApplyLinger(fd_);
}

void TCustomAsyncSocket::SetComponentOptions(TSocketOptions options)
{
    options_ = options;
    if (state_ != wsListening)
        d_->ApplyNoDelay(fd_);
}

namespace {

void CheckProto(const std::string& proto, const char* operation)
{
    std::string p = TrimBlanks(proto);
    for (char& c : p)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!p.empty() && p != "tcp" && p != "6")
        throw ESocketException(std::string(operation) + ": unsupported protocol '" + proto + "'",
                               WSAEPROTONOSUPPORT);
}

} // namespace

void TCustomAsyncSocket::Connect()
{
    if (fd_ != INVALID_SOCKET)
        throw ESocketException("Connect: socket already in use", WSAEISCONN);
    CheckProto(proto_, "Connect");
    if (TrimBlanks(addr_).empty()) {
        lastError_ = WSAEDESTADDRREQ;
        throw ESocketException("Connect: no address specified", WSAEDESTADDRREQ);
    }
    if (TrimBlanks(port_).empty()) {
        lastError_ = WSAEDESTADDRREQ;
        throw ESocketException("Connect: no port specified", WSAEDESTADDRREQ);
    }
    std::uint16_t port = 0;
    if (!ResolvePort(port_, port)) {
        lastError_ = WSAEINVAL;
        throw ESocketException("Connect: cannot convert port '" + port_ + "'", WSAEINVAL);
    }
    std::uint32_t localAddress = 0;
    std::string localAddr = TrimBlanks(localAddr_).empty() ? "0.0.0.0" : localAddr_;
    if (int error = ResolveHost(localAddr, localAddress)) {
        lastError_ = error;
        throw ESocketException(ErrorText("Connect: local address '" + localAddr_ + "'", error),
                               error);
    }
    std::uint16_t localPort = 0;
    if (!TrimBlanks(localPort_).empty() && !ResolvePort(localPort_, localPort)) {
        lastError_ = WSAEINVAL;
        throw ESocketException("Connect: cannot convert local port '" + localPort_ + "'",
                               WSAEINVAL);
    }
    // Through a SOCKS server the connection goes to the server, which is
    // then asked for Addr:Port.
    const bool viaSocks = !TrimBlanks(socksServer_).empty();
    std::uint16_t remotePort = port;
    if (viaSocks && !ResolvePort(socksPort_.empty() ? std::string("1080") : socksPort_,
                                 remotePort)) {
        lastError_ = WSAEINVAL;
        throw ESocketException("Connect: cannot convert socks port '" + socksPort_ + "'",
                               WSAEINVAL);
    }
    const std::string remoteHost = TrimBlanks(viaSocks ? socksServer_ : addr_);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = LastErrno();
        throw ESocketException(ErrorText("Connect: socket", lastError_), lastError_);
    }
    Impl::PrepareDescriptor(fd, true);
    d_->ApplyLinger(fd, true);
    d_->ApplyNoDelay(fd);
    if (localAddress != 0 || localPort != 0) {
        if (localPort != 0) {
            int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        sockaddr_in local = MakeAddress(localAddress, localPort);
        int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        if (rc < 0 && localPort != 0 && localPort < 1024 &&
            (errno == EACCES || errno == EPERM || errno == EADDRINUSE)) {
            // Without the privilege for a low port (20 for FTP data), or
            // with that port taken, the connection still works from any
            // free port.
            local = MakeAddress(localAddress, 0);
            rc = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        if (rc < 0) {
            lastError_ = LastErrno();
            ::close(fd);
            throw ESocketException(ErrorText("Connect: bind", lastError_), lastError_);
        }
    }

    TSocketState old = state_;
    d_->Adopt(fd, wsConnecting);
    d_->socks.reset();
    if (viaSocks) {
        TSocksNegotiation::Settings settings;
        settings.Level = socksLevel_;
        settings.Authenticate = socksAuthentication_ == socksAuthenticateUsercode;
        settings.Usercode = socksUsercode_;
        settings.Password = socksPassword_;
        settings.Host = TrimBlanks(addr_);
        settings.Port = port;
        d_->socks = std::make_unique<TSocksNegotiation>(settings);
    }
    const std::uint64_t serial = d_->generation;
    // SOCKS 4 carries only an address: a name is looked up here first.
    std::uint32_t target = 0;
    const bool socks4Name = viaSocks && socksLevel_ == "4" &&
                            !ParseDottedAddress(TrimBlanks(addr_), target);
    auto connectTo = [this, serial, remotePort](const std::string& host) {
        std::uint32_t address = 0;
        if (ParseDottedAddress(host, address)) {
            d_->StartConnect(address, remotePort);
            return;
        }
        // Names are looked up without blocking the loop.
        d_->Lookup(d_->connectLookup).Start(host, [this, serial, remotePort](int error,
                                                                              std::uint32_t found) {
            if (serial != d_->generation || state_ != wsConnecting)
                return;
            if (error)
                d_->Dispatch([this, error] { d_->FinishConnect(error); });
            else
                d_->StartConnect(found, remotePort);
        });
    };
    if (socks4Name) {
        d_->Lookup(d_->dnsLookup).Start(addr_, [this, serial, remoteHost, connectTo](
                                                   int error, std::uint32_t found) {
            if (serial != d_->generation || state_ != wsConnecting)
                return;
            if (error) {
                d_->Dispatch([this, error] { d_->FinishConnect(error); });
                return;
            }
            TSocksNegotiation::Settings settings;
            settings.Level = socksLevel_;
            settings.Authenticate = socksAuthentication_ == socksAuthenticateUsercode;
            settings.Usercode = socksUsercode_;
            settings.Password = socksPassword_;
            settings.Host = FormatDottedAddress(found);
            std::uint16_t targetPort = 0;
            ResolvePort(port_, targetPort);
            settings.Port = targetPort;
            d_->socks = std::make_unique<TSocksNegotiation>(settings);
            connectTo(remoteHost);
        });
    } else {
        connectTo(remoteHost);
    }
    TriggerChangeState(old, wsConnecting);
}

void TCustomAsyncSocket::Listen()
{
    if (fd_ != INVALID_SOCKET)
        throw ESocketException("Listen: socket already in use", WSAEISCONN);
    if (!socksServer_.empty())
        throw ESocketException("Listen: cannot listen through a SOCKS server", WSAEOPNOTSUPP);
    CheckProto(proto_, "Listen");
    std::uint16_t port = 0;
    if (!ResolvePort(port_, port)) {
        lastError_ = WSAEINVAL;
        throw ESocketException("Listen: cannot convert port '" + port_ + "'", WSAEINVAL);
    }
    std::uint32_t address = 0;
    std::string addr = TrimBlanks(addr_).empty() ? "0.0.0.0" : addr_;
    if (int error = ResolveHost(addr, address)) {
        lastError_ = error;
        throw ESocketException(ErrorText("Listen: address '" + addr_ + "'", error), error);
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = LastErrno();
        throw ESocketException(ErrorText("Listen: socket", lastError_), lastError_);
    }
    Impl::PrepareDescriptor(fd, true);
    if (port != 0) {
        // A chosen port is taken again at once after a restart, while the
        // last connections on it wait out their time; a free port chosen
        // by the system needs nothing of the kind.
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    d_->ApplyLinger(fd, true);
    sockaddr_in local = MakeAddress(address, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        lastError_ = LastErrno();
        ::close(fd);
        throw ESocketException(ErrorText("Listen: bind", lastError_), lastError_);
    }
    if (::listen(fd, SOMAXCONN) < 0) {
        lastError_ = LastErrno();
        ::close(fd);
        throw ESocketException(ErrorText("Listen", lastError_), lastError_);
    }
    TSocketState old = state_;
    d_->Adopt(fd, wsListening);
    d_->SetRead(true);
    TriggerChangeState(old, wsListening);
}

TSocket TCustomAsyncSocket::Accept()
{
    d_->acceptCalled = true;
    if (state_ != wsListening || fd_ == INVALID_SOCKET) {
        lastError_ = WSAEINVAL;
        return INVALID_SOCKET;
    }
    d_->ResumeRead();
    for (;;) {
        sockaddr_in peer;
        socklen_t peerLen = sizeof peer;
        int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLen,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            lastAccepted.fd = sessionAvailableDepth > 0 ? fd : INVALID_SOCKET;
            lastAccepted.lingerDefault = !d_->lingerChanged;
            lastAccepted.peerKnown = peerLen == sizeof peer && peer.sin_family == AF_INET;
            lastAccepted.peerAddress = ntohl(peer.sin_addr.s_addr);
            lastAccepted.peerPort = ntohs(peer.sin_port);
            return fd;
        }
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED)
            continue;
        lastError_ = LastErrno();
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            d_->HoldAccept();
        return INVALID_SOCKET;
    }
}

void TCustomAsyncSocket::Dup(TSocket newSocket)
{
    int type = 0;
    socklen_t len = sizeof type;
    if (newSocket < 0 || getsockopt(newSocket, SOL_SOCKET, SO_TYPE, &type, &len) < 0 ||
        type != SOCK_STREAM) {
        lastError_ = WSAENOTSOCK;
        throw ESocketException(ErrorText("Dup", WSAENOTSOCK), WSAENOTSOCK);
    }
    // Taken before Close, whose handlers might accept another.
    const AcceptedDescriptor accepted = lastAccepted;
    const bool known = accepted.fd == newSocket;
    if (known)
        lastAccepted.fd = INVALID_SOCKET;
    if (fd_ != INVALID_SOCKET)
        Close();
    if (!known)
        Impl::PrepareDescriptor(newSocket);
    d_->ApplyLinger(newSocket, known && accepted.lingerDefault);
    d_->ApplyNoDelay(newSocket);
    TSocketState old = state_;
    d_->Adopt(newSocket, wsConnected);
    if (known && accepted.peerKnown) {
        d_->peerKnown = true;
        d_->peerAddress = accepted.peerAddress;
        d_->peerPort = accepted.peerPort;
    }
    d_->SetRead(true);
    TriggerChangeState(old, wsConnected);
}

void TCustomAsyncSocket::Close()
{
    d_->CloseWith(0);
}

void TCustomAsyncSocket::CloseDelayed()
{
    if (fd_ == INVALID_SOCKET)
        return;
    d_->Post(Deferred::CloseDelayed, d_->generation);
}

void TCustomAsyncSocket::Abort()
{
    CancelDnsLookup();
    Close();
}

void TCustomAsyncSocket::CloseWithReset()
{
    if (state_ == wsConnected) {
        const TSocketLingerOnOff onOff = lingerOnOff_;
        const int timeout = lingerTimeout_;
        lingerOnOff_ = asLingerOn;
        lingerTimeout_ = 0;
        SetLingerOption();
        lingerOnOff_ = onOff;
        lingerTimeout_ = timeout;
    }
    Close();
}

void TCustomAsyncSocket::ShutDown(int how)
{
    if (fd_ == INVALID_SOCKET) {
        lastError_ = WSAENOTCONN;
        return;
    }
    if (how == 0 || how == 2) {
        d_->receiveShut = true;
        d_->SetRead(false);
    }
    if (how == 0) {
        ::shutdown(fd_, SHUT_RD);
    } else if (how == 1) {
        if (d_->Pending()) {
            d_->shutdownWhenDrained = true;
        } else {
            d_->sendShut = true;
            ::shutdown(fd_, SHUT_WR);
        }
    } else if (how == 2) {
        d_->sendBuffer.clear();
        d_->sendPos = 0;
        d_->dataSentPending = false;
        d_->shutdownWhenDrained = false;
        d_->sendShut = true;
        if (state_ != wsConnecting)
            d_->SetWrite(false);
        ::shutdown(fd_, SHUT_RDWR);
    }
}

int TCustomAsyncSocket::Send(const void* data, int len)
{
    if (fd_ == INVALID_SOCKET || (state_ != wsConnected && state_ != wsConnecting)) {
        lastError_ = WSAENOTCONN;
        return -1;
    }
    if (d_->sendShut || d_->shutdownWhenDrained) {
        lastError_ = WSAESHUTDOWN;
        return -1;
    }
    if (len <= 0 || !data)
        return 0;
    auto& buffer = d_->sendBuffer;
    if (d_->sendPos >= 65536) {
        buffer.erase(0, d_->sendPos);
        d_->sendPos = 0;
    }
    buffer.append(static_cast<const char*>(data), static_cast<size_t>(len));
    d_->dataSentPending = true;
    if (state_ == wsConnected) {
        // Hand what fits to the system now, so that a Close right after the
        // Send still delivers it; errors and the data-sent event wait for
        // the loop.
        d_->WriteSome();
        if (d_->Pending())
            d_->SetWrite(true);
        else if (d_->watch)
            d_->watch->WritableSoon();
    }
    return len;
}

int TCustomAsyncSocket::SendStr(const std::string& text)
{
    return Send(text.data(), static_cast<int>(text.size()));
}

bool TCustomAsyncSocket::AllSent() const
{
    return !d_->Pending();
}

std::size_t TCustomAsyncSocket::SendQueueSize() const
{
    return d_->sendBuffer.size() - d_->sendPos;
}

std::size_t TCustomAsyncSocket::UnacknowledgedCount() const
{
    return fd_ == INVALID_SOCKET ? d_->unacknowledgedAtClose : d_->Unacknowledged();
}

int TCustomAsyncSocket::Receive(void* buffer, int len)
{
    d_->readCalled = true;
    if (fd_ == INVALID_SOCKET || state_ != wsConnected) {
        lastError_ = WSAENOTCONN;
        return -1;
    }
    d_->ResumeRead();
    if (len <= 0 || !buffer)
        return 0;
    for (;;) {
        ssize_t n = recv(fd_, buffer, static_cast<size_t>(len), MSG_DONTWAIT);
        if (n >= 0) {
            d_->readDrained = n < len;
            return static_cast<int>(n);
        }
        if (errno == EINTR)
            continue;
        lastError_ = LastErrno();
        d_->readDrained = lastError_ == WSAEWOULDBLOCK;
        return -1;
    }
}

int TCustomAsyncSocket::RcvdCount() const
{
    if (fd_ == INVALID_SOCKET || state_ != wsConnected)
        return 0;
    int count = 0;
    if (ioctl(fd_, FIONREAD, &count) < 0)
        return 0;
    return count;
}

bool TCustomAsyncSocket::PeerHasEnded() const
{
    if (fd_ == INVALID_SOCKET || state_ != wsConnected)
        return true;
    // The peer's end of data shows as POLLRDHUP even while its last bytes
    // are still unread, where a peek would only see those bytes.
    pollfd probe{fd_, POLLRDHUP, 0};
    int ready;
    do
        ready = ::poll(&probe, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void TCustomAsyncSocket::DnsLookup(const std::string& hostName)
{
    d_->dnsActive = true;
    d_->dnsHost = hostName;
    ++d_->dnsSerial;
    d_->Lookup(d_->dnsLookup).Start(hostName, [this](int error, std::uint32_t address) {
        d_->dnsActive = false;
        dnsResult_ = error ? std::string() : FormatDottedAddress(address);
        if (error)
            lastError_ = error;
        d_->Dispatch([this, error] { TriggerDnsLookupDone(static_cast<std::uint16_t>(error)); });
    });
}

void TCustomAsyncSocket::CancelDnsLookup()
{
    d_->dnsActive = false;
    ++d_->dnsSerial;
    if (d_->dnsLookup)
        d_->dnsLookup->Cancel();
}

bool TCustomAsyncSocket::GetSockName(std::uint32_t& address, std::uint16_t& port) const
{
    if (fd_ == INVALID_SOCKET)
        return false;
    const bool settled = state_ == wsConnected || state_ == wsListening;
    if (settled && d_->localKnown) {
        address = d_->localAddress;
        port = d_->localPort;
        return true;
    }
    sockaddr_in in;
    socklen_t len = sizeof in;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &len) < 0 || in.sin_family != AF_INET)
        return false;
    address = ntohl(in.sin_addr.s_addr);
    port = ntohs(in.sin_port);
    if (settled) {
        d_->localKnown = true;
        d_->localAddress = address;
        d_->localPort = port;
    }
    return true;
}

std::string TCustomAsyncSocket::GetXAddr() const
{
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    return GetSockName(address, port) ? FormatDottedAddress(address) : std::string();
}

std::string TCustomAsyncSocket::GetXPort() const
{
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    return GetSockName(address, port) ? std::to_string(port) : std::string("0");
}

namespace {

bool PeerName(int fd, std::uint32_t& address, std::uint16_t& port)
{
    if (fd == INVALID_SOCKET)
        return false;
    sockaddr_in in;
    socklen_t len = sizeof in;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&in), &len) < 0 || in.sin_family != AF_INET)
        return false;
    address = ntohl(in.sin_addr.s_addr);
    port = ntohs(in.sin_port);
    return true;
}

} // namespace

bool TCustomAsyncSocket::Impl::GetPeer(std::uint32_t& address, std::uint16_t& port)
{
    if (s.fd_ == INVALID_SOCKET || s.state_ != wsConnected)
        return PeerName(s.fd_, address, port);
    if (!peerKnown) {
        if (!PeerName(s.fd_, address, port))
            return false;
        // The peer of a connection stays the same until it closes.
        peerKnown = true;
        peerAddress = address;
        peerPort = port;
    }
    address = peerAddress;
    port = peerPort;
    return true;
}

std::string TCustomAsyncSocket::GetPeerAddr()
{
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    return d_->GetPeer(address, port) ? FormatDottedAddress(address) : std::string();
}

std::string TCustomAsyncSocket::GetPeerPort()
{
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    return d_->GetPeer(address, port) ? std::to_string(port) : std::string("0");
}

void TCustomAsyncSocket::MessagePump()
{
    ProcessMessages();
}

void TCustomAsyncSocket::TriggerSessionAvailable(std::uint16_t error)
{
    OnSessionAvailable(*this, error);
}

void TCustomAsyncSocket::TriggerSessionConnected(std::uint16_t error)
{
    OnSessionConnected(*this, error);
}

void TCustomAsyncSocket::TriggerSessionClosed(std::uint16_t error)
{
    OnSessionClosed(*this, error);
}

bool TCustomAsyncSocket::TriggerDataAvailable(std::uint16_t error)
{
    if (!OnDataAvailable)
        return false;
    OnDataAvailable(*this, error);
    return true;
}

void TCustomAsyncSocket::TriggerDataSent(std::uint16_t error)
{
    OnDataSent(*this, error);
}

void TCustomAsyncSocket::TriggerDnsLookupDone(std::uint16_t error)
{
    OnDnsLookupDone(*this, error);
}

void TCustomAsyncSocket::TriggerChangeState(TSocketState oldState, TSocketState newState)
{
    OnChangeState(*this, oldState, newState);
}

void TCustomAsyncSocket::HandleBackGroundException(const std::exception& error)
{
    std::weak_ptr<int> alive = d_->life;
    bool canClose = true;
    if (OnBgException) {
        try {
            OnBgException(*this, error, canClose);
        } catch (...) {
            HandleLoopException(std::current_exception());
        }
        if (alive.expired())
            return;
    } else {
        std::exception_ptr current = std::current_exception();
        HandleLoopException(current ? current
                                    : std::make_exception_ptr(std::runtime_error(error.what())));
    }
    if (!canClose)
        return;
    try {
        Abort();
    } catch (...) {
        HandleLoopException(std::current_exception());
    }
}

} // namespace platform
