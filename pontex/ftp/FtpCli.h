// API stable
#pragma once

#include "platform/fs/Stream.h"
#include "platform/loop/Window.h"
#include "platform/socket/AsyncSocket.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// An event-driven FTP client: one control connection to one server, one
// request at a time, driven by the socket events and the messages of its
// hidden window on the thread that made it. Every request returns at once
// and ends later with exactly one OnRequestDone (0 for success, else the
// failing reply code or socket error); a request that cannot start raises
// FtpException and sends nothing. TFtpClient (FtpClient.h) adds blocking
// calls on top.
//
// Wire texts (commands, replies, file names) are Windows-1252 bytes.

// The exception of a request that cannot start ("FTP component not ready").
class FtpException : public std::runtime_error
{
  public:
    explicit FtpException(const std::string& message) : std::runtime_error(message) {}
    static constexpr const char* ClassName = "FtpException";
};

// The readiness test compares values: ftpReady and ftpInternalReady are ready.
enum TFtpState
{
    ftpNotConnected,
    ftpReady,
    ftpInternalReady,
    ftpDnsLookup,
    ftpConnected,
    ftpAbort,
    ftpInternalAbort,
    ftpWaitingBanner,
    ftpWaitingResponse,
    ftpPasvReady
};

enum TFtpRequest
{
    ftpNone,
    ftpOpenAsync,
    ftpUserAsync,
    ftpPassAsync,
    ftpCwdAsync,
    ftpConnectAsync,
    ftpReceiveAsync,
    ftpDirAsync,
    ftpLsAsync,
    ftpPortAsync,
    ftpGetAsync,
    ftpDirectoryAsync,
    ftpListAsync,
    ftpSystemAsync,
    ftpSystAsync,
    ftpQuitAsync,
    ftpAbortXferAsync,
    ftpSizeAsync,
    ftpPutAsync,
    ftpAppendAsync,
    ftpFileSizeAsync,
    ftpRqAbort,
    ftpMkdAsync,
    ftpRmdAsync,
    ftpRenameAsync,
    ftpDeleAsync,
    ftpRenAsync,
    ftpRenToAsync,
    ftpRenFromAsync,
    ftpDeleteAsync,
    ftpMkdirAsync,
    ftpRmdirAsync,
    ftpPwdAsync,
    ftpQuoteAsync,
    ftpCDupAsync,
    ftpDoQuoteAsync,
    ftpTransmitAsync,
    ftpTypeSetAsync,
    ftpRestAsync,
    ftpRestGetAsync,
    ftpRestartGetAsync,
    ftpRestPutAsync,
    ftpRestartPutAsync
};

// The steps of composite requests, and the command running now.
enum TFtpFct
{
    ftpFctNone,
    ftpFctOpen,
    ftpFctUser,
    ftpFctPass,
    ftpFctCwd,
    ftpFctSize,
    ftpFctMkd,
    ftpFctRmd,
    ftpFctRenFrom,
    ftpFctRenTo,
    ftpFctGet,
    ftpFctDir,
    ftpFctQuit,
    ftpFctSyst,
    ftpFctDele,
    ftpFctPwd,
    ftpFctQuote,
    ftpFctPut,
    ftpFctTypeSet,
    ftpFctRest,
    ftpFctCDup,
    ftpFctLs,
    ftpFctAppend,
    ftpFctPort,
    ftpFctAbortXfer
};

// A set of TFtpFct: bit (1 << value).
class TFtpFctSet
{
  public:
    constexpr TFtpFctSet() = default;
    constexpr TFtpFctSet(std::initializer_list<TFtpFct> steps)
    {
        for (TFtpFct step : steps)
            bits_ |= Bit(step);
    }
    constexpr bool Has(TFtpFct step) const { return (bits_ & Bit(step)) != 0; }
    constexpr void Include(TFtpFct step) { bits_ |= Bit(step); }
    constexpr void Exclude(TFtpFct step) { bits_ &= ~Bit(step); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool operator==(const TFtpFctSet& other) const { return bits_ == other.bits_; }

  private:
    static constexpr std::uint32_t Bit(TFtpFct step) { return 1u << static_cast<unsigned>(step); }
    std::uint32_t bits_ = 0;
};

// The client's options: a type of its own, apart from the server engine's
// option type of the same name (TCustomFtpCli::TFtpOption names it too).
namespace ftpcli {
enum TFtpOption : unsigned
{
    ftpAcceptLF = 1u << 0,       // a reply line may end with a line feed alone
    ftpNoAutoResumeAt = 1u << 1, // REST sends ResumeAt as given, never the local size
};
using TFtpOptions = unsigned;
} // namespace ftpcli
using ftpcli::ftpAcceptLF;
using ftpcli::ftpNoAutoResumeAt;

enum TFtpShareMode
{
    ftpShareCompat,
    ftpShareExclusive,
    ftpShareDenyWrite,
    ftpShareDenyRead,
    ftpShareDenyNone
};

enum TFtpDisplayFileMode
{
    ftpLineByLine,
    ftpBinary
};

enum TFtpConnectionType
{
    ftpDirect,
    ftpProxy,
    ftpSocks4,
    ftpSocks4A,
    ftpSocks5
};

class TCustomFtpCli;

namespace platform {
class TTimer;
}

using TFtpNextProc = void (TCustomFtpCli::*)();

using TFtpDisplay = std::function<void(TCustomFtpCli& Sender, std::string& Msg)>;
using TFtpCommand = std::function<void(TCustomFtpCli& Sender, std::string& Cmd)>;
// Count is the position in the file: the bytes of this transfer plus ResumeAt.
using TFtpProgress = std::function<void(TCustomFtpCli& Sender, std::int64_t Count, bool& Abort)>;
using TFtpRequestDone =
    std::function<void(TCustomFtpCli& Sender, TFtpRequest RqType, std::uint16_t Error)>;
using TFtpReadyToTransmit = std::function<void(TCustomFtpCli& Sender, bool& bCancel)>;
using TFtpSessionConnected = std::function<void(TCustomFtpCli& Sender, std::uint16_t Error)>;
using TFtpSessionClosed = std::function<void(TCustomFtpCli& Sender, std::uint16_t Error)>;
using TFtpBgExceptionEvent =
    std::function<void(TCustomFtpCli& Sender, const std::exception& E, bool& CanClose)>;
using TFtpNotifyEvent = std::function<void(TCustomFtpCli& Sender)>;

// Messages of the component's hidden window.
constexpr platform::UINT WM_FTP_REQUEST_DONE = platform::WM_USER + 1;
constexpr platform::UINT WM_FTP_SENDDATA = platform::WM_USER + 2;

// Sizes and offsets are 64-bit here: files beyond 2 GB transfer and resume.
class TCustomFtpCli
{
  public:
    using TFtpOption = ftpcli::TFtpOption;
    using TFtpOptions = ftpcli::TFtpOptions;

    TCustomFtpCli();
    virtual ~TCustomFtpCli();
    TCustomFtpCli(const TCustomFtpCli&) = delete;
    TCustomFtpCli& operator=(const TCustomFtpCli&) = delete;

    // ---- properties ----
    const std::string& HostName() const { return hostName_; }
    void SetHostName(const std::string& value) { hostName_ = value; }
    // A decimal number or a service name; blanks around it are ignored.
    const std::string& Port() const { return port_; }
    void SetPort(const std::string& value) { port_ = value; }
    const std::string& LocalAddr() const { return localAddr_; }
    void SetLocalAddr(const std::string& value) { localAddr_ = value; }
    const std::string& UserName() const { return userName_; }
    void SetUserName(const std::string& value) { userName_ = value; }
    const std::string& PassWord() const { return passWord_; }
    void SetPassWord(const std::string& value) { passWord_ = value; }
    const std::string& HostDirName() const { return hostDirName_; }
    void SetHostDirName(const std::string& value) { hostDirName_ = value; }
    const std::string& HostFileName() const { return hostFileName_; }
    void SetHostFileName(const std::string& value) { hostFileName_ = value; }
    // The local file of a transfer (a host path); also the new name of RNTO
    // and the text of a quoted command.
    const std::string& LocalFileName() const { return localFileName_; }
    void SetLocalFileName(const std::string& value);
    bool DisplayFileFlag() const { return displayFileFlag_; }
    void SetDisplayFileFlag(bool value) { displayFileFlag_ = value; }
    bool GetBinary() const { return typeCode_ == 'I'; }
    void SetBinary(bool value) { typeCode_ = value ? 'I' : 'A'; }
    // The first failure of the last request.
    const std::string& ErrorMessage() const { return errorMessage_; }
    TFtpShareMode GetShareMode() const;
    void SetShareMode(TFtpShareMode value);
    TFtpOptions Options() const { return options_; }
    void SetOptions(TFtpOptions value) { options_ = value; }
    TFtpConnectionType GetConnectionType() const;
    // Refused ("FTP component connected") while the control connection is up.
    void SetConnectionType(TFtpConnectionType value);
    const std::string& ProxyServer() const { return proxyServer_; }
    void SetProxyServer(const std::string& value) { proxyServer_ = value; }
    const std::string& ProxyPort() const { return proxyPort_; }
    void SetProxyPort(const std::string& value) { proxyPort_ = value; }
    // Kept in both sockets; the server and port are refused while one is open.
    std::string GetSocksServer() const;
    void SetSocksServer(const std::string& value);
    std::string GetSocksPort() const;
    void SetSocksPort(const std::string& value);
    std::string GetSocksUserCode() const;
    void SetSocksUserCode(const std::string& value);
    std::string GetSocksPassword() const;
    void SetSocksPassword(const std::string& value);

    // ---- public, not published ----
    // The control socket is not closed (also while it connects).
    bool Connected() const;
    // How a close of the control connection ends it, the close the system
    // makes when the program dies included: with reset true by a reset (a
    // zero linger), so that the server cannot take it for the sign that its
    // last reply was read; else in order (the ordinary close). Applied at
    // once to an open connection, and to the next ones.
    void SetControlResetOnClose(bool reset);
    // A caller's stream for the next transfer (never freed here); nullptr
    // goes back to LocalFileName.
    platform::TStream* LocalStream() const { return localStream_; }
    void SetLocalStream(platform::TStream* stream);
    bool Passive() const { return passive_; }
    void SetPassive(bool value);
    TFtpDisplayFileMode GetDisplayFileMode() const;
    void SetDisplayFileMode(TFtpDisplayFileMode value);

    // ---- state and results, read-only ----
    TFtpState State() const { return state_; }
    TFtpRequest RequestType() const { return requestType_; }
    TFtpFct CurrentStep() const { return currentStep_; }
    const std::string& LastResponse() const { return lastResponse_; }
    int ReplyCode() const { return replyCode_; }
    int RequestError() const { return requestError_; }
    const std::string& DnsResult() const { return dnsResult_; }
    std::int64_t SizeResult() const { return sizeResult_; }
    const std::string& DirResult() const { return dirResult_; }
    std::int64_t ByteCount() const { return byteCount_; }
    // The offset at which the next transfer starts (REST).
    std::int64_t ResumeAt() const { return resumeAt_; }
    void SetResumeAt(std::int64_t value) { resumeAt_ = value; }
    platform::HWND Handle() const { return windowHandle_; }

    // ---- events ----
    TFtpDisplay OnDisplay;
    TFtpDisplay OnDisplayFile;
    TFtpDisplay OnError; // never set by the programs
    TFtpCommand OnCommand;
    TFtpNotifyEvent OnResponse;
    TFtpProgress OnProgress;
    TFtpSessionConnected OnSessionConnected;
    TFtpSessionClosed OnSessionClosed;
    TFtpRequestDone OnRequestDone;
    TFtpNotifyEvent OnStateChange;
    TFtpReadyToTransmit OnReadyToTransmit;
    TFtpBgExceptionEvent OnBgException;

    // ---- requests ----
    virtual void OpenAsync();
    virtual void UserAsync();
    virtual void PassAsync();
    virtual void ConnectAsync();
    virtual void QuitAsync();
    virtual void AbortAsync();
    virtual void GetAsync();
    virtual void ExecGetAsync();
    virtual void ReceiveAsync();
    virtual void PutAsync();
    virtual void ExecPutAsync();
    virtual void TransmitAsync();
    virtual void AppendAsync();
    virtual void ExecAppendAsync();
    virtual void AppendFileAsync();
    virtual void ExecDirAsync();
    virtual void DirAsync();
    virtual void ExecLsAsync();
    virtual void LsAsync();
    virtual void TypeSetAsync();
    virtual void TypeBinaryAsync();
    virtual void TypeAsciiAsync();
    virtual void PwdAsync();
    virtual void CwdAsync();
    virtual void CDupAsync();
    virtual void DirectoryAsync();
    virtual void ListAsync();
    virtual void SystAsync();
    virtual void SystemAsync();
    virtual void SizeAsync();
    virtual void FileSizeAsync();
    virtual void MkdAsync();
    virtual void MkdirAsync();
    virtual void RmdAsync();
    virtual void RmdirAsync();
    virtual void DeleAsync();
    virtual void DeleteAsync();
    virtual void RenFromAsync();
    virtual void RenToAsync();
    virtual void RenAsync();
    virtual void RenameAsync();
    virtual void QuoteAsync();
    virtual void DoQuoteAsync();
    virtual void AbortXferAsync();
    virtual void RestAsync();
    virtual void RestGetAsync();
    virtual void RestartGetAsync();
    virtual void RestPutAsync();
    virtual void RestartPutAsync();
    // The Port step: PORT (active) or PASV (passive).
    virtual void PortAsync();

    // Sends one command and judges its final reply against the accepted
    // codes (none: every code below 500); ABOR, STAT and QUIT go out
    // whatever the state.
    void ExecAsync(TFtpRequest RqType, const std::string& Cmd,
                   std::initializer_list<int> OkResponses, TFtpNextProc DoneProc);

  protected:
    virtual void SendCommand(const std::string& Cmd);
    virtual void TriggerDisplay(const std::string& Msg);
    virtual void TriggerReadyToTransmit(bool& bCancel);
    virtual void TriggerDisplayFile(const std::string& Msg);
    virtual void TriggerError(const std::string& Msg);
    // Called before every upload block and download read; false when the
    // caller asked to abort (the data connection is then closed).
    virtual bool Progress();
    virtual void TransfertStats();
    virtual void WndProc(platform::TMessage& MsgRec);
    virtual platform::HWND FtpCliAllocateHWnd(platform::TWndMethod Method);
    virtual void FtpCliDeallocateHWnd(platform::HWND WHandle);
    virtual void HandleBackGroundException(const std::exception& E);

    // Raises FtpException (or hands the text to OnError when set).
    void HandleError(const std::string& Msg);
    bool CheckReady();
    void StateChange(TFtpState NewState);
    void TriggerRequestDone(int Error);
    void SetErrorMessage();
    void DestroyLocalStream();

    platform::TAsyncSocket& ControlSocket() { return *controlSocket_; }
    platform::TAsyncSocket& DataSocket() { return *dataSocket_; }

    // Request-done notices posted and not yet handled.
    int RequestDoneNoticesPending() const { return doneNoticesPending_; }
    // For the blocking layer's time-out.
    void ForceErrorMessage(const std::string& text) { errorMessage_ = text; }
    void ForceReplyCode(int code) { replyCode_ = code; }

  private:
    struct Transfer;
    void Construct();
    // Requests' pieces.
    void HighLevelAsync(TFtpRequest RqType, TFtpFctSet Fcts);
    void DoHighLevelAsync();
    void NextExecAsync();
    void DoneQuitAsync();
    void ExtractMoreResults();
    void DisplayLastResponse();
    bool CheckArgument(const std::string& text, const char* what);
    void EndStepRefused(const std::string& text);
    void OpenAsyncStart();
    void DoGetAsync(TFtpRequest RqType);
    void DoPutAppendAsync();
    bool ConnectPassive(bool upload);
    void WMFtpRequestDone(platform::TMessage& MsgRec);
    void WMFtpSendData(platform::TMessage& MsgRec);

    // Control socket events.
    void ControlSocketDnsLookupDone(std::uint16_t Error);
    void ControlSocketSessionConnected(std::uint16_t Error);
    void ControlSocketDataAvailable(std::uint16_t Error);
    void ControlSocketSessionClosed(std::uint16_t Error);
    void HandleReplyLine(std::uint16_t Error);

    // Transfers.
    void Next1GetAsync();
    void Next2GetAsync();
    void Next3GetAsync();
    void Next1PutAsync();
    void Next2PutAsync();
    void Next3PutAsync();
    void DataSocketGetSessionAvailable(std::uint16_t Error);
    void DataSocketPutSessionAvailable(std::uint16_t Error);
    void DataSocketGetSessionConnected(std::uint16_t Error);
    void DataSocketPutSessionConnected(std::uint16_t Error);
    void DataSocketGetDataAvailable(std::uint16_t Error);
    void DataSocketPutDataAvailable(std::uint16_t Error);
    void DataSocketPutDataSent(std::uint16_t Error);
    void DataSocketGetSessionClosed(std::uint16_t Error);
    void DataSocketPutSessionClosed(std::uint16_t Error);
    bool AcceptDataConnection();
    // A socket error as the client's texts show it: "<description> (Winsock
    // error #<code>)".
    static std::string WinsockErrorText(int code);
    void FailTransfer(int code);
    void MarkTransferFailed(const std::string& text);
    void DataConnectionLost(std::uint16_t Error);
    bool WholeFileDelivered() const;
    void ResetDataConnection();
    bool TakeFinalReply(int& code);
    void TransferCommandRefused(int code);
    void TransferReplyFailed(int code, const char* display);
    void DataConnectFailed(std::uint16_t Error);
    void FinishTransfer();
    void SendStoreCommand();
    void EndDataInOrder();
    void WatchAcknowledgements();
    void AcknowledgementTick();
    void StopAcknowledgementWatch();
    void ResetControlConnection();

    platform::HWND windowHandle_ = 0;
    std::string hostName_;
    std::string port_ = "ftp";
    std::string localAddr_ = "0.0.0.0";
    std::string userName_;
    std::string passWord_;
    std::string hostDirName_;
    std::string hostFileName_;
    std::string localFileName_;
    std::string dnsResult_;
    char typeCode_ = 'I';
    int shareMode_ = 16;
    TFtpDisplayFileMode displayFileMode_ = ftpLineByLine;
    TFtpConnectionType connectionType_ = ftpDirect;
    std::string proxyServer_;
    std::string proxyPort_ = "ftp";
    bool displayFileFlag_ = false;
    std::unique_ptr<platform::TAsyncSocket> controlSocket_;
    std::unique_ptr<platform::TAsyncSocket> dataSocket_;
    TFtpState state_ = ftpReady;
    int replyCode_ = 0;
    int requestError_ = 0;
    TFtpFctSet pendingSteps_;
    TFtpFct currentStep_ = ftpFctNone;
    int highLevelResult_ = 0;
    bool highLevelFlag_ = false;
    TFtpOptions options_ = ftpAcceptLF;
    platform::TStream* localStream_ = nullptr;
    std::unique_ptr<platform::TStream> ownedStream_;
    TFtpRequest requestType_ = ftpNone;
    bool requestDoneFlag_ = false;
    char receiveBuffer_[4096];
    int receiveLen_ = 0;
    std::string lastResponse_;
    std::string lastResponseSave_;
    std::string pasvResponse_;
    int replyCodeSave_ = -1;
    std::string errorMessage_;
    bool controlConnected_ = false;
    std::int64_t byteCount_ = 0;
    std::int64_t sizeResult_ = 0;
    std::string dirResult_;
    std::int64_t resumeAt_ = 0;
    TFtpNextProc fNext_ = nullptr;
    TFtpNextProc doneAsync_ = nullptr;
    int okResponses_[16] = {0};
    TFtpNextProc nextRequest_ = nullptr;
    bool passive_ = false;
    bool localStreamGiven_ = false;
    // Transfer state.
    std::string dataCommand_;
    bool appendFlag_ = false;
    std::vector<char> sendBlock_;
    std::vector<char> receiveBlock_;
    bool sendStarted_ = false;
    std::uint32_t startTime_ = 0;
    std::uint32_t stopTime_ = 0;
    std::uint16_t dataCloseError_ = 0;
    bool transferReplyDone_ = false;
    bool getDataClosed_ = false;
    bool putDataClosed_ = false;
    bool storAnswerReceived_ = false;
    bool putSessionOpened_ = false;
    bool eofReached_ = false;
    bool transferFailed_ = false;
    bool dataAccepted_ = false;
    bool getReady_ = false;
    int doneNoticesPending_ = 0;
    // Looks at the unacknowledged count after a final reply that came
    // before the last acknowledgement.
    std::unique_ptr<platform::TTimer> ackWatch_;
    unsigned ackWatchInterval_ = 1;
    // Expires with the component: posted work checks it.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The size of a local file (host path), -1 when there is none.
std::int64_t LocalFileSize(const std::string& FileName);
