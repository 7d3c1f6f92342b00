/*
 * Turns each asynchronous request of TCustomFtpCli into a blocking call: Synchronize starts the
 * request through a member pointer, then WaitUntilReady runs the thread's event loop until the
 * state is back at ready, the deadline passes or the application ends. The deadline lives in
 * timeStop_, which WaitUntilReady sets when a wait begins and Progress pushes forward on each step
 * of the request, so Timeout counts seconds without progress rather than the length of the whole
 * call. Every tick is read through Now, so an injected source drives both.
 */
#include "pontex/ftp/FtpClient.h"

#include "platform/loop/MessageLoop.h"
#include "platform/loop/Termination.h"
#include "pontex/ftp/FtpCliReply.h"

#include <algorithm>

TFtpClient::TFtpClient() = default;

TFtpClient::~TFtpClient() = default;

void TFtpClient::SetTickSource(TTickSource source)
{
    tickSource_ = std::move(source);
}

std::uint32_t TFtpClient::Now() const
{
    // Without an injected source the time comes from FtpTickCount.
    return tickSource_ ? tickSource_() : FtpTickCount();
}

bool TFtpClient::Progress()
{
    const bool result = TCustomFtpCli::Progress();
    // With no limit the deadline is never read, so it is left alone.
    if (timeout_ > 0)
        timeStop_ = Now() + static_cast<std::uint32_t>(timeout_) * 1000u;
    return result;
}

bool TFtpClient::Synchronize(TFtpNextProc Proc)
{
    try {
        (this->*Proc)();
    } catch (...) {
        // The wait is skipped: the request never started, so there is nothing to wait for.
        return false;
    }
    return WaitUntilReady();
}

void TFtpClient::MessagePump(int waitMs)
{
    // One loop serves every socket of the thread, whichever pump is asked
    // for; it sleeps until an event, a posted message or the wake-up.
    platform::ProcessMessagesWait(waitMs);
}

bool TFtpClient::WaitUntilReady()
{
    // The deadline is set again at each call, so an earlier request's deadline never carries over.
    timeStop_ = Now() + static_cast<std::uint32_t>(timeout_ > 0 ? timeout_ : 0) * 1000u;
    for (;;) {
        if (State() == ftpReady || State() == ftpInternalReady) {
            // The request's notice was posted as it ended: it fires inside
            // this call, as the turn that ended the request would have run it.
            for (int turn = 0; RequestDoneNoticesPending() > 0 && turn < 8; ++turn)
                platform::ProcessMessages();
            // The result comes from the request's own error, not from how the wait ended.
            return RequestError() == 0;
        }
        // Differences of the wrapping counter: right across its wrap.
        const std::int32_t left = static_cast<std::int32_t>(timeStop_ - Now());
        // The application's end is checked even with no time limit, so a call never outlives the
        // program's shutdown.
        if (platform::ApplicationTerminated() || (timeout_ > 0 && left < 0)) {
            try {
                AbortAsync();
            } catch (...) {
                // The connections are closed whatever the abort said.
            }
            ForceErrorMessage("426 Timeout");
            // The reply code is forced too, so a caller that reads the code rather than the
            // message also sees 426.
            ForceReplyCode(426);
            return false;
        }
        int wait = waitSlice_;
        if (timeout_ > 0)
            wait = std::min<std::int64_t>(wait, static_cast<std::int64_t>(left) + 1);
        MessagePump(wait);
    }
}

bool TFtpClient::Open() { return Synchronize(&TCustomFtpCli::OpenAsync); }
bool TFtpClient::User() { return Synchronize(&TCustomFtpCli::UserAsync); }
bool TFtpClient::Pass() { return Synchronize(&TCustomFtpCli::PassAsync); }
bool TFtpClient::Connect() { return Synchronize(&TCustomFtpCli::ConnectAsync); }
bool TFtpClient::Cwd() { return Synchronize(&TCustomFtpCli::CwdAsync); }
bool TFtpClient::Pwd() { return Synchronize(&TCustomFtpCli::PwdAsync); }
bool TFtpClient::CDup() { return Synchronize(&TCustomFtpCli::CDupAsync); }
bool TFtpClient::TypeSet() { return Synchronize(&TCustomFtpCli::TypeSetAsync); }
bool TFtpClient::TypeBinary()
{
    // The flag stays as set even when the TYPE request then fails.
    SetBinary(true);
    return Synchronize(&TCustomFtpCli::TypeSetAsync);
}
bool TFtpClient::TypeAscii()
{
    SetBinary(false);
    return Synchronize(&TCustomFtpCli::TypeSetAsync);
}
bool TFtpClient::Get() { return Synchronize(&TCustomFtpCli::GetAsync); }
bool TFtpClient::Put() { return Synchronize(&TCustomFtpCli::PutAsync); }
bool TFtpClient::RestPut() { return Synchronize(&TCustomFtpCli::RestPutAsync); }
bool TFtpClient::RestartPut() { return Synchronize(&TCustomFtpCli::RestartPutAsync); }
bool TFtpClient::Append() { return Synchronize(&TCustomFtpCli::AppendAsync); }
bool TFtpClient::Quit() { return Synchronize(&TCustomFtpCli::QuitAsync); }
bool TFtpClient::Syst() { return Synchronize(&TCustomFtpCli::SystAsync); }
bool TFtpClient::System() { return Synchronize(&TCustomFtpCli::SystemAsync); }
bool TFtpClient::Size() { return Synchronize(&TCustomFtpCli::SizeAsync); }
bool TFtpClient::FileSize() { return Synchronize(&TCustomFtpCli::FileSizeAsync); }
bool TFtpClient::Abort() { return Synchronize(&TCustomFtpCli::AbortAsync); }
bool TFtpClient::Receive() { return Synchronize(&TCustomFtpCli::ReceiveAsync); }
bool TFtpClient::Transmit() { return Synchronize(&TCustomFtpCli::TransmitAsync); }
bool TFtpClient::AppendFile() { return Synchronize(&TCustomFtpCli::AppendFileAsync); }
bool TFtpClient::Dir() { return Synchronize(&TCustomFtpCli::DirAsync); }
bool TFtpClient::Directory() { return Synchronize(&TCustomFtpCli::DirectoryAsync); }
bool TFtpClient::Ls() { return Synchronize(&TCustomFtpCli::LsAsync); }
bool TFtpClient::List() { return Synchronize(&TCustomFtpCli::ListAsync); }
bool TFtpClient::Mkd() { return Synchronize(&TCustomFtpCli::MkdAsync); }
bool TFtpClient::Mkdir() { return Synchronize(&TCustomFtpCli::MkdirAsync); }
bool TFtpClient::Ren() { return Synchronize(&TCustomFtpCli::RenAsync); }
bool TFtpClient::Rename() { return Synchronize(&TCustomFtpCli::RenameAsync); }
bool TFtpClient::Dele() { return Synchronize(&TCustomFtpCli::DeleAsync); }
bool TFtpClient::Delete() { return Synchronize(&TCustomFtpCli::DeleteAsync); }
bool TFtpClient::Rmd() { return Synchronize(&TCustomFtpCli::RmdAsync); }
bool TFtpClient::Rmdir() { return Synchronize(&TCustomFtpCli::RmdirAsync); }
bool TFtpClient::AbortXfer() { return Synchronize(&TCustomFtpCli::AbortXferAsync); }
bool TFtpClient::Quote() { return Synchronize(&TCustomFtpCli::QuoteAsync); }
bool TFtpClient::DoQuote() { return Synchronize(&TCustomFtpCli::DoQuoteAsync); }
bool TFtpClient::RestGet() { return Synchronize(&TCustomFtpCli::RestGetAsync); }
bool TFtpClient::RestartGet() { return Synchronize(&TCustomFtpCli::RestartGetAsync); }
