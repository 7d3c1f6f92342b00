// Downloads, directory listings and passive mode of the server.
#include "portavo/ftp/FtpSrv.h"

#include "platform/fs/FileSearch.h"
#include "platform/fs/FileStream.h"
#include "platform/fs/MemoryStream.h"
#include "platform/socket/SocketName.h"
#include "portavo/ftp/FtpSrvList.h"
#include "portavo/ftp/FtpSrvPath.h"

#include <ctime>

using FtpSrvPath::ToBackslashes;

// A download in steps: checks, then the full path, the validation trigger, the "150" answer, and a
// start of the send that is posted, not run here. When OnGetProcessing sets delayedSend, this
// method starts nothing and DoStartSendData is left to a later call.
void TFtpServer::CommandRETR(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    if (NeedLogin(client, answer) || DataSessionBusy(client, answer))
        return;
    client.CurCmdType = ftpcRETR;
    // A file opened by an earlier transfer is released before a new one is set up.
    if (client.HasOpenedFile)
        client.FreeDataStream();
    try {
        client.FileName = ToBackslashes(params);
        TFtpString path = BuildFilePath(client, client.Directory(), client.FileName);
        bool allowed = true;
        TriggerValidateGet(client, path, allowed);
        if (!allowed) {
            // A refusal leaves FilePath and TransferCmdType as they were.
            answer = "500 Cannot RETR.";
            return;
        }
        // OpenDownloadFile opens this path once the data connection is up.
        client.FilePath = path;
        client.TransferCmdType = ftpcRETR;
        // The answer names the file as the client sent it, since ToBackslashes worked on a copy.
        answer = "150 Opening data connection for " + params.str() + ".";
        bool delayedSend = false;
        if (OnGetProcessing)
            OnGetProcessing(*this, client, delayedSend);
        if (!delayedSend)
            DoStartSendData(client);
    } catch (const std::exception& e) {
        // Any failure up to here, such as a bad path, gives "501" and no send is started.
        answer = std::string("501 Cannot RETR. ") + e.what();
    }
}

void TFtpServer::DoStartSendData(TFtpCtrlSocket& client)
{
    // SendPending marks the start as waiting, so CancelWaitingTransfer can clear it before the
    // posted message is handled.
    client.SendPending = true;
    platform::PostMessage(WindowHandle, WM_FTPSRV_START_SEND, 0,
                          reinterpret_cast<platform::LPARAM>(&client));
}

void TFtpServer::WMFtpSrvStartSend(TFtpCtrlSocket& client)
{
    // An ABOR may have ended the transfer meanwhile.
    if (!client.SendPending)
        return;
    // Cleared before starting, so a second start message for the same client does nothing.
    client.SendPending = false;
    try {
        StartSendData(client);
    } catch (const std::exception& e) {
        // The "150" has gone already; the failure gets the transfer's reply.
        if (client.HasOpenedFile)
            client.FreeDataStream();
        // RestartPos goes back to 0, so a failed download's REST offset does not carry over to the
        // next transfer.
        client.RestartPos = 0;
        SendAnswer(client, std::string("501 Cannot RETR. ") + e.what());
    }
}

void TFtpServer::InstallRetrHandlers(TFtpCtrlSocket& client)
{
    // A download only sends: there is no data-available handler, so that slot is cleared.
    InstallDataHandlers(client, &TFtpServer::ClientRetrSessionConnected, nullptr,
                        &TFtpServer::ClientRetrDataSent, &TFtpServer::ClientRetrSessionClosed);
}

void TFtpServer::InstallDataHandlers(TFtpCtrlSocket& client, TDataEvent connected,
                                     TDataEvent dataAvailable, TDataEvent dataSent,
                                     TDataEvent closed)
{
    // Assigning a handler may resume the socket's reading, so the handlers
    // go in first and the slot of the other direction is cleared last.
    TFtpCtrlSocket* c = &client;
    // Each handler is wrapped with this server and the client, so the socket's events land in the
    // member function for that client.
    auto bind = [this, c](TDataEvent handler) {
        return [this, c, handler](platform::TCustomAsyncSocket&, std::uint16_t e) {
            (this->*handler)(*c, e);
        };
    };
    auto& data = *client.DataSocket;
    data.OnSessionConnected = bind(connected);
    // A null handler is not bound here; its slot is cleared at the end instead.
    if (dataAvailable != nullptr)
        data.OnDataAvailable = bind(dataAvailable);
    if (dataSent != nullptr)
        data.OnDataSent = bind(dataSent);
    data.OnSessionClosed = bind(closed);
    if (dataAvailable == nullptr)
        data.OnDataAvailable = nullptr;
    if (dataSent == nullptr)
        data.OnDataSent = nullptr;
}

void TFtpServer::StartSendData(TFtpCtrlSocket& client)
{
    // The abort flag and DataSent are reset for the new transfer, and TransferError starts as
    // "Transfer Ok".
    client.SetAbortingTransfer(false);
    client.DataSent = false;
    client.TransferError = "Transfer Ok";
    // Listings use this path too, so they end with the download's replies, "226 File sent ok" or
    // "501 Cannot RETR.".
    StartDataSession(client, &TFtpServer::InstallRetrHandlers,
                     &TFtpServer::ClientRetrSessionConnected, true, true);
}

void TFtpServer::StartDataSession(TFtpCtrlSocket& client, TClientStep installHandlers,
                                  TDataEvent connected, bool closeFirst, bool setLocalEnd)
{
    // In passive mode the client connects to us: when its connection has already been accepted,
    // the connected step runs now; otherwise PassiveStart makes ClientPassiveSessionAvailable
    // install the handlers and run it on arrival.
    if (client.PassiveMode) {
        (this->*installHandlers)(client);
        if (client.PassiveConnected && client.DataSocket->State() != platform::wsConnected) {
            // The client closed its passive connection before this
            // command: as a data connection that cannot be made, the
            // transfer fails, with its reply after the command's "150".
            (this->*connected)(client, platform::WSAENOTCONN);
        } else if (client.PassiveConnected) {
            (this->*connected)(client, 0);
        } else {
            client.PassiveStart = true;
        }
        return;
    }
    auto& data = *client.DataSocket;
    // In active mode the server connects to the address and port the client gave.
    if (closeFirst)
        data.Close();
    data.SetProto("tcp");
    data.SetAddr(client.DataAddr);
    data.SetPort(client.DataPort);
    (this->*installHandlers)(client);
    data.SetLingerOnOff(platform::asLingerOff);
    data.SetLingerTimeout(0);
    if (setLocalEnd) {
        // The local end is the control connection's own address and the "ftp-data" service port,
        // 20.
        data.SetLocalAddr(client.GetXAddr());
        data.SetLocalPort("ftp-data");
    }
    data.SetComponentOptions(data.ComponentOptions() | platform::asoNoReceiveLoop);
    // Connect returns at once; the connected handler gets the result, with a nonzero error when
    // the connection fails.
    data.Connect();
}

bool TFtpServer::AcceptDataSession(TFtpCtrlSocket& client, std::uint16_t error,
                                   TSessionTrigger trigger, TClientStep next)
{
    // DataSessionActive is true only for a connection without error, and passive mode is left even
    // on failure, so the next transfer needs a new PASV or PORT.
    client.DataSessionActive = error == 0;
    client.PassiveMode = false;
    try {
        (this->*trigger)(client, client.DataSocket.get(), error);
        if (error != 0)
            throw FtpServerException("Client data socket connection error: " +
                                     std::to_string(error));
        if (next != nullptr)
            (this->*next)(client);
    } catch (const std::exception& e) {
        client.SetAbortingTransfer(true);
        client.TransferError = e.what();
        // The abort is handled later through the posted message; false tells the caller not to
        // send.
        PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
        return false;
    }
    return true;
}

void TFtpServer::OpenDownloadFile(TFtpCtrlSocket& client)
{
    // Opens only when nothing is open yet, a path is set and no stream is given; listings clear
    // FilePath and bring their own stream, so no file is opened for them.
    if (!client.HasOpenedFile && !client.FilePath.empty() && client.DataStream == nullptr) {
        auto file =
            OpenFile(client.FilePath, platform::TFileMode::Read, platform::TFileShare::DenyNone);
        // A file just opened is at its start already.
        if (client.RestartPos != 0)
            file->Seek(client.RestartPos, platform::TSeekOrigin::Begin);
        client.TakeDataStream(std::move(file));
    }
}

void TFtpServer::ClientRetrSessionConnected(TFtpCtrlSocket& client, std::uint16_t error)
{
    // The first chunk goes out as soon as the connection is up; later chunks follow each data-sent
    // event.
    if (AcceptDataSession(client, error, &TFtpServer::TriggerRetrSessionConnected,
                          &TFtpServer::OpenDownloadFile))
        SendNextDataChunk(client);
}

void TFtpServer::SendNextDataChunk(TFtpCtrlSocket& client)
{
    try {
        int64_t count = 0;
        // At most RcvSize bytes are read into DataBuf; a missing stream counts as an ended one, so
        // the data connection is closed at once.
        if (client.DataStream != nullptr)
            count = client.DataStream->Read(client.DataBuf.data(), client.RcvSize());
        if (count > 0) {
            // ByteCount counts bytes handed to Send, not bytes the client has received.
            client.ByteCount += count;
            if (client.DataSocket->Send(client.DataBuf.data(), static_cast<int>(count)) < 0)
                throw FtpServerException("Send: error #" +
                                         std::to_string(client.DataSocket->LastError()));
        } else if (!client.DataSent) {
            client.DataSent = true;
            PostClientMessage(WM_FTPSRV_CLOSE_DATA, client);
        }
    } catch (const std::exception& e) {
        client.TransferError = e.what();
        client.SetAbortingTransfer(true);
        PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
    }
}

void TFtpServer::ClientRetrDataSent(TFtpCtrlSocket& client, std::uint16_t error)
{
    // Once aborting, later data-sent events read nothing more.
    if (client.AbortingTransfer)
        return;
    try {
        TriggerRetrDataSent(client, client.DataSocket.get(), error);
        if (error != 0)
            throw FtpServerException("Send: error #" + std::to_string(error));
        SendNextDataChunk(client);
    } catch (const std::exception& e) {
        client.TransferError = e.what();
        client.SetAbortingTransfer(true);
        PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
    }
}

void TFtpServer::EndDataSession(TFtpCtrlSocket& client)
{
    // Only a passive connection from a configured range returns its port here.
    if (client.PassiveConnected && pasvPortRangeSize_ > 0)
        FreeCurrentPasvPort(client);
    client.DataSessionActive = false;
    client.PassiveStart = false;
    client.PassiveConnected = false;
    client.RestartPos = 0;
    // The data port goes back to the default, so a PORT applies to one transfer only, as does REST
    // through RestartPos.
    client.DataPort = "ftp-data";
    if (client.HasOpenedFile)
        client.FreeDataStream();
}

void TFtpServer::CancelWaitingTransfer(TFtpCtrlSocket& client)
{
    // Cleared first, so a start message already posted finds nothing to do.
    client.SendPending = false;
    auto& data = *client.DataSocket;
    // The handlers are cleared before Close, so closing raises no session-closed step and no
    // reply.
    data.OnSessionAvailable = nullptr;
    data.OnSessionConnected = nullptr;
    data.OnSessionClosed = nullptr;
    data.OnDataAvailable = nullptr;
    data.OnDataSent = nullptr;
    data.Close();
    // Frees a port taken by a PASV whose connection was never made; FreeCurrentPasvPort does
    // nothing when no port is held.
    FreeCurrentPasvPort(client);
    EndDataSession(client);
    client.PassiveMode = false;
}

void TFtpServer::ClientRetrSessionClosed(TFtpCtrlSocket& client, std::uint16_t error)
{
    // The session is ended first, so the reply is sent with no transfer left open; the trigger
    // runs after the reply.
    EndDataSession(client);
    if (client.AbortingTransfer)
        SendAnswer(client, "501 Cannot RETR. " + client.TransferError);
    else if (error != 0)
        SendAnswer(client, "501 Cannot RETR. Error #" + std::to_string(error));
    else
        SendAnswer(client, "226 File sent ok");
    TriggerRetrSessionClosed(client, client.DataSocket.get(), error);
}

void TFtpServer::CommandLIST(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                             TFtpString& answer)
{
    // LIST gives detailed lines, NLST names only.
    CommandDirectory(client, keyword, params, answer, true);
}

void TFtpServer::CommandNLST(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                             TFtpString& answer)
{
    CommandDirectory(client, keyword, params, answer, false);
}

void TFtpServer::CommandDirectory(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                                  TFtpString& answer, bool detailed)
{
    if (NeedLogin(client, answer) || DataSessionBusy(client, answer))
        return;
    client.CurCmdType = detailed ? ftpcLIST : ftpcNLST;
    if (client.HasOpenedFile)
        client.FreeDataStream();
    else
        client.DataStream = nullptr;
    try {
        params = ToBackslashes(params);
        // A trigger that supplies its own DataStream takes the place of the built-in listing.
        TriggerBuildDirectory(client, params, detailed);
        if (client.DataStream == nullptr) {
            auto listing = std::make_unique<platform::TMemoryStream>();
            platform::TMemoryStream& stream = *listing;
            // The client owns the memory stream from the start; the kept reference fills it.
            client.TakeDataStream(std::move(listing));
            BuildDirectory(client, params, stream, detailed);
            TriggerAlterDirectory(client, params, detailed);
            if (client.DataStream != nullptr)
                client.DataStream->Seek(0, platform::TSeekOrigin::Begin);
        }
        client.FilePath.clear();
        client.TransferCmdType = detailed ? ftpcLIST : ftpcNLST;
        answer = "150 Opening data connection for directory list.";
        // Unlike RETR, the send is started directly, not through a posted message.
        StartSendData(client);
    } catch (const std::exception& e) {
        // Listing failures answer "451", not RETR's "501".
        answer = std::string("451 Failed: ") + e.what() + ".";
    }
}

void TFtpServer::BuildDirectory(TFtpCtrlSocket& client, const std::string& params,
                                platform::TStream& stream, bool detailed)
{
    const time_t now = ::time(nullptr);
    struct tm lt
    {
    };
    ::localtime_r(&now, &lt);
    // The current local year goes to FormatDirEntry with each entry.
    const int year = lt.tm_year + 1900;

    // Without parameters every entry of the current directory is listed; a folder given with a
    // trailing backslash gets "*.*" too.
    std::string pattern = params.empty() ? client.Directory() + "*.*"
                                         : BuildFilePath(client, client.Directory(), params);
    if (!pattern.empty() && pattern.back() == '\\')
        pattern += "*.*";

    const std::string host = HostPath(pattern);
    platform::TFileSearch search;
    platform::TSearchRec rec;
    for (bool found = search.FindFirst(host, platform::faAnyFile, rec, driveMap_.Root()); found;
         found = search.FindNext(rec)) {
        const std::string line =
            detailed ? FtpSrvList::FormatDirEntry(rec, year) : FtpSrvList::ShortDirEntry(rec);
        // Entries that format to an empty line are left out.
        if (!line.empty())
            stream.Write(line.data(), static_cast<int64_t>(line.size()));
    }
    // A listing with no entries still sends one line, "<pattern> not found".
    if (stream.Size() == 0) {
        const std::string line = pattern + " not found\r\n";
        stream.Write(line.data(), static_cast<int64_t>(line.size()));
    }
}

void TFtpServer::CommandPASV(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer)
{
    if (NeedLogin(client, answer) || DataSessionBusy(client, answer))
        return;
    auto& data = *client.DataSocket;
    try {
        // The local address is read before Close, while the control connection's end is known.
        const std::string localAddr = client.GetXAddr();
        data.Close();
        // A port an earlier PASV took and no connection used goes back now.
        FreeCurrentPasvPort(client);
        // A listener retired by an earlier accept is freed here, outside its own event.
        client.RetiredDataSocket.reset();
        data.SetAddr("0.0.0.0");
        const std::string port = GetNextAvailablePasvPort();
        // "0" means no range is set and the system picks a port; an empty text means every port of
        // the range is taken.
        if (port.empty())
            throw FtpServerException("No available PASV Ports");
        // Only range ports are recorded, so only they are returned to the table later.
        if (port != "0")
            client.PasvPortTaken = std::stoi(port);
        data.SetPort(port);
        data.SetProto("tcp");
        TFtpCtrlSocket* c = &client;
        data.OnSessionAvailable = [this, c](platform::TCustomAsyncSocket&, std::uint16_t e) {
            ClientPassiveSessionAvailable(*c, e);
        };
        data.OnSessionConnected = nullptr;
        data.OnSessionClosed = nullptr;
        data.OnDataAvailable = nullptr;
        data.SetComponentOptions(data.ComponentOptions() | platform::asoNoReceiveLoop);
        data.Listen();
        // The listening port is read back because the port asked for may have been "0".
        const int listenPort = std::stoi(data.GetXPort());
        std::uint32_t address = 0;
        // A configured PasvIpAddr replaces the control connection's own address in the reply.
        if (PasvIpAddr.empty()) {
            if (!platform::ParseDottedAddress(localAddr, address))
                throw FtpServerException("Invalid PASV IP Address");
        } else if (!platform::ParseDottedAddress(PasvIpAddr, address)) {
            throw FtpServerException("Invalid PASV IP Address");
        }
        answer = "227 Entering Passive Mode (" + std::to_string(address >> 24 & 0xFF) + "," +
                 std::to_string(address >> 16 & 0xFF) + "," + std::to_string(address >> 8 & 0xFF) +
                 "," + std::to_string(address & 0xFF) + "," + std::to_string(listenPort / 256) +
                 "," + std::to_string(listenPort % 256) + ").";
        // The passive flags are set only after a successful listen.
        client.PassiveMode = true;
        client.PassiveStart = false;
        client.PassiveConnected = false;
    } catch (const std::exception& e) {
        answer = std::string("500 PASV exception: '") + e.what() + "'.";
        // An error from closing is swallowed so the "500" answer stands.
        try {
            data.Close();
        } catch (...) {
        }
        // The port a failed PASV took is not left marked in use.
        FreeCurrentPasvPort(client);
    }
}

void TFtpServer::ClientPassiveSessionAvailable(TFtpCtrlSocket& client, std::uint16_t)
{
    platform::TAsyncSocket& listener = *client.DataSocket;
    const platform::TSocket handle = listener.Accept();
    if (handle == platform::INVALID_SOCKET)
        return;
    auto connection = std::make_unique<platform::TAsyncSocket>();
    // The accepted connection gets the listener's name and the same linger and receive options as
    // an active data connection.
    connection->Name = listener.Name;
    connection->SetLingerOnOff(platform::asLingerOff);
    connection->SetLingerTimeout(0);
    connection->SetComponentOptions(connection->ComponentOptions() | platform::asoNoReceiveLoop);
    connection->Dup(handle);
    // Only the client's own host may use its data port: a connection from
    // anywhere else is dropped unanswered and the port keeps waiting.
    if (connection->GetPeerAddr() != client.PeerAddr)
        return;
    // The close handler is cleared first, so closing the listener raises no session-closed step.
    listener.OnSessionClosed = nullptr;
    listener.Close();
    // The listener is inside its own event: it is retired, not freed.
    client.RetiredDataSocket = std::move(client.DataSocket);
    client.DataSocket = std::move(connection);
    const bool upload = client.TransferCmdType == ftpcSTOR || client.TransferCmdType == ftpcAPPE ||
                        client.TransferCmdType == ftpcSTOU;
    // The handlers are installed here only when a transfer command is already waiting; otherwise
    // StartDataSession installs them when the command comes.
    if (client.PassiveStart) {
        if (upload)
            InstallStorHandlers(client);
        else
            InstallRetrHandlers(client);
    }
    // A later StartDataSession sees this flag and runs the connected step at once.
    client.PassiveConnected = true;
    if (client.PassiveStart) {
        if (upload)
            ClientStorSessionConnected(client, 0);
        else
            ClientRetrSessionConnected(client, 0);
    }
}

std::string TFtpServer::GetNextAvailablePasvPort()
{
    // Without a configured range, "0" lets the system pick any free port.
    if (pasvPortRangeStart_ <= 0 || pasvPortRangeSize_ <= 0)
        return "0";
    for (int i = 0; i < pasvPortRangeSize_; ++i) {
        // The first free slot is taken: with start 50000 and slots 0 and 1 in use, "50002" is
        // given.
        if (PasvPortTable[static_cast<size_t>(i)] == 0) {
            PasvPortTable[static_cast<size_t>(i)] = 1;
            return std::to_string(pasvPortRangeStart_ + i);
        }
    }
    return {};
}

void TFtpServer::FreeCurrentPasvPort(TFtpCtrlSocket& client)
{
    const int p = client.PasvPortTaken;
    // The client's port is cleared before the table, so a second call finds nothing to free.
    client.PasvPortTaken = -1;
    if (p >= pasvPortRangeStart_ && p < pasvPortRangeStart_ + pasvPortRangeSize_)
        PasvPortTable[static_cast<size_t>(p - pasvPortRangeStart_)] = 0;
}

void TFtpServer::SetPasvPortRangeSize(int value)
{
    if (value < 0 || value > 65535)
        throw std::out_of_range("Invalid PasvPortRangeSize " + std::to_string(value) + ".");
    if (value == pasvPortRangeSize_)
        return;
    // Shrinking is refused while any slot that would be cut off is in use; growing adds free
    // slots.
    for (int i = value; i < pasvPortRangeSize_; ++i)
        if (PasvPortTable[static_cast<size_t>(i)] != 0)
            throw std::out_of_range("Unable to change PasvPortRangeSize when port is in use.");
    PasvPortTable.resize(static_cast<size_t>(value), 0);
    pasvPortRangeSize_ = value;
}

void TFtpServer::SetPasvPortRangeStart(int value)
{
    if (value < 0 || value > 65535)
        throw std::out_of_range("Invalid PasvPortRangeStart " + std::to_string(value) + ".");
    if (value == pasvPortRangeStart_)
        return;
    // The table's slots are offsets from the start, so the start may move only while no port is in
    // use.
    for (std::uint8_t flag : PasvPortTable)
        if (flag != 0)
            throw std::out_of_range("Unable to change PasvPortRangeStart when port is in use.");
    pasvPortRangeStart_ = value;
}
