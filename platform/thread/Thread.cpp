/*
 * Runs a subclass's Execute on a std::thread that only the first Resume starts, records the kernel
 * thread id there, applies the stored priority as a nice value, and keeps any exception that
 * escapes Execute. The atomic flags and tid_ let any thread read the state, while joinMutex_ keeps
 * Start, WaitFor and the destructor from touching thread_ at once. On the main thread WaitFor
 * serves synchronised calls until finished_ is set, which Run announces through WakeMainThread,
 * and then joins.
 */
#include "platform/thread/Thread.h"

#include "platform/sync/Wait.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace platform {

namespace {

// Nice values for the class library's priorities. Lowering always works;
// raising above normal needs a privilege the program usually lacks, and is
// then silently left out.
int NiceOf(TThread::Priority priority)
{
    switch (priority) {
    case TThread::Priority::Idle:
        return 19;
    case TThread::Priority::Lowest:
        return 10;
    case TThread::Priority::Lower:
        return 5;
    case TThread::Priority::Normal:
        return 0;
    case TThread::Priority::Higher:
        return -5;
    case TThread::Priority::Highest:
        return -10;
    case TThread::Priority::TimeCritical:
        return -20;
    }
    // Reached only for a value outside the listed enumerators, which then runs at the normal nice
    // value.
    return 0;
}

} // namespace

TThread::TThread(bool createSuspended) : createSuspended_(createSuspended) {}

TThread::~TThread()
{
    if (started_ && !finished_) {
        Terminate();
        WaitFor();
    }
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) {
        // Joining from the thread itself would throw, as when Execute ends by destroying its own
        // object, so that thread is detached instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void TThread::Resume()
{
    // The exchange lets exactly one caller through, even when several threads call Resume at once.
    if (!started_.exchange(true))
        Start();
}

void TThread::Start()
{
    std::lock_guard lock(joinMutex_);
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run()
{
    // The id is taken on the new thread itself, because setpriority on Linux with PRIO_PROCESS and
    // a thread id changes just that thread.
    tid_ = gettid();
    // A priority chosen before the start takes effect here.
    ApplyPriority();
    try {
        Execute();
    } catch (...) {
        std::lock_guard lock(fatalMutex_);
        fatalException_ = std::current_exception();
    }
    // The flag is set before the wake-up, so a main thread woken in WaitServingSynchronize sees
    // true when it checks again.
    finished_ = true;
    WakeMainThread();
}

void TThread::WaitFor()
{
    // A thread waiting for itself would never finish, and joining itself would throw.
    if (!started_ || tid_ == gettid())
        return;
    // The main thread keeps serving queued calls, because a worker blocked in Synchronize could
    // otherwise never finish.
    if (IsMainThread())
        WaitServingSynchronize([this] { return finished_.load(); }, kInfinite);
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

void TThread::SetPriority(Priority priority)
{
    priority_ = priority;
    // Before tid_ is known the value is only stored, and Run applies it.
    if (tid_ != 0 && !finished_)
        ApplyPriority();
}

void TThread::ApplyPriority()
{
    const pid_t tid = tid_;
    if (tid != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority_));
}

std::exception_ptr TThread::FatalException() const
{
    std::lock_guard lock(fatalMutex_);
    return fatalException_;
}

unsigned UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks for the calling thread's affinity mask, so a process held to 2 of 8 processors
    // gets 2.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    // hardware_concurrency may report 0, and max raises that to 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace platform
