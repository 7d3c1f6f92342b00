#pragma once

#include "platform/thread/Thread.h"

#include <atomic>
#include <memory>

namespace platform {
class TEvent;
}

// A worker that the main thread stops by setting its terminate event and
// waiting for its status word to leave Created and Running. The subclass
// creates the event (a manual-reset one) and keeps the status up to date in
// Execute.
class TWorkerThread : public platform::TThread
{
  public:
    enum Status
    {
        Created = 0,
        Running = 1,
        Ended = 2
    };

    ~TWorkerThread() override;

    // Main thread: asks the loop to end and waits until it has, serving
    // synchronised calls meanwhile. A thread that has not reached its loop
    // yet still counts as running: it will see the terminate event there.
    // No effect on a thread never started.
    void StopAndWait();

    // Ended once Execute has returned for any reason, also when an exception
    // left it before it could say so.
    int ThreadStatus() const;

  protected:
    explicit TWorkerThread(bool createSuspended);

    std::unique_ptr<platform::TEvent> hEventRequestToTerminate;
    std::atomic<int> ThreadStatus_{Created};
};
