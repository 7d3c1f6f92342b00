#pragma once

#include "common/Threadsafequeue.h"
#include "platform/sync/Event.h"
#include "platform/thread/Thread.h"

#include <atomic>
#include <string>

class TFileSenderLink;

// The delivery worker: it takes the paths of the received files from its
// queue, oldest first, and has the main thread deliver each one (the
// synchronised call), so that at most one delivery runs at a time and the
// files reach the DDE server in the order in which they were queued.
class TThreadSerializeFileToSend : public platform::TThread
{
  public:
    static constexpr int32_t kQueueCapacity = 500;

    // Starts the thread at once; it waits for paths or for the stop.
    explicit TThreadSerializeFileToSend(TFileSenderLink& mainWindow);
    // Stops the thread when it has not ended; paths still queued are
    // dropped and their files stay where they are.
    ~TThreadSerializeFileToSend() override;

    // Main thread: queues a path. False when the queue is full; the path is
    // then not queued, and the caller decides what becomes of its file.
    bool AddFile(const std::string& path);
    void NotifyNewFile();
    // Main thread: stops the worker and waits for its end, running the
    // deliveries it asks for meanwhile (the one in progress and those of the
    // paths still queued).
    void StopAndWait();

    bool ExecuteDone() const { return ExecuteDone_.load(); }
    int32_t QueuedFiles() { return FileQueue.GetCount(); }

  protected:
    void Execute() override;

  private:
    // Delivers every queued path, oldest first.
    void SendQueuedFiles();
    // The target of the synchronised call.
    void SendFileSync(const std::string& path);

    TFileSenderLink& MainWindow;
    std::atomic<bool> ExecuteDone_{true};
    platform::TEvent StopEvent{platform::TEvent::ResetMode::Manual};
    platform::TEvent NewFileEvent{platform::TEvent::ResetMode::Auto};
    TThreadSafeQueue<std::string> FileQueue{kQueueCapacity};
};
