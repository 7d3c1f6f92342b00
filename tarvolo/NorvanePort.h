#pragma once

#include "common/Threadsafequeue.h"
#include "tarvolo/Frame.h"
#include "tarvolo/NorvaneProtocol.h"
#include "tarvolo/WorkerThread.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class TEvent;
class TSerialPort;
} // namespace platform

// The port thread of one fiscal register: it owns the serial port, is the
// only one that reads or writes it, and answers every valid frame of the
// register (the master) with exactly one frame. Commands wait in the queue
// for the register's next poll.
class TNorvanePort : public TWorkerThread
{
  public:
    // The status of a port that could not be opened or configured.
    static constexpr int OpenFailed = 3;
    static constexpr int kSilenceTimeoutMs = 4000;
    static constexpr int kCommandQueueCapacity = 1000;

    // Opens and configures the port ("COM1" to "COM4") and starts the thread
    // when the port is usable; otherwise shows the error box and ends with
    // status 3. The lamp goes off after silenceTimeoutMs without data.
    TNorvanePort(bool CreateSuspended, const std::string& PortName, bool ServePos,
                 int silenceTimeoutMs = kSilenceTimeoutMs);
    ~TNorvanePort() override;

    // A text one frame can carry as a command: at most 58 characters (up to
    // its first NUL), each printable ASCII (0x20 to 0x7E). A control byte
    // such as 0x04 inside a frame would end it early on the line.
    static bool IsCommandText(const std::string& text);
    // What keeps a text from being one, for a message: longer than a frame
    // carries, and the first byte outside printable ASCII (-1 when none).
    static bool IsTooLongCommand(const std::string& text);
    static int FirstUnprintableByte(const std::string& text);
    // Queues a command string for the register's next poll. Refused (false)
    // when it is no command text (too long for one frame, or a byte outside
    // printable ASCII) or the queue is full; it is never cut.
    bool QueueCommand(const std::string& text);
    // Queues a list of command strings whole or not at all: refused (false,
    // nothing queued) when one of them does not fit in a frame or the queue
    // has no room for all of them. A register in programming mode must get
    // the commands that end it, so a list is never cut short. Only the main
    // thread queues, and the port thread only takes, so the room checked
    // cannot shrink before the list is in.
    bool QueueCommands(const std::vector<std::string>& texts);
    // Free places in the command queue now. It only grows while the main
    // thread (the only one that queues) does not queue.
    int FreeRoom();
    // A send that goes out in parts as the queue drains holds the port: while
    // held, QueueCommand and QueueCommands refuse everything, as with a full
    // queue, so nothing slips in between its commands; the holder queues
    // with QueueHeldCommands (whole or nothing, like QueueCommands). Main
    // thread only.
    void SetHeld(bool held) { Held_ = held; }
    bool Held() const { return Held_; }
    bool QueueHeldCommands(const std::vector<std::string>& texts);
    // StopAndWait runs the lamp and paper-end calls the thread asks for while
    // it waits for the loop to end.

    // Main thread: true once every command queued so far is with the
    // register (it answered the poll that carried it with a new frame), or
    // the thread does not run.
    bool HandedOver() const;
    // Main thread: how long the register has polled no more (each new poll
    // takes a queued command, or finds none to take); the largest value when
    // it never polled since the port opened.
    int64_t SilentForMs() const;
    // The port thread runs and its device answers reads: what is queued now
    // goes to the register as it polls. False for a port that could not be
    // opened, and while the device fails (a vanished line).
    bool LinkRuns() const;
    // Stops the thread (serving the lamp and paper-end calls it asks for
    // while it waits); nothing for a thread never started.
    void Stop();
    // Main thread, once the thread has stopped: the commands the register
    // has not been seen to take, in order (the one its last answer carried
    // first), taken out of the queue.
    std::vector<std::string> TakeCommandsNotHandedOver();

    int PortNumber() const { return PortNumber_; }
    // Waits that failed or reads that broke since the start (a vanished port).
    int FailureCount() const { return FailureCount_.load(); }

  protected:
    void Execute() override;

  private:
    void HandleOutcome(const TRxOutcome& outcome);
    void Transmit(const TFrame& frame);
    // Returns false when the terminate event came during the back-off.
    bool BackOffAfterFailure(int error);

    std::unique_ptr<platform::TSerialPort> hComPort;
    const bool ServePos;
    const int PortNumber_;
    const int SilenceTimeoutMs;
    std::atomic<int> FailureCount_{0};
    std::unique_ptr<TThreadSafeQueue<TFrame>> CommandQueue;
    std::unique_ptr<TNorvaneProtocol> Protocol;
    bool PushCommands(const std::vector<std::string>& texts);
    bool PushCommand(const char* text, size_t length);
    // What the thread shows the main thread of its protocol state.
    void PublishState();

    // Commands pushed (main thread only) and those the register has been
    // seen to read (port thread only writes).
    uint64_t CommandsQueued = 0;
    std::atomic<uint64_t> CommandsDelivered{0};
    std::atomic<uint64_t> PollsAnswered{0};
    // The steady clock's milliseconds at the last new poll; -1 before one.
    std::atomic<int64_t> LastPollMs{-1};
    std::atomic<bool> DeviceFailing{false};
    void SetInFailureRun(bool failing);

    bool Held_ = false;
    bool InFailureRun = false;
    int BackOffMs = 0;
    int FailedForMs = 0;
    bool TxFailing = false;
};
