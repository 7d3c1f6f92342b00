/*
 * Drives one serial port to the register on a worker thread. The constructor opens the port at
 * 9600 baud, 8N1, and starts the thread only if each setup step succeeds. Other threads push
 * command frames onto CommandQueue through the Queue methods. Execute waits for received bytes,
 * the terminate event or a silence timeout, feeds each byte to TNorvaneProtocol, and writes back
 * whatever answer the protocol returns. PublishState copies the protocol's counters into atomics,
 * so other threads can ask whether everything queued was delivered and how long the register has
 * been silent. Failed waits and reads back off with a growing delay and one message box for each
 * run of failures.
 */
#include "tarvolo/NorvanePort.h"

#include "platform/serial/SerialPort.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "tarvolo/MainWindowLink.h"
#include "tarvolo/ProgramState.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int kReadBufferSize = 512;
constexpr int kFirstBackOffMs = 50;
constexpr int kMaxBackOffMs = 1000;

const char* const kOpenErrorText =
    "La porta seriale %s non \xE8 disponibile;\npotrebbe non essere configurata correttamente nel "
    "sistema\no potrebbe essere gi\xE0 in uso in altre applicazioni.\n\nIl programma non potr\xE0 "
    "riconoscere misuratori fiscali\ncollegati a questa porta seriale.";

std::string FormatOpenError(const std::string& portName)
{
    std::string text = kOpenErrorText;
    text.replace(text.find("%s"), 2, portName);
    return text;
}

// "COM3" gives 3: the decimal value from the fourth character on.
int PortNumberOf(const std::string& portName)
{
    // «COM» or anything shorter gives port 0.
    if (portName.size() <= 3)
        return 0;
    const long value = DecimalAt(reinterpret_cast<const uint8_t*>(portName.data()) + 3,
                                 static_cast<int>(portName.size()) - 3);
    return static_cast<int>(value);
}

TNorvaneSettings SettingsFor(int portNumber, bool servePos)
{
    TNorvaneSettings settings;
    settings.PortNumber = portNumber;
    settings.ServePos = servePos;
    settings.PaperEndWarning = ProgramState.PaperEndWarning;
    settings.Kr315dc = ProgramState.EcrModel == TEcrModel::KR315DC;
    settings.PosServer = ProgramState.ThreadServerPos;
    return settings;
}

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TNorvanePort::TNorvanePort(bool CreateSuspended, const std::string& PortName, bool ServePos,
                           int silenceTimeoutMs)
    : TWorkerThread(true), hComPort(std::make_unique<platform::TSerialPort>()), ServePos(ServePos),
      PortNumber_(PortNumberOf(PortName)),
      SilenceTimeoutMs(silenceTimeoutMs > 0 ? silenceTimeoutMs : kSilenceTimeoutMs),
      CommandQueue(std::make_unique<TThreadSafeQueue<TFrame>>(kCommandQueueCapacity)),
      Protocol(
          std::make_unique<TNorvaneProtocol>(SettingsFor(PortNumber_, ServePos), *CommandQueue))
{
    hEventRequestToTerminate =
        std::make_unique<platform::TEvent>(platform::TEvent::ResetMode::Manual);
    // The thread object always starts suspended and runs only once the port
    // is open and configured, whatever the caller asked for.
    (void)CreateSuspended;

    // Each failure shows a box, marks the port OpenFailed and returns before Resume, so Execute
    // never runs for that port.
    if (!hComPort->Open(PortName)) {
        platform::MessageBox(FormatOpenError(PortName),
                             platform::ApplicationTitle() + " (CreateFile Error)",
                             platform::MsgIcon::Error);
        ThreadStatus_ = OpenFailed;
        return;
    }
    platform::TDcb dcb;
    if (!platform::BuildCommDCB("baud=9600 parity=N data=8 stop=1", dcb)) {
        platform::MessageBox(platform::ApplicationTitle() + " - BuildCommDCB Error", PortName,
                             platform::MsgIcon::Error);
        ThreadStatus_ = OpenFailed;
        return;
    }
    // Flow control is turned off in both directions, hardware and XON/XOFF, and binary mode is
    // set.
    dcb.Binary = true;
    dcb.OutxCtsFlow = false;
    dcb.OutxDsrFlow = false;
    dcb.OutX = false;
    dcb.InX = false;
    if (!hComPort->SetCommState(dcb)) {
        platform::MessageBox(platform::ApplicationTitle() + " - SetCommState Error", PortName,
                             platform::MsgIcon::Error);
        ThreadStatus_ = OpenFailed;
        return;
    }
    Resume();
}

TNorvanePort::~TNorvanePort()
{
    // The thread is stopped before the port, event, protocol and queue are released, so it cannot
    // touch them while they are destroyed.
    Stop();
    hEventRequestToTerminate.reset();
    hComPort.reset();
    Protocol.reset();
    CommandQueue.reset();
}

bool TNorvanePort::IsCommandText(const std::string& text)
{
    return !IsTooLongCommand(text) && FirstUnprintableByte(text) < 0;
}

// A C string ends at its first NUL, as the callers' texts always did.

bool TNorvanePort::IsTooLongCommand(const std::string& text)
{
    // strlen stops at an embedded NUL, so only the text before it is measured. The limit is one
    // frame's data, 58 bytes.
    return std::strlen(text.c_str()) > static_cast<size_t>(TFrame::kMaxData);
}

int TNorvanePort::FirstUnprintableByte(const std::string& text)
{
    const size_t length = std::strlen(text.c_str());
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Returns the byte's value, not its position: «AB\x01» gives 1, and a byte above 0x7E such
        // as 0xC9 gives 201.
        if (byte < 0x20 || byte > 0x7E)
            return byte;
    }
    return -1;
}

bool TNorvanePort::QueueCommand(const std::string& text)
{
    // While the port is held, only QueueHeldCommands adds commands.
    if (Held_ || !IsCommandText(text))
        return false;
    return PushCommand(text.data(), std::strlen(text.c_str()));
}

bool TNorvanePort::PushCommand(const char* text, size_t length)
{
    if (!CommandQueue->Push(TFrame(text, static_cast<int>(length), 0)))
        return false;
    // CommandsQueued grows only on a successful push, and HandedOver compares it with the
    // delivered count.
    ++CommandsQueued;
    return true;
}

void TNorvanePort::Stop()
{
    if (Started()) {
        StopAndWait();
        WaitFor();
    }
}

bool TNorvanePort::HandedOver() const
{
    // A port whose thread is not running counts as handed over, so a caller waiting on a dead port
    // is not held forever. While it runs, 5 queued and 4 delivered gives false.
    return ThreadStatus() != Running || CommandsDelivered.load() == CommandsQueued;
}

int64_t TNorvanePort::SilentForMs() const
{
    const int64_t last = LastPollMs.load();
    // A negative value means no poll has been answered yet, which reads as endless silence.
    if (last < 0)
        return std::numeric_limits<int64_t>::max();
    return SteadyMs() - last;
}

bool TNorvanePort::LinkRuns() const
{
    return ThreadStatus() == Running && !DeviceFailing.load();
}

std::vector<std::string> TNorvanePort::TakeCommandsNotHandedOver()
{
    std::vector<std::string> commands;
    // Only a stopped thread gives up its commands, so the protocol and the queue are not read
    // while Execute uses them. The unconfirmed command comes first, then the queue in order.
    if (ThreadStatus() == Running)
        return commands;
    std::string inFlight;
    if (Protocol->UnconfirmedCommand(inFlight))
        commands.push_back(inFlight);
    while (!CommandQueue->IsEmpty())
        commands.push_back(FrameData(CommandQueue->Pop()));
    return commands;
}

void TNorvanePort::PublishState()
{
    CommandsDelivered.store(Protocol->CommandsDelivered());
    const uint64_t polls = Protocol->PollsAnswered();
    // The time is stamped only when the answered-poll count changes, so SilentForMs measures from
    // the last poll answered.
    if (polls != PollsAnswered.load()) {
        PollsAnswered.store(polls);
        LastPollMs.store(SteadyMs());
    }
}

void TNorvanePort::SetInFailureRun(bool failing)
{
    InFailureRun = failing;
    DeviceFailing.store(failing);
}

int TNorvanePort::FreeRoom()
{
    return kCommandQueueCapacity - CommandQueue->GetCount();
}

bool TNorvanePort::QueueCommands(const std::vector<std::string>& texts)
{
    return !Held_ && PushCommands(texts);
}

bool TNorvanePort::QueueHeldCommands(const std::vector<std::string>& texts)
{
    return Held_ && PushCommands(texts);
}

bool TNorvanePort::PushCommands(const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
        if (!IsCommandText(text))
            return false;
    // The texts and the free room are all checked before anything is pushed, so a batch that
    // cannot fit or holds a bad text is refused without queuing part of it.
    if (texts.size() > static_cast<size_t>(kCommandQueueCapacity - CommandQueue->GetCount()))
        return false;
    for (const std::string& text : texts)
        if (!PushCommand(text.data(), std::strlen(text.c_str())))
            return false;
    return true;
}

void TNorvanePort::Execute()
{
    ThreadStatus_ = Running;
    SetPriority(Priority::TimeCritical);

    uint8_t buffer[kReadBufferSize];
    for (;;) {
        // A register that never stops sending must not keep the stop out.
        if (hEventRequestToTerminate->IsSet())
            break;
        // Index 0 is the port becoming readable and index 1 is the terminate event.
        const int result = platform::WaitForMultiple(
            {hComPort.get(), hEventRequestToTerminate.get()}, SilenceTimeoutMs);
        if (result == platform::kWaitFailed) {
            if (!BackOffAfterFailure(errno))
                break;
            continue;
        }
        if (result == 1)
            break;
        if (result == platform::kWaitTimeout) {
            // A timeout is an ordinary outcome of the wait, so it ends any failure run.
            SetInFailureRun(false);
            // OnSilence reports whether the link was up, so the lamp is switched off once, when
            // silence begins.
            const bool wasUp = Protocol->OnSilence();
            PublishState();
            if (wasUp)
                Synchronize([this] { MainWindowSetComLed(PortNumber_, false); });
            continue;
        }

        const ssize_t count = hComPort->Read(buffer, sizeof buffer);
        // Transient read errors retry at once and do not count as failures.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (count <= 0) {
            // A tty that reads nothing although it was signalled has hung up.
            if (!BackOffAfterFailure(count < 0 ? errno : EIO))
                break;
            continue;
        }
        SetInFailureRun(false);
        // Once the stop is asked for, nothing more is answered.
        for (ssize_t i = 0; i < count && !hEventRequestToTerminate->IsSet(); ++i) {
            const TRxOutcome outcome = Protocol->ProcessRxByte(buffer[i]);
            // State is published after each byte, before the answer goes out, so other threads see
            // the delivered count the answer reflects.
            PublishState();
            HandleOutcome(outcome);
        }
    }
    ThreadStatus_ = Ended;
}

void TNorvanePort::HandleOutcome(const TRxOutcome& outcome)
{
    if (outcome.LedOn)
        Synchronize([this] { MainWindowSetComLed(PortNumber_, true); });
    if (outcome.PaperEnd)
        Synchronize([] { MainWindowPostPaperEnd(); });
    // Written before the next byte is looked at, so a frame that follows at
    // once can neither replace this answer nor lose a queued command.
    if (outcome.HasAnswer)
        Transmit(outcome.Answer);
}

void TNorvanePort::Transmit(const TFrame& frame)
{
    // An empty answer is not written, and no write starts once the stop is asked for.
    if (frame.Length <= 0 || hEventRequestToTerminate->IsSet())
        return;
    // A peer that stops reading must not hold the stop: the wait for room
    // ends when the terminate event is set.
    if (hComPort->Write(frame.Bytes, static_cast<size_t>(frame.Length),
                        hEventRequestToTerminate.get())) {
        TxFailing = false;
        return;
    }
    const int error = errno;
    // ECANCELED is the write cut short by the terminate event, which is no error to show.
    if (error == ECANCELED)
        return;
    // One box per run of failed writes: a dead line must not pile them up.
    if (TxFailing)
        return;
    // The next successful write clears TxFailing, so a later run of failures shows its own box.
    TxFailing = true;
    platform::MessageBox("Errore " + std::to_string(static_cast<long>(error)),
                         "TNorvanePort Tx() - WaitForSingleObject", platform::MsgIcon::None);
}

bool TNorvanePort::BackOffAfterFailure(int error)
{
    ++FailureCount_;
    // The first failure of a run shows the box and restarts the delay at 50 ms. Each later failure
    // doubles it: 50, 100, 200, 400, 800, then 1000 from then on.
    if (!InFailureRun) {
        SetInFailureRun(true);
        BackOffMs = kFirstBackOffMs;
        FailedForMs = 0;
        platform::MessageBox(std::strerror(error),
                             "TNorvanePort::Execute() - WaitForMultipleObject",
                             platform::MsgIcon::Information);
    } else {
        BackOffMs = BackOffMs * 2 > kMaxBackOffMs ? kMaxBackOffMs : BackOffMs * 2;
    }
    // Nothing arrives on a dead port: its lamp goes off as after silence.
    if (FailedForMs >= SilenceTimeoutMs && Protocol->OnSilence()) {
        PublishState();
        Synchronize([this] { MainWindowSetComLed(PortNumber_, false); });
    }
    FailedForMs += BackOffMs;
    // The delay is a wait on the terminate event, so a stop asked for during a back-off is not
    // held up by it.
    return platform::WaitForSingle(*hEventRequestToTerminate, BackOffMs) != 0;
}
