#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace platform {

// A worker thread in the manner of the class library's TThread: created
// suspended or running, Execute overridden by the subclass.
class TThread
{
public:
    enum class Priority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

    explicit TThread(bool createSuspended);
    // Waits for Execute to return (serving synchronised calls meanwhile when
    // called on the main thread). Subclasses stop their loop first.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread that was created suspended; no effect otherwise.
    void Resume();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    bool Started() const { return started_; }
    bool Finished() const { return finished_; }
    // Waits until Execute has returned, serving synchronised calls while
    // waiting on the main thread.
    void WaitFor();
    // Best effort: the system may refuse a raised priority.
    void SetPriority(Priority priority);

    // Runs fn on the main thread and blocks until it has run; on the main
    // thread itself it runs fn at once.
    static void Synchronize(const std::function<void()>& fn);

protected:
    virtual void Execute() = 0;

private:
    void Start();

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
};

// The main thread is the one that runs the Qt application, or else the one
// that first called any of these.
bool IsMainThread();
// Runs the synchronised calls that workers have queued (main thread only) and
// returns how many ran. The Qt loop runs them on its own once an application
// object exists.
int CheckSynchronize();
// Main thread: waits until done() returns true or timeoutMs has passed
// (kInfinite: no limit), running synchronised calls meanwhile. Returns done().
bool WaitServingSynchronize(const std::function<bool()>& done, int timeoutMs);

} // namespace platform
