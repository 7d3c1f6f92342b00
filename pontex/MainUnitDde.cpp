// The main window's DDE service, the lines it collects and their upload at
// every disconnect.
#include "pontex/MainUnit.h"

#include "platform/dde/DdeService.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FileWrite.h"
#include "platform/loop/Termination.h"
#include "platform/ui/MessageBox.h"
#include "pontex/ReceivedLines.h"
#include "pontex/UploadTexts.h"
#include "pontex/ftp/FtpClient.h"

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
        char buffer[kMaxExecuteBytes];
        const uint32_t size = platform::DdeGetData(data, buffer, sizeof buffer, 0);
        platform::DdeFreeDataHandle(data);
        std::vector<std::string> lines;
        AppendLinesOfExecute(ExecuteText(std::string_view(buffer, size)), lines);
        if (!MainForm)
            return platform::DDE_FNOTPROCESSED;
        return MainForm->KeepLines(reinterpret_cast<TKeptLines::TConversation>(conversation),
                                   lines);
    }
    case platform::XTYP_DISCONNECT:
        if (MainForm) {
            MainForm->EndConversation(reinterpret_cast<TKeptLines::TConversation>(conversation));
            MainForm->UploadAtDisconnect();
        }
        return 0;
    default:
        return 0;
    }
}

uint32_t TMainForm::KeepLines(TKeptLines::TConversation conversation,
                              const std::vector<std::string>& lines)
{
    std::size_t bytes = 0;
    for (const std::string& line : lines)
        bytes += line.size() + 2;
    if (bytes == 0)
        return platform::DDE_FACK;
    if (waitingBytes_ + bytes > kMaxWaitingBytes)
        return platform::DDE_FBUSY;
    // Written down before they are acknowledged, with their conversation,
    // so that a client is never told that lines are taken which a restart
    // would drop once that conversation has ended.
    try {
        keptLines_.Append(conversation, lines);
    } catch (const std::exception& error) {
        ShowKeptLinesError(error.what());
        return platform::DDE_FNOTPROCESSED;
    }
    ReceivedLines.insert(ReceivedLines.end(), lines.begin(), lines.end());
    waitingBytes_ += bytes;
    return platform::DDE_FACK;
}

void TMainForm::EndConversation(TKeptLines::TConversation conversation)
{
    // A conversation that the file does not show ended would be dropped by
    // a restart; this run still uploads its lines.
    try {
        keptLines_.End(conversation);
    } catch (const std::exception& error) {
        ShowKeptLinesError(error.what());
    }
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
    // 3, 4. Judged by the login's own outcome. The lines stay; a
    // connection still open is closed by the next upload's first step.
    if (!ftp.Connect() || !ftp.ErrorMessage().empty()) {
        ShowUploadError(ftp.ErrorMessage());
        return;
    }
    // 5. Lines that arrive from here on wait for the next upload.
    const std::size_t written = ReceivedLines.size();
    const std::string workingFile = WorkingFile();
    try {
        platform::WriteWholeFile(workingFile, UploadFileBytes(ReceivedLines, written));
    } catch (const std::exception& error) {
        // Nothing is sent from a file that could not be written whole; the
        // lines stay and the connection opened for them is closed.
        platform::DeleteFile(workingFile);
        ShowUploadError(WorkingFileErrorText(workingFile, error));
        if (ftp.Connected())
            ftp.Quit();
        return;
    }
    // 6, 7. The upload counts when the server's final reply was accepted
    // and the data went whole; a server that hangs up after its 226 has
    // still stored the file, and sending the lines again would print them
    // twice.
    const bool uploaded = ftp.Put() && ftp.ErrorMessage().empty();
    if (!uploaded)
        ShowUploadError(ftp.ErrorMessage());
    // 9, before 8. The lines are gone from the file of kept lines before the
    // QUIT tells the server that its 226 was read, so that a death after it
    // cannot send them again; the QUIT's outcome changes nothing for them.
    if (uploaded) {
        for (std::size_t i = 0; i < written; ++i)
            waitingBytes_ -= ReceivedLines[i].size() + 2;
        ReceivedLines.erase(ReceivedLines.begin(),
                            ReceivedLines.begin() + static_cast<std::ptrdiff_t>(written));
        try {
            keptLines_.Replace(ReceivedLines);
        } catch (const std::exception& error) {
            ShowKeptLinesError(error.what());
        }
    }
    // 8. Whether the connection is still up decides only the QUIT.
    if (ftp.Connected())
        ftp.Quit();
    // 10.
    platform::DeleteFile(workingFile);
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
