// File and directory commands of the server, the transfer variants and
// modifiers, FEAT and the answer to an over-long command line.
#include "portavo/ftp/FtpSrv.h"

#include "platform/fs/FileOps.h"
#include "portavo/ftp/FtpSrvParse.h"
#include "portavo/ftp/FtpSrvPath.h"
#include "portavo/ftp/FtpSrvT.h"

using FtpSrvPath::ToBackslashes;
using FtpSrvPath::ToSlashes;

// When NeedLogin returns true the handler stops at once, with CurCmdType left as it was and the
// answer as NeedLogin set it; most handlers below open with the same gate.
void TFtpServer::CommandCWD(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                            TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcCWD;
    CommandChangeDir(client, keyword, params, answer);
}

void TFtpServer::CommandCDUP(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                             TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcCDUP;
    // CDUP is turned into a CWD to "..", so the step up gets the same conversion, trimming,
    // permission event and rollback as any other directory change.
    params = "..";
    CommandChangeDir(client, keyword, params, answer);
}

// The directory is changed first and checked afterwards. A refusal by the event or any exception
// puts the saved directory back, so a failed CWD never leaves the client somewhere new.
void TFtpServer::CommandChangeDir(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                                  TFtpString& answer)
{
    // Saved before anything changes, because both the refusal branch and the catch restore it.
    const std::string old = client.Directory();
    try {
        // Clients send slashes while the directory is kept with backslashes; the reply converts
        // back, so "a/b" is stored as "a\b" and reported as "a/b".
        params = ToBackslashes(params);
        client.SetDirectory(FtpSrvParse::Trim(params));
        bool allowed = true;
        // The event is given the resolved directory after SetDirectory, not the raw parameter.
        TriggerChangeDirectory(client, client.Directory(), allowed);
        if (allowed) {
            answer = "250 CWD command successful. \"" + ToSlashes(client.Directory()) +
                     "\" is current directory.";
        } else {
            client.RestoreDirectory(old);
            answer = "501 CWD failed. No permission";
        }
    } catch (const std::exception& e) {
        client.RestoreDirectory(old);
        answer = std::string("501 CWD failed. ") + e.what();
    }
}

// Returns true when the answer is already set and the caller must stop; on false, path holds the
// built file path. The order is login, command type, path, validation event, then the
// empty-parameter check.
bool TFtpServer::RefuseFileCommand(TFtpCtrlSocket& client, std::uint8_t cmdType, TFtpString& params,
                                   TValidateTrigger validate, const char* refusal,
                                   const char* syntaxError, TFtpString& path, TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return true;
    client.CurCmdType = cmdType;
    // The path is built even for an empty parameter, so the event always has a path to judge.
    path = BuildFilePath(client, client.Directory(), params);
    bool allowed = true;
    // The event sees even an empty parameter: its refusal comes first.
    (this->*validate)(client, path, allowed);
    if (!allowed) {
        answer = refusal;
        return true;
    }
    if (params.empty()) {
        answer = syntaxError;
        return true;
    }
    return false;
}

void TFtpServer::CommandDELE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    TFtpString path;
    if (RefuseFileCommand(client, ftpcDELE, params, &TFtpServer::TriggerValidateDele,
                          "550 Cannot delete.", "501 Syntax error in parameter.", path, answer))
        return;
    // A missing file answers 550, while a file that exists but cannot be deleted answers 450.
    if (FileExistsByName(path)) {
        if (driveMap_.DeleteFile(HostPath(path)))
            answer = "250 File '" + path.str() + "' deleted.";
        else
            answer = "450 File '" + path.str() + "' can't be deleted.";
    } else {
        answer = "550 '" + path.str() + "': no such file or directory.";
    }
}

void TFtpServer::CommandSIZE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    TFtpString path;
    if (RefuseFileCommand(client, ftpcSIZE, params, &TFtpServer::TriggerValidateSize,
                          "501 Permission Denied", "501 Syntax error in parameter.", path, answer))
        return;
    try {
        // A negative size is taken to mean the file was not found; a 1024-byte file answers "213
        // 1024".
        const int64_t size = FileSizeByName(path);
        if (size < 0)
            answer = "550 Command failed: File not found.";
        else
            answer = "213 " + std::to_string(size);
    } catch (const std::exception& e) {
        answer = std::string("550 Command failed: ") + e.what() + ".";
    }
}

void TFtpServer::CommandREST(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcREST;
    try {
        // The offset is kept on the client for the next transfer. "REST 500" sets RestartPos to
        // 500 and answers "... at byte offset 500."
        client.RestartPos = FtpSrvParse::StrToInt64(params);
        if (client.RestartPos < 0) {
            answer = "501 Required byte offset parameter bad or missing.";
            // A negative offset is reported and reset, so it never reaches a transfer.
            client.RestartPos = 0;
        } else {
            answer = "350 REST supported. Ready to resume at byte offset " +
                     std::to_string(client.RestartPos) + ".";
        }
    } catch (const std::exception& e) {
        answer = std::string("501 Syntax error in parameter: ") + e.what() + ".";
        // The parse throws before RestartPos is assigned; without this reset an offset from an
        // earlier REST would survive a bad one.
        client.RestartPos = 0;
    }
}

void TFtpServer::CommandRNFR(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    TFtpString path;
    if (RefuseFileCommand(client, ftpcRNFR, params, &TFtpServer::TriggerValidateRnFr,
                          "500 Cannot RNFR.", "501 Syntax error is parameter.", path, answer))
        return;
    // Only an existing source is remembered in FromFileName; RNTO reads it from there.
    if (FileExistsByName(path)) {
        client.FromFileName = path;
        answer = "350 File exists, ready for destination name.";
    } else {
        answer = "550 '" + path.str() + "': no such file or directory.";
    }
}

void TFtpServer::CommandRNTO(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    TFtpString path;
    if (RefuseFileCommand(client, ftpcRNTO, params, &TFtpServer::TriggerValidateRnTo,
                          "500 Cannot RNTO.", "501 Syntax error in parameter.", path, answer))
        return;
    // The target must not exist (553) and the remembered source must still exist (550), since it
    // may have gone since RNFR.
    if (FileExistsByName(path)) {
        answer = "553 '" + path.str() + "': file already exists.";
    } else if (FileExistsByName(client.FromFileName)) {
        // ToFileName is set before the attempt and stays set even when the rename fails.
        client.ToFileName = path;
        bool renamed = false;
        try {
            renamed =
                driveMap_.RenameFile(HostPath(client.FromFileName), HostPath(client.ToFileName));
        } catch (const std::exception&) {
            renamed = false;
        }
        if (renamed)
            answer =
                "250 File '" + client.FromFileName + "' renamed to '" + client.ToFileName + "'.";
        else
            answer = "450 File '" + client.FromFileName + "' can't be renamed.";
    } else {
        answer = "550 '" + client.FromFileName + "': no such file or directory.";
    }
}

void TFtpServer::CommandMKD(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                            TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcMKD;
    try {
        // The refusal-before-syntax order of RefuseFileCommand is repeated inline here. It sits
        // inside the try, so an exception from BuildFilePath also ends in a 550.
        const std::string path = BuildFilePath(client, client.Directory(), params);
        bool allowed = true;
        TriggerMakeDirectory(client, path, allowed);
        if (!allowed)
            answer = "550 '" + path + "': can't create directory.";
        else if (params.empty())
            answer = "501 Syntax error in parameter.";
        else if (FileExistsByName(path))
            answer = "550 '" + path + "': file or directory already exists.";
        else if (platform::CreateDir(HostPath(path)))
            answer = "257 '" + path + "': directory created.";
        else
            answer = "550 '" + path + "': can't create directory.";
    } catch (const std::exception& e) {
        // The path is out of scope here, so the exception text takes its place in the reply.
        answer = std::string("550 '") + e.what() + "': can't create directory.";
    }
}

void TFtpServer::CommandRMD(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                            TFtpString& answer)
{
    TFtpString path;
    if (RefuseFileCommand(client, ftpcRMD, params, &TFtpServer::TriggerValidateRmd,
                          "500 Cannot remove directory.", "501 Syntax error in parameter.", path,
                          answer))
        return;
    // Only an existing directory is removed; HostPath maps the client path to the host one.
    if (DirExistsByName(path)) {
        const std::string host = HostPath(path);
        // The root folder itself is never removed: it is the whole drive.
        if (host != driveMap_.Root() && platform::RemoveDir(host))
            answer = "250 '" + path.str() + "': directory removed.";
        else
            answer = "550 '" + path.str() + "': can't remove directory.";
    } else {
        answer = "550 '" + path.str() + "': no such directory.";
    }
}

void TFtpServer::CommandMDTM(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcMDTM;
    // MDTM raises no validation event; the empty-parameter check comes after the path is built.
    const std::string path = BuildFilePath(client, client.Directory(), params);
    if (params.empty()) {
        answer = "501 Syntax error in MDTM parameter.";
    } else if (!FileExistsByName(path)) {
        answer = "550 '" + path + "': no such file or directory.";
    } else {
        try {
            // Without a bias source the bias is 0 when the host file's time is formatted.
            const int bias = LocalTimeBiasSource ? LocalTimeBiasSource() : 0;
            answer = "213 " + FtpSrvT::FileUtcStr(HostPath(path), bias);
        } catch (const std::exception& e) {
            answer = std::string("550 Command failed: ") + e.what() + ".";
        }
    }
}

void TFtpServer::CommandAPPE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    // Both gates run before CurCmdType is set, so a refused APPE leaves it unchanged.
    if (NeedLogin(client, answer) || DataSessionBusy(client, answer))
        return;
    client.CurCmdType = ftpcAPPE;
    try {
        // Unlike STOR and STOU, APPE passes false for the local end.
        if (!StartUpload(client, params, ftpcAPPE, false, "500 Cannot APPE.", answer))
            return;
        // Appending resumes at the file's current size, so a 300-byte file answers offset 300. A
        // missing file gives 0, and the upload then creates it.
        const int64_t size = FileSizeByName(client.FilePath);
        client.RestartPos = size < 0 ? 0 : size;
        answer = "150 APPE supported.  Ready to append file \"" + params.str() + "\" at offset " +
                 std::to_string(client.RestartPos) + ".";
    } catch (const std::exception&) {
        answer = "550 APPE failed.";
    }
}

void TFtpServer::CommandSTOU(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer)
{
    if (NeedLogin(client, answer) || DataSessionBusy(client, answer))
        return;
    client.CurCmdType = ftpcSTOU;
    try {
        TFtpString name;
        // The event may supply a name. When it gives none, or the name is already taken, a
        // temporary file is created in the current directory and its client-side name, less the
        // last four characters, is used instead.
        TriggerGetUniqueFileName(client, name);
        if (name.empty() || FileExistsByName(BuildFilePath(client, client.Directory(), name))) {
            const std::string temp =
                platform::CreateTempFile(HostPath(client.Directory()), "FTP", client.Directory());
            std::string win = driveMap_.ToWindows(temp);
            win.erase(win.size() - 4); // ".TMP"
            name = win;
        }
        if (!StartUpload(client, name, ftpcSTOU, true, "501 Permission Denied", answer))
            return;
        answer = "150 Opening data connection for " + name.str() + ".";
    } catch (const std::exception& e) {
        answer = std::string("501 Cannot STOU. ") + e.what();
    }
}

void TFtpServer::CommandABOR(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer)
{
    // A data connection that the system has already accepted for a waiting
    // transfer is taken first, so that ABOR does not depend on which of the
    // two sockets the loop happened to serve first.
    if (client.DataSocket->State() == platform::wsListening && client.PassiveStart)
        ClientPassiveSessionAvailable(client, 0);
    // Read again because the acceptance above may have changed the state.
    const platform::TSocketState state = client.DataSocket->State();
    // A connected data socket with a close handler means a transfer is under way. The error text
    // is recorded and the socket closed; for an upload, the close handler then replies 426 with
    // that text.
    if (state == platform::wsConnected && client.DataSocket->OnSessionClosed) {
        client.TransferError = "ABORT requested by client";
        client.SetAbortingTransfer(true);
        client.DataSocket->Close();
    } else if (client.PassiveStart || client.SendPending || state == platform::wsConnecting ||
               state == platform::wsConnected) {
        // The transfer still waits for its data connection (or a passive
        // connection waits for its transfer): it ends here, with no
        // transfer under way to close and so with no reply of its own.
        CancelWaitingTransfer(client);
    }
    // 225 is the answer in every case, whichever branch ran.
    answer = "225 ABOR command successful.";
}

void TFtpServer::CommandSTRU(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    // STRU needs no login and accepts any parameter.
    client.CurCmdType = ftpcSTRU;
    answer = "200 Ok. STRU parameter '" + params.str() + "' ignored.";
}

void TFtpServer::CommandMODE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    // Only stream mode is accepted, as "S" or "s"; MODE does not set CurCmdType.
    if (params.empty())
        answer = "501 Missing argument for MODE";
    else if (params == "S" || params == "s")
        answer = "200 MODE Ok";
    else
        answer = "502 MODE other than S not supported";
}

void TFtpServer::CommandFEAT(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer)
{
    if (NeedLogin(client, answer))
        return;
    client.CurCmdType = ftpcFEAT;
    // The multi-line reply is one answer string: the lines are joined by CR LF, and "211 END"
    // closes it.
    answer = "211-Extensions supported:\r\n  SIZE\r\n  MDTM\r\n211 END";
}

void TFtpServer::CommandOverflow(TFtpCtrlSocket& client, TFtpString&, TFtpString&,
                                 TFtpString& answer)
{
    // The rest of the over-long line is read and thrown away until Receive returns 0 or less. The
    // close is then posted to the loop rather than done here, after the 500 answer is set.
    client.ShutDown(0);
    char drop[1024];
    while (client.Receive(drop, sizeof drop) > 0) {
    }
    answer = "500 Command too long";
    PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
}
