/*
 * Handlers for SIGTERM, SIGINT and SIGHUP set an atomic flag and write the signal number as one
 * byte into a non-blocking pipe. A socket notifier on the read end brings OnReadable onto the
 * event loop, where the first byte calls the handler or quits the loop. The previous dispositions
 * are kept in globals that the destructor restores, so only one object may exist at a time.
 */
#include "platform/ui/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<int> gWriteFd{-1};
std::atomic<bool> gArrived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
struct sigaction gPrevious[kSignalCount];
struct sigaction gPreviousFileSize;

void OnSignal(int signo)
{
    // The interrupted code may sit between a failing call and its read of errno, so the handler
    // leaves errno as it found it.
    const int savedErrno = errno;
    gArrived.store(true);
    const int fd = gWriteFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        // A full pipe already holds a signal that the loop has yet to see.
        [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TTerminationSignals::TTerminationSignals(QObject* parent) : QObject(parent)
{
    if (gWriteFd.load() >= 0)
        throw std::logic_error("termination signals are watched already");
    // Non-blocking on both ends: the handler's write cannot hang on a full pipe, and OnReadable's
    // read loop stops once the pipe is drained.
    if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    gArrived.store(false);
    gWriteFd.store(pipe_[1]);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TTerminationSignals::OnReadable);

    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes slow system calls that these signals interrupt, instead of making them
    // fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &action, &gPrevious[i]);

    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &gPreviousFileSize);
}

TTerminationSignals::~TTerminationSignals()
{
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &gPrevious[i], nullptr);
    sigaction(SIGXFSZ, &gPreviousFileSize, nullptr);
    // The handler loses the write end before the pipe closes, so a late signal writes nowhere
    // rather than to a closed or reused descriptor.
    gWriteFd.store(-1);
    notifier_.reset();
    close(pipe_[0]);
    close(pipe_[1]);
}

bool TerminationSignalArrived()
{
    return gArrived.load();
}

void TTerminationSignals::OnReadable()
{
    unsigned char bytes[64];
    for (;;) {
        // Drains the whole pipe; a burst of signals leaves several bytes, each counted, though
        // only the first reaches the handler.
        const ssize_t n = read(pipe_[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            ++received_;
            if (shuttingDown_)
                continue;
            // Latched before the call: the handler may run nested loops in
            // which this notifier fires again.
            shuttingDown_ = true;
            if (handler_)
                handler_(bytes[i]);
            else
                QCoreApplication::quit();
        }
    }
}

} // namespace platform
