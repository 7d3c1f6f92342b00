// The main window's DDE service, the lines it collects and their upload at
// every disconnect.
#include "pontex/MainUnit.h"

#include "platform/dde/DdeService.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FileWrite.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/Termination.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TerminationSignals.h"
#include "pontex/ReceivedLines.h"
#include "pontex/UploadCloseGuard.h"
#include "pontex/UploadTexts.h"
#include "pontex/ftp/FtpClient.h"

#include <QMetaObject>

#include <exception>

namespace pontex {

namespace {

// Advise, poke and request transactions are refused by the library itself,
// and no connect confirmations are sent.
constexpr uint32_t kDdeFilter = platform::CBF_FAIL_ADVISES | platform::CBF_FAIL_POKES |
                                platform::CBF_FAIL_REQUESTS | platform::CBF_SKIP_CONNECT_CONFIRMS;
static_assert(kDdeFilter == 0x74000);

} // namespace

void TMainForm::RegisterDdeService()
{
    // A failed registration is not reported: the program then simply
    // receives no transactions.
    platform::DdeStartService(&DdeInstance, &TMainForm::DdeCallBack, kDdeFilter, DdeNameAtStart);
}

void TMainForm::UnregisterDdeService()
{
    platform::DdeStopService(&DdeInstance);
}

uintptr_t TMainForm::DdeCallBack(uint16_t type, uint16_t /*format*/, platform::HCONV conversation,
                                 platform::HSZ /*hsz1*/, platform::HSZ /*hsz2*/, uintptr_t data,
                                 uint32_t /*data1*/, uint32_t /*data2*/)
{
    switch (type) {
    case platform::XTYP_CONNECT:
        return 1;
    case platform::XTYP_EXECUTE: {
        // The whole text, up to the transport's limit: what lies beyond the
        // bytes read decides whether the execute can be taken.
        std::string bytes(platform::DdeGetData(data, nullptr, 0, 0), '\0');
        bytes.resize(
            platform::DdeGetData(data, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0));
        platform::DdeFreeDataHandle(data);
        if (!MainForm)
            return platform::DDE_FNOTPROCESSED;
        const auto of = reinterpret_cast<TKeptLines::TConversation>(conversation);
        if (platform::DdeExecuteRefused(conversation))
            MainForm->FailConversation(of);
        // Groups that would be lost make the whole receipt not taken: its
        // client sends it again, in executes that fit.
        if (!ExecuteTakenWhole(bytes)) {
            MainForm->FailConversation(of);
            return platform::DDE_FNOTPROCESSED;
        }
        std::vector<std::string> lines;
        AppendLinesOfExecute(ExecuteText(bytes), lines);
        return MainForm->KeepLines(of, lines);
    }
    case platform::XTYP_DISCONNECT: {
        if (!MainForm)
            return platform::DDE_FNOTPROCESSED;
        const auto of = reinterpret_cast<TKeptLines::TConversation>(conversation);
        if (platform::DdeExecuteRefused(conversation))
            MainForm->FailConversation(of);
        // Answered once its end is written; the upload follows from the
        // loop, so that the client does not wait for it.
        const uint32_t answer = MainForm->EndConversation(of);
        MainForm->ScheduleUpload();
        return answer;
    }
    default:
        return 0;
    }
}

uint32_t TMainForm::KeepLines(TKeptLines::TConversation conversation,
                              const std::vector<std::string>& lines)
{
    // Once a conversation has had an execute not taken, none of it is: its
    // client sends the whole receipt again.
    if (keptLines_.Failed(conversation))
        return platform::DDE_FNOTPROCESSED;
    // A program that is ending takes nothing more, from the signal on: the
    // client knows at once that its receipt was not taken.
    if (platform::ApplicationTerminated() || platform::TerminationSignalArrived()) {
        FailConversation(conversation);
        return platform::DDE_FNOTPROCESSED;
    }
    const std::size_t bytes = TKeptLines::BytesOf(lines);
    if (bytes == 0)
        return platform::DDE_FACK;
    if (keptLines_.WaitingBytes() + bytes > kMaxWaitingBytes) {
        keptLines_.NoteBusy(conversation);
        return platform::DDE_FBUSY;
    }
    // Written down before they are acknowledged, with their conversation,
    // so that a client is never told that lines are taken which a restart
    // would drop once that conversation has ended.
    try {
        keptLines_.Append(conversation, lines);
    } catch (const std::exception& error) {
        FailConversation(conversation);
        ShowKeptLinesError(error.what());
        return platform::DDE_FNOTPROCESSED;
    }
    return platform::DDE_FACK;
}

void TMainForm::FailConversation(TKeptLines::TConversation conversation)
{
    keptLines_.Fail(conversation);
}

uint32_t TMainForm::EndConversation(TKeptLines::TConversation conversation)
{
    // Written, not synced: the end outlives a death of the program at once
    // (the disk follows after the upload, so as not to hold it up).
    try {
        return keptLines_.End(conversation) ? platform::DDE_FACK : platform::DDE_FNOTPROCESSED;
    } catch (const std::exception& error) {
        ShowKeptLinesError(error.what());
        return platform::DDE_FNOTPROCESSED;
    }
}

void TMainForm::ScheduleUpload()
{
    if (uploadRunning_) {
        uploadWanted_ = true;
        return;
    }
    if (uploadScheduled_)
        return;
    uploadScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            uploadScheduled_ = false;
            platform::RunGuarded([this] { UploadAtDisconnect(); });
        },
        Qt::QueuedConnection);
}

void TMainForm::UploadAtDisconnect()
{
    // The client serves one blocking request at a time, and its calls run
    // the loop, in which further disconnects arrive: those are remembered,
    // and one more upload runs when this one ends, with every line received
    // by then.
    if (uploadRunning_) {
        uploadWanted_ = true;
        return;
    }
    uploadRunning_ = true;
    do {
        uploadWanted_ = false;
        try {
            Upload();
        } catch (...) {
            uploadRunning_ = false;
            throw;
        }
    } while (uploadWanted_ && !platform::ApplicationTerminated());
    uploadRunning_ = false;
    // The ends of conversations were written without waiting for the disk,
    // so as not to hold up their upload: an upload that took their lines
    // wrote the file to the disk; those it left go there now.
    try {
        keptLines_.Sync();
    } catch (const std::exception& error) {
        ShowKeptLinesError(error.what());
    }
}

void TMainForm::Upload()
{
    TFtpClient& ftp = *FtpClient;
    // 1.
    if (ftp.Connected())
        ftp.Quit();
    // 2.
    ftp.SetHostName(FtpHostAtStart);
    ftp.SetPort(FtpPortAtStart);
    TUploadCloseGuard close(ftp);
    // 3, 4. Judged by the login's own outcome. The lines stay; a
    // connection still open is closed by the next upload's first step.
    if (!ftp.Connect() || !ftp.ErrorMessage().empty()) {
        close.UploadFailed();
        ShowUploadError(ftp.ErrorMessage());
        return;
    }
    // 5. The receipts that end from here on wait for the next upload.
    const std::size_t count = keptLines_.ToSend().size();
    const std::string workingFile = WorkingFile();
    if (!WriteWorkingFile(workingFile, count)) {
        close.UploadFailed();
        if (ftp.Connected())
            ftp.Quit();
        return;
    }
    // 6, 7. The upload counts when the server's final reply was accepted
    // and the data went whole; a server that hangs up after its 226 has
    // still stored the file, and sending the lines again would print them
    // twice.
    const bool uploaded = ftp.Put() && ftp.ErrorMessage().empty();
    if (!uploaded) {
        close.UploadFailed();
        ShowUploadError(ftp.ErrorMessage());
    }
    // 9, before 8. The lines are gone from the file of kept lines before the
    // QUIT tells the server that its 226 was read, so that a death after it
    // cannot send them again; the QUIT's outcome changes nothing for them.
    if (uploaded)
        DropUploadedLines(count, close);
    // 8. Whether the connection is still up decides only the QUIT (one that
    // still held the file of lines kept was reset).
    if (ftp.Connected())
        ftp.Quit();
    // 10.
    platform::DeleteFile(workingFile);
}

bool TMainForm::WriteWorkingFile(const std::string& workingFile, std::size_t count)
{
    try {
        platform::WriteWholeFile(workingFile, UploadFileBytes(keptLines_.ToSend(), count));
        return true;
    } catch (const std::exception& error) {
        // Nothing is sent from a file that could not be written whole; the
        // lines stay and the connection opened for them is closed.
        platform::DeleteFile(workingFile);
        ShowUploadError(WorkingFileErrorText(workingFile, error));
        return false;
    }
}

void TMainForm::DropUploadedLines(std::size_t count, TUploadCloseGuard& close)
{
    std::string error;
    try {
        error = keptLines_.Drop(count, [&close] { close.LinesDropping(); });
    } catch (const std::exception& failure) {
        // The lines are still kept, and a restart would send them: the
        // server must not keep them either. The reset drops its file, and
        // they go again with the next upload.
        if (FtpClient->Connected())
            FtpClient->Abort();
        // Only now: a box waits for its reader, and the server must not
        // take that silence for the sign that its reply was read.
        ShowKeptLinesError(failure.what());
        return;
    }
    // Past the drop only the folder's sync failed: the lines are gone all
    // the same and the upload ends in order; the box says what went wrong,
    // after the QUIT.
    if (!error.empty()) {
        if (FtpClient->Connected())
            FtpClient->Quit();
        ShowKeptLinesError(error);
    }
}

void TMainForm::ShowUploadError(const std::string& message)
{
    // A program that is ending has no one to show the box to; the lines
    // stay in the file of kept lines.
    if (platform::ApplicationTerminated())
        return;
    platform::MessageBox("ERRORE: " + message + "\nServer: " + FtpHostAtStart +
                             " Porta: " + ShownPort(FtpPortAtStart),
                         kPontexTitle, platform::MsgIcon::Error, platform::MsgButtons::Ok);
}

void TMainForm::ShowKeptLinesError(const std::string& message)
{
    // One box at a time: the executes that fail while it is open are
    // refused all the same.
    if (keptLinesBoxShowing_ || platform::ApplicationTerminated())
        return;
    keptLinesBoxShowing_ = true;
    platform::MessageBox("ERRORE: " + message, kPontexTitle, platform::MsgIcon::Error,
                         platform::MsgButtons::Ok);
    keptLinesBoxShowing_ = false;
}

} // namespace pontex
