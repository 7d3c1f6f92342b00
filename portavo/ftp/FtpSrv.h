#pragma once

#include "platform/fs/DriveMap.h"
#include "platform/fs/FileStream.h"
#include "platform/loop/Window.h"
#include "platform/socket/AsyncSocket.h"
#include "portavo/ftp/FtpSrvC.h"
#include "portavo/ftp/FtpSrvException.h"
#include "portavo/ftp/FtpSrvLoginAnswer.h"
#include "portavo/ftp/FtpString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TFtpServer;

using TFtpSrvNotifyEvent = std::function<void(TFtpServer& Sender)>;
using TFtpSrvAuthenticateEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, const TFtpString& UserName,
                       const TFtpString& Password, bool& Authenticated)>;
using TFtpSrvAuthenticateLaterEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, const TFtpString& UserName,
                       const TFtpString& Password, TFtpSrvLoginAnswer Answer)>;
using TFtpSrvClientConnectEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, std::uint16_t AError)>;
using TFtpSrvClientCommandEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, TFtpString& Keyword,
                       TFtpString& Params, TFtpString& Answer)>;
using TFtpSrvAnswerToClientEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, TFtpString& Answer)>;
using TFtpSrvChangeDirectoryEvent = std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                                       const TFtpString& Directory, bool& Allowed)>;
using TFtpSrvBuildDirectoryEvent = std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                                      TFtpString& Directory, bool Detailed)>;
using TFtpSrvDataSessionConnectedEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, platform::TAsyncSocket* Data,
                       std::uint16_t AError)>;
using TFtpSrvRetrDataSentEvent = TFtpSrvDataSessionConnectedEvent;
using TFtpSrvValidateXferEvent = std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                                    TFtpString& FilePath, bool& Allowed)>;
using TFtpSrvDataAvailableEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, platform::TAsyncSocket* Data,
                       const char* Buf, int Len, std::uint16_t AError)>;
using TFtpSrvGetUniqueFileNameEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, TFtpString& FileName)>;
using TFtpSrvGetProcessingEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, bool& DelayedSend)>;
using TFtpSrvBuildFilePathEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, const std::string& Directory,
                       const std::string& FileName, std::string& NewFileName)>;

using TFtpSrvCommandProc = void (TFtpServer::*)(TFtpCtrlSocket& Client, TFtpString& Keyword,
                                                TFtpString& Params, TFtpString& Answer);
struct TFtpSrvCommandTableItem
{
    std::string KeyWord;
    TFtpSrvCommandProc Proc = nullptr;
};

// Messages of the server's hidden window.
constexpr platform::UINT WM_FTPSRV_CLOSE_REQUEST = platform::WM_USER + 1;
constexpr platform::UINT WM_FTPSRV_CLIENT_CLOSED = platform::WM_USER + 2;
constexpr platform::UINT WM_FTPSRV_ABORT_TRANSFER = platform::WM_USER + 3;
constexpr platform::UINT WM_FTPSRV_CLOSE_DATA = platform::WM_USER + 4;
constexpr platform::UINT WM_FTPSRV_START_SEND = platform::WM_USER + 5;
constexpr platform::UINT WM_FTPSRV_LOGIN_ANSWER = platform::WM_USER + 6;

// A general, event-driven FTP server: one listening socket, one
// TFtpCtrlSocket per client, a table of command keywords bound to handlers,
// and events through which the owner shapes what it does. Main thread only.
//
// Files: the handlers work on Windows-form paths ("C:\TEMP\x"); the drive map
// (SetRootFolder) decides which host file a path names, and every file the
// server touches goes through it, so no command reaches outside that folder.
class TFtpServer
{
  public:
    TFtpServer();
    virtual ~TFtpServer();
    TFtpServer(const TFtpServer&) = delete;
    TFtpServer& operator=(const TFtpServer&) = delete;

    // ---- properties ----
    std::string Addr = "0.0.0.0";
    std::string Port = "ftp";
    std::string Banner = "220 FTP Server ready.";
    int UserData = 0;
    int MaxClients = 0;
    // A refused PASS is answered after this many milliseconds, during which
    // that client's commands wait (its alone); 0 answers at once.
    int LoginFailureDelayMs = 0;
    // After this many refused PASS in a row the connection is closed once
    // the last refusal has gone out; 0 never closes it.
    int MaxLoginFailures = 0;
    // The temporary refusal of a PASS that the owner could not check now.
    static constexpr const char* LoginBusyAnswer = "421 Too many logins waiting, try again later.";
    std::string PasvIpAddr;
    int PasvPortRangeStart() const { return pasvPortRangeStart_; }
    void SetPasvPortRangeStart(int value);
    int PasvPortRangeSize() const { return pasvPortRangeSize_; }
    void SetPasvPortRangeSize(int value);

    // Drive C: of the handlers' paths is this host folder.
    void SetRootFolder(const std::string& hostFolder) { driveMap_.SetRoot(hostFolder); }
    const platform::TDriveMap& DriveMap() const { return driveMap_; }
    // The time-zone bias (minutes, local + bias = UTC) used by MDTM; the
    // system's by default.
    std::function<int()> LocalTimeBiasSource;

    // ---- events ----
    TFtpSrvNotifyEvent OnStart;
    TFtpSrvNotifyEvent OnStop;
    TFtpSrvAuthenticateEvent OnAuthenticate;
    // When set, it decides the logins instead of OnAuthenticate and may take
    // its time (a password hash on another thread): the PASS is answered,
    // and the client's further commands are read, once it has given its
    // answer. An answer that says the owner is busy gets LoginBusyAnswer and
    // the connection's close.
    TFtpSrvAuthenticateLaterEvent OnAuthenticateLater;
    TFtpSrvClientConnectEvent OnClientDisconnect;
    TFtpSrvClientConnectEvent OnClientConnect;
    TFtpSrvClientCommandEvent OnClientCommand;
    TFtpSrvAnswerToClientEvent OnAnswerToClient;
    TFtpSrvChangeDirectoryEvent OnChangeDirectory;
    TFtpSrvChangeDirectoryEvent OnMakeDirectory;
    TFtpSrvBuildDirectoryEvent OnBuildDirectory;
    TFtpSrvBuildDirectoryEvent OnAlterDirectory;
    TFtpSrvDataSessionConnectedEvent OnStorSessionConnected;
    TFtpSrvDataSessionConnectedEvent OnRetrSessionConnected;
    TFtpSrvDataSessionConnectedEvent OnStorSessionClosed;
    TFtpSrvDataSessionConnectedEvent OnRetrSessionClosed;
    TFtpSrvRetrDataSentEvent OnRetrDataSent;
    TFtpSrvValidateXferEvent OnValidatePut;
    TFtpSrvValidateXferEvent OnValidateSize;
    TFtpSrvValidateXferEvent OnValidateDele;
    TFtpSrvValidateXferEvent OnValidateRmd;
    TFtpSrvValidateXferEvent OnValidateRnFr;
    TFtpSrvValidateXferEvent OnValidateRnTo;
    TFtpSrvValidateXferEvent OnValidateGet;
    TFtpSrvDataAvailableEvent OnStorDataAvailable;
    TFtpSrvGetUniqueFileNameEvent OnGetUniqueFileName;
    TFtpSrvGetProcessingEvent OnGetProcessing;
    TFtpSrvBuildFilePathEvent OnBuildFilePath;

    // ---- operations ----
    void Start();
    void Stop();
    bool GetActive() const;
    void SetActive(bool active);
    int GetClientCount() const;
    TFtpCtrlSocket* GetClient(int index) const;
    bool IsClient(const TFtpCtrlSocket* object) const;
    // The client of the connection with this number, if it is still one;
    // numbers are not reused, addresses are.
    TFtpCtrlSocket* FindClient(int id) const;
    // Ends the wait of every login whose client has gone, as its socket
    // shows even before the loop has read the close: their answers are no
    // longer awaited. The number of those.
    int EndLoginWaitsOfGoneClients();
    void Disconnect(TFtpCtrlSocket& client);
    void DisconnectAll();
    void SendAnswer(TFtpCtrlSocket& client, TFtpString answer);
    // The command path: one command line without its line end.
    void ClientCommand(TFtpCtrlSocket& client, const char* line, int length);
    // Starts a send that OnGetProcessing delayed.
    virtual void DoStartSendData(TFtpCtrlSocket& client);
    // The port the listening socket got (useful with Port "0").
    std::string ListenPort() const;

    // Size of a plain file named in Windows form, -1 when there is none.
    int64_t FileSizeByName(const std::string& path) const;
    // A Windows-form path that names a file or directory (search semantics).
    bool DirExistsByName(const std::string& path) const;
    std::string BuildFilePath(TFtpCtrlSocket& client, const std::string& directory,
                              const std::string& fileName);

    const std::vector<TFtpSrvCommandTableItem>& CmdTable() const { return cmdTable_; }

  protected:
    virtual void TriggerServerStart();
    virtual void TriggerServerStop();
    virtual void TriggerAuthenticate(TFtpCtrlSocket& client, const std::string& userName,
                                     const std::string& password, bool& authenticated);
    virtual void TriggerChangeDirectory(TFtpCtrlSocket& client, const std::string& directory,
                                        bool& allowed);
    virtual void TriggerMakeDirectory(TFtpCtrlSocket& client, const std::string& directory,
                                      bool& allowed);
    virtual void TriggerSendAnswer(TFtpCtrlSocket& client, TFtpString& answer);
    virtual void TriggerClientConnect(TFtpCtrlSocket& client, std::uint16_t error);
    virtual void TriggerClientDisconnect(TFtpCtrlSocket& client, std::uint16_t error);
    virtual void TriggerClientCommand(TFtpCtrlSocket& client, TFtpString& keyword,
                                      TFtpString& params, TFtpString& answer);
    virtual void TriggerStorSessionConnected(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                             std::uint16_t error);
    virtual void TriggerStorSessionClosed(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                          std::uint16_t error);
    virtual void TriggerValidatePut(TFtpCtrlSocket& client, TFtpString& path, bool& allowed);
    virtual void TriggerValidateSize(TFtpCtrlSocket& client, TFtpString& path, bool& allowed);
    virtual void TriggerValidateDele(TFtpCtrlSocket& client, TFtpString& path, bool& allowed);
    virtual void TriggerValidateRmd(TFtpCtrlSocket& client, TFtpString& path, bool& allowed);
    virtual void TriggerValidateRnFr(TFtpCtrlSocket& client, TFtpString& path, bool& allowed);
    virtual void TriggerValidateRnTo(TFtpCtrlSocket& client, TFtpString& path, bool& allowed);
    virtual void TriggerRetrSessionConnected(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                             std::uint16_t error);
    virtual void TriggerRetrSessionClosed(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                          std::uint16_t error);
    virtual void TriggerValidateGet(TFtpCtrlSocket& client, TFtpString& path, bool& allowed);
    virtual void TriggerStorDataAvailable(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                          const char* buf, int len, std::uint16_t error);
    virtual void TriggerRetrDataSent(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                     std::uint16_t error);
    virtual void TriggerGetUniqueFileName(TFtpCtrlSocket& client, TFtpString& fileName);
    virtual void TriggerBuildFilePath(TFtpCtrlSocket& client, const std::string& directory,
                                      const std::string& fileName, std::string& newFileName);
    void TriggerBuildDirectory(TFtpCtrlSocket& client, TFtpString& params, bool detailed);
    void TriggerAlterDirectory(TFtpCtrlSocket& client, TFtpString& params, bool detailed);

    void AddCommand(const std::string& keyword, TFtpSrvCommandProc proc);

  public:
    // ---- command handlers (bound through the command table) ----
    void CommandUSER(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandPASS(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandQUIT(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandNOOP(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandLIST(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandNLST(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandDELE(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandSIZE(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandREST(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandRNFR(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandRNTO(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandPORT(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandSTOR(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandRETR(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandTYPE(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandCWD(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    virtual void CommandChangeDir(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandMKD(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandRMD(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandCDUP(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandXPWD(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandPWD(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandSYST(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandABOR(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandPASV(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandAPPE(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandSTRU(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandMDTM(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandMODE(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandOverflow(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandSTOU(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);
    void CommandFEAT(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a);

  private:
    // Frame
    void WndProc(platform::TMessage& msg);
    void ServSocketSessionAvailable(std::uint16_t error);
    void ServSocketStateChange(platform::TSocketState newState);
    void ClientSessionClosed(TFtpCtrlSocket& client);
    void ClientDataSent(TFtpCtrlSocket& client);
    TFtpCtrlSocket* ClientOfMessage(const platform::TMessage& msg, bool checkId) const;
    void PostClientMessage(platform::UINT msg, TFtpCtrlSocket& client);
    void RemoveClient(TFtpCtrlSocket& client);
    void WMFtpSrvCloseRequest(TFtpCtrlSocket& client);
    void WMFtpSrvAbortTransfer(TFtpCtrlSocket& client);
    void WMFtpSrvCloseData(TFtpCtrlSocket& client);
    void WMFtpSrvStartSend(TFtpCtrlSocket& client);

    // Logins
    // The answer that OnAuthenticateLater's handler gives for the client.
    TFtpSrvLoginAnswer LoginAnswerFor(TFtpCtrlSocket& client);
    // The decision came (WM_FTPSRV_LOGIN_ANSWER): the PASS is answered.
    void WMFtpSrvLoginAnswer(TFtpCtrlSocket& client);
    void AcceptLogin(TFtpCtrlSocket& client, TFtpString& answer);
    // Leaves the refusal in answer, or none when its delay holds it back.
    void RefuseLogin(TFtpCtrlSocket& client, TFtpString& answer);
    // After the refusal has been sent: the commands go on, or the
    // connection closes when the client has had its last try.
    void AfterRefusal(TFtpCtrlSocket& client);
    bool LoginsExhausted(const TFtpCtrlSocket& client) const;

    // Shared rules of the handlers
    bool NeedLogin(TFtpCtrlSocket& client, TFtpString& answer) const;
    // A transfer command while the client's data connection is in use is
    // refused; returns true (and sets the answer) when it is.
    bool DataSessionBusy(TFtpCtrlSocket& client, TFtpString& answer) const;
    std::string HostPath(const std::string& windowsPath) const;
    // Opens the file a Windows-form path names; errors name it in that form.
    std::unique_ptr<platform::TFileStream> OpenFile(const std::string& windowsPath,
                                                    platform::TFileMode mode,
                                                    platform::TFileShare share) const;
    bool FileExistsByName(const std::string& path) const;

    using TValidateTrigger = void (TFtpServer::*)(TFtpCtrlSocket&, TFtpString&, bool&);
    using TSessionTrigger = void (TFtpServer::*)(TFtpCtrlSocket&, platform::TAsyncSocket*,
                                                 std::uint16_t);
    using TClientStep = void (TFtpServer::*)(TFtpCtrlSocket&);
    using TDataEvent = void (TFtpServer::*)(TFtpCtrlSocket&, std::uint16_t);
    // Binds the data socket's events to the handlers of one direction:
    // exactly one of dataAvailable and dataSent is given, the other is cleared.
    void InstallDataHandlers(TFtpCtrlSocket& client, TDataEvent connected, TDataEvent dataAvailable,
                             TDataEvent dataSent, TDataEvent closed);
    // The common start of the file commands: login, the path of the
    // parameter, the validation event and then the empty-parameter check, in
    // that order. Returns true (and sets the answer) when the command stops.
    bool RefuseFileCommand(TFtpCtrlSocket& client, std::uint8_t cmdType, TFtpString& params,
                           TValidateTrigger validate, const char* refusal, const char* syntaxError,
                           TFtpString& path, TFtpString& answer);
    // The data connection is opened towards the client (PORT) with the
    // given handlers; in passive mode the wait for the client is armed.
    void StartDataSession(TFtpCtrlSocket& client, TClientStep installHandlers, TDataEvent connected,
                          bool closeFirst, bool setLocalEnd);
    // The data connection is up (or failed): the event, then an optional
    // step; a failure aborts the transfer. Returns false when it did.
    bool AcceptDataSession(TFtpCtrlSocket& client, std::uint16_t error, TSessionTrigger trigger,
                           TClientStep next);

    // Uploads
    // Prepares and starts an upload into fileName; returns false (and sets
    // the refusal as answer) when the validation event refuses it.
    bool StartUpload(TFtpCtrlSocket& client, const std::string& fileName, std::uint8_t cmdType,
                     bool setLocalEnd, const char* refusal, TFtpString& answer);
    void InstallStorHandlers(TFtpCtrlSocket& client);
    void ClientStorSessionConnected(TFtpCtrlSocket& client, std::uint16_t error);
    void ClientStorDataAvailable(TFtpCtrlSocket& client, std::uint16_t error);
    void ClientStorSessionClosed(TFtpCtrlSocket& client, std::uint16_t error);
    void WriteUploadBlock(TFtpCtrlSocket& client, int len, std::uint16_t error);

    // Downloads and listings
    void InstallRetrHandlers(TFtpCtrlSocket& client);
    void StartSendData(TFtpCtrlSocket& client);
    void ClientRetrSessionConnected(TFtpCtrlSocket& client, std::uint16_t error);
    void ClientRetrDataSent(TFtpCtrlSocket& client, std::uint16_t error);
    void ClientRetrSessionClosed(TFtpCtrlSocket& client, std::uint16_t error);
    void SendNextDataChunk(TFtpCtrlSocket& client);
    void OpenDownloadFile(TFtpCtrlSocket& client);
    // The data connection of a transfer is gone: its port, flags and file
    // are given back before the reply and the event.
    void EndDataSession(TFtpCtrlSocket& client);
    // A transfer that waits for its data connection (a passive one not yet
    // made, an active connect under way, a send not yet started) ends
    // without a reply; the session is free for the next transfer.
    void CancelWaitingTransfer(TFtpCtrlSocket& client);
    void CommandDirectory(TFtpCtrlSocket& c, TFtpString& k, TFtpString& p, TFtpString& a,
                          bool detailed);
    void BuildDirectory(TFtpCtrlSocket& client, const std::string& params,
                        platform::TStream& stream, bool detailed);
    void ClientPassiveSessionAvailable(TFtpCtrlSocket& client, std::uint16_t error);
    std::string GetNextAvailablePasvPort();
    void FreeCurrentPasvPort(TFtpCtrlSocket& client);

    platform::HWND WindowHandle = 0;
    std::unique_ptr<platform::TAsyncSocket> ServSocket;
    std::vector<std::unique_ptr<TFtpCtrlSocket>> ClientList;
    int ClientNum = 0;
    std::vector<TFtpSrvCommandTableItem> cmdTable_;
    int pasvPortRangeStart_ = 0;
    int pasvPortRangeSize_ = 0;
    std::vector<std::uint8_t> PasvPortTable;
    platform::TDriveMap driveMap_;
    bool destroying_ = false;
    // Expires with the server: a login answer given later finds it gone.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    // The listener's handler is failing on an accept that found no
    // descriptor; the first of a run of such failures has been reported.
    bool acceptFailed_ = false;
    bool acceptErrorShown_ = false;
};
