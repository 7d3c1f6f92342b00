// Login, session and upload commands of the server, and the handlers of an
// upload's data connection.
#include "portavo/ftp/FtpSrv.h"

#include "platform/fs/FileStream.h"
#include "portavo/ftp/FtpSrvParse.h"
#include "portavo/ftp/FtpSrvPath.h"

#include <utility>

using FtpSrvParse::Trim;
using FtpSrvPath::ToBackslashes;
using FtpSrvPath::ToSlashes;

void TFtpServer::CommandUSER(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    client.CurCmdType = ftpcUSER;
    client.UserName = Trim(params);
    client.FtpState = ftpcWaitingPassword;
    answer = "331 Password required for " + client.UserName + ".";
}

void TFtpServer::CommandPASS(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    if (client.FtpState != ftpcWaitingPassword) {
        answer = "503 Login with USER first.";
        return;
    }
    client.CurCmdType = ftpcPASS;
    client.PassWord = Trim(params);
    if (OnAuthenticateLater) {
        // The answer waits for the owner's decision, and the client's next
        // commands wait with it, so that its answers keep their order.
        client.FtpState = ftpcWaitingAnswer;
        client.HoldCommands();
        OnAuthenticateLater(*this, client, TFtpString(client.UserName), TFtpString(client.PassWord),
                            LoginAnswerFor(client));
        return;
    }
    bool authenticated = true;
    TriggerAuthenticate(client, client.UserName, client.PassWord, authenticated);
    client.ForgetPassWord();
    if (authenticated)
        AcceptLogin(client, answer);
    else
        RefuseLogin(client, answer);
}

TFtpSrvLoginAnswer TFtpServer::LoginAnswerFor(TFtpCtrlSocket& client)
{
    // The client is named by its address and number, as in the messages,
    // and looked for when the answer comes: it may have gone meanwhile.
    auto give = [this, alive = std::weak_ptr<int>(life_), target = &client,
                 id = client.ID](TFtpSrvLoginResult result) {
        if (alive.expired())
            return;
        for (const auto& c : ClientList) {
            if (c.get() != target || c->ID != id || c->FtpState != ftpcWaitingAnswer)
                continue;
            c->LoginResult = result;
            // Answered from the loop, never inside the owner's call.
            PostClientMessage(WM_FTPSRV_LOGIN_ANSWER, *c);
            return;
        }
    };
    return TFtpSrvLoginAnswer(std::move(give), client.LoginWait.Begin());
}

void TFtpServer::WMFtpSrvLoginAnswer(TFtpCtrlSocket& client)
{
    if (client.FtpState != ftpcWaitingAnswer)
        return;
    client.LoginWait.End();
    client.ForgetPassWord();
    TFtpString answer;
    if (client.LoginResult == TFtpSrvLoginResult::Accepted) {
        try {
            AcceptLogin(client, answer);
        } catch (const std::exception& e) {
            answer = std::string("501 ") + e.what();
        }
        SendAnswer(client, answer);
        client.ResumeCommands();
        return;
    }
    if (client.LoginResult == TFtpSrvLoginResult::Busy) {
        // Nothing was checked, so nothing counts as a try; the client may
        // come back later. Its commands stay held until the close.
        client.FtpState = ftpcWaitingUserCode;
        SendAnswer(client, LoginBusyAnswer);
        PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
        return;
    }
    RefuseLogin(client, answer);
    if (answer.empty())
        return;
    SendAnswer(client, answer);
    AfterRefusal(client);
}

void TFtpServer::AcceptLogin(TFtpCtrlSocket& client, TFtpString& answer)
{
    client.FtpState = ftpcReady;
    client.LoginFailures = 0;
    client.SetDirectory(client.HomeDir);
    answer = "230 User " + client.UserName + " logged in.";
}

void TFtpServer::RefuseLogin(TFtpCtrlSocket& client, TFtpString& answer)
{
    client.FtpState = ftpcWaitingUserCode;
    ++client.LoginFailures;
    if (LoginFailureDelayMs <= 0) {
        answer = "530 Login incorrect.";
        if (LoginsExhausted(client)) {
            client.HoldCommands();
            PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
        }
        return;
    }
    // Guessing costs the guesser time, and only the guesser: the other
    // clients are served meanwhile.
    client.HoldCommands();
    if (!client.LoginAnswerTimer) {
        client.LoginAnswerTimer = std::make_unique<platform::TTimer>();
        client.LoginAnswerTimer->SetEnabled(false);
        // The timer is the client's and goes with it.
        client.LoginAnswerTimer->OnTimer = [this, &client] {
            client.LoginAnswerTimer->SetEnabled(false);
            SendAnswer(client, "530 Login incorrect.");
            AfterRefusal(client);
        };
    }
    client.LoginAnswerTimer->SetInterval(static_cast<unsigned>(LoginFailureDelayMs));
    client.LoginAnswerTimer->SetEnabled(true);
}

void TFtpServer::AfterRefusal(TFtpCtrlSocket& client)
{
    if (LoginsExhausted(client)) {
        // Its commands stay held: nothing more is read from it.
        PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
        return;
    }
    client.ResumeCommands();
}

bool TFtpServer::LoginsExhausted(const TFtpCtrlSocket& client) const
{
    return MaxLoginFailures > 0 && client.LoginFailures >= MaxLoginFailures;
}

void TFtpServer::CommandQUIT(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer)
{
    client.CurCmdType = ftpcQUIT;
    answer = "221 Goodbye.";
    PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
}

void TFtpServer::CommandNOOP(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    client.CurCmdType = ftpcNOOP;
    answer = "200 Ok. Parameter was '" + params.str() + "'.";
}

void TFtpServer::CommandSYST(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcSYST;
    answer = "215 UNIX Type: L8";
}

void TFtpServer::CommandTYPE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcTYPE;
    std::string t = Trim(params);
    for (char& c : t)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "A" || t == "A N" || t == "I") {
        answer = "200 Type set to " + params.str() + ".";
        client.Binary = t == "I";
    } else {
        answer = "500 'TYPE " + params.str() + "': command not understood.";
    }
}

void TFtpServer::CommandPWD(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcPWD;
    answer = "257 \"/" + ToSlashes(client.Directory()) + "\" is current directory.";
}

void TFtpServer::CommandXPWD(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcXPWD;
    answer = "257 \"/" + ToSlashes(client.Directory()) + "\" is current directory.";
}

void TFtpServer::CommandPORT(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcPORT;
    try {
        const auto arg = FtpSrvParse::ParsePortArgument(params);
        // The data connection goes to the client that asked for it and to
        // nobody else: no third-party address, no numbers beyond a byte.
        if (!arg.FitsAddressAndPort() || arg.Addr != client.PeerAddr) {
            answer = "501 Invalid PORT command.";
            return;
        }
        client.DataAddr = arg.Addr;
        client.DataPort = arg.Port;
        answer = "200 Port command successful.";
    } catch (const std::exception&) {
        answer = "501 Invalid PORT command.";
    }
}

void TFtpServer::CommandSTOR(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    if (NeedLogin(client, answer) || DataSessionBusy(client, answer))
        return;
    client.CurCmdType = ftpcSTOR;
    try {
        if (!StartUpload(client, params, ftpcSTOR, true, "501 Permission Denied", answer))
            return;
        answer = "150 Opening data connection for " + params.str() + ".";
    } catch (const std::exception& e) {
        answer = std::string("501 Cannot STOR. ") + e.what();
    }
}

bool TFtpServer::StartUpload(TFtpCtrlSocket& client, const std::string& fileName,
                             std::uint8_t cmdType, bool setLocalEnd, const char* refusal,
                             TFtpString& answer)
{
    client.FileName = ToBackslashes(fileName);
    if (client.HasOpenedFile)
        client.FreeDataStream();
    client.SetAbortingTransfer(false);
    client.TransferError = "Transfer Ok";
    TFtpString path = BuildFilePath(client, client.Directory(), client.FileName);
    bool allowed = true;
    TriggerValidatePut(client, path, allowed);
    if (!allowed) {
        answer = refusal;
        return false;
    }
    client.FilePath = path;
    client.TransferCmdType = cmdType;
    StartDataSession(client, &TFtpServer::InstallStorHandlers,
                     &TFtpServer::ClientStorSessionConnected, false, setLocalEnd);
    return true;
}

void TFtpServer::InstallStorHandlers(TFtpCtrlSocket& client)
{
    InstallDataHandlers(client, &TFtpServer::ClientStorSessionConnected,
                        &TFtpServer::ClientStorDataAvailable, nullptr,
                        &TFtpServer::ClientStorSessionClosed);
}

void TFtpServer::ClientStorSessionConnected(TFtpCtrlSocket& client, std::uint16_t error)
{
    AcceptDataSession(client, error, &TFtpServer::TriggerStorSessionConnected, nullptr);
}

namespace {

// Blocks taken per readiness notification of an upload's connection: with
// small blocks, going back to the loop after each one costs more than the
// block itself; the cap keeps one fast upload from holding up the others.
constexpr int kUploadBlocksPerNotification = 32;

} // namespace

void TFtpServer::ClientStorDataAvailable(TFtpCtrlSocket& client, std::uint16_t error)
{
    // Each block is still received, reported and written on its own, as if
    // it had come with a notification of its own.
    const platform::TAsyncSocket* socket = client.DataSocket.get();
    for (int block = 0; block < kUploadBlocksPerNotification; ++block) {
        if (client.DataSocket.get() != socket || socket == nullptr)
            return;
        const int size = client.RcvSize();
        const int len = client.DataSocket->Receive(client.DataBuf.data(), size);
        if (len <= 0 || client.AbortingTransfer)
            return;
        WriteUploadBlock(client, len, error);
        // A short block means the connection held no more just now.
        if (len < size)
            return;
    }
}

void TFtpServer::WriteUploadBlock(TFtpCtrlSocket& client, int len, std::uint16_t error)
{
    try {
        TriggerStorDataAvailable(client, client.DataSocket.get(), client.DataBuf.data(), len,
                                 error);
        if (!client.HasOpenedFile && !client.FilePath.empty() && client.DataStream == nullptr) {
            std::unique_ptr<platform::TFileStream> file;
            if (client.TransferCmdType == ftpcAPPE && FileSizeByName(client.FilePath) >= 0)
                file = OpenFile(client.FilePath, platform::TFileMode::ReadWrite,
                                platform::TFileShare::DenyWrite);
            else if (client.RestartPos > 0)
                file = OpenFile(client.FilePath, platform::TFileMode::Write,
                                platform::TFileShare::DenyWrite);
            else
                file = OpenFile(client.FilePath, platform::TFileMode::Create,
                                platform::TFileShare::DenyAll);
            // A file just opened is at its start already.
            if (client.RestartPos != 0)
                file->Seek(client.RestartPos, platform::TSeekOrigin::Begin);
            client.TakeDataStream(std::move(file));
        }
        if (client.DataStream != nullptr)
            client.DataStream->Write(client.DataBuf.data(), len);
    } catch (const std::exception& e) {
        client.TransferError = e.what();
        client.SetAbortingTransfer(true);
        PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
    }
}

void TFtpServer::ClientStorSessionClosed(TFtpCtrlSocket& client, std::uint16_t error)
{
    // Whatever the connection still holds is written before the reply, so
    // that "226" always stands for the whole file.
    if (error == 0 && !client.AbortingTransfer) {
        while (client.DataSocket->RcvdCount() > 0) {
            const int len = client.DataSocket->Receive(client.DataBuf.data(), client.RcvSize());
            if (len <= 0)
                break;
            WriteUploadBlock(client, len, 0);
            if (client.AbortingTransfer)
                break;
        }
    }
    // A STOR replaces the file: one that brought no data at all leaves an
    // existing file empty (only data makes a new one).
    if (error == 0 && !client.AbortingTransfer && client.TransferCmdType == ftpcSTOR &&
        !client.HasOpenedFile && client.DataStream == nullptr && !client.FilePath.empty() &&
        client.RestartPos == 0 && FileSizeByName(client.FilePath) > 0) {
        try {
            OpenFile(client.FilePath, platform::TFileMode::Create, platform::TFileShare::DenyAll);
        } catch (const std::exception& e) {
            client.SetAbortingTransfer(true);
            client.TransferError = e.what();
        }
    }
    EndDataSession(client);
    try {
        TriggerStorSessionClosed(client, client.DataSocket.get(), error);
    } catch (const std::exception& e) {
        if (!client.AbortingTransfer) {
            client.SetAbortingTransfer(true);
            client.TransferError = e.what();
        }
    }
    std::string reply;
    if (client.AbortingTransfer)
        reply = "426 Connection closed; " + client.TransferError + ".";
    else if (error != 0)
        reply = "426 Connection closed; transfer aborted. Error #" + std::to_string(error);
    else if (client.TransferCmdType == ftpcSTOU)
        reply = "250 '" + client.FileName + "': file created.";
    else
        reply = "226 File received ok";
    SendAnswer(client, reply);
}
