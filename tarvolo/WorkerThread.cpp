/*
 * Stops a worker through its terminate event and then waits on its status word, which reads as
 * Ended once the thread has finished.
 */
#include "tarvolo/WorkerThread.h"

#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"

TWorkerThread::TWorkerThread(bool createSuspended) : platform::TThread(createSuspended) {}

TWorkerThread::~TWorkerThread() = default;

int TWorkerThread::ThreadStatus() const
{
    const int status = ThreadStatus_.load();
    if ((status == Created || status == Running) && Finished())
        return Ended;
    return status;
}

void TWorkerThread::StopAndWait()
{
    if (!Started())
        return;
    if (hEventRequestToTerminate)
        hEventRequestToTerminate->Set();
    // The wait ends only when the status leaves Created and Running.
    platform::WaitServingSynchronize(
        [this] {
            const int status = ThreadStatus();
            return status != Created && status != Running;
        },
        platform::kInfinite);
    Terminate();
}
