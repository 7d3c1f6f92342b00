#pragma once

#include "common/Threadsafequeue.h"
#include "platform/sync/Event.h"
#include "platform/thread/Thread.h"

#include "portavo/FileSenderLink.h"

#include <atomic>
#include <optional>
#include <string>

// The delivery worker: it takes the paths of the received files from its
// queue, oldest first, and has the main thread deliver each one (the
// synchronised call), so that at most one delivery runs at a time and the
// files reach the DDE server in the order in which they were queued. A
// file that Tarvolo could not take stays first in line: it is tried again
// every kRetryMs and whenever a new file is announced, and those behind it
// wait.
class TThreadSerializeFileToSend : public platform::TThread
{
  public:
    static constexpr int32_t kQueueCapacity = 500;
    static constexpr int kRetryMs = 3000;

    // Starts the thread at once; it waits for paths or for the stop.
    explicit TThreadSerializeFileToSend(TFileSenderLink& mainWindow);
    // Stops the thread when it has not ended; paths still queued, and one
    // waiting to be tried again, are dropped and their files stay where
    // they are, with their records.
    ~TThreadSerializeFileToSend() override;

    // Main thread: queues a path. False when the queue is full; the path is
    // then not queued, and the caller decides what becomes of its file.
    bool AddFile(const std::string& path);
    void NotifyNewFile();
    // Main thread: stops the worker and waits for its end, running the
    // deliveries it asks for meanwhile (the one in progress and those of the
    // paths still queued, up to the first that is to be tried again).
    void StopAndWait();

    bool ExecuteDone() const { return ExecuteDone_.load(); }
    int32_t QueuedFiles() { return FileQueue.GetCount(); }

  protected:
    void Execute() override;

  private:
    // Delivers every queued path, oldest first, up to one that is to be
    // tried again.
    void SendQueuedFiles();
    // The target of the synchronised call.
    TDeliveryOutcome SendFileSync(const std::string& path);

    TFileSenderLink& MainWindow;
    std::atomic<bool> ExecuteDone_{true};
    platform::TEvent StopEvent{platform::TEvent::ResetMode::Manual};
    platform::TEvent NewFileEvent{platform::TEvent::ResetMode::Auto};
    TThreadSafeQueue<std::string> FileQueue{kQueueCapacity};
    // The path taken from the queue that Tarvolo could not take yet; the
    // worker's own.
    std::optional<std::string> Held;
};
