#include "portavo/ThreadSerializeFileToSend.h"

#include "platform/sync/Wait.h"
#include "platform/ui/MessageBox.h"

#include <cerrno>
#include <cstring>

TThreadSerializeFileToSend::TThreadSerializeFileToSend(TFileSenderLink& mainWindow)
    : TThread(true), MainWindow(mainWindow)
{
    Resume();
}

TThreadSerializeFileToSend::~TThreadSerializeFileToSend()
{
    if (Started() && !Finished())
        StopAndWait();
}

bool TThreadSerializeFileToSend::AddFile(const std::string& path)
{
    return FileQueue.Push(path);
}

void TThreadSerializeFileToSend::NotifyNewFile()
{
    NewFileEvent.Set();
}

void TThreadSerializeFileToSend::StopAndWait()
{
    StopEvent.Set();
    WaitFor();
    Terminate();
}

void TThreadSerializeFileToSend::Execute()
{
    struct TDone
    {
        std::atomic<bool>& Flag;
        ~TDone() { Flag = true; }
    } done{ExecuteDone_};
    SetPriority(Priority::Lowest);
    ExecuteDone_ = false;
    for (;;) {
        // The stop comes first: a path queued at the very moment of the
        // stop is not delivered, its file stays on disk.
        // A file that waits for Tarvolo is tried again after a while, or
        // as soon as a new file comes.
        const int which = platform::WaitForMultiple({&StopEvent, &NewFileEvent},
                                                    Held ? kRetryMs : platform::kInfinite);
        if (which == 0)
            return;
        if (which == 1 || which == platform::kWaitTimeout) {
            SendQueuedFiles();
            continue;
        }
        const int error = errno;
        platform::MessageBox(std::strerror(error),
                             "TThreadSerializeFileToSend::Execute() - WaitForMultipleObject",
                             platform::MsgIcon::Information);
        StopEvent.Set();
        SendQueuedFiles();
    }
}

void TThreadSerializeFileToSend::SendQueuedFiles()
{
    while (Held || !FileQueue.IsEmpty()) {
        if (!Held)
            Held = FileQueue.Pop();
        // The path is handed to the main window inside the call, on the main
        // thread, so no other thread ever touches the window's member. A
        // delivery that fails has told its user; the next path still goes.
        TDeliveryOutcome outcome = TDeliveryOutcome::Finished;
        try {
            platform::TThread::Synchronize([this, &outcome] { outcome = SendFileSync(*Held); });
        } catch (...) {
        }
        if (outcome == TDeliveryOutcome::TryAgain)
            return;
        Held.reset();
    }
}

TDeliveryOutcome TThreadSerializeFileToSend::SendFileSync(const std::string& path)
{
    MainWindow.SetFileToSend(path);
    return MainWindow.SendFileToDdeServer();
}
