// The one process-wide queue of calls that worker threads hand to the main
// thread (TThread::Synchronize), and the ways the main thread serves it: the
// Qt event loop through a socket notifier on the queue's eventfd, and the
// waits of the main thread for a worker.

#include "platform/sync/Wait.h"
#include "platform/thread/Thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

struct Request
{
    const std::function<void()>* fn;
    bool done = false;
    std::exception_ptr error;
};

struct Queue
{
    Queue() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
    }

    std::mutex mutex;
    std::condition_variable doneCv;
    std::deque<Request*> pending;
    int fd;
};

// Never destroyed: a worker may still hand over a call while the program's
// static objects are being torn down.
Queue& TheQueue()
{
    static Queue* queue = new Queue;
    return *queue;
}

// The thread that runs the static constructors is the program's main thread;
// this is what IsMainThread falls back to while no Qt application exists.
const std::thread::id gInitialThread = std::this_thread::get_id();
// Make sure the queue (and its eventfd) exists before any worker can race
// for it.
[[maybe_unused]] Queue& gQueueAtStart = TheQueue();

// How long a wait of the main thread sleeps at most before it looks at its
// condition again; conditions that no wake reaches (a status word) are seen
// this late at the worst.
constexpr int kWaitSliceMs = 20;

QPointer<QSocketNotifier> gNotifier; // main thread only
std::atomic<bool> gNotifierReady{false};
std::atomic<bool> gInstallPosted{false};

void Drain(int fd)
{
    uint64_t count;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void Signal(int fd)
{
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Main thread, with an application object: let the event loop (and every
// nested loop, a modal box included) serve the queue.
void InstallNotifier()
{
    gInstallPosted = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || gNotifier || QThread::currentThread() != app->thread())
        return;
    auto* notifier = new QSocketNotifier(TheQueue().fd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] { CheckSynchronize(); });
    QObject::connect(notifier, &QObject::destroyed, [] { gNotifierReady = false; });
    gNotifier = notifier;
    gNotifierReady = true;
    // Calls queued before the notifier existed would otherwise wait for the
    // next one.
    bool pending;
    {
        std::lock_guard lock(TheQueue().mutex);
        pending = !TheQueue().pending.empty();
    }
    if (pending)
        Signal(TheQueue().fd);
}

// Any thread: have the application's thread install the notifier as soon as
// its loop runs (the application object may not have its event dispatcher
// yet while it is being constructed).
void PostInstall()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || gNotifierReady || gInstallPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(app, &InstallNotifier, Qt::QueuedConnection);
}

void OnApplicationCreated()
{
    gInstallPosted = false;
    PostInstall();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(OnApplicationCreated)

bool IsMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == gInitialThread;
}

void WakeMainThread()
{
    Signal(TheQueue().fd);
}

int CheckSynchronize()
{
    if (!IsMainThread())
        return 0;
    Queue& queue = TheQueue();
    if (!gNotifier && QCoreApplication::instance())
        InstallNotifier();
    Drain(queue.fd);
    int served = 0;
    for (;;) {
        Request* request;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.pending.empty())
                break;
            request = queue.pending.front();
            queue.pending.pop_front();
        }
        // The exception goes back to the worker that asked for the call, as
        // the class library does; the loop that serves the queue goes on.
        try {
            (*request->fn)();
        } catch (...) {
            request->error = std::current_exception();
        }
        {
            std::lock_guard lock(queue.mutex);
            request->done = true;
        }
        queue.doneCv.notify_all();
        ++served;
    }
    return served;
}

void TThread::Synchronize(const std::function<void()>& fn)
{
    if (IsMainThread()) {
        fn();
        return;
    }
    Queue& queue = TheQueue();
    Request request{&fn, false, nullptr};
    {
        std::lock_guard lock(queue.mutex);
        queue.pending.push_back(&request);
    }
    Signal(queue.fd);
    PostInstall();
    std::unique_lock lock(queue.mutex);
    queue.doneCv.wait(lock, [&] { return request.done; });
    if (request.error)
        std::rethrow_exception(request.error);
}

bool WaitServingSynchronize(const std::function<bool()>& done, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const bool infinite = timeoutMs < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    const bool serving = IsMainThread();
    for (;;) {
        if (serving)
            CheckSynchronize();
        if (done())
            return true;
        int sliceMs = kWaitSliceMs;
        if (!infinite) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return done();
            sliceMs = std::min<int>(sliceMs, static_cast<int>(left.count()));
        }
        if (serving) {
            pollfd p{TheQueue().fd, POLLIN, 0};
            poll(&p, 1, sliceMs); // EINTR: just look again
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
        }
    }
}

} // namespace platform
