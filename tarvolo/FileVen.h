#pragma once

#include "common/Threadsafequeue.h"
#include "tarvolo/WorkerThread.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class TEvent;
}

// A calendar date and time of day, as the sales lines print it.
struct TDateTimeParts
{
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

// The class library's date-time: days since 30 December 1899, the time of
// day as the fraction.
double EncodeDateTime(const TDateTimeParts& parts);
// Rounded to the millisecond.
TDateTimeParts DecodeDateTime(double dateTime);
// The local date and time now.
double DateTimeNow();

// Where the writer and the POS server read the time; tests pass their own.
using TDateTimeClock = std::function<double()>;

// One sale as the POS server hands it to the writer; a plain value.
struct TFileVenRecord
{
    // When the POS server took the sale from its queue.
    double DateTime = 0;
    char Kind = 0;
    int32_t Value1 = 0;
    int32_t Value2 = 0;
    int32_t Value3 = 0;
    // COM port 1 to 4 that the sale came from.
    int16_t PortNumber = 0;
    // The decoded data of the register's sale frame, zero bytes behind it.
    uint8_t FrameData[64] = {};
};

// The sales file of the day the program started: «DDMMYYYY<suffix>.ven».
std::string SalesFileName(const std::string& directory, const TDateTimeParts& start,
                          const std::string& instanceSuffix);
// «Tarvolx<suffix>.lck», the lock shared with the program that reads sales.
std::string LockFileName(const std::string& directory, const std::string& instanceSuffix);
// The 67-character line written at every start, without its line break.
std::string HeaderLine(const TDateTimeParts& start);
// The 67-character line of one sale, without its line break. The sale text
// never carries a control byte: the reading program splits the file at CR
// LF and counts columns, so such a byte is written as a blank.
std::string SaleLine(const TFileVenRecord& record);

// The sales-file writer: a thread of lowest priority that appends one line
// per sale to the sales file, each under the lock file, which keeps it out
// of the way of the program that reads the file. Its first line is the
// header of the start, so a reader holding the lock then holds up no one
// but the writer. StopAndWait stops it after it has written every queued
// record. Once a termination signal has arrived, a line that still cannot
// be written a short while later is given up and written to standard error
// instead, so the signal ends the program in bounded time.
class TThreadFileVen : public TWorkerThread
{
  public:
    static constexpr int kRecordQueueCapacity = 50;
    // With buffering on, the writer is woken once more than this many wait.
    static constexpr int kBufferedRecords = 15;
    // A lock file or a sales file that stays unavailable this long is
    // reported, and again after every further such period.
    static constexpr int kWarningAfterMs = 5000;
    // Between two tests for the lock file and two attempts to open the file.
    static constexpr int kRetryPauseMs = 50;
    // After a termination signal, how long a line may still wait for the
    // lock, the file or room on the disk.
    static constexpr int kGiveUpAfterSignalMs = 3000;

    // Fixes the file names and the header line from the clock's date and,
    // when CreateSuspended is true, starts the thread, which writes the
    // header first. A writer that never ran writes it when destroyed.
    explicit TThreadFileVen(bool CreateSuspended, TDateTimeClock clock = DateTimeNow,
                            int warningAfterMs = kWarningAfterMs, int retryPauseMs = kRetryPauseMs,
                            int giveUpAfterSignalMs = kGiveUpAfterSignalMs);
    ~TThreadFileVen() override;

    // POS server thread: queues a copy and wakes the writer unless it is
    // buffering. A full queue waits for the writer to make room, since a
    // sale dropped here would be lost for good; false only when no writer
    // thread runs that could make room.
    bool AddRecord(const TFileVenRecord& record);
    void NotifyNewRecord();

    const std::string& SalesFilePath() const { return SalesFilePath_; }
    const std::string& LockFilePath() const { return LockFilePath_; }
    // Lines that every writer of this process gave up after a termination
    // signal; the program's exit code tells of them.
    static int LinesGivenUp();

  protected:
    void Execute() override;

  private:
    struct TFileCloser
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

    // Writing one line: the lock protocol around one append, repeated at
    // the retry pause, with a box at the warning rhythm, until the whole
    // line is in the file, or until it is given up after a termination
    // signal (false).
    bool WriteLine(const std::string& line);
    // The line goes to standard error, since the file could not take it.
    void ReportGivenUp(const std::string& line);
    // A termination signal arrived at least the grace period ago.
    bool GivingUp();
    // Appends to the open sales file and closes it: 0, or the error of the
    // failed write, flush or close, after which the file is cut back to its
    // size before the append.
    int AppendToSalesFile(const std::string& text);
    // False when given up; the lock is then gone again.
    bool OpenSalesFile();
    void CloseSalesFile();
    // The header of the start, once, then every record queued so far.
    void WriteOwedLines();
    void Pause() const;

    std::unique_ptr<platform::TEvent> hEventNewRecord;
    // Set by the writer each time it takes a record, for a producer that
    // waits for room.
    std::unique_ptr<platform::TEvent> hEventRecordTaken;
    std::unique_ptr<TThreadSafeQueue<TFileVenRecord>> RecordQueue;
    TFilePtr SalesStream;
    std::string SalesFilePath_;
    std::string LineBuffer;
    std::string HeaderText;
    bool HeaderWritten = false;
    // When the writer first saw that a termination signal had arrived.
    std::optional<std::chrono::steady_clock::time_point> SignalNoted;
    std::string LockFilePath_;
    // The instance suffix as file names hold it.
    const std::string InstanceSuffix;
    const int WarningAfterMs;
    const int RetryPauseMs;
    const int GiveUpAfterSignalMs;
};
