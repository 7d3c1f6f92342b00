/*
 * Appends the sales lines of one instance, on a worker thread, to a file named for the day the
 * writer started. AddRecord fills a bounded queue and wakes the writer through the new-record
 * event; Execute waits for that event or for the end request, and WriteOwedLines writes the header
 * once, then each queued record. Every line is written under the lock file: the lock is created
 * exclusively, the sales file is appended and closed, and the lock is deleted. Failures are
 * retried with pauses and warnings; a line goes to stderr instead only after a termination signal
 * has outlasted its grace period.
 */
#include "tarvolo/FileVen.h"

#include "platform/fs/FileOps.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "platform/text/Ansi.h"
#include "platform/time/CivilDays.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TerminationSignals.h"
#include "tarvolo/CommandLine.h"
#include "tarvolo/ProgramState.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

namespace {

constexpr int64_t kMsPerDay = 86400000;

const int64_t kEpochDays = platform::DaysFromCivil(1899, 12, 30);

// A result over 255 characters is cut to 255; an encoding error gives an empty text.
std::string Format(const char* format, auto... values)
{
    char text[256];
    const int n = std::snprintf(text, sizeof text, format, values...);
    if (n < 0)
        return {};
    return std::string(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

using TSteadyClock = std::chrono::steady_clock;

// At file scope, so the count covers every writer in the process.
std::atomic<int> linesGivenUp{0};

// The steady clock, so a change of the system time neither hastens nor delays a warning or a
// give-up.
int64_t MsSince(TSteadyClock::time_point noted)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TSteadyClock::now() - noted)
        .count();
}

} // namespace

double EncodeDateTime(const TDateTimeParts& parts)
{
    // 6:00 is 21600000 of the day's 86400000 ms, which adds 0.25 to the day count.
    const int64_t days = platform::DaysFromCivil(parts.Year, parts.Month, parts.Day) - kEpochDays;
    const int64_t ms =
        ((parts.Hour * 60 + parts.Minute) * 60 + parts.Second) * 1000LL + parts.Millisecond;
    return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

TDateTimeParts DecodeDateTime(double dateTime)
{
    TDateTimeParts parts;
    // Far outside any calendar the lines can print: the epoch.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1e8)
        return parts;
    const int64_t total = std::llround(dateTime * kMsPerDay);
    int64_t days = total / kMsPerDay;
    int64_t ms = total % kMsPerDay;
    // Division truncates toward zero, so a negative remainder moves to the day before: -0.25 gives
    // ms -21600000, then day -1 at 18:00.
    if (ms < 0) {
        ms += kMsPerDay;
        --days;
    }
    platform::CivilFromDays(days + kEpochDays, parts.Year, parts.Month, parts.Day);
    parts.Hour = static_cast<int>(ms / 3600000);
    parts.Minute = static_cast<int>(ms / 60000 % 60);
    parts.Second = static_cast<int>(ms / 1000 % 60);
    parts.Millisecond = static_cast<int>(ms % 1000);
    return parts;
}

double DateTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    TDateTimeParts parts;
    parts.Year = local.tm_year + 1900;
    parts.Month = local.tm_mon + 1;
    parts.Day = local.tm_mday;
    parts.Hour = local.tm_hour;
    parts.Minute = local.tm_min;
    parts.Second = local.tm_sec;
    parts.Millisecond = static_cast<int>(ms % 1000);
    return EncodeDateTime(parts);
}

// Named by the start day as ddmmyyyy, so lines written after midnight still go to the file of the
// day the writer began.
std::string SalesFileName(const std::string& directory, const TDateTimeParts& start,
                          const std::string& instanceSuffix)
{
    return directory + Format("/%02i%02i%04i", start.Day, start.Month, start.Year) +
           instanceSuffix + ".ven";
}

std::string LockFileName(const std::string& directory, const std::string& instanceSuffix)
{
    return directory + "/Tarvolx" + instanceSuffix + ".lck";
}

std::string HeaderLine(const TDateTimeParts& start)
{
    // "00", the start as yyyymmddhhnnsszzz and 48 zeros: 2 + 17 + 48 = 67 characters, as long as a
    // sale line.
    return Format("00%04i%02i%02i%02i%02i%02i%03i%048i", start.Year, start.Month, start.Day,
                  start.Hour, start.Minute, start.Second, start.Millisecond, 0);
}

std::string SaleLine(const TFileVenRecord& record)
{
    char text[36] = {};
    // Frame bytes 10 to 44, stopping at a NUL or the frame's end; control bytes become blanks so
    // no line holds a break.
    for (int i = 0; i < 35 && 10 + i < static_cast<int>(sizeof record.FrameData); ++i) {
        const uint8_t byte = record.FrameData[10 + i];
        if (byte == 0)
            break;
        text[i] = byte < 0x20 ? ' ' : static_cast<char>(byte);
    }
    const TDateTimeParts at = DecodeDateTime(record.DateTime);
    // 2 + 17 + 1 + 12 + 35 = 67 characters while every number fits its width; %-35.35s pads or
    // cuts the text to exactly 35.
    return Format("%02i%04i%02i%02i%02i%02i%02i%03i%c%04i%04i%04i%-35.35s",
                  static_cast<int>(record.PortNumber), at.Year, at.Month, at.Day, at.Hour,
                  at.Minute, at.Second, at.Millisecond, record.Kind, record.Value1, record.Value2,
                  record.Value3, text);
}

// A negative warning or give-up time, or a pause not above 0, selects the default.
TThreadFileVen::TThreadFileVen(bool CreateSuspended, TDateTimeClock clock, int warningAfterMs,
                               int retryPauseMs, int giveUpAfterSignalMs)
    : TWorkerThread(true), InstanceSuffix(EscapeInstanceText(ProgramState.InstanceSuffix)),
      WarningAfterMs(warningAfterMs >= 0 ? warningAfterMs : kWarningAfterMs),
      RetryPauseMs(retryPauseMs > 0 ? retryPauseMs : kRetryPauseMs),
      GiveUpAfterSignalMs(giveUpAfterSignalMs >= 0 ? giveUpAfterSignalMs : kGiveUpAfterSignalMs)
{
    ThreadStatus_ = Created;
    LockFilePath_ = LockFileName(ProgramState.ProgramDirectory, InstanceSuffix);
    // The two auto-reset events release one wait per Set; the manual-reset terminate event stays
    // set, so every later wait sees it.
    hEventNewRecord = std::make_unique<platform::TEvent>(platform::TEvent::ResetMode::Auto);
    hEventRequestToTerminate =
        std::make_unique<platform::TEvent>(platform::TEvent::ResetMode::Manual);
    hEventRecordTaken = std::make_unique<platform::TEvent>(platform::TEvent::ResetMode::Auto);
    RecordQueue = std::make_unique<TThreadSafeQueue<TFileVenRecord>>(kRecordQueueCapacity);
    const TDateTimeParts start = DecodeDateTime(clock ? clock() : DateTimeNow());
    SalesFilePath_ = SalesFileName(ProgramState.ProgramDirectory, start, InstanceSuffix);
    HeaderText = HeaderLine(start);
    if (CreateSuspended)
        Resume();
}

TThreadFileVen::~TThreadFileVen()
{
    // StopAndWait and WaitFor run before the events and the queue the worker waits on are released
    // below.
    if (Started()) {
        StopAndWait();
        WaitFor();
    } else {
        // A writer that never ran still owes the file what it was given.
        WriteOwedLines();
    }
    hEventNewRecord.reset();
    hEventRequestToTerminate.reset();
    hEventRecordTaken.reset();
    RecordQueue.reset();
}

bool TThreadFileVen::AddRecord(const TFileVenRecord& record)
{
    int32_t count = 0;
    // On a full queue the writer is woken and the caller waits up to four pauses for a take, then
    // retries; false when no started writer is left to empty it.
    while (!RecordQueue->Push(record, &count)) {
        NotifyNewRecord();
        // A thread started but not yet at its loop will make room too.
        if (!Started() || ThreadStatus() == Ended)
            return false;
        // Bounded, so a writer that ends meanwhile is noticed.
        platform::WaitForSingle(*hEventRecordTaken, RetryPauseMs * 4);
    }
    // With buffering on and no more than kBufferedRecords reported, the record waits for a later
    // wake or the end request, which drains the queue too.
    if (count > kBufferedRecords || !ProgramState.BufferFileVEN)
        NotifyNewRecord();
    return true;
}

void TThreadFileVen::NotifyNewRecord()
{
    hEventNewRecord->Set();
}

void TThreadFileVen::Execute()
{
    ThreadStatus_ = Running;
    SetPriority(Priority::Lowest);
    WriteOwedLines();
    for (;;) {
        const int result = platform::WaitForMultiple(
            {hEventRequestToTerminate.get(), hEventNewRecord.get()}, platform::kInfinite);
        if (result == platform::kWaitFailed) {
            platform::MessageBox(std::strerror(errno),
                                 "TThreadFileVen::Execute() - WaitForMultipleObject",
                                 platform::MsgIcon::Information);
            // A wait that keeps failing must not turn into a busy loop.
            Pause();
        }
        WriteOwedLines();
        // Index 0 is the terminate event, listed first: records queued by then are written before
        // the loop ends.
        if (result == 0)
            break;
    }
    ThreadStatus_ = Ended;
}

int TThreadFileVen::LinesGivenUp()
{
    return linesGivenUp.load();
}

void TThreadFileVen::WriteOwedLines()
{
    // Marked before the attempt, so a header given up is not tried again later.
    if (!HeaderWritten) {
        HeaderWritten = true;
        if (!WriteLine(HeaderText))
            ReportGivenUp(HeaderText);
    }
    while (!RecordQueue->IsEmpty()) {
        const TFileVenRecord record = RecordQueue->Pop();
        // Each take releases one AddRecord waiting on a full queue.
        hEventRecordTaken->Set();
        LineBuffer = SaleLine(record);
        if (!WriteLine(LineBuffer))
            ReportGivenUp(LineBuffer);
    }
}

// Each attempt takes the lock, opens, appends and closes again; false only once GivingUp holds.
bool TThreadFileVen::WriteLine(const std::string& line)
{
    std::string text = line;
    text += "\r\n";
    auto noted = TSteadyClock::now();
    bool reported = false;
    for (;;) {
        if (!OpenSalesFile())
            return false;
        const int error = AppendToSalesFile(text);
        CloseSalesFile();
        if (error == 0)
            return true;
        if (GivingUp())
            return false;
        // The line is kept and written again later: a failed write is no
        // success, and the reader never sees a piece of a line.
        if (!reported || MsSince(noted) > WarningAfterMs) {
            // The first failure warns at once, later ones again whenever WarningAfterMs has passed
            // since the last warning.
            platform::MessageBox("ATTENZIONE: errore nella scrittura del file del venduto:\n" +
                                     std::string(std::strerror(error)) +
                                     "\n\nLa vendita sar\xE0 registrata appena possibile.",
                                 platform::ApplicationTitle(), platform::MsgIcon::Warning);
            noted = TSteadyClock::now();
            reported = true;
        }
        Pause();
    }
}

void TThreadFileVen::ReportGivenUp(const std::string& line)
{
    linesGivenUp.fetch_add(1);
    // The line as the file would have held it, for whoever recovers it.
    const std::string text = platform::ApplicationTitle() +
                             ": ATTENZIONE: riga non registrata nel file " + SalesFilePath_ +
                             ":\n" + line + "\n";
    std::fputs(platform::AnsiToUtf8(text).c_str(), stderr);
    std::fflush(stderr);
}

// False until a termination signal; the first check after it starts the clock, and with
// GiveUpAfterSignalMs 0 that check already gives up.
bool TThreadFileVen::GivingUp()
{
    if (!platform::TerminationSignalArrived())
        return false;
    if (!SignalNoted)
        SignalNoted = TSteadyClock::now();
    return MsSince(*SignalNoted) >= GiveUpAfterSignalMs;
}

int TThreadFileVen::AppendToSalesFile(const std::string& text)
{
    // The size before the line, to cut a piece of it away again.
    std::error_code sizeError;
    const auto before = std::filesystem::file_size(SalesFilePath_, sizeError);
    errno = 0;
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), SalesStream.get()) != text.size() ||
        std::fflush(SalesStream.get()) != 0)
        error = errno ? errno : EIO;
    // Released before fclose so its result is checked and CloseSalesFile finds no stream to close
    // again.
    std::FILE* stream = SalesStream.release();
    errno = 0;
    if (std::fclose(stream) != 0 && error == 0)
        error = errno ? errno : EIO;
    // The file is cut back to its old size so no piece of the line stays; with that size unknown
    // nothing is cut.
    if (error != 0 && !sizeError) {
        std::error_code cutError;
        std::filesystem::resize_file(SalesFilePath_, before, cutError);
    }
    return error;
}

// Retries until the lock is made and the sales file opens, warning each time WarningAfterMs
// passes; false only on giving up.
bool TThreadFileVen::OpenSalesFile()
{
    const std::string title = platform::ApplicationTitle();
    const std::string lockWarning =
        "ATTENZIONE: il file Tarvolx" + InstanceSuffix + ".lck\n\xE8 presente da oltre 5 secondi.";
    auto noted = TSteadyClock::now();
    TFilePtr lock;
    for (;;) {
        // The reason the lock could not be made; 0 while a reader holds it.
        int reason = 0;
        if (!platform::FileExists(LockFilePath_)) {
            // Created only if absent, in one step: a reader that took the
            // lock in between keeps it.
            lock.reset(std::fopen(LockFilePath_.c_str(), "wbx"));
            if (lock)
                break;
            // EEXIST means the lock appeared between the test and the open, and it is treated like
            // one already present.
            reason = errno == EEXIST ? 0 : errno;
        }
        if (GivingUp())
            return false;
        if (MsSince(noted) > WarningAfterMs) {
            // A lock that cannot be made for another reason (the folder gone,
            // no right to write there) is no reader's: it is named as it is,
            // and retried the same way.
            const std::string text = reason == 0
                                         ? lockWarning
                                         : "ATTENZIONE: impossibile creare il file Tarvolx" +
                                               InstanceSuffix + ".lck:\n" + std::strerror(reason);
            platform::MessageBox(text, title, platform::MsgIcon::Warning);
            noted = TSteadyClock::now();
        }
        Pause();
    }
    const std::string lockText = "File " + SalesFilePath_ + " bloccato da " + title;
    std::fwrite(lockText.data(), 1, lockText.size(), lock.get());
    std::fflush(lock.get());

    noted = TSteadyClock::now();
    for (;;) {
        // "ab" creates the file when missing and writes only at its end.
        SalesStream.reset(std::fopen(SalesFilePath_.c_str(), "ab"));
        if (SalesStream)
            break;
        if (GivingUp()) {
            // The lock handle is closed here and CloseSalesFile then deletes the lock file.
            lock.reset();
            CloseSalesFile();
            return false;
        }
        if (MsSince(noted) > WarningAfterMs) {
            platform::MessageBox("ATTENZIONE: il file del venduto\n\xE8 in uso da un'altra "
                                 "applicazione\nda oltre 5 secondi.",
                                 title, platform::MsgIcon::Warning);
            noted = TSteadyClock::now();
        }
        Pause();
    }
    // The lock file stays on disk until the line is written.
    lock.reset();
    return true;
}

// Runs after every attempt, failed or not; a lock file that cannot be deleted is reported with its
// errno.
void TThreadFileVen::CloseSalesFile()
{
    SalesStream.reset();
    if (!platform::DeleteFile(LockFilePath_)) {
        const int error = errno;
        platform::MessageBox(
            Format("Errore %i\nnel rimuovere Tarvolx%s.LCK", error, InstanceSuffix.c_str()),
            platform::ApplicationTitle(), platform::MsgIcon::Error);
    }
}

// Sets the interval of every retry loop.
void TThreadFileVen::Pause() const
{
    std::this_thread::sleep_for(std::chrono::milliseconds(RetryPauseMs));
}
