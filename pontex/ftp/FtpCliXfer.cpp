// The data connections of TCustomFtpCli: PORT and PASV, downloads (RETR,
// LIST, NLST) and uploads (STOR, APPE), progress and the statistics line.
#include "pontex/ftp/FtpCli.h"

#include "platform/fs/FileError.h"
#include "platform/fs/FileStream.h"
#include "platform/loop/Timer.h"
#include "platform/socket/SocketName.h"
#include "pontex/ftp/FtpCliReply.h"

#include <algorithm>
#include <chrono>
#include <vector>

using platform::TAsyncSocket;
using platform::TCustomAsyncSocket;

namespace {

constexpr int kUploadBlock = 256 * 1024;
constexpr int kDownloadRead = 64 * 1024;
constexpr int kDrainRead = 2048;
// Milliseconds between two looks at the count of unacknowledged bytes, at
// most.
constexpr unsigned kLongestAcknowledgementWait = 16;

platform::TFileShare ShareOf(int flag)
{
    switch (flag) {
    case 0:
    case 64:
        return platform::TFileShare::DenyNone;
    case 32:
        return platform::TFileShare::DenyWrite;
    default: // 16 exclusive, 48 deny read: no other opener
        return platform::TFileShare::DenyAll;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Port step

void TCustomFtpCli::PortAsync()
{
    TAsyncSocket& data = *dataSocket_;
    data.OnSessionAvailable = nullptr;
    data.OnSessionClosed = nullptr;
    data.OnDataAvailable = nullptr;
    data.OnSessionConnected = nullptr;
    data.OnDataSent = nullptr;
    // A listener left by an earlier Port step makes room for this one.
    if (data.State() != platform::wsClosed)
        data.Close();
    dataAccepted_ = false;
    getReady_ = false;
    data.SetProto("tcp");
    data.SetAddr("0.0.0.0");
    data.SetPort("0");
    std::string text;
    if (passive_) {
        text = "PASV";
    } else {
        const bool download = pendingSteps_.Has(ftpFctGet) || pendingSteps_.Has(ftpFctDir) ||
                              pendingSteps_.Has(ftpFctLs);
        const bool upload =
            !download && (pendingSteps_.Has(ftpFctPut) || pendingSteps_.Has(ftpFctAppend));
        if (download)
            data.OnSessionAvailable = [this](TCustomAsyncSocket&, std::uint16_t e) {
                DataSocketGetSessionAvailable(e);
            };
        else if (upload)
            data.OnSessionAvailable = [this](TCustomAsyncSocket&, std::uint16_t e) {
                DataSocketPutSessionAvailable(e);
            };
        // An upload's connection inherits the zero linger from the start:
        // should the program die before the end of the file, the system
        // resets it, and the server does not take a part for the whole.
        data.SetLingerOnOff(platform::asLingerOn);
        data.SetLingerTimeout(upload ? 0 : 10);
        data.Listen();
        std::uint32_t listenAddress = 0;
        std::uint16_t dataPort = 0;
        data.GetSockName(listenAddress, dataPort);
        std::uint32_t address = 0;
        std::uint16_t controlPort = 0;
        if (controlSocket_->GetPeerAddr() == "127.0.0.1")
            address = 0x7F000001u;
        else
            controlSocket_->GetSockName(address, controlPort);
        text = PortCommand(address, dataPort);
    }
    byteCount_ = 0;
    currentStep_ = ftpFctPort;
    ExecAsync(ftpPortAsync, text, {200, 227}, nullptr);
}

// ---------------------------------------------------------------------------
// Shared pieces

void TCustomFtpCli::ResetDataConnection()
{
    // A reset, not an orderly end: the server must not take what it got
    // for the whole file.
    dataSocket_->CloseWithReset();
}

// Trouble on an open data connection: the transfer ends with 426 once its
// two halves are in; the connection is reset.
void TCustomFtpCli::FailTransfer(int code)
{
    MarkTransferFailed(code ? "426 Transfer failed, error #" + std::to_string(code)
                            : std::string("426 Transfer aborted"));
    ResetDataConnection();
}

// The transfer has failed, whatever the server answers: the first text of
// its failure stays.
void TCustomFtpCli::MarkTransferFailed(const std::string& text)
{
    if (transferFailed_)
        return;
    transferFailed_ = true;
    if (errorMessage_.empty())
        errorMessage_ = text;
}

// A data connection that ended on an error has not carried the whole file,
// whichever way it went.
void TCustomFtpCli::DataConnectionLost(std::uint16_t Error)
{
    if (Error != 0)
        MarkTransferFailed("426 Data connection lost. " + WinsockErrorText(Error));
}

bool TCustomFtpCli::AcceptDataConnection()
{
    TAsyncSocket& data = *dataSocket_;
    const platform::TSocket fd = data.Accept();
    if (fd == platform::INVALID_SOCKET)
        return false;
    // Only the server of the control connection may connect: anyone else
    // who guessed the port is turned away and the listener waits on.
    std::uint32_t peer = 0;
    std::uint16_t peerPort = 0;
    std::uint32_t server = 0;
    if (!platform::GetSocketPeer(fd, peer, peerPort) ||
        !platform::ParseDottedAddress(controlSocket_->GetPeerAddr(), server) || peer != server) {
        TAsyncSocket stranger;
        stranger.Dup(fd);
        stranger.Close();
        TriggerDisplay("! Data connection from a stranger refused");
        return false;
    }
    data.OnSessionAvailable = nullptr;
    data.OnSessionClosed = nullptr;
    data.Close();
    data.Dup(fd);
    dataAccepted_ = true;
    return true;
}

bool TCustomFtpCli::ConnectPassive(bool upload)
{
    std::string address;
    std::uint16_t port = 0;
    const int code = upload ? 426 : 550;
    std::string failure;
    if (!ReadPasvReply(pasvResponse_, address, port)) {
        failure = std::to_string(code) + " Unreadable passive reply: " + pasvResponse_;
    } else {
        TAsyncSocket& data = *dataSocket_;
        if (data.State() != platform::wsClosed) {
            data.OnSessionClosed = nullptr;
            data.Close();
        }
        data.SetPort(std::to_string(port));
        data.SetAddr(address);
        data.SetLocalAddr(localAddr_);
        if (upload)
            data.OnSessionConnected = [this](TCustomAsyncSocket&, std::uint16_t e) {
                DataSocketPutSessionConnected(e);
            };
        else
            data.OnSessionConnected = [this](TCustomAsyncSocket&, std::uint16_t e) {
                DataSocketGetSessionConnected(e);
            };
        // An upload's connection is reset by a close until it has ended in
        // order (see DataSocketPutSessionAvailable).
        data.SetLingerOnOff(upload ? platform::asLingerOn : platform::asLingerOff);
        data.SetLingerTimeout(0);
        data.SetComponentOptions(platform::asoNoReceiveLoop);
        try {
            data.Connect();
            return true;
        } catch (const std::exception& e) {
            failure = std::to_string(code) + " " + ExceptionClassName(e) + ": " + e.what();
        }
    }
    lastResponse_ = failure;
    replyCode_ = code;
    SetErrorMessage();
    dataSocket_->Close();
    requestError_ = code;
    TriggerRequestDone(code);
    return false;
}

// The next line of a transfer's replies: false while it is not the final one.
bool TCustomFtpCli::TakeFinalReply(int& code)
{
    DisplayLastResponse();
    if (!IsFinalReply(lastResponse_, code))
        return false;
    replyCode_ = code;
    return true;
}

// The server refused the RETR, LIST, NLST, STOR or APPE itself: nothing was
// moved, the data connection is dropped.
void TCustomFtpCli::TransferCommandRefused(int code)
{
    SetErrorMessage();
    fNext_ = nullptr;
    dataSocket_->OnSessionClosed = nullptr;
    dataSocket_->Close();
    DestroyLocalStream();
    resumeAt_ = 0;
    requestError_ = code;
    TriggerRequestDone(code);
}

// The server's last word on a transfer is a failure: the data connection
// is reset so that the server keeps nothing for whole.
void TCustomFtpCli::TransferReplyFailed(int code, const char* display)
{
    SetErrorMessage();
    DestroyLocalStream();
    fNext_ = nullptr;
    dataSocket_->OnSessionClosed = nullptr;
    ResetDataConnection();
    TriggerDisplay(display);
    requestError_ = code;
    TriggerRequestDone(code);
}

void TCustomFtpCli::DataConnectFailed(std::uint16_t Error)
{
    TAsyncSocket& data = *dataSocket_;
    lastResponse_ = "Unable to establish data connection, error #" + std::to_string(Error);
    replyCode_ = 550;
    SetErrorMessage();
    data.OnSessionClosed = nullptr;
    data.Close();
    DestroyLocalStream();
    requestError_ = 550;
    TriggerRequestDone(550);
}

// Both halves of a transfer are in (the final reply and the closed data
// connection): the request ends, with 426 if the data went wrong.
void TCustomFtpCli::FinishTransfer()
{
    TransfertStats();
    resumeAt_ = 0;
    requestError_ = dataCloseError_;
    if (transferFailed_) {
        lastResponse_ = errorMessage_.empty() ? std::string("426 Transfer aborted") : errorMessage_;
        replyCode_ = 426;
        SetErrorMessage();
        requestError_ = 426;
    }
    TriggerRequestDone(requestError_);
}

void TCustomFtpCli::TransfertStats()
{
    stopTime_ = FtpTickCount();
    TriggerDisplay("! " + TransferStatsText(byteCount_, stopTime_ - startTime_));
}

// ---------------------------------------------------------------------------
// Uploads

void TCustomFtpCli::ExecPutAsync()
{
    appendFlag_ = false;
    requestType_ = ftpPutAsync;
    DoPutAppendAsync();
}

void TCustomFtpCli::ExecAppendAsync()
{
    appendFlag_ = true;
    requestType_ = ftpAppendAsync;
    DoPutAppendAsync();
}

void TCustomFtpCli::DoPutAppendAsync()
{
    if (!controlConnected_) {
        HandleError("STOR/APPE: not connected");
        return;
    }
    if (!localStreamGiven_ && localFileName_.empty()) {
        HandleError("LocalFileName empty");
        return;
    }
    if (!CheckArgument(hostFileName_, "HostFileName"))
        return;
    currentStep_ = appendFlag_ ? ftpFctAppend : ftpFctPut;
    transferReplyDone_ = putDataClosed_ = requestDoneFlag_ = false;
    storAnswerReceived_ = false;
    // A server may connect as soon as it has the PORT, before STOR.
    putSessionOpened_ = !passive_ && dataAccepted_ &&
                        dataSocket_->State() == platform::wsConnected;
    transferFailed_ = sendStarted_ = false;
    startTime_ = 0;
    byteCount_ = 0;
    dataCloseError_ = 0;
    bool cancel = false;
    TriggerReadyToTransmit(cancel);
    if (cancel) {
        errorMessage_ = "426 Transmit cancelled by application";
        replyCode_ = 426;
        TriggerDisplay("! " + errorMessage_);
        requestError_ = 426;
        TriggerRequestDone(426);
        return;
    }
    if (!passive_)
        dataSocket_->OnSessionAvailable = [this](TCustomAsyncSocket&, std::uint16_t e) {
            DataSocketPutSessionAvailable(e);
        };
    DestroyLocalStream();
    try {
        if (!localStream_ && !localStreamGiven_) {
            ownedStream_ = std::make_unique<platform::TFileStream>(
                localFileName_, platform::TFileMode::Read, ShareOf(shareMode_));
            localStream_ = ownedStream_.get();
        }
        if (!localStream_)
            throw platform::EFileError("no stream");
        eofReached_ = false;
        if (resumeAt_ > 0)
            localStream_->Seek(resumeAt_, platform::TSeekOrigin::Begin);
    } catch (const std::exception&) {
        errorMessage_ = "426 Unable to open local file " + localFileName_;
        replyCode_ = 426;
        TriggerDisplay("! " + errorMessage_);
        DestroyLocalStream();
        dataSocket_->Close();
        requestError_ = 426;
        TriggerRequestDone(426);
        return;
    }
    if (passive_) {
        ConnectPassive(true);
        return;
    }
    SendStoreCommand();
}

void TCustomFtpCli::SendStoreCommand()
{
    StateChange(ftpWaitingResponse);
    fNext_ = &TCustomFtpCli::Next1PutAsync;
    SendCommand((appendFlag_ ? "APPE " : "STOR ") + hostFileName_);
}

void TCustomFtpCli::DataSocketPutSessionAvailable(std::uint16_t)
{
    if (!AcceptDataConnection())
        return;
    TAsyncSocket& data = *dataSocket_;
    data.OnSessionClosed = [this](TCustomAsyncSocket&, std::uint16_t e) {
        DataSocketPutSessionClosed(e);
    };
    data.OnDataAvailable = [this](TCustomAsyncSocket&, std::uint16_t e) {
        DataSocketPutDataAvailable(e);
    };
    data.OnDataSent = [this](TCustomAsyncSocket&, std::uint16_t e) { DataSocketPutDataSent(e); };
    data.SetComponentOptions(platform::asoNoReceiveLoop);
    // From its first byte to the server's acknowledgement of the last, a
    // close of the connection is a reset, also the one the system makes
    // when the program dies: the server must not take a part for the whole
    // file. Only an upload that the server has whole ends in order
    // (EndDataInOrder).
    data.SetLingerOnOff(platform::asLingerOn);
    data.SetLingerTimeout(0);
    data.SetLingerOption();
    putSessionOpened_ = true;
    if (storAnswerReceived_ && !sendStarted_) {
        sendStarted_ = true;
        platform::PostMessage(windowHandle_, WM_FTP_SENDDATA, 0, 0);
    }
}

void TCustomFtpCli::DataSocketPutSessionConnected(std::uint16_t Error)
{
    TAsyncSocket& data = *dataSocket_;
    data.OnSessionClosed = [this](TCustomAsyncSocket&, std::uint16_t e) {
        DataSocketPutSessionClosed(e);
    };
    data.OnDataAvailable = nullptr;
    data.OnDataSent = nullptr;
    putSessionOpened_ = true;
    startTime_ = FtpTickCount();
    if (Error != 0) {
        DataConnectFailed(Error);
        return;
    }
    SendStoreCommand();
}

void TCustomFtpCli::DataSocketPutDataAvailable(std::uint16_t)
{
    char drain[kDrainRead];
    dataSocket_->Receive(drain, sizeof drain);
}

void TCustomFtpCli::WMFtpSendData(platform::TMessage&)
{
    if (requestDoneFlag_ || !putSessionOpened_)
        return;
    startTime_ = FtpTickCount();
    DataSocketPutDataSent(0);
}

void TCustomFtpCli::Next1PutAsync()
{
    int code = 0;
    if (!TakeFinalReply(code))
        return;
    if (code == 150 || code == 125) {
        storAnswerReceived_ = true;
        fNext_ = &TCustomFtpCli::Next2PutAsync;
        if (passive_) {
            dataSocket_->OnDataSent = [this](TCustomAsyncSocket&, std::uint16_t e) {
                DataSocketPutDataSent(e);
            };
            sendStarted_ = true;
            DataSocketPutDataSent(0);
        } else if (putSessionOpened_ && !sendStarted_) {
            sendStarted_ = true;
            platform::PostMessage(windowHandle_, WM_FTP_SENDDATA, 0, 0);
        }
        return;
    }
    TransferCommandRefused(code);
}

void TCustomFtpCli::DataSocketPutDataSent(std::uint16_t Error)
{
    if (!localStream_ || eofReached_ || transferFailed_)
        return;
    if (!Progress())
        return;
    if (Error != 0) {
        TriggerDisplay("! Error #" + std::to_string(Error) + " sending data");
        FailTransfer(Error);
        return;
    }
    if (!storAnswerReceived_ || !putSessionOpened_)
        return;
    if (sendBlock_.size() < static_cast<size_t>(kUploadBlock))
        sendBlock_.resize(kUploadBlock);
    std::int64_t n = 0;
    try {
        n = localStream_->Read(sendBlock_.data(), kUploadBlock);
    } catch (const std::exception&) {
        TriggerDisplay("! Error reading file");
        FailTransfer(0);
        return;
    }
    if (n > 0) {
        byteCount_ += n;
        if (dataSocket_->Send(sendBlock_.data(), static_cast<int>(n)) < 0) {
            TriggerDisplay("! Error #" + std::to_string(dataSocket_->LastError()) +
                           " sending data");
            FailTransfer(dataSocket_->LastError());
        }
        return;
    }
    // The whole file is handed over. Only the sending side is shut: the
    // connection stays until the server has taken everything or answered,
    // and a close before that (an abort, a time-out, the program's end)
    // resets it: its zero linger is set from the moment it is made.
    eofReached_ = true;
    dataSocket_->ShutDown(1);
}

// The server has everything that was sent, and the whole file was sent.
bool TCustomFtpCli::WholeFileDelivered() const
{
    return eofReached_ && dataSocket_->UnacknowledgedCount() == 0;
}

void TCustomFtpCli::Next2PutAsync()
{
    int code = 0;
    if (!TakeFinalReply(code))
        return;
    if (code == 226 || code == 250) {
        transferReplyDone_ = true;
        if (!putDataClosed_ && dataSocket_->State() == platform::wsConnected) {
            if (WholeFileDelivered())
                EndDataInOrder();
            else
                // The final reply came before the server's acknowledgement
                // of the last bytes (which a server may delay): the count is
                // watched until it reaches zero, unless the server closes
                // first or the wait gives up.
                WatchAcknowledgements();
        }
        Next3PutAsync();
        return;
    }
    TransferReplyFailed(code, "! STOR Failed");
}

// The server has acknowledged every byte and said it stored them: the
// connection ends in order, whether or not it closes its side.
void TCustomFtpCli::EndDataInOrder()
{
    StopAcknowledgementWatch();
    TAsyncSocket& data = *dataSocket_;
    data.OnSessionClosed = nullptr;
    data.SetLingerOnOff(platform::asLingerOff);
    data.SetLingerTimeout(10);
    data.SetLingerOption();
    data.Close();
    DestroyLocalStream();
    putDataClosed_ = true;
}

void TCustomFtpCli::WatchAcknowledgements()
{
    if (!ackWatch_) {
        ackWatch_ = std::make_unique<platform::TTimer>();
        ackWatch_->SetEnabled(false);
        ackWatch_->OnTimer = [this] { AcknowledgementTick(); };
    }
    // A delayed acknowledgement comes within tens of milliseconds: it is
    // looked for at once and then less and less often.
    ackWatchInterval_ = 1;
    ackWatch_->SetInterval(ackWatchInterval_);
    ackWatch_->SetEnabled(true);
}

void TCustomFtpCli::AcknowledgementTick()
{
    const bool watching = !requestDoneFlag_ && transferReplyDone_ && !putDataClosed_ &&
                          (currentStep_ == ftpFctPut || currentStep_ == ftpFctAppend) &&
                          dataSocket_->State() == platform::wsConnected;
    if (!watching) {
        StopAcknowledgementWatch();
        return;
    }
    if (WholeFileDelivered()) {
        EndDataInOrder();
        Next3PutAsync();
        return;
    }
    if (ackWatchInterval_ < kLongestAcknowledgementWait) {
        ackWatchInterval_ = std::min(ackWatchInterval_ * 2, kLongestAcknowledgementWait);
        ackWatch_->SetInterval(ackWatchInterval_);
    }
}

void TCustomFtpCli::StopAcknowledgementWatch()
{
    if (ackWatch_)
        ackWatch_->SetEnabled(false);
}

void TCustomFtpCli::DataSocketPutSessionClosed(std::uint16_t Error)
{
    DestroyLocalStream();
    putDataClosed_ = true;
    dataCloseError_ = Error;
    DataConnectionLost(Error);
    // The server ended the connection before it had the whole file: it has
    // a piece of it only, whatever it answers.
    if (!WholeFileDelivered())
        MarkTransferFailed("426 Data connection closed before the end of the file");
    Next3PutAsync();
}

void TCustomFtpCli::Next3PutAsync()
{
    if (!transferReplyDone_ || !putDataClosed_ || requestDoneFlag_)
        return;
    FinishTransfer();
}

// ---------------------------------------------------------------------------
// Downloads

void TCustomFtpCli::ExecGetAsync()
{
    DoGetAsync(ftpGetAsync);
}

void TCustomFtpCli::ExecDirAsync()
{
    DoGetAsync(ftpDirAsync);
}

void TCustomFtpCli::ExecLsAsync()
{
    DoGetAsync(ftpLsAsync);
}

void TCustomFtpCli::DoGetAsync(TFtpRequest RqType)
{
    const char* command = RqType == ftpDirAsync ? "LIST" : RqType == ftpLsAsync ? "NLST" : "RETR";
    if (!controlConnected_) {
        HandleError(std::string(command) + ": not connected");
        return;
    }
    if (localFileName_.empty() && !displayFileFlag_ && !localStreamGiven_) {
        HandleError("LocalFileName empty");
        return;
    }
    if (!CheckArgument(hostFileName_, "HostFileName"))
        return;
    if (!highLevelFlag_)
        requestType_ = RqType;
    dataCommand_ = command;
    currentStep_ = RqType == ftpDirAsync ? ftpFctDir : RqType == ftpLsAsync ? ftpFctLs : ftpFctGet;
    getReady_ = false;
    transferReplyDone_ = getDataClosed_ = requestDoneFlag_ = false;
    transferFailed_ = false;
    byteCount_ = 0;
    dataCloseError_ = 0;
    if (!passive_)
        dataSocket_->OnSessionAvailable = [this](TCustomAsyncSocket&, std::uint16_t e) {
            DataSocketGetSessionAvailable(e);
        };
    if (!displayFileFlag_) {
        DestroyLocalStream();
        try {
            if (!localStream_ && !localStreamGiven_) {
                ownedStream_ = std::make_unique<platform::TFileStream>(
                    localFileName_,
                    resumeAt_ > 0 ? platform::TFileMode::Write : platform::TFileMode::Create,
                    ShareOf(shareMode_));
                localStream_ = ownedStream_.get();
            }
            if (!localStream_)
                throw platform::EFileError("no stream");
            if (resumeAt_ > 0)
                localStream_->Seek(resumeAt_, platform::TSeekOrigin::Begin);
        } catch (const std::exception&) {
            lastResponse_ = "Unable to open local file " + localFileName_;
            replyCode_ = 550;
            SetErrorMessage();
            DestroyLocalStream();
            dataSocket_->Close();
            requestError_ = 550;
            TriggerRequestDone(550);
            return;
        }
    }
    getReady_ = true;
    if (passive_ && !ConnectPassive(false))
        return;
    if (!passive_ && dataSocket_->State() == platform::wsConnected)
        dataSocket_->OnDataAvailable = [this](TCustomAsyncSocket&, std::uint16_t e) {
            DataSocketGetDataAvailable(e);
        };
    StateChange(ftpWaitingResponse);
    fNext_ = &TCustomFtpCli::Next1GetAsync;
    SendCommand(hostFileName_.empty() ? dataCommand_ : dataCommand_ + " " + hostFileName_);
}

void TCustomFtpCli::DataSocketGetSessionAvailable(std::uint16_t)
{
    if (!AcceptDataConnection())
        return;
    TAsyncSocket& data = *dataSocket_;
    data.OnSessionClosed = [this](TCustomAsyncSocket&, std::uint16_t e) {
        DataSocketGetSessionClosed(e);
    };
    data.OnDataAvailable = [this](TCustomAsyncSocket&, std::uint16_t e) {
        DataSocketGetDataAvailable(e);
    };
    data.OnDataSent = nullptr;
    data.SetComponentOptions(platform::asoNoReceiveLoop);
    startTime_ = FtpTickCount();
}

void TCustomFtpCli::DataSocketGetSessionConnected(std::uint16_t Error)
{
    TAsyncSocket& data = *dataSocket_;
    data.OnSessionClosed = [this](TCustomAsyncSocket&, std::uint16_t e) {
        DataSocketGetSessionClosed(e);
    };
    data.OnDataAvailable = [this](TCustomAsyncSocket&, std::uint16_t e) {
        DataSocketGetDataAvailable(e);
    };
    startTime_ = FtpTickCount();
    if (Error != 0)
        DataConnectFailed(Error);
}

void TCustomFtpCli::DataSocketGetDataAvailable(std::uint16_t)
{
    // Data that comes before the local file is open waits in the socket
    // (it stops watching until DoGetAsync asks again).
    if (transferFailed_ || !getReady_)
        return;
    if (!Progress())
        return;
    if (receiveBlock_.size() < static_cast<size_t>(kDownloadRead))
        receiveBlock_.resize(kDownloadRead);
    TAsyncSocket& data = *dataSocket_;
    const int n = data.Receive(receiveBlock_.data(), kDownloadRead);
    if (n == 0)
        return;
    if (n < 0) {
        if (data.State() == platform::wsConnected &&
            data.LastError() != platform::WSAEWOULDBLOCK) {
            TriggerDisplay("! Data: Receive error " + std::to_string(data.LastError()));
            FailTransfer(data.LastError());
        }
        return;
    }
    byteCount_ += n;
    if (localStream_) {
        try {
            localStream_->Write(receiveBlock_.data(), n);
        } catch (const std::exception&) {
            TriggerDisplay("! Error writing local file");
            FailTransfer(0);
            return;
        }
    }
    if (displayFileFlag_) {
        if (GetDisplayFileMode() == ftpBinary)
            TriggerDisplayFile(std::string(receiveBlock_.data(), static_cast<size_t>(n)));
        else
            CutDisplayLines(receiveBlock_.data(), n,
                            [this](const std::string& line) { TriggerDisplayFile(line); });
    }
}

void TCustomFtpCli::Next1GetAsync()
{
    int code = 0;
    if (!TakeFinalReply(code))
        return;
    if (code == 125 || (code >= 150 && code <= 159)) {
        fNext_ = &TCustomFtpCli::Next2GetAsync;
        return;
    }
    TransferCommandRefused(code);
}

void TCustomFtpCli::Next2GetAsync()
{
    int code = 0;
    if (!TakeFinalReply(code))
        return;
    if (code == 125 || code == 226 || code == 250) {
        transferReplyDone_ = true;
        Next3GetAsync();
        return;
    }
    TransferReplyFailed(code, "! RETR/LIST/NLST Failed");
}

void TCustomFtpCli::DataSocketGetSessionClosed(std::uint16_t Error)
{
    DestroyLocalStream();
    getDataClosed_ = true;
    dataCloseError_ = Error;
    DataConnectionLost(Error);
    Next3GetAsync();
}

void TCustomFtpCli::Next3GetAsync()
{
    if (!transferReplyDone_ || !getDataClosed_ || requestDoneFlag_)
        return;
    FinishTransfer();
}
