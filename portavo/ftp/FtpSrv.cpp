/*
 * An FTP server runs on one thread's message loop: a listening socket accepts connections into a
 * list of owned control sockets, each command line they deliver is split and dispatched through a
 * keyword table to its handler, and the Trigger methods offer each step to optional owner
 * callbacks. Socket events that would close or remove a client are not acted on inside the
 * socket's own handler; they are posted to a hidden window and handled from the loop, where the
 * client is looked up again by address and ID, so a message for a client already removed is
 * ignored. Start installs the listening socket's handlers and listens, and Stop closes it. The
 * destructor sets a flag so that no owner event fires while the sockets are torn down.
 */
#include "portavo/ftp/FtpSrv.h"

#include "platform/fs/FileOps.h"
#include "platform/fs/FileSearch.h"
#include "platform/loop/MessageLoop.h"
#include "portavo/ftp/FtpSrvParse.h"
#include "portavo/ftp/FtpSrvPath.h"
#include "portavo/ftp/FtpSrvT.h"

#include <exception>
#include <stdexcept>

using platform::TMessage;

TFtpServer::TFtpServer()
{
    // The window exists before any socket is made, so every message posted by a client has a
    // target; its messages are handled in WndProc.
    WindowHandle = platform::AllocateHWnd([this](TMessage& msg) { WndProc(msg); });
    ServSocket = std::make_unique<platform::TAsyncSocket>();
    ServSocket->Name = "ServerSocket";
    LocalTimeBiasSource = FtpSrvT::LocalTimeBias;
    AddCommand("PORT", &TFtpServer::CommandPORT);
    AddCommand("STOR", &TFtpServer::CommandSTOR);
    AddCommand("RETR", &TFtpServer::CommandRETR);
    AddCommand("CWD", &TFtpServer::CommandCWD);
    AddCommand("XPWD", &TFtpServer::CommandXPWD);
    AddCommand("PWD", &TFtpServer::CommandPWD);
    AddCommand("USER", &TFtpServer::CommandUSER);
    AddCommand("PASS", &TFtpServer::CommandPASS);
    AddCommand("LIST", &TFtpServer::CommandLIST);
    AddCommand("NLST", &TFtpServer::CommandNLST);
    AddCommand("TYPE", &TFtpServer::CommandTYPE);
    AddCommand("SYST", &TFtpServer::CommandSYST);
    AddCommand("QUIT", &TFtpServer::CommandQUIT);
    AddCommand("DELE", &TFtpServer::CommandDELE);
    AddCommand("SIZE", &TFtpServer::CommandSIZE);
    AddCommand("REST", &TFtpServer::CommandREST);
    AddCommand("RNFR", &TFtpServer::CommandRNFR);
    AddCommand("RNTO", &TFtpServer::CommandRNTO);
    AddCommand("MKD", &TFtpServer::CommandMKD);
    AddCommand("RMD", &TFtpServer::CommandRMD);
    AddCommand("ABOR", &TFtpServer::CommandABOR);
    AddCommand("PASV", &TFtpServer::CommandPASV);
    AddCommand("NOOP", &TFtpServer::CommandNOOP);
    AddCommand("CDUP", &TFtpServer::CommandCDUP);
    AddCommand("APPE", &TFtpServer::CommandAPPE);
    AddCommand("STRU", &TFtpServer::CommandSTRU);
    // XMKD and XRMD share the handlers of MKD and RMD, so both spellings behave alike.
    AddCommand("XMKD", &TFtpServer::CommandMKD);
    AddCommand("XRMD", &TFtpServer::CommandRMD);
    AddCommand("MDTM", &TFtpServer::CommandMDTM);
    AddCommand("MODE", &TFtpServer::CommandMODE);
    AddCommand("OVER", &TFtpServer::CommandOverflow);
    AddCommand("STOU", &TFtpServer::CommandSTOU);
    // This is the 33rd entry, which is exactly AddCommand's cap, so registering one more keyword
    // anywhere throws.
    AddCommand("FEAT", &TFtpServer::CommandFEAT);
}

TFtpServer::~TFtpServer()
{
    // No event reaches the owner from here on: sockets destroyed while open
    // close silently, and the state-change handler checks the flag.
    destroying_ = true;
    // Sockets go before the window, so none of them is left able to post to a window that no
    // longer exists.
    ServSocket.reset();
    ClientList.clear();
    PasvPortTable.clear();
    platform::DeallocateHWnd(WindowHandle);
}

void TFtpServer::AddCommand(const std::string& keyword, TFtpSrvCommandProc proc)
{
    // Lookup in ClientCommand is a linear scan where the first matching keyword wins, so a
    // duplicate keyword would never be reached.
    if (cmdTable_.size() >= 33)
        throw FtpServerException("Too many command");
    cmdTable_.push_back({keyword, proc});
}

void TFtpServer::Start()
{
    // Already listening: nothing is changed, and the handlers stay those of the earlier call.
    if (ServSocket->State() == platform::wsListening)
        return;
    ServSocket->SetPort(Port);
    ServSocket->SetProto("tcp");
    ServSocket->SetAddr(Addr);
    ServSocket->OnSessionAvailable = [this](platform::TCustomAsyncSocket&, std::uint16_t error) {
        ServSocketSessionAvailable(error);
    };
    ServSocket->OnChangeState = [this](platform::TCustomAsyncSocket&, platform::TSocketState,
                                       platform::TSocketState newState) {
        ServSocketStateChange(newState);
    };
    // A connection that cannot be taken (no descriptor left) is reported,
    // once for a run of such failures, and does not end the listening: the
    // socket waits a moment before it tries again.
    ServSocket->OnBgException = [this](platform::TCustomAsyncSocket&, const std::exception& e,
                                       bool& canClose) {
        // std::current_exception is set only inside a catch; otherwise the message of e is
        // wrapped, so the loop's handler always gets a pointer.
        std::exception_ptr error = std::current_exception();
        if (!error)
            error = std::make_exception_ptr(std::runtime_error(e.what()));
        // Not an accept failure: reported as it comes, and canClose is left as the socket gave it.
        if (!acceptFailed_) {
            platform::HandleLoopException(error);
            return;
        }
        // The flag is consumed here, so it covers only the throw that set it. For example, three
        // failed accepts in a row give a single report, and after a client is taken, the next
        // failure is reported again.
        acceptFailed_ = false;
        canClose = false;
        if (!acceptErrorShown_) {
            acceptErrorShown_ = true;
            platform::HandleLoopException(error);
        }
    };
    ServSocket->SetComponentOptions(ServSocket->ComponentOptions() | platform::asoNoReceiveLoop);
    ServSocket->Listen();
}

void TFtpServer::Stop()
{
    ServSocket->Close();
}

bool TFtpServer::GetActive() const
{
    // Only the listening state counts, so a socket that is still being set up or closing reads as
    // inactive.
    return ServSocket->State() == platform::wsListening;
}

void TFtpServer::SetActive(bool active)
{
    if (active)
        Start();
    else
        Stop();
}

std::string TFtpServer::ListenPort() const
{
    return ServSocket->GetXPort();
}

int TFtpServer::GetClientCount() const
{
    return static_cast<int>(ClientList.size());
}

TFtpCtrlSocket* TFtpServer::GetClient(int index) const
{
    // Out-of-range indexes give null instead of throwing. Positions shift whenever a client is
    // removed, so an index is good only until the next removal.
    if (index < 0 || index >= GetClientCount())
        return nullptr;
    return ClientList[static_cast<size_t>(index)].get();
}

bool TFtpServer::IsClient(const TFtpCtrlSocket* object) const
{
    // A linear scan by address. Callers use it to learn whether a client survived an owner
    // callback that may have removed it.
    for (const auto& c : ClientList)
        if (c.get() == object)
            return true;
    return false;
}

TFtpCtrlSocket* TFtpServer::FindClient(int id) const
{
    // IDs come from ClientNum, which only grows, so at most one live client matches a given ID.
    for (const auto& c : ClientList)
        if (c->ID == id)
            return c.get();
    return nullptr;
}

int TFtpServer::EndLoginWaitsOfGoneClients()
{
    int ended = 0;
    for (const auto& c : ClientList) {
        // Only clients still waiting for a login answer whose peer has already gone are ended; the
        // count returned is how many were ended.
        if (c->FtpState != ftpcWaitingAnswer || !c->PeerHasEnded())
            continue;
        c->LoginWait.End();
        ++ended;
    }
    return ended;
}

void TFtpServer::ServSocketStateChange(platform::TSocketState newState)
{
    // During destruction, closing sockets must not reach the owner; states other than listening
    // and closed are ignored.
    if (destroying_)
        return;
    if (newState == platform::wsListening)
        TriggerServerStart();
    else if (newState == platform::wsClosed)
        TriggerServerStop();
}

void TFtpServer::ServSocketSessionAvailable(std::uint16_t error)
{
    // A nonzero error is thrown with acceptFailed_ still false, so OnBgException reports it as an
    // ordinary loop error.
    if (error != 0)
        throw FtpServerException("Session available error #" + std::to_string(error));
    const platform::TSocket handle = ServSocket->Accept();
    if (handle == platform::INVALID_SOCKET) {
        const int code = ServSocket->LastError();
        // Nothing is pending any more; this is a normal return, not a failure.
        if (code == platform::WSAEWOULDBLOCK)
            return;
        // The pending connection could not be taken: as an accept error, no
        // client is made.
        acceptFailed_ = true;
        throw FtpServerException("Session available error #" + std::to_string(code));
    }
    // A connection was taken, so the next accept failure starts a new run and is reported again.
    acceptErrorShown_ = false;
    // The counter rises before use, so the first client gets ID 1 and the names ClientSocket1 and
    // DataSocket1.
    ++ClientNum;
    auto owned = std::make_unique<TFtpCtrlSocket>();
    TFtpCtrlSocket* client = owned.get();
    // The client joins the list before its handlers are set and before the owner's connect
    // callback runs, so that callback already sees it in the list and in the count.
    ClientList.push_back(std::move(owned));
    client->Name = "ClientSocket" + std::to_string(ClientNum);
    client->DataSocket->Name = "DataSocket" + std::to_string(ClientNum);
    client->ID = ClientNum;
    client->Banner = Banner;
    client->Dup(handle);
    client->OnCommand = [this](TFtpCtrlSocket& c, const char* line, int length) {
        ClientCommand(c, line, length);
    };
    // The closures hold the raw pointer; it stays valid while ClientList owns the client, and the
    // close is only posted, so removal happens later from WndProc.
    client->OnSessionClosed = [this, client](platform::TCustomAsyncSocket&, std::uint16_t error) {
        client->CloseError = error;
        ClientSessionClosed(*client);
    };
    client->OnDataSent = [this, client](platform::TCustomAsyncSocket&, std::uint16_t) {
        ClientDataSent(*client);
    };
    TriggerClientConnect(*client, 0);
    // The owner's connect callback may have removed or closed the client; in either case there is
    // nothing left to start.
    if (!IsClient(client) || client->State() != platform::wsConnected)
        return;
    // The count already includes the new client. With MaxClients 10, the eleventh client gets the
    // 421 banner and is closed. Zero or less means no limit.
    if (MaxClients > 0 && GetClientCount() > MaxClients) {
        client->Banner = "421 Too many users connected.";
        client->StartConnection();
        // Delayed, so that the refusal reaches the client before the close.
        client->CloseDelayed();
        return;
    }
    client->StartConnection();
}

void TFtpServer::ClientSessionClosed(TFtpCtrlSocket& client)
{
    // Removal is deferred to the window, so the socket is never destroyed inside its own
    // session-closed handler.
    PostClientMessage(WM_FTPSRV_CLIENT_CLOSED, client);
}

void TFtpServer::ClientDataSent(TFtpCtrlSocket& client)
{
    // CloseRequest is set by WMFtpSrvCloseRequest when output was still pending; the close request
    // is posted again now that the data has gone out.
    if (client.CloseRequest) {
        client.CloseRequest = false;
        PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
    }
}

void TFtpServer::PostClientMessage(platform::UINT msg, TFtpCtrlSocket& client)
{
    // WParam carries the ID and LParam the address; ClientOfMessage checks both.
    platform::PostMessage(WindowHandle, msg, static_cast<platform::WPARAM>(client.ID),
                          reinterpret_cast<platform::LPARAM>(&client));
}

TFtpCtrlSocket* TFtpServer::ClientOfMessage(const TMessage& msg, bool checkId) const
{
    for (const auto& c : ClientList)
        if (reinterpret_cast<platform::LPARAM>(c.get()) == msg.LParam &&
            (!checkId || static_cast<platform::WPARAM>(c->ID) == msg.WParam))
            return c.get();
    return nullptr;
}

void TFtpServer::WndProc(TMessage& msg)
{
    switch (msg.Msg) {
    case WM_FTPSRV_CLOSE_REQUEST:
        if (auto* c = ClientOfMessage(msg, true))
            WMFtpSrvCloseRequest(*c);
        break;
    case WM_FTPSRV_CLIENT_CLOSED:
        if (auto* c = ClientOfMessage(msg, true))
            RemoveClient(*c);
        break;
    case WM_FTPSRV_ABORT_TRANSFER:
        if (auto* c = ClientOfMessage(msg, true))
            WMFtpSrvAbortTransfer(*c);
        break;
    case WM_FTPSRV_CLOSE_DATA:
        if (auto* c = ClientOfMessage(msg, true))
            WMFtpSrvCloseData(*c);
        break;
    case WM_FTPSRV_START_SEND:
        // The start-send message is matched by address alone.
        if (auto* c = ClientOfMessage(msg, false))
            WMFtpSrvStartSend(*c);
        break;
    case WM_FTPSRV_LOGIN_ANSWER:
        if (auto* c = ClientOfMessage(msg, true))
            WMFtpSrvLoginAnswer(*c);
        break;
    // Messages meant for a client that is gone fall out of their cases above and are dropped; only
    // other messages reach the default handling.
    default:
        msg.Result = platform::DefWindowProc(WindowHandle, msg.Msg, msg.WParam, msg.LParam);
        break;
    }
}

void TFtpServer::WMFtpSrvCloseRequest(TFtpCtrlSocket& client)
{
    // The socket closes only once all output has been sent; otherwise ClientDataSent posts the
    // request again later.
    if (client.AllSent())
        client.Close();
    else
        client.CloseRequest = true;
}

void TFtpServer::WMFtpSrvAbortTransfer(TFtpCtrlSocket& client)
{
    auto& data = *client.DataSocket;
    if (data.State() == platform::wsClosed) {
        // A passive connection that was gone before its transfer's
        // handlers were on it: the closing steps run now.
        if (client.PassiveConnected && data.OnSessionClosed)
            data.OnSessionClosed(data, 0);
        return;
    }
    if (data.State() == platform::wsConnected)
        data.ShutDown(2);
    data.Close();
}

void TFtpServer::WMFtpSrvCloseData(TFtpCtrlSocket& client)
{
    if (!client.DataSocket)
        return;
    // A passive port is returned only when a port range is configured.
    if (client.PassiveConnected && pasvPortRangeSize_ > 0)
        FreeCurrentPasvPort(client);
    client.DataSocket->Close();
}

void TFtpServer::RemoveClient(TFtpCtrlSocket& client)
{
    std::exception_ptr firstError;
    try {
        // A data transfer still running is ended first through its own close handler, given
        // WSAENOTCONN as the error.
        if (client.DataSessionActive && client.DataSocket->OnSessionClosed)
            client.DataSocket->OnSessionClosed(*client.DataSocket, platform::WSAENOTCONN);
    } catch (...) {
        firstError = std::current_exception();
    }
    // A passive port the session still holds goes back to the range.
    FreeCurrentPasvPort(client);
    // The client leaves the list, so IsClient and the count no longer see it during the disconnect
    // callback, yet it stays alive until that callback returns.
    std::unique_ptr<TFtpCtrlSocket> owned;
    for (auto it = ClientList.begin(); it != ClientList.end(); ++it) {
        if (it->get() == &client) {
            owned = std::move(*it);
            ClientList.erase(it);
            break;
        }
    }
    // Each step runs even if an earlier one threw; only the first exception is kept and rethrown
    // after the client is destroyed.
    try {
        TriggerClientDisconnect(client, 0);
    } catch (...) {
        if (!firstError)
            firstError = std::current_exception();
    }
    // The client is destroyed only after the owner's disconnect callback has used it.
    owned.reset();
    if (firstError)
        std::rethrow_exception(firstError);
}

void TFtpServer::Disconnect(TFtpCtrlSocket& client)
{
    if (!IsClient(&client))
        throw FtpServerException("Disconnect: Not one of our clients");
    RemoveClient(client);
}

void TFtpServer::DisconnectAll()
{
    // Each pass removes the front client, so the loop ends once the list is empty.
    while (!ClientList.empty())
        RemoveClient(*ClientList.front());
}

void TFtpServer::SendAnswer(TFtpCtrlSocket& client, TFtpString answer)
{
    try {
        // The owner may rewrite the answer before it goes out. Any exception from the owner or
        // from the send is swallowed, so a command handler never fails on its own reply.
        TriggerSendAnswer(client, answer);
        client.SendAnswer(answer);
    } catch (...) {
        // An answer that cannot be delivered is dropped; the session's own
        // close tells the rest.
    }
}

void TFtpServer::ClientCommand(TFtpCtrlSocket& client, const char* line, int length)
{
    try {
        // Any exception from here on, including an over-long path from BuildFilePath, becomes a
        // 501 reply carrying the exception's message.
        const auto cmd = FtpSrvParse::SplitCommand(line, length);
        TFtpString keyword = cmd.Keyword;
        TFtpString params = cmd.Params;
        TFtpString answer;
        TriggerClientCommand(client, keyword, params, answer);
        // An answer set by the owner's command callback wins, and the built-in table is skipped.
        if (!answer.empty()) {
            SendAnswer(client, answer);
            return;
        }
        if (keyword.empty()) {
            // An empty keyword leaves the whole line in params, so the reply quotes it.
            SendAnswer(client, "500 '" + params.str() + "': command not understood.");
            return;
        }
        for (const auto& item : cmdTable_) {
            if (item.KeyWord == keyword.str()) {
                (this->*item.Proc)(client, keyword, params, answer);
                // A command that holds the client's commands with no answer
                // is answered later (a login being decided).
                if (answer.empty() && client.CommandsHeld())
                    return;
                SendAnswer(client, answer);
                return;
            }
        }
        SendAnswer(client, "500 '" + keyword.str() + "': command not understood.");
    } catch (const std::exception& e) {
        SendAnswer(client, std::string("501 ") + e.what());
    }
}

bool TFtpServer::NeedLogin(TFtpCtrlSocket& client, TFtpString& answer) const
{
    // Only the ready state passes; any other state, including a login still being decided, gets
    // 530.
    if (client.FtpState == ftpcReady)
        return false;
    answer = "530 Please login with USER and PASS.";
    return true;
}

bool TFtpServer::DataSessionBusy(TFtpCtrlSocket& client, TFtpString& answer) const
{
    // A transfer whose passive connection had gone before it started is
    // busy until its failure has been answered (posted, right after its
    // "150").
    const bool failing = client.PassiveConnected && client.AbortingTransfer &&
                         client.DataSocket->State() == platform::wsClosed;
    // Any of these conditions, or a data socket still connecting, means a second transfer would
    // share the data socket, so the command is refused with 425.
    if (client.DataSessionActive || client.PassiveStart || client.SendPending || failing ||
        client.DataSocket->State() == platform::wsConnecting) {
        answer = "425 Data connection already in use.";
        return true;
    }
    return false;
}

std::string TFtpServer::HostPath(const std::string& windowsPath) const
{
    return driveMap_.ToHost(windowsPath);
}

std::unique_ptr<platform::TFileStream> TFtpServer::OpenFile(const std::string& windowsPath,
                                                            platform::TFileMode mode,
                                                            platform::TFileShare share) const
{
    // The Windows-style path is passed along with the host path, so the drive map receives both.
    return driveMap_.OpenFile(HostPath(windowsPath), mode, share, windowsPath);
}

bool TFtpServer::FileExistsByName(const std::string& path) const
{
    // A path the drive map cannot translate counts as missing rather than throwing.
    const auto host = driveMap_.TryToHost(path);
    return host && platform::FileExists(*host);
}

int64_t TFtpServer::FileSizeByName(const std::string& path) const
{
    // Looked at beneath the root: a link as the file has no size here, as
    // it is not opened either.
    const auto host = driveMap_.TryToHost(path);
    struct stat st
    {
    };
    // Returns -1 for an untranslatable path, for a failed status, or for anything other than a
    // regular file.
    if (!host || !driveMap_.Status(*host, st) || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool TFtpServer::DirExistsByName(const std::string& path) const
{
    // An untranslatable path is reported as no directory.
    const auto host = driveMap_.TryToHost(path);
    return host && platform::FileGetAttr(*host) != -1;
}

std::string TFtpServer::BuildFilePath(TFtpCtrlSocket& client, const std::string& directory,
                                      const std::string& fileName)
{
    const std::string name = FtpSrvPath::PrepareFileName(fileName);
    std::string newFileName;
    // The owner may supply the full path; otherwise the directory and the prepared name are
    // combined.
    TriggerBuildFilePath(client, directory, name, newFileName);
    std::string path =
        newFileName.empty() ? FtpSrvPath::CombineFilePath(directory, name) : newFileName;
    // Every command carries its path as a TFtpString: one that would be cut
    // names another file (a prefix of the name, or the folder above), so
    // the command is refused instead.
    if (path.size() > TFtpString::MaxLength)
        throw FtpServerException(FtpSrvPath::PathTooLong);
    return path;
}

// ---- triggers ----

void TFtpServer::TriggerServerStart()
{
    // Each Trigger method calls its owner handler only when one is set; without one,
    // out-parameters such as allowed, answer or newFileName keep the value the caller passed in.
    if (OnStart)
        OnStart(*this);
}

void TFtpServer::TriggerServerStop()
{
    if (OnStop)
        OnStop(*this);
}

void TFtpServer::TriggerAuthenticate(TFtpCtrlSocket& client, const std::string& userName,
                                     const std::string& password, bool& authenticated)
{
    if (OnAuthenticate)
        OnAuthenticate(*this, client, TFtpString(userName), TFtpString(password), authenticated);
}

void TFtpServer::TriggerChangeDirectory(TFtpCtrlSocket& client, const std::string& directory,
                                        bool& allowed)
{
    if (OnChangeDirectory)
        OnChangeDirectory(*this, client, TFtpString(directory), allowed);
}

void TFtpServer::TriggerMakeDirectory(TFtpCtrlSocket& client, const std::string& directory,
                                      bool& allowed)
{
    if (OnMakeDirectory)
        OnMakeDirectory(*this, client, TFtpString(directory), allowed);
}

void TFtpServer::TriggerSendAnswer(TFtpCtrlSocket& client, TFtpString& answer)
{
    // The answer goes by reference, so the handler's change is what SendAnswer then sends.
    if (OnAnswerToClient)
        OnAnswerToClient(*this, client, answer);
}

void TFtpServer::TriggerClientConnect(TFtpCtrlSocket& client, std::uint16_t error)
{
    if (OnClientConnect)
        OnClientConnect(*this, client, error);
}

void TFtpServer::TriggerClientDisconnect(TFtpCtrlSocket& client, std::uint16_t error)
{
    if (OnClientDisconnect)
        OnClientDisconnect(*this, client, error);
}

void TFtpServer::TriggerClientCommand(TFtpCtrlSocket& client, TFtpString& keyword,
                                      TFtpString& params, TFtpString& answer)
{
    // Keyword, params and answer are all writable, so the handler may rewrite the command before
    // the table lookup, or answer it itself.
    if (OnClientCommand)
        OnClientCommand(*this, client, keyword, params, answer);
}

void TFtpServer::TriggerStorSessionConnected(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                             std::uint16_t error)
{
    if (OnStorSessionConnected)
        OnStorSessionConnected(*this, client, data, error);
}

void TFtpServer::TriggerStorSessionClosed(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                          std::uint16_t error)
{
    if (OnStorSessionClosed)
        OnStorSessionClosed(*this, client, data, error);
}

void TFtpServer::TriggerValidatePut(TFtpCtrlSocket& client, TFtpString& path, bool& allowed)
{
    if (OnValidatePut)
        OnValidatePut(*this, client, path, allowed);
}

void TFtpServer::TriggerValidateSize(TFtpCtrlSocket& client, TFtpString& path, bool& allowed)
{
    if (OnValidateSize)
        OnValidateSize(*this, client, path, allowed);
}

void TFtpServer::TriggerValidateDele(TFtpCtrlSocket& client, TFtpString& path, bool& allowed)
{
    if (OnValidateDele)
        OnValidateDele(*this, client, path, allowed);
}

void TFtpServer::TriggerValidateRmd(TFtpCtrlSocket& client, TFtpString& path, bool& allowed)
{
    if (OnValidateRmd)
        OnValidateRmd(*this, client, path, allowed);
}

void TFtpServer::TriggerValidateRnFr(TFtpCtrlSocket& client, TFtpString& path, bool& allowed)
{
    if (OnValidateRnFr)
        OnValidateRnFr(*this, client, path, allowed);
}

void TFtpServer::TriggerValidateRnTo(TFtpCtrlSocket& client, TFtpString& path, bool& allowed)
{
    if (OnValidateRnTo)
        OnValidateRnTo(*this, client, path, allowed);
}

void TFtpServer::TriggerRetrSessionConnected(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                             std::uint16_t error)
{
    if (OnRetrSessionConnected)
        OnRetrSessionConnected(*this, client, data, error);
}

void TFtpServer::TriggerRetrSessionClosed(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                          std::uint16_t error)
{
    if (OnRetrSessionClosed)
        OnRetrSessionClosed(*this, client, data, error);
}

void TFtpServer::TriggerValidateGet(TFtpCtrlSocket& client, TFtpString& path, bool& allowed)
{
    if (OnValidateGet)
        OnValidateGet(*this, client, path, allowed);
}

void TFtpServer::TriggerStorDataAvailable(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                          const char* buf, int len, std::uint16_t error)
{
    if (OnStorDataAvailable)
        OnStorDataAvailable(*this, client, data, buf, len, error);
}

void TFtpServer::TriggerRetrDataSent(TFtpCtrlSocket& client, platform::TAsyncSocket* data,
                                     std::uint16_t error)
{
    if (OnRetrDataSent)
        OnRetrDataSent(*this, client, data, error);
}

void TFtpServer::TriggerGetUniqueFileName(TFtpCtrlSocket& client, TFtpString& fileName)
{
    // The handler may replace fileName in place.
    if (OnGetUniqueFileName)
        OnGetUniqueFileName(*this, client, fileName);
}

void TFtpServer::TriggerBuildFilePath(TFtpCtrlSocket& client, const std::string& directory,
                                      const std::string& fileName, std::string& newFileName)
{
    if (OnBuildFilePath)
        OnBuildFilePath(*this, client, directory, fileName, newFileName);
}

void TFtpServer::TriggerBuildDirectory(TFtpCtrlSocket& client, TFtpString& params, bool detailed)
{
    // Params goes by reference, so the handler can change what the listing command then uses.
    if (OnBuildDirectory)
        OnBuildDirectory(*this, client, params, detailed);
}

void TFtpServer::TriggerAlterDirectory(TFtpCtrlSocket& client, TFtpString& params, bool detailed)
{
    if (OnAlterDirectory)
        OnAlterDirectory(*this, client, params, detailed);
}
