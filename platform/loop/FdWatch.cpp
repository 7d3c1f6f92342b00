#include "platform/loop/FdWatch.h"

#include "platform/loop/MessageLoop.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform {

struct TFdWatch::Entry
{
    int fd = -1;
    std::uint64_t id = 0;
    bool read = false;
    bool write = false;
    // The directions handed to the kernel set; 0: not in the set.
    std::uint32_t registered = 0;
    // TFdReadiness of the callback under way.
    unsigned readiness = 0;
    std::function<void()> onReadable;
    std::function<void()> onWritable;
};

namespace {

// Set once the thread's reactor is gone (thread exit), for watches that are
// destroyed later still.
thread_local bool reactorGone = false;

// The readiness set of one thread, seen by the thread's event loop through
// one notifier on the epoll descriptor.
class Reactor
{
  public:
    static Reactor* OfThisThread()
    {
        thread_local Reactor reactor;
        return reactorGone ? nullptr : &reactor;
    }

    ~Reactor()
    {
        reactorGone = true;
        // At thread exit the application may already be gone; the notifier
        // is then left to the process's end.
        if (notifier_ && QCoreApplication::instance())
            delete notifier_;
        if (epfd_ >= 0)
            ::close(epfd_);
    }

    void Add(const std::shared_ptr<TFdWatch::Entry>& e)
    {
        e->id = ++lastId_;
        entries_[e->id] = e;
    }

    void Remove(TFdWatch::Entry& e)
    {
        Update(e, false, false);
        entries_.erase(e.id);
    }

    void Update(TFdWatch::Entry& e, bool read, bool write)
    {
        e.read = read;
        e.write = write;
        // The peer's end of data is asked for with the input, so that a
        // reader learns of it together with the last bytes.
        const std::uint32_t want = (read ? EPOLLIN | EPOLLRDHUP : 0u) | (write ? EPOLLOUT : 0u);
        if (want == e.registered || e.fd < 0)
            return;
        if (!Open())
            return;
        epoll_event ev{};
        ev.events = want;
        ev.data.u64 = e.id;
        if (want == 0) {
            ::epoll_ctl(epfd_, EPOLL_CTL_DEL, e.fd, &ev);
        } else if (e.registered == 0) {
            if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, e.fd, &ev) < 0 && errno == EEXIST)
                ::epoll_ctl(epfd_, EPOLL_CTL_MOD, e.fd, &ev);
        } else {
            ::epoll_ctl(epfd_, EPOLL_CTL_MOD, e.fd, &ev);
        }
        e.registered = want;
    }

    void WritableSoon(TFdWatch::Entry& e)
    {
        if (running_ == 0 || servingSoon_) {
            Update(e, e.read, true);
            return;
        }
        soon_.push_back(e.id);
    }

  private:
    Reactor() = default;

    bool Open()
    {
        if (epfd_ >= 0)
            return true;
        epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epfd_ < 0)
            return false;
        notifier_ = new QSocketNotifier(epfd_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] { Run(); });
        return true;
    }

    // Serves one batch of ready descriptors.
    void Run()
    {
        ++running_;
        ServeReady();
        ServeSoon();
        --running_;
    }

    // The writable calls asked for during the pass; those asked for while
    // they run wait for the kernel's word (see WritableSoon), so that a
    // handler that always sends again cannot keep the loop here.
    void ServeSoon()
    {
        if (soon_.empty())
            return;
        std::vector<std::uint64_t> ids;
        ids.swap(soon_);
        const bool outer = servingSoon_;
        servingSoon_ = true;
        for (std::uint64_t id : ids) {
            auto it = entries_.find(id);
            if (it == entries_.end())
                continue;
            const std::shared_ptr<TFdWatch::Entry> held = it->second;
            if (held->onWritable)
                RunGuarded(held->onWritable);
        }
        servingSoon_ = outer;
    }

    void ServeReady()
    {
        epoll_event ready[128];
        int n;
        do
            n = ::epoll_wait(epfd_, ready, 128, 0);
        while (n < 0 && errno == EINTR);
        const std::uint64_t batch = ++batch_;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t id = ready[i].data.u64;
            std::uint32_t events = ready[i].events;
            for (int direction = 0; direction < 2; ++direction) {
                auto it = entries_.find(id);
                if (it == entries_.end())
                    break;
                // Held while its handler runs: the watch may go meanwhile.
                const std::shared_ptr<TFdWatch::Entry> held = it->second;
                TFdWatch::Entry& e = *held;
                const bool wanted = direction == 0 ? e.read : e.write;
                if (!wanted)
                    continue;
                if (batch != batch_) {
                    // A handler ran a nested loop, which may have served
                    // this descriptor already: ask again.
                    events = Poll(e.fd);
                }
                const std::uint32_t mask = direction == 0
                                               ? (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)
                                               : (EPOLLOUT | EPOLLHUP | EPOLLERR);
                if (!(events & mask))
                    continue;
                const std::function<void()>& handler = direction == 0 ? e.onReadable : e.onWritable;
                if (handler) {
                    // A nested loop inside the handler may call it again:
                    // the outer call keeps its own readiness afterwards.
                    const unsigned outer = e.readiness;
                    e.readiness = ToReadiness(events);
                    RunGuarded(handler);
                    e.readiness = outer;
                }
            }
        }
    }

    static std::uint32_t Poll(int fd)
    {
        pollfd p{fd, POLLIN | POLLOUT | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) <= 0)
            return 0;
        return ((p.revents & POLLIN) ? EPOLLIN : 0u) | ((p.revents & POLLOUT) ? EPOLLOUT : 0u) |
               ((p.revents & POLLHUP) ? EPOLLHUP : 0u) | ((p.revents & POLLERR) ? EPOLLERR : 0u) |
               ((p.revents & POLLRDHUP) ? EPOLLRDHUP : 0u);
    }

    static unsigned ToReadiness(std::uint32_t events)
    {
        return ((events & EPOLLIN) ? fdInput : 0u) | ((events & EPOLLOUT) ? fdOutput : 0u) |
               ((events & (EPOLLRDHUP | EPOLLHUP)) ? fdInputEnded : 0u) |
               ((events & (EPOLLERR | EPOLLHUP)) ? fdFailed : 0u);
    }

    int epfd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::uint64_t lastId_ = 0;
    int running_ = 0;
    bool servingSoon_ = false;
    std::vector<std::uint64_t> soon_;
    std::uint64_t batch_ = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<TFdWatch::Entry>> entries_;
};

} // namespace

TFdWatch::TFdWatch(int fd) : e_(std::make_shared<Entry>())
{
    e_->fd = fd;
    if (Reactor* r = Reactor::OfThisThread())
        r->Add(e_);
}

TFdWatch::~TFdWatch()
{
    if (Reactor* r = Reactor::OfThisThread())
        r->Remove(*e_);
}

void TFdWatch::SetRead(bool on)
{
    if (Reactor* r = Reactor::OfThisThread())
        r->Update(*e_, on, e_->write);
}

void TFdWatch::SetWrite(bool on)
{
    if (Reactor* r = Reactor::OfThisThread())
        r->Update(*e_, e_->read, on);
}

void TFdWatch::WritableSoon()
{
    if (Reactor* r = Reactor::OfThisThread())
        r->WritableSoon(*e_);
}

bool TFdWatch::Reading() const
{
    return e_->read;
}

bool TFdWatch::Writing() const
{
    return e_->write;
}

int TFdWatch::Fd() const
{
    return e_->fd;
}

unsigned TFdWatch::Readiness() const
{
    return e_->readiness;
}

void TFdWatch::SetHandlers(std::function<void()> onReadable, std::function<void()> onWritable)
{
    e_->onReadable = std::move(onReadable);
    e_->onWritable = std::move(onWritable);
}

} // namespace platform
