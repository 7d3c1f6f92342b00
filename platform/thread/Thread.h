#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace platform {

// A worker thread in the manner of the class library's TThread: created
// suspended or running, Execute overridden by the subclass.
//
// C++ cannot run a subclass's Execute before the subclass's constructor has
// finished, so the thread body always starts at Resume: a subclass created
// "running" (createSuspended false) calls Resume() as the last statement of
// its own constructor. createSuspended is kept for the class library's shape.
class TThread
{
  public:
    enum class Priority
    {
        Idle,
        Lowest,
        Lower,
        Normal,
        Higher,
        Highest,
        TimeCritical
    };

    explicit TThread(bool createSuspended);
    // Waits for Execute to return (serving synchronised calls meanwhile when
    // called on the main thread). Subclasses stop their loop and call WaitFor
    // in their own destructor, before their members go away; a thread that
    // was never resumed just goes away.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread; no effect once it has started.
    void Resume();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    bool Started() const { return started_; }
    bool Finished() const { return finished_; }
    bool CreatedSuspended() const { return createSuspended_; }
    // Waits until Execute has returned, serving synchronised calls while
    // waiting on the main thread. Returns at once for a thread never started
    // and when called by the thread itself.
    void WaitFor();
    // Best effort: the system may refuse a raised priority. May be called
    // before the start (applied when the thread starts) or from Execute.
    void SetPriority(Priority priority);
    Priority GetPriority() const { return priority_; }
    // An exception that escaped Execute, kept as the class library keeps it;
    // null when Execute returned normally.
    std::exception_ptr FatalException() const;

    // Runs fn on the main thread and blocks until it has run; on the main
    // thread itself it runs fn at once. An exception thrown by fn is caught on
    // the main thread (it never reaches the event loop) and thrown again here,
    // in the calling worker.
    static void Synchronize(const std::function<void()>& fn);

  protected:
    virtual void Execute() = 0;

  private:
    void Start();
    void Run();
    void ApplyPriority();

    std::thread thread_;
    std::mutex joinMutex_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    const bool createSuspended_;
    std::atomic<Priority> priority_{Priority::Normal};
    std::atomic<pid_t> tid_{0};
    mutable std::mutex fatalMutex_;
    std::exception_ptr fatalException_;
};

// The main thread is the one that runs the Qt application, or else the one
// that initialised the program (ran its static constructors).
bool IsMainThread();
// Runs the synchronised calls that workers have queued (main thread only) and
// returns how many ran. The Qt loop runs them on its own once an application
// object exists, also inside nested loops such as a modal box.
int CheckSynchronize();
// Main thread: waits until done() returns true or timeoutMs has passed
// (kInfinite: no limit), running synchronised calls meanwhile but no other
// events. Returns done(). On another thread it waits without serving.
bool WaitServingSynchronize(const std::function<bool()>& done, int timeoutMs);
// Makes a main thread that waits in WaitServingSynchronize look at its
// condition again at once (a finished thread does this by itself).
void WakeMainThread();
// The number of processors this process may run on (at least 1): fewer
// than the machine has when it is held to some of them.
unsigned UsableProcessors();

} // namespace platform
