#pragma once

#include "platform/fs/Stream.h"
#include "platform/loop/Timer.h"
#include "platform/socket/AsyncSocket.h"
#include "portavo/ftp/FtpSrvException.h"
#include "portavo/ftp/FtpSrvLoginAnswer.h"
#include "portavo/ftp/FtpString.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TFtpCtrlState
{
    ftpcInvalid,
    ftpcWaitingUserCode,
    ftpcWaitingPassword,
    ftpcReady,
    ftpcWaitingAnswer
};

// The code of the command a client's session is serving.
enum TFtpCommandCode : std::uint8_t
{
    ftpcPORT = 0,
    ftpcSTOR = 1,
    ftpcRETR = 2,
    ftpcCWD = 3,
    ftpcXPWD = 4,
    ftpcPWD = 5,
    ftpcUSER = 6,
    ftpcPASS = 7,
    ftpcLIST = 8,
    ftpcRMD = 9,
    ftpcTYPE = 10,
    ftpcSYST = 11,
    ftpcQUIT = 12,
    ftpcDELE = 13,
    ftpcRNFR = 14,
    ftpcMKD = 15,
    ftpcRNTO = 16,
    ftpcNOOP = 17,
    ftpcNLST = 18,
    ftpcCDUP = 20,
    ftpcSIZE = 21,
    ftpcREST = 22,
    ftpcAPPE = 23,
    ftpcSTRU = 24,
    ftpcMDTM = 25,
    ftpcSTOU = 26,
    ftpcFEAT = 27,
};

enum TFtpOption
{
    ftpcUNC = 1
};
using TFtpOptions = unsigned;

class TFtpCtrlSocket;
using TDisplayEvent = std::function<void(TFtpCtrlSocket& Sender, const std::string& Msg)>;
using TCommandEvent = std::function<void(TFtpCtrlSocket& Sender, const char* CmdBuf, int CmdLen)>;

// The server side of one FTP control connection with the client's whole
// session state; the server creates one per accepted client.
class TFtpCtrlSocket : public platform::TCustomAsyncSocket
{
  public:
    TFtpCtrlSocket();
    ~TFtpCtrlSocket() override;

    // ---- the data connection and the current transfer ----
    std::unique_ptr<platform::TAsyncSocket> DataSocket;
    // A passive listener that an accepted data connection replaced; kept until
    // it is safe to free (it may be inside its own event when replaced).
    std::unique_ptr<platform::TAsyncSocket> RetiredDataSocket;

    // ---- receive buffer of the line splitter ----
    std::vector<char> RcvBuf;
    int RcvCnt = 0;
    int RcvSize() const { return rcvSize_; }
    void SetRcvSize(int size);
    // Block buffer of uploads and downloads, RcvSize bytes; apart from RcvBuf
    // so that a command line that is still arriving is never overwritten.
    std::vector<char> DataBuf;

    bool Busy = false;
    time_t SessionStartTime = 0;
    time_t LastCommandTime = 0;
    int CommandCount = 0;
    std::string Banner = "220-FTP Server ready";
    std::string UserName;
    std::string PassWord;
    // Overwrites the session's copy of the password and empties it: once
    // its login is answered nobody needs it.
    void ForgetPassWord();
    bool CloseRequest = false;
    // The error with which the control connection closed: 0 for an orderly
    // end or a close by this side, else the socket layer's (10054 a reset).
    std::uint16_t CloseError = 0;
    std::string HomeDir = "C:\\TEMP\\";
    const std::string& Directory() const { return directory_; }
    void SetDirectory(const std::string& path);
    // Puts back a directory saved before a change that failed.
    void RestoreDirectory(const std::string& saved) { directory_ = saved; }
    TFtpCtrlState FtpState = ftpcInvalid;
    bool AbortingTransfer = false;
    void SetAbortingTransfer(bool flag) { AbortingTransfer = flag; }
    int UserData = 0;
    std::string PeerAddr;
    int ID = 0;
    TDisplayEvent OnDisplay;
    TCommandEvent OnCommand;
    bool Binary = false;
    std::string DataAddr;
    std::string DataPort;
    std::string FileName;
    std::string FilePath;
    bool DataSessionActive = false;
    // The stream of the current transfer. When HasOpenedFile is set the
    // server made it and OwnedDataStream holds it; an owner's stream is only
    // borrowed.
    platform::TStream* DataStream = nullptr;
    std::unique_ptr<platform::TStream> OwnedDataStream;
    bool HasOpenedFile = false;
    // Makes stream the transfer's stream, owned by the session (freed when the
    // data connection closes).
    void TakeDataStream(std::unique_ptr<platform::TStream> stream);
    // Frees an owned stream and forgets any stream.
    void FreeDataStream();
    std::string TransferError;
    int64_t ByteCount = 0;
    bool DataSent = false;
    std::uint8_t CurCmdType = 0;
    // The command that started the current data session (STOR, APPE, STOU,
    // RETR, LIST, NLST): it chooses the final reply, whatever commands came
    // in between.
    std::uint8_t TransferCmdType = 0;
    // A RETR whose send start is queued (WM_USER+5) has not reached its data
    // connection yet.
    bool SendPending = false;
    int64_t RestartPos = 0;
    std::string FromFileName;
    std::string ToFileName;
    bool PassiveMode = false;
    bool PassiveStart = false;
    bool PassiveConnected = false;
    // The port of the server's passive range that the last PASV took, -1
    // when none is held.
    int PasvPortTaken = -1;
    TFtpOptions Options = 0;

    virtual void StartConnection();
    void SendAnswer(const std::string& answer);

    // ---- the client's commands held ----
    // While held (a login being decided, a refusal waiting out its delay)
    // no further command is split off: the lines received wait in RcvBuf,
    // in order, and once it is full nothing more is read.
    void HoldCommands() { commandsHeld_ = true; }
    bool CommandsHeld() const { return commandsHeld_; }
    // Ends the hold: the lines that waited are served now, until one holds
    // the commands again, then reading goes on. Called inside one of the
    // client's own commands, it only ends the hold, and the splitter under
    // way goes on with the next line.
    void ResumeCommands();
    // PASS refused since the last accepted one.
    int LoginFailures = 0;
    // The decision on a login that waits for its answer (ftpcWaitingAnswer).
    TFtpSrvLoginResult LoginResult = TFtpSrvLoginResult::Refused;
    // Tells the owner's other threads whether the login is still awaited.
    TFtpSrvLoginWait LoginWait;
    // Times the delay of a refused login's answer; made at the first one.
    std::unique_ptr<platform::TTimer> LoginAnswerTimer;

    // While more answers than this wait to go out (bytes the system has not
    // taken), no further command is read from the client: one that sends
    // commands and never reads the answers cannot make them pile up here.
    // Reading goes on once they have gone out.
    static constexpr std::size_t MaxQueuedAnswers = 64 * 1024;

    static bool IsUNC(const std::string& path);
    static void PatchIE5(std::string& path);

    void Dup(platform::TSocket newSocket) override;
    std::string GetPeerAddr() override;

  protected:
    virtual void TriggerCommand(const char* cmdBuf, int cmdLen);
    bool TriggerDataAvailable(std::uint16_t error) override;
    void TriggerSessionConnected(std::uint16_t error) override;
    void TriggerDataSent(std::uint16_t error) override;

  private:
    // Splits the complete lines held in RcvBuf off as commands, stopping
    // when one holds the commands.
    void SplitHeldLines();

    // Commands are not read until the queued answers have gone out.
    bool readHeld_ = false;
    bool commandsHeld_ = false;
    bool splitting_ = false;
    int rcvSize_ = 0;
    std::string directory_ = "C:\\TEMP\\";
};
