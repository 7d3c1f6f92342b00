#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

// Turns SIGTERM, SIGINT and SIGHUP into one call on the main thread, so that
// the program ends the way its window's close does and its whole shutdown
// runs. The signal handler only writes to a pipe that the main loop watches.
// The first signal calls the handler; every later one is swallowed, so a
// second Ctrl+C cannot cut a shutdown short. SIGXFSZ is ignored meanwhile: a
// write past the file-size limit then fails with EFBIG and is reported like
// any other failed write, instead of killing the program mid-line with its
// lock file left behind. One object at a time; the previous dispositions
// come back when it is destroyed.
class TTerminationSignals : public QObject
{
    Q_OBJECT

  public:
    explicit TTerminationSignals(QObject* parent = nullptr);
    ~TTerminationSignals() override;
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

    // The handler gets the signal number. Without one, the first signal
    // quits the application's loop.
    void SetHandler(std::function<void(int)> handler) { handler_ = std::move(handler); }
    // From now on signals are swallowed without a call (the program is
    // already ending).
    void SetShuttingDown() { shuttingDown_ = true; }
    bool ShuttingDown() const { return shuttingDown_; }
    // Signals read from the pipe so far, handled or swallowed.
    int SignalsReceived() const { return received_; }

  private:
    void OnReadable();

    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> handler_;
    bool shuttingDown_ = false;
    int received_ = 0;
};

// True once a termination signal has arrived while a watcher was installed,
// on any thread and also while the main thread is busy with the shutdown
// (the handler sets it itself). A new watcher starts from false. Waits that
// nothing else would end (a lock held by another program, a box nobody
// answers) give up on it, so that the signal ends the program in bounded
// time.
bool TerminationSignalArrived();

} // namespace platform
