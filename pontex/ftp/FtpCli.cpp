/*
 * Runs FTP requests without blocking, over a control socket and a data socket, driven by socket
 * events and by messages posted to the client's own window. A single command goes through
 * ExecAsync, which sends it and sets fNext_ to NextExecAsync; replies come into
 * ControlSocketDataAvailable, are cut into lines, and HandleReplyLine passes each final reply to
 * fNext_. A composite request stores a set of steps, and DoHighLevelAsync, held in nextRequest_,
 * starts them one at a time, called back by TriggerRequestDone after each successful step.
 * TriggerRequestDone ends a request once, guarded by requestDoneFlag_, and posts a notice that
 * later runs OnRequestDone.
 */
#include "pontex/ftp/FtpCli.h"

#include "platform/fs/FileError.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FileStream.h"
#include "platform/loop/Timer.h"
#include "platform/socket/SocketName.h"
#include "pontex/ftp/FtpCliReply.h"

#include <cstring>

using platform::TAsyncSocket;
using platform::TCustomAsyncSocket;

namespace {

// True when the text opens with three digits and a blank, as "421 Timeout"; such a text is kept as
// the reply, while "Timeout" or "421-x" gets "500 " put in front.
bool StartsWithCode(const std::string& text)
{
    return text.size() >= 4 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' &&
           text[1] <= '9' && text[2] >= '0' && text[2] <= '9' && text[3] == ' ';
}

} // namespace

// Builds the reason of the "500 ..." replies the client makes up itself: the platform's
// description followed by the code's number.
std::string TCustomFtpCli::WinsockErrorText(int code)
{
    return platform::SocketErrorDesc(code) + " (Winsock error #" + std::to_string(code) + ")";
}

std::int64_t LocalFileSize(const std::string& FileName)
{
    return platform::FileSize(FileName);
}

// ---------------------------------------------------------------------------
// Construction

TCustomFtpCli::TCustomFtpCli()
{
    // Done notices are posted to this window and reach WndProc from the message loop, so
    // OnRequestDone runs outside the socket event that ended the request.
    windowHandle_ = FtpCliAllocateHWnd([this](platform::TMessage& m) { WndProc(m); });
    controlSocket_ = std::make_unique<TAsyncSocket>();
    dataSocket_ = std::make_unique<TAsyncSocket>();
    controlSocket_->Name = "ControlSocket";
    dataSocket_->Name = "DataSocket";
    // In this constructor the control socket gets four event handlers and the data socket gets
    // only the background-exception handler below.
    controlSocket_->OnSessionConnected = [this](TCustomAsyncSocket&, std::uint16_t e) {
        ControlSocketSessionConnected(e);
    };
    controlSocket_->OnDataAvailable = [this](TCustomAsyncSocket&, std::uint16_t e) {
        ControlSocketDataAvailable(e);
    };
    controlSocket_->OnSessionClosed = [this](TCustomAsyncSocket&, std::uint16_t e) {
        ControlSocketSessionClosed(e);
    };
    controlSocket_->OnDnsLookupDone = [this](TCustomAsyncSocket&, std::uint16_t e) {
        ControlSocketDnsLookupDone(e);
    };
    // A request that an event handler could not carry on ends with the
    // handler's text; the socket layer then aborts the connection.
    auto background = [this](TCustomAsyncSocket&, const std::exception& e, bool& canClose) {
        // The made-up 500 reply is recorded only for a request still running with no error yet, so
        // an earlier and more precise error is not overwritten.
        if (!requestDoneFlag_ && requestError_ == 0) {
            lastResponse_ = StartsWithCode(e.what()) ? e.what() : std::string("500 ") + e.what();
            replyCode_ = requestError_ = 500;
            SetErrorMessage();
        }
        HandleBackGroundException(e);
        // The socket's flag is set true whatever the component's own handler chose, since
        // HandleBackGroundException passes that handler a flag of its own.
        canClose = true;
    };
    controlSocket_->OnBgException = background;
    dataSocket_->OnBgException = background;
}

TCustomFtpCli::~TCustomFtpCli()
{
    // The window is released before the stream and sockets, so no WndProc runs while they are torn
    // down; from then on the post in TriggerRequestDone fails.
    FtpCliDeallocateHWnd(windowHandle_);
    windowHandle_ = 0;
    // Frees a stream the client owns and drops a pointer it did not get from the caller; a stream
    // given by the caller is not deleted here.
    DestroyLocalStream();
    // Destroying a socket raises nothing.
    dataSocket_.reset();
    controlSocket_.reset();
}

// ---------------------------------------------------------------------------
// Properties

void TCustomFtpCli::SetLocalFileName(const std::string& value)
{
    // A non-empty name makes the file the source again; an empty name leaves a stream the caller
    // gave still in use.
    localFileName_ = value;
    if (!value.empty())
        localStreamGiven_ = false;
}

void TCustomFtpCli::SetLocalStream(platform::TStream* stream)
{
    // A stream and a file name exclude each other: a non-null stream clears the name, and null
    // marks that no stream was given.
    localStream_ = stream;
    localStreamGiven_ = stream != nullptr;
    if (stream)
        localFileName_.clear();
}

TFtpShareMode TCustomFtpCli::GetShareMode() const
{
    // SetShareMode stores 16 for exclusive, and 16 falls to the default here, so every value the
    // setter writes reads back as the mode it was given; any unknown value reads as exclusive.
    switch (shareMode_) {
    case 0:
        return ftpShareCompat;
    case 32:
        return ftpShareDenyWrite;
    case 48:
        return ftpShareDenyRead;
    case 64:
        return ftpShareDenyNone;
    default:
        return ftpShareExclusive;
    }
}

void TCustomFtpCli::SetShareMode(TFtpShareMode value)
{
    switch (value) {
    case ftpShareCompat:
        shareMode_ = 0;
        break;
    case ftpShareDenyWrite:
        shareMode_ = 32;
        break;
    case ftpShareDenyRead:
        shareMode_ = 48;
        break;
    case ftpShareDenyNone:
        shareMode_ = 64;
        break;
    default:
        shareMode_ = 16;
        break;
    }
}

TFtpConnectionType TCustomFtpCli::GetConnectionType() const
{
    // A stored value outside the proxy-to-SOCKS5 range reads as direct.
    if (connectionType_ >= ftpProxy && connectionType_ <= ftpSocks5)
        return connectionType_;
    return ftpDirect;
}

void TCustomFtpCli::SetConnectionType(TFtpConnectionType value)
{
    // The type cannot change while the control link is up; HandleError either reports through
    // OnError or throws FtpException.
    if (controlConnected_) {
        HandleError("FTP component connected");
        return;
    }
    switch (value) {
    case ftpProxy:
        connectionType_ = ftpProxy;
        // Proxy and SOCKS modes force passive mode, and SetPassive keeps it so; going back to
        // direct leaves passive_ as it was.
        passive_ = true;
        controlSocket_->SetSocksAuthentication(platform::socksNoAuthentication);
        dataSocket_->SetSocksAuthentication(platform::socksNoAuthentication);
        break;
    case ftpSocks4:
    case ftpSocks4A:
    case ftpSocks5: {
        connectionType_ = value;
        passive_ = true;
        // Both sockets get the same SOCKS level and authentication, so data and control go through
        // the same SOCKS server.
        const char* level = value == ftpSocks4 ? "4" : value == ftpSocks4A ? "4A" : "5";
        for (TAsyncSocket* s : {controlSocket_.get(), dataSocket_.get()}) {
            s->SetSocksLevel(level);
            s->SetSocksAuthentication(platform::socksAuthenticateUsercode);
        }
        break;
    }
    default:
        connectionType_ = ftpDirect;
        controlSocket_->SetSocksAuthentication(platform::socksNoAuthentication);
        dataSocket_->SetSocksAuthentication(platform::socksNoAuthentication);
        break;
    }
}

std::string TCustomFtpCli::GetSocksServer() const
{
    // The SOCKS getters read the control socket only; the setters write both sockets alike.
    return controlSocket_->SocksServer();
}

void TCustomFtpCli::SetSocksServer(const std::string& value)
{
    controlSocket_->SetSocksServer(value);
    dataSocket_->SetSocksServer(value);
}

std::string TCustomFtpCli::GetSocksPort() const
{
    return controlSocket_->SocksPort();
}

void TCustomFtpCli::SetSocksPort(const std::string& value)
{
    controlSocket_->SetSocksPort(value);
    dataSocket_->SetSocksPort(value);
}

std::string TCustomFtpCli::GetSocksUserCode() const
{
    return controlSocket_->SocksUsercode();
}

void TCustomFtpCli::SetSocksUserCode(const std::string& value)
{
    controlSocket_->SetSocksUsercode(value);
    dataSocket_->SetSocksUsercode(value);
}

std::string TCustomFtpCli::GetSocksPassword() const
{
    return controlSocket_->SocksPassword();
}

void TCustomFtpCli::SetSocksPassword(const std::string& value)
{
    controlSocket_->SetSocksPassword(value);
    dataSocket_->SetSocksPassword(value);
}

bool TCustomFtpCli::Connected() const
{
    // Any state other than closed counts as connected.
    return controlSocket_->State() != platform::wsClosed;
}

void TCustomFtpCli::SetControlResetOnClose(bool reset)
{
    // Linger on with a zero timeout makes a close send a reset instead of an orderly end; linger
    // off gives the normal close. An open socket gets the option at once; a closed one only stores
    // the setting.
    controlSocket_->SetLingerOnOff(reset ? platform::asLingerOn : platform::asLingerOff);
    controlSocket_->SetLingerTimeout(0);
    if (controlSocket_->State() != platform::wsClosed)
        controlSocket_->SetLingerOption();
}

void TCustomFtpCli::SetPassive(bool value)
{
    // Through a proxy or SOCKS the client stays passive whatever value is asked.
    passive_ = GetConnectionType() == ftpDirect ? value : true;
}

TFtpDisplayFileMode TCustomFtpCli::GetDisplayFileMode() const
{
    // Anything but binary reads and writes as line-by-line.
    return displayFileMode_ == ftpBinary ? ftpBinary : ftpLineByLine;
}

void TCustomFtpCli::SetDisplayFileMode(TFtpDisplayFileMode value)
{
    displayFileMode_ = value == ftpBinary ? ftpBinary : ftpLineByLine;
}

void TCustomFtpCli::DestroyLocalStream()
{
    // localStream_ is cleared when it pointed at the freed stream, so no dangling pointer is left;
    // a stream the caller gave stays in localStream_.
    if (ownedStream_) {
        if (localStream_ == ownedStream_.get())
            localStream_ = nullptr;
        ownedStream_.reset();
    }
    if (localStream_ && !localStreamGiven_)
        localStream_ = nullptr;
}

// ---------------------------------------------------------------------------
// Window, display, errors

platform::HWND TCustomFtpCli::FtpCliAllocateHWnd(platform::TWndMethod Method)
{
    return platform::AllocateHWnd(std::move(Method));
}

void TCustomFtpCli::FtpCliDeallocateHWnd(platform::HWND WHandle)
{
    platform::DeallocateHWnd(WHandle);
}

void TCustomFtpCli::WndProc(platform::TMessage& MsgRec)
{
    // Exceptions from a done notice or from OnRequestDone go to the background handler and do not
    // leave the window procedure.
    try {
        switch (MsgRec.Msg) {
        case WM_FTP_REQUEST_DONE:
            WMFtpRequestDone(MsgRec);
            break;
        case WM_FTP_SENDDATA:
            WMFtpSendData(MsgRec);
            break;
        default:
            MsgRec.Result =
                platform::DefWindowProc(windowHandle_, MsgRec.Msg, MsgRec.WParam, MsgRec.LParam);
            break;
        }
    } catch (const std::exception& e) {
        HandleBackGroundException(e);
    }
}

void TCustomFtpCli::WMFtpRequestDone(platform::TMessage& MsgRec)
{
    // Counts down the notices TriggerRequestDone posted; the count never drops below zero.
    if (doneNoticesPending_ > 0)
        --doneNoticesPending_;
    if (OnRequestDone)
        OnRequestDone(*this, requestType_, static_cast<std::uint16_t>(MsgRec.LParam));
}

void TCustomFtpCli::HandleBackGroundException(const std::exception& E)
{
    if (!OnBgException)
        return;
    // Whatever the handler sets in canClose is ignored, and any exception it throws is swallowed.
    bool canClose = true;
    try {
        OnBgException(*this, E, canClose);
    } catch (...) {
        // The handler's own failure is not the component's to report.
    }
}

void TCustomFtpCli::TriggerDisplay(const std::string& Msg)
{
    if (OnDisplay) {
        // The handler gets a copy it may change; the caller's text stays as it was.
        std::string text = Msg;
        OnDisplay(*this, text);
    }
}

void TCustomFtpCli::TriggerDisplayFile(const std::string& Msg)
{
    if (OnDisplayFile) {
        std::string text = Msg;
        OnDisplayFile(*this, text);
    }
}

void TCustomFtpCli::TriggerError(const std::string& Msg)
{
    if (OnError) {
        std::string text = Msg;
        OnError(*this, text);
    }
}

void TCustomFtpCli::TriggerReadyToTransmit(bool& bCancel)
{
    if (OnReadyToTransmit)
        OnReadyToTransmit(*this, bCancel);
}

void TCustomFtpCli::DisplayLastResponse()
{
    TriggerDisplay("< " + lastResponse_);
}

void TCustomFtpCli::StateChange(TFtpState NewState)
{
    // OnStateChange fires only on a real change of state.
    if (state_ == NewState)
        return;
    state_ = NewState;
    if (OnStateChange)
        OnStateChange(*this);
}

void TCustomFtpCli::SetErrorMessage()
{
    // Keeps the first error of a request: later replies do not overwrite it until ExecAsync or a
    // new request clears errorMessage_.
    if (errorMessage_.empty())
        errorMessage_ = lastResponse_;
}

void TCustomFtpCli::HandleError(const std::string& Msg)
{
    // With an OnError handler the error is only reported and the caller's return value stops the
    // work; without one, FtpException unwinds to the caller.
    if (OnError) {
        TriggerError(Msg);
        return;
    }
    throw FtpException(Msg);
}

bool TCustomFtpCli::CheckReady()
{
    // ftpInternalReady is the state TriggerRequestDone sets between the steps of a composite
    // request, so each next step passes this check.
    if (state_ == ftpReady || state_ == ftpInternalReady)
        return true;
    HandleError("FTP component not ready");
    return false;
}

bool TCustomFtpCli::CheckArgument(const std::string& text, const char* what)
{
    // A value such as a name holding a CR and LF followed by a second command is refused before
    // anything is sent.
    if (!HasLineBreak(text))
        return true;
    // Said in ErrorMessage too: a caller that judges by it must not take the
    // refusal for success.
    const std::string refusal = std::string(what) + " holds CR, LF or NUL";
    errorMessage_ = "500 " + refusal + ": nothing was sent";
    HandleError(refusal);
    return false;
}

bool TCustomFtpCli::Progress()
{
    if (!OnProgress)
        return true;
    bool abort = false;
    // The position reported is the bytes moved in this transfer plus the resume offset: 1000 bytes
    // after a resume at 5000 report 6000. An abort ends the transfer through FailTransfer and
    // returns false, so the caller stops moving data.
    OnProgress(*this, byteCount_ + resumeAt_, abort);
    if (!abort)
        return true;
    TriggerDisplay("! Abort requested");
    FailTransfer(0);
    return false;
}

// ---------------------------------------------------------------------------
// End of a request

void TCustomFtpCli::TriggerRequestDone(int Error)
{
    // A request ends once: a later call, such as the close of the session after an error already
    // ended it, does nothing until a new request clears the flag.
    if (requestDoneFlag_)
        return;
    requestDoneFlag_ = true;
    // In a composite request a step that succeeded hands over to nextRequest_, usually
    // DoHighLevelAsync, instead of ending; a step that failed falls through and ends the whole
    // request.
    if (Error == 0 && nextRequest_) {
        // ftpAbort is kept so that DoHighLevelAsync can see the abort; ftpPasvReady is kept for
        // the step that follows the passive reply.
        if (state_ != ftpAbort && state_ != ftpPasvReady)
            StateChange(ftpInternalReady);
        try {
            (this->*nextRequest_)();
        } catch (const std::exception& e) {
            // A step that throws ends the request through EndStepRefused instead of escaping into
            // the socket event.
            EndStepRefused(e.what());
        }
        return;
    }
    StateChange(ftpReady);
    StopAcknowledgementWatch();
    // After an error the data link is reset; after success it is closed in order.
    if (dataSocket_->State() != platform::wsClosed) {
        if (Error != 0)
            ResetDataConnection();
        else
            dataSocket_->Close();
    }
    // A composite request that went through its QUIT step reports the reply saved before QUIT, for
    // example a transfer's 226, not QUIT's 221.
    if (highLevelFlag_ && replyCodeSave_ >= 0) {
        lastResponse_ = lastResponseSave_;
        replyCode_ = replyCodeSave_;
    }
    highLevelFlag_ = false;
    nextRequest_ = nullptr;
    // Fails only when the window is gone, that is while the component is
    // being destroyed: nobody is left to tell.
    if (platform::PostMessage(windowHandle_, WM_FTP_REQUEST_DONE, 0,
                              static_cast<platform::LPARAM>(static_cast<std::uint16_t>(Error))))
        ++doneNoticesPending_;
}

// A step that could not start from an event ends the request with its text.
void TCustomFtpCli::EndStepRefused(const std::string& text)
{
    // A text such as "Timeout" becomes the reply "500 Timeout"; one that already starts with a
    // code is kept.
    lastResponse_ = StartsWithCode(text) ? text : "500 " + text;
    replyCode_ = requestError_ = 500;
    SetErrorMessage();
    pendingSteps_ = TFtpFctSet();
    nextRequest_ = nullptr;
    fNext_ = nullptr;
    // The flag is cleared because this is called from inside TriggerRequestDone, where it is
    // already set; with nextRequest_ null, the call below ends the request.
    requestDoneFlag_ = false;
    TriggerRequestDone(500);
}

// ---------------------------------------------------------------------------
// Commands

void TCustomFtpCli::SendCommand(const std::string& Cmd)
{
    std::string command = Cmd;
    // OnCommand may rewrite the command before it is shown and sent; the line-break check runs on
    // the rewritten text.
    if (OnCommand)
        OnCommand(*this, command);
    TriggerDisplay("> " + DisplayedCommand(command));
    std::string failure;
    // Three cases become a made-up 500 reply: a line break in the text, a control socket that is
    // not connected, and a send that fails.
    if (HasLineBreak(command))
        failure = "500 Command holds CR, LF or NUL";
    else if (controlSocket_->State() != platform::wsConnected)
        failure = "500 " + WinsockErrorText(platform::WSAENOTCONN);
    else if (controlSocket_->SendStr(command + "\r\n") < 0)
        failure = "500 " + WinsockErrorText(controlSocket_->LastError());
    if (failure.empty())
        return;
    // Nothing went out, so no reply will come: the request ends here.
    lastResponse_ = failure;
    replyCode_ = requestError_ = 500;
    SetErrorMessage();
    fNext_ = nullptr;
    TriggerRequestDone(500);
}

void TCustomFtpCli::ExecAsync(TFtpRequest RqType, const std::string& Cmd,
                              std::initializer_list<int> OkResponses, TFtpNextProc DoneProc)
{
    // ABOR, STAT and QUIT may be sent in any state, also while a request is running; every other
    // command needs a ready, connected client.
    const bool always = Cmd == "ABOR" || Cmd == "STAT" || Cmd == "QUIT";
    if (!always) {
        if (!CheckReady())
            return;
        if (!controlConnected_) {
            HandleError("FTP component not connected");
            return;
        }
    }
    if (!CheckArgument(Cmd, "FTP command"))
        return;
    // Inside a composite request the outer request type is kept, so OnRequestDone reports for
    // example ftpTransmitAsync and not the step's own type.
    if (!highLevelFlag_)
        requestType_ = RqType;
    int n = 0;
    // At most 15 accepted codes are stored and a 0 closes the list; an empty list makes any reply
    // under 500 a success.
    for (int code : OkResponses) {
        if (n >= 15)
            break;
        okResponses_[n++] = code;
    }
    okResponses_[n] = 0;
    requestDoneFlag_ = false;
    fNext_ = &TCustomFtpCli::NextExecAsync;
    doneAsync_ = DoneProc;
    errorMessage_.clear();
    StateChange(ftpWaitingResponse);
    SendCommand(Cmd);
}

void TCustomFtpCli::NextExecAsync()
{
    DisplayLastResponse();
    int code = 0;
    // Only a final reply ends the step; when IsFinalReply says no, the line is only shown and the
    // step keeps waiting.
    if (!IsFinalReply(lastResponse_, code))
        return;
    replyCode_ = code;
    // With {331, 230} a 530 reply is not in the list and becomes requestError_ 530; with an empty
    // list 450 is a success and 550 an error.
    if (okResponses_[0] == 0) {
        if (replyCode_ < 500) {
            requestError_ = 0;
        } else {
            requestError_ = replyCode_;
            SetErrorMessage();
        }
    } else {
        int i = 0;
        while (okResponses_[i] != 0 && okResponses_[i] != replyCode_)
            ++i;
        if (okResponses_[i] != 0) {
            requestError_ = 0;
        } else {
            requestError_ = replyCode_;
            SetErrorMessage();
        }
    }
    // A 227 in passive mode is kept in pasvResponse_ and the state turns ftpPasvReady, which
    // TriggerRequestDone then leaves in place.
    if (passive_ && replyCode_ == 227) {
        StateChange(ftpPasvReady);
        pasvResponse_ = lastResponse_;
    }
    ExtractMoreResults();
    // doneAsync_ replaces the end of the request, and TriggerRequestDone is not called on that
    // path; DoneQuitAsync, for one, only closes the control socket.
    if (doneAsync_)
        (this->*doneAsync_)();
    else
        TriggerRequestDone(requestError_);
}

void TCustomFtpCli::ExtractMoreResults()
{
    // Only steps that succeeded yield results. The first integer parsed is the reply code and is
    // skipped: from "213 1048576" sizeResult_ gets 1048576, and the directory steps take the
    // quoted name after the code.
    if (requestError_ != 0)
        return;
    switch (currentStep_) {
    case ftpFctSize: {
        std::int64_t code = 0;
        const char* p = ParseInteger(lastResponse_.c_str(), code);
        ParseInteger(p, sizeResult_);
        break;
    }
    case ftpFctCwd:
    case ftpFctMkd:
    case ftpFctPwd:
    case ftpFctCDup: {
        std::int64_t code = 0;
        const char* p = ParseInteger(lastResponse_.c_str(), code);
        ParseQuotedString(p, dirResult_);
        break;
    }
    default:
        break;
    }
}

void TCustomFtpCli::UserAsync()
{
    // HandleError reports or throws; the return keeps this step from sending anything.
    if (userName_.empty()) {
        HandleError("UserName emtpy");
        return;
    }
    if (!CheckArgument(userName_, "UserName"))
        return;
    currentStep_ = ftpFctUser;
    // Through a plain proxy the USER line is built by ProxyUserCommand and also carries the host
    // name and port.
    const std::string text = GetConnectionType() == ftpProxy
                                 ? ProxyUserCommand(userName_, hostName_, port_)
                                 : "USER " + userName_;
    // 331 (password wanted) and 230 (already logged in) are both a success; DoHighLevelAsync skips
    // PASS after a 230.
    ExecAsync(ftpUserAsync, text, {331, 230}, nullptr);
}

void TCustomFtpCli::PassAsync()
{
    if (passWord_.empty()) {
        HandleError("Password emtpy");
        return;
    }
    if (!CheckArgument(passWord_, "PassWord"))
        return;
    currentStep_ = ftpFctPass;
    ExecAsync(ftpPassAsync, "PASS " + passWord_, {230}, nullptr);
}

void TCustomFtpCli::CwdAsync()
{
    if (hostDirName_.empty()) {
        HandleError("HostDirName emtpy");
        return;
    }
    if (!CheckArgument(hostDirName_, "HostDirName"))
        return;
    currentStep_ = ftpFctCwd;
    ExecAsync(ftpCwdAsync, "CWD " + hostDirName_, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::CDupAsync()
{
    currentStep_ = ftpFctCDup;
    ExecAsync(ftpCDupAsync, "CDUP", {250, 257}, nullptr);
}

void TCustomFtpCli::PwdAsync()
{
    currentStep_ = ftpFctPwd;
    ExecAsync(ftpPwdAsync, "PWD", {250, 257}, nullptr);
}

void TCustomFtpCli::MkdAsync()
{
    if (!CheckArgument(hostFileName_, "HostFileName"))
        return;
    currentStep_ = ftpFctMkd;
    ExecAsync(ftpMkdAsync, "MKD " + hostFileName_, {250, 257}, nullptr);
}

void TCustomFtpCli::RmdAsync()
{
    if (!CheckArgument(hostFileName_, "HostFileName"))
        return;
    currentStep_ = ftpFctRmd;
    ExecAsync(ftpRmdAsync, "RMD " + hostFileName_, {250, 257}, nullptr);
}

void TCustomFtpCli::DeleAsync()
{
    if (!CheckArgument(hostFileName_, "HostFileName"))
        return;
    currentStep_ = ftpFctDele;
    ExecAsync(ftpDeleAsync, "DELE " + hostFileName_, {250, 257}, nullptr);
}

void TCustomFtpCli::RenFromAsync()
{
    if (!CheckArgument(hostFileName_, "HostFileName"))
        return;
    currentStep_ = ftpFctRenFrom;
    ExecAsync(ftpRenFromAsync, "RNFR " + hostFileName_, {350}, nullptr);
}

void TCustomFtpCli::RenToAsync()
{
    // RNTO takes the new name from localFileName_, not from hostFileName_.
    if (!CheckArgument(localFileName_, "LocalFileName"))
        return;
    currentStep_ = ftpFctRenTo;
    ExecAsync(ftpRenToAsync, "RNTO " + localFileName_, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::SizeAsync()
{
    if (!CheckArgument(hostFileName_, "HostFileName"))
        return;
    // Cleared first, so a SIZE that fails leaves 0, since ExtractMoreResults skips failed steps.
    sizeResult_ = 0;
    currentStep_ = ftpFctSize;
    ExecAsync(ftpSizeAsync, "SIZE " + hostFileName_, {213}, nullptr);
}

void TCustomFtpCli::SystAsync()
{
    currentStep_ = ftpFctSyst;
    ExecAsync(ftpSystAsync, "SYST", {215}, nullptr);
}

void TCustomFtpCli::TypeSetAsync()
{
    currentStep_ = ftpFctTypeSet;
    ExecAsync(ftpTypeSetAsync, std::string("TYPE ") + typeCode_, {200}, nullptr);
}

void TCustomFtpCli::TypeBinaryAsync()
{
    SetBinary(true);
    TypeSetAsync();
}

void TCustomFtpCli::TypeAsciiAsync()
{
    SetBinary(false);
    TypeSetAsync();
}

void TCustomFtpCli::AbortXferAsync()
{
    currentStep_ = ftpFctAbortXfer;
    ExecAsync(ftpAbortXferAsync, "ABOR", {}, nullptr);
}

void TCustomFtpCli::QuoteAsync()
{
    currentStep_ = ftpFctQuote;
    // The raw command text is localFileName_, and any reply under 500 counts as success.
    ExecAsync(ftpQuoteAsync, localFileName_, {}, nullptr);
}

void TCustomFtpCli::RestAsync()
{
    currentStep_ = ftpFctRest;
    // The REST put requests keep the offset the caller set; the others, unless ftpNoAutoResumeAt
    // is set, resume at the local file's size, so a 4096-byte partial download resumes at 4096.
    if (requestType_ != ftpRestPutAsync && requestType_ != ftpRestartPutAsync &&
        !(options_ & ftpNoAutoResumeAt))
        resumeAt_ = LocalFileSize(localFileName_);
    if (resumeAt_ <= 0) {
        // Nothing to resume: no REST, and the request goes on at once.
        requestDoneFlag_ = false;
        fNext_ = &TCustomFtpCli::NextExecAsync;
        doneAsync_ = nullptr;
        // TriggerRequestDone(0) moves straight on to the next step. The reply code is still the
        // previous step's, so a following GET sees no 350 and starts at 0.
        TriggerRequestDone(0);
        return;
    }
    ExecAsync(ftpRestAsync, "REST " + std::to_string(resumeAt_), {}, nullptr);
}

void TCustomFtpCli::QuitAsync()
{
    // The local stream is released before QUIT, since no transfer follows it.
    DestroyLocalStream();
    currentStep_ = ftpFctQuit;
    ExecAsync(ftpQuitAsync, "QUIT", {221}, &TCustomFtpCli::DoneQuitAsync);
}

void TCustomFtpCli::DoneQuitAsync()
{
    controlSocket_->Close();
}

// ---------------------------------------------------------------------------
// Composite requests

void TCustomFtpCli::HighLevelAsync(TFtpRequest RqType, TFtpFctSet Fcts)
{
    if (controlConnected_ && Fcts.Has(ftpFctOpen)) {
        HandleError("FTP component already connected");
        return;
    }
    if (!CheckReady())
        return;
    // An argument that would inject a command is refused before the first
    // step sends anything.
    const bool fileSteps = Fcts.Has(ftpFctGet) || Fcts.Has(ftpFctPut) || Fcts.Has(ftpFctAppend) ||
                           Fcts.Has(ftpFctDir) || Fcts.Has(ftpFctLs) || Fcts.Has(ftpFctMkd) ||
                           Fcts.Has(ftpFctRmd) || Fcts.Has(ftpFctDele) || Fcts.Has(ftpFctSize) ||
                           Fcts.Has(ftpFctRenFrom);
    // Each argument is checked only when one of the steps uses it; CheckArgument also fills
    // errorMessage_, so the refusal shows there.
    if ((Fcts.Has(ftpFctUser) && !CheckArgument(userName_, "UserName")) ||
        (Fcts.Has(ftpFctPass) && !CheckArgument(passWord_, "PassWord")) ||
        (Fcts.Has(ftpFctCwd) && !CheckArgument(hostDirName_, "HostDirName")) ||
        (fileSteps && !CheckArgument(hostFileName_, "HostFileName")) ||
        ((Fcts.Has(ftpFctQuote) || Fcts.Has(ftpFctRenTo)) &&
         !CheckArgument(localFileName_, "LocalFileName")))
        return;
    // replyCodeSave_ of -1 means nothing is saved: TriggerRequestDone restores the saved reply
    // only after a QUIT step has stored a code.
    lastResponseSave_ = lastResponse_;
    replyCodeSave_ = -1;
    requestType_ = RqType;
    requestError_ = 0;
    pendingSteps_ = Fcts;
    currentStep_ = ftpFctNone;
    highLevelResult_ = 0;
    highLevelFlag_ = true;
    lastResponse_.clear();
    errorMessage_.clear();
    nextRequest_ = nullptr;
    try {
        // The first step starts here, at once; each later one starts from TriggerRequestDone when
        // the step before it succeeds.
        DoHighLevelAsync();
    } catch (const std::exception& e) {
        // The first step refused: the request has not started. Its text
        // stays in ErrorMessage, so that a caller that judges by it sees
        // the failure.
        pendingSteps_ = TFtpFctSet();
        highLevelFlag_ = false;
        nextRequest_ = nullptr;
        fNext_ = nullptr;
        if (errorMessage_.empty())
            errorMessage_ = StartsWithCode(e.what()) ? e.what() : std::string("500 ") + e.what();
        if (dataSocket_->State() != platform::wsClosed)
            dataSocket_->Close();
        StateChange(ftpReady);
        // Rethrown only after the client is back in ftpReady, so the caller can start a new
        // request at once.
        throw;
    }
}

void TCustomFtpCli::DoHighLevelAsync()
{
    // AbortAsync ends a composite request with TriggerRequestDone(0), which calls back here while
    // the state is still ftpAbort: the remaining steps are dropped and the request ends with 426.
    if (state_ == ftpAbort) {
        pendingSteps_ = TFtpFctSet();
        highLevelResult_ = 426;
        errorMessage_ = "426 Operation aborted.";
    }
    // Set again on each call, so every step's success leads back here.
    nextRequest_ = &TCustomFtpCli::DoHighLevelAsync;
    // The results of the step that just ended are taken before the next step overwrites the reply.
    ExtractMoreResults();
    const TFtpFct ended = currentStep_;
    // Steps run in kStepOrder, not in the order the caller listed them; each is removed before it
    // starts, so it runs once.
    for (TFtpFct step : kStepOrder) {
        if (!pendingSteps_.Has(step))
            continue;
        pendingSteps_.Exclude(step);
        switch (step) {
        case ftpFctPass:
            // After USER answered 230 no password is wanted: PASS is skipped and the loop goes on
            // to the next step in the same call.
            if (ended == ftpFctUser && replyCode_ != 331)
                continue;
            currentStep_ = ftpFctPass;
            PassAsync();
            return;
        case ftpFctCwd:
            // An empty directory name skips CWD instead of letting CwdAsync refuse it.
            if (hostDirName_.empty())
                continue;
            currentStep_ = ftpFctCwd;
            CwdAsync();
            return;
        case ftpFctGet:
            // A download resumes only right after a REST step answered 350; otherwise it starts at
            // 0, as when RestAsync skipped REST for a zero offset.
            if (!(ended == ftpFctRest && resumeAt_ >= 0 && replyCode_ == 350))
                resumeAt_ = 0;
            currentStep_ = ftpFctGet;
            ExecGetAsync();
            return;
        case ftpFctQuit:
            currentStep_ = ftpFctQuit;
            // The reply from before QUIT is saved for TriggerRequestDone to report at the end of
            // the request.
            lastResponseSave_ = lastResponse_;
            replyCodeSave_ = replyCode_;
            QuitAsync();
            return;
        default:
            break;
        }
        currentStep_ = step;
        switch (step) {
        case ftpFctOpen:
            OpenAsync();
            break;
        case ftpFctUser:
            UserAsync();
            break;
        case ftpFctCDup:
            CDupAsync();
            break;
        case ftpFctTypeSet:
            TypeSetAsync();
            break;
        case ftpFctPort:
            PortAsync();
            break;
        case ftpFctRest:
            RestAsync();
            break;
        case ftpFctPut:
            ExecPutAsync();
            break;
        case ftpFctAppend:
            ExecAppendAsync();
            break;
        case ftpFctDir:
            ExecDirAsync();
            break;
        case ftpFctLs:
            ExecLsAsync();
            break;
        case ftpFctSyst:
            SystAsync();
            break;
        case ftpFctMkd:
            MkdAsync();
            break;
        case ftpFctRmd:
            RmdAsync();
            break;
        case ftpFctRenFrom:
            RenFromAsync();
            break;
        case ftpFctRenTo:
            RenToAsync();
            break;
        case ftpFctSize:
            SizeAsync();
            break;
        case ftpFctDele:
            DeleAsync();
            break;
        case ftpFctPwd:
            PwdAsync();
            break;
        case ftpFctAbortXfer:
            AbortXferAsync();
            break;
        case ftpFctQuote:
            QuoteAsync();
            break;
        default:
            break;
        }
        // One step is started per call; its end calls back here.
        return;
    }
    // No step is left: the request ends with highLevelResult_, which is 0 unless an abort set 426.
    pendingSteps_ = TFtpFctSet();
    nextRequest_ = nullptr;
    requestDoneFlag_ = false;
    TriggerRequestDone(highLevelResult_);
}

void TCustomFtpCli::ConnectAsync()
{
    HighLevelAsync(ftpConnectAsync, {ftpFctOpen, ftpFctUser, ftpFctPass});
}

void TCustomFtpCli::ReceiveAsync()
{
    HighLevelAsync(ftpReceiveAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctTypeSet,
                                     ftpFctPort, ftpFctGet, ftpFctQuit});
}

void TCustomFtpCli::GetAsync()
{
    // Without ftpFctOpen the control link must already be up: the steps' ExecAsync refuses a
    // client that is not connected.
    HighLevelAsync(ftpGetAsync, {ftpFctPort, ftpFctGet});
}

void TCustomFtpCli::RestGetAsync()
{
    HighLevelAsync(ftpRestGetAsync, {ftpFctPort, ftpFctRest, ftpFctGet});
}

void TCustomFtpCli::RestartGetAsync()
{
    HighLevelAsync(ftpRestartGetAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd,
                                        ftpFctTypeSet, ftpFctPort, ftpFctRest, ftpFctGet,
                                        ftpFctQuit});
}

void TCustomFtpCli::PutAsync()
{
    HighLevelAsync(ftpPutAsync, {ftpFctPort, ftpFctPut});
}

void TCustomFtpCli::RestPutAsync()
{
    HighLevelAsync(ftpRestPutAsync, {ftpFctPort, ftpFctRest, ftpFctPut});
}

void TCustomFtpCli::RestartPutAsync()
{
    HighLevelAsync(ftpRestartPutAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd,
                                        ftpFctTypeSet, ftpFctPort, ftpFctRest, ftpFctPut,
                                        ftpFctQuit});
}

void TCustomFtpCli::TransmitAsync()
{
    HighLevelAsync(ftpTransmitAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctTypeSet,
                                      ftpFctPort, ftpFctPut, ftpFctQuit});
}

void TCustomFtpCli::AppendAsync()
{
    HighLevelAsync(ftpAppendAsync, {ftpFctPort, ftpFctAppend});
}

void TCustomFtpCli::AppendFileAsync()
{
    // This request reports its type as ftpTransmitAsync.
    HighLevelAsync(ftpTransmitAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd,
                                      ftpFctTypeSet, ftpFctPort, ftpFctAppend, ftpFctQuit});
}

void TCustomFtpCli::DirAsync()
{
    HighLevelAsync(ftpDirAsync, {ftpFctPort, ftpFctDir});
}

void TCustomFtpCli::DirectoryAsync()
{
    HighLevelAsync(ftpDirectoryAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctPort,
                                       ftpFctDir, ftpFctQuit});
}

void TCustomFtpCli::LsAsync()
{
    HighLevelAsync(ftpLsAsync, {ftpFctPort, ftpFctLs});
}

void TCustomFtpCli::ListAsync()
{
    HighLevelAsync(ftpListAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctPort,
                                  ftpFctLs, ftpFctQuit});
}

void TCustomFtpCli::SystemAsync()
{
    HighLevelAsync(ftpSystemAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctSyst, ftpFctQuit});
}

void TCustomFtpCli::FileSizeAsync()
{
    HighLevelAsync(ftpSizeAsync,
                   {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctSize, ftpFctQuit});
}

void TCustomFtpCli::MkdirAsync()
{
    HighLevelAsync(ftpMkdirAsync,
                   {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctMkd, ftpFctQuit});
}

void TCustomFtpCli::RmdirAsync()
{
    HighLevelAsync(ftpRmdirAsync,
                   {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctRmd, ftpFctQuit});
}

void TCustomFtpCli::DeleteAsync()
{
    HighLevelAsync(ftpDeleteAsync,
                   {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctDele, ftpFctQuit});
}

void TCustomFtpCli::RenameAsync()
{
    HighLevelAsync(ftpRenameAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctRenFrom,
                                    ftpFctRenTo, ftpFctQuit});
}

void TCustomFtpCli::RenAsync()
{
    HighLevelAsync(ftpRenAsync, {ftpFctRenFrom, ftpFctRenTo});
}

void TCustomFtpCli::DoQuoteAsync()
{
    HighLevelAsync(ftpDoQuoteAsync,
                   {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctQuote, ftpFctQuit});
}

// ---------------------------------------------------------------------------
// Control connection

void TCustomFtpCli::OpenAsync()
{
    if (!CheckReady())
        return;
    if (controlConnected_) {
        HandleError("FTP component already connected");
        return;
    }
    // Inside a composite request the outer type and the error text are kept.
    if (!highLevelFlag_) {
        requestType_ = ftpOpenAsync;
        errorMessage_.clear();
    }
    requestDoneFlag_ = false;
    receiveLen_ = 0;
    requestError_ = 0;
    dnsResult_.clear();
    StateChange(ftpDnsLookup);
    // With a plain proxy the name looked up is the proxy's; direct and SOCKS modes look up the
    // host.
    controlSocket_->DnsLookup(GetConnectionType() == ftpProxy ? proxyServer_ : hostName_);
}

void TCustomFtpCli::ControlSocketDnsLookupDone(std::uint16_t Error)
{
    // A lookup result that arrives after an abort or another change of state is ignored.
    if (state_ != ftpDnsLookup)
        return;
    if (Error != 0) {
        lastResponse_ = "500 " + WinsockErrorText(Error);
        replyCode_ = requestError_ = 500;
        SetErrorMessage();
        TriggerRequestDone(Error);
        return;
    }
    dnsResult_ = controlSocket_->DnsResult();
    controlSocket_->SetAddr(dnsResult_);
    controlSocket_->SetLocalAddr(localAddr_);
    controlSocket_->SetProto("tcp");
    // The proxy port is used only when it is set; otherwise the server's port.
    controlSocket_->SetPort(GetConnectionType() == ftpProxy && !proxyPort_.empty() ? proxyPort_
                                                                                  : port_);
    // Commands and replies are short: none waits behind a delayed
    // acknowledgement.
    controlSocket_->SetComponentOptions(platform::asoTcpNoDelay);
    // ftpWaitingBanner makes HandleReplyLine treat the first final reply as the server's greeting.
    StateChange(ftpWaitingBanner);
    try {
        controlSocket_->Connect();
    } catch (const std::exception& e) {
        lastResponse_ = "500 " + ExceptionClassName(e) + ": " + e.what();
        replyCode_ = requestError_ = 500;
        SetErrorMessage();
        TriggerRequestDone(500);
    }
}

void TCustomFtpCli::ControlSocketSessionConnected(std::uint16_t Error)
{
    // On success the request stays open until the greeting: HandleReplyLine ends it on a 220.
    if (Error == 0) {
        controlConnected_ = true;
        return;
    }
    lastResponse_ = "500 " + WinsockErrorText(Error);
    replyCode_ = requestError_ = 500;
    SetErrorMessage();
    // nextRequest_ is cleared so that a failed connect ends a composite request instead of moving
    // on to USER.
    nextRequest_ = nullptr;
    TriggerRequestDone(Error);
    controlSocket_->Close();
    StateChange(ftpReady);
}

void TCustomFtpCli::ControlSocketDataAvailable(std::uint16_t Error)
{
    // One byte of the buffer is kept for the closing NUL; once the buffer is full with no complete
    // line, its contents are dropped and the link closed.
    if (receiveLen_ >= static_cast<int>(sizeof receiveBuffer_) - 1) {
        // A line longer than the buffer: the server is not speaking FTP.
        receiveLen_ = 0;
        if (!requestDoneFlag_ && requestError_ == 0) {
            lastResponse_ = "500 Reply line too long";
            replyCode_ = requestError_ = 500;
            SetErrorMessage();
        }
        controlSocket_->Close();
        return;
    }
    const int n = controlSocket_->Receive(receiveBuffer_ + receiveLen_,
                                          static_cast<int>(sizeof receiveBuffer_) - 1 - receiveLen_);
    // 0 bytes means the server closed; a negative count is ignored.
    if (n == 0) {
        controlSocket_->Close();
        return;
    }
    if (n < 0)
        return;
    receiveLen_ += n;
    receiveBuffer_[receiveLen_] = '\0';
    while (receiveLen_ > 0) {
        int lineLength = 0;
        int consumed = 0;
        // Each complete line is taken from the front of the buffer. With 30 bytes in and a 12-byte
        // line, 12 are consumed and 18 move to the front; the +1 moves the NUL too, so the rest
        // stays terminated.
        if (!FindReplyLine(receiveBuffer_, receiveLen_, (options_ & ftpAcceptLF) != 0, lineLength,
                           consumed))
            break;
        lastResponse_.assign(receiveBuffer_, static_cast<size_t>(lineLength));
        std::memmove(receiveBuffer_, receiveBuffer_ + consumed,
                     static_cast<size_t>(receiveLen_ - consumed + 1));
        receiveLen_ -= consumed;
        if (OnResponse)
            OnResponse(*this);
        HandleReplyLine(Error);
        // A handler that closed the socket stops the loop and drops what is left in the buffer.
        if (controlSocket_->State() != platform::wsConnected) {
            receiveLen_ = 0;
            break;
        }
    }
}

void TCustomFtpCli::HandleReplyLine(std::uint16_t Error)
{
    int code = 0;
    switch (state_) {
    case ftpWaitingBanner:
        DisplayLastResponse();
        // Banner continuation lines are only shown. A final 220 completes the connect; any other
        // final code, such as 421, becomes requestError_ and the socket is closed without ending
        // the request here.
        if (!IsFinalReply(lastResponse_, code))
            return;
        replyCode_ = code;
        if (code == 220) {
            StateChange(ftpConnected);
            if (OnSessionConnected)
                OnSessionConnected(*this, Error);
            TriggerRequestDone(0);
            return;
        }
        SetErrorMessage();
        requestError_ = code;
        controlSocket_->Close();
        return;
    case ftpWaitingResponse:
        if (!IsFinalReply(lastResponse_, code)) {
            DisplayLastResponse();
            return;
        }
        // A final reply with no step waiting for it is reported as a program error and is not
        // processed.
        if (!fNext_) {
            DisplayLastResponse();
            requestError_ = 500;
            HandleError("Program error: FNext is nil");
            return;
        }
        (this->*fNext_)();
        return;
    default:
        DisplayLastResponse();
        return;
    }
}

void TCustomFtpCli::ControlSocketSessionClosed(std::uint16_t Error)
{
    // The server's final reply to a transfer is in and only the data
    // connection's end is awaited: the server has said what it did, and its
    // hanging up now changes nothing of it. The data connection's end, which
    // may still fail the transfer, ends the request.
    const bool upload = currentStep_ == ftpFctPut || currentStep_ == ftpFctAppend;
    const bool download =
        currentStep_ == ftpFctGet || currentStep_ == ftpFctDir || currentStep_ == ftpFctLs;
    // During a put, for example, 226 has come but the data socket is still open: the server
    // closing the control link then does not end the request, and the data connection's end will.
    const bool dataEndAwaited = !requestDoneFlag_ && state_ == ftpWaitingResponse &&
                                transferReplyDone_ &&
                                ((upload && !putDataClosed_) || (download && !getDataClosed_));
    if (controlConnected_) {
        controlConnected_ = false;
        // While the data end is awaited the state stays ftpWaitingResponse.
        if (state_ != ftpAbort && !dataEndAwaited)
            StateChange(ftpNotConnected);
        if (OnSessionClosed)
            OnSessionClosed(*this, Error);
    }
    if (dataEndAwaited && state_ == ftpWaitingResponse)
        return;
    if (state_ != ftpAbort)
        StateChange(ftpInternalReady);
    // A socket error always sets the 500 reply; a clean close fails only a request still running
    // that is not QUIT, since QUIT expects the close.
    if (Error != 0) {
        lastResponse_ = "500 Control connection closed. " + WinsockErrorText(Error);
        replyCode_ = requestError_ = 500;
        SetErrorMessage();
    } else if (!requestDoneFlag_ && state_ != ftpAbort && requestError_ == 0 &&
               currentStep_ != ftpFctQuit) {
        // The server hung up before the request was over: whatever it was
        // doing has not been done.
        lastResponse_ = "500 Control connection closed.";
        replyCode_ = requestError_ = 500;
        SetErrorMessage();
    }
    int code = requestError_;
    // A simple request aborted without an error reports 426; a composite one gets its 426 from
    // DoHighLevelAsync instead.
    if (state_ == ftpAbort && code == 0 && !highLevelFlag_)
        code = 426;
    TriggerRequestDone(code);
}

// Giving up: the control connection ends with a reset, never in order, so
// that a server cannot take its end for a sign that its last reply was
// read. Nothing more is sent on it; the next request connects anew.
void TCustomFtpCli::ResetControlConnection()
{
    controlSocket_->CloseWithReset();
}

void TCustomFtpCli::AbortAsync()
{
    // Both are read before the state becomes ftpAbort.
    const bool wasLookup = state_ == ftpDnsLookup;
    const bool wasBusy = state_ != ftpReady && state_ != ftpInternalReady;
    StateChange(ftpAbort);
    DestroyLocalStream();
    if (wasLookup)
        controlSocket_->CancelDnsLookup();
    StopAcknowledgementWatch();
    // The data first: the server learns from it that the transfer failed.
    if (dataSocket_->State() != platform::wsClosed)
        ResetDataConnection();
    ResetControlConnection();
    DestroyLocalStream();
    controlConnected_ = false;
    // Only a request still running is ended: a composite one with 0, which leads to
    // DoHighLevelAsync ending it with 426, and a simple one with 426 directly.
    if (wasBusy && !requestDoneFlag_)
        TriggerRequestDone(highLevelFlag_ ? 0 : 426);
    StateChange(ftpReady);
}
