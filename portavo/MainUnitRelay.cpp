// The relay: the FTP server's events that turn it into Portavo, and the
// delivery of a received file to Tarvolo's DDE service.
#include "portavo/MainUnit.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FileSearch.h"
#include "platform/fs/FileStream.h"
#include "platform/fs/MemoryStream.h"
#include "platform/loop/Timer.h"
#include "platform/ui/ExceptionBox.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TerminationSignals.h"
#include "platform/ui/TrayIcon.h"
#include "portavo/ReceivedFile.h"
#include "portavo/ThreadLoginCheck.h"
#include "portavo/ThreadSerializeFileToSend.h"
#include "portavo/ftp/FtpSrv.h"
#include "portavo/ftp/FtpSrvC.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

std::string_view TrimControl(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

constexpr std::size_t kReadBlock = 64 * 1024;

} // namespace

namespace Portavo {

void TMainForm::CreateFtpServer()
{
    FtpServ = std::make_unique<TFtpServer>();
    FtpServ->Addr = "0.0.0.0";
    FtpServ->Banner = kBanner;
    FtpServ->MaxClients = 0;
    FtpServ->SetPasvPortRangeStart(0);
    FtpServ->SetPasvPortRangeSize(0);
    FtpServ->PasvIpAddr.clear();
    FtpServ->UserData = 0;
    using namespace std::placeholders;
    FtpServ->LoginFailureDelayMs = kLoginFailureDelayMs;
    FtpServ->MaxLoginFailures = kMaxLoginFailures;
    FtpServ->OnAuthenticateLater = [this](TFtpServer& s, TFtpCtrlSocket& c, const TFtpString& u,
                                          const TFtpString& p, TFtpSrvLoginAnswer a) {
        FtpServOntAutenthicate(s, c, u, p, std::move(a));
    };
    FtpServ->OnClientCommand = [this](TFtpServer& s, TFtpCtrlSocket& c, TFtpString& k,
                                      TFtpString& p,
                                      TFtpString& a) { FtpServOnClientCommand(s, c, k, p, a); };
    FtpServ->OnAlterDirectory = [this](TFtpServer& s, TFtpCtrlSocket& c, TFtpString& d,
                                       bool detailed) { FtpServAlterDirectory(s, c, d, detailed); };
    FtpServ->OnStorSessionConnected = [this](TFtpServer& s, TFtpCtrlSocket& c,
                                             platform::TAsyncSocket* d, std::uint16_t e) {
        FTPStoreSessionConnect(s, c, d, e);
    };
    FtpServ->OnStorSessionClosed = [this](TFtpServer& s, TFtpCtrlSocket& c,
                                          platform::TAsyncSocket* d, std::uint16_t e) {
        FtpServStorSessionClosed(s, c, d, e);
    };
    FtpServ->OnClientConnect = [this](TFtpServer& s, TFtpCtrlSocket& c, std::uint16_t e) {
        FtpServClientConnect(s, c, e);
    };
    FtpServ->OnAnswerToClient = [this](TFtpServer& s, TFtpCtrlSocket& c, TFtpString& a) {
        FtpServAnswerToClient(s, c, a);
    };
    FtpServ->OnClientDisconnect = [this](TFtpServer& s, TFtpCtrlSocket& c, std::uint16_t e) {
        FtpServClientDisconnect(s, c, e);
    };
}

void TMainForm::FtpServOntAutenthicate(TFtpServer& /*Sender*/, TFtpCtrlSocket& /*Client*/,
                                       const TFtpString& UserName, const TFtpString& Password,
                                       TFtpSrvLoginAnswer Answer)
{
    if (!RelayRules::LoginNeedsHash(UserName.str())) {
        Answer(RelayRules::LoginAccepted(Login, UserName.str(), Password.str()));
        return;
    }
    // The hash takes tens of milliseconds a try: on the main thread a
    // guesser would hold every client and every delivery. While closing
    // there is no one left to hash, and the login is refused.
    if (!LoginCheck) {
        Answer(false);
        return;
    }
    // The check is skipped when the client has gone before its turn. With
    // every place taken the login is not checked at all: a temporary
    // refusal, not a wrong password.
    TFtpSrvLoginAwaited awaited = Answer.Awaited();
    if (!LoginCheck->Check(UserName.str(), Password.str(), std::move(awaited),
                           [Answer](bool ok) { Answer(ok); }))
        Answer.Give(TFtpSrvLoginResult::Busy);
}

void TMainForm::FtpServOnClientCommand(TFtpServer& /*Sender*/, TFtpCtrlSocket& Client,
                                       TFtpString& Keyword, TFtpString& Params, TFtpString& Answer)
{
    // A command after the "226" (QUIT, or the next one): the client was
    // there to read the reply. One sent after reading it comes with the
    // reply acknowledged; one sent before (a client that did not wait for
    // the reply, and may never read it) proves nothing.
    if (Answered.Waits(&Client) && Client.UnacknowledgedCount() == 0)
        DecideAnswered(Client, TAnsweredUploads::TVerdict::Deliver);
    if (!RelayRules::CommandAllowed(Keyword.str()))
        Answer = RelayRules::NotSupportedAnswer(Keyword.str());
    // The listings are fixed whatever they name: a path the server would
    // refuse (above the root, another drive, a network path) must not turn
    // them into an error.
    if (Keyword.str() == "LIST" || Keyword.str() == "NLST")
        Params = "";
    // Whatever directory the client asked for, every command runs in the
    // temporary directory. A refusal ends here; the server answers it.
    Client.SetDirectory(PinnedDirectory);
}

void TMainForm::FtpServAlterDirectory(TFtpServer& /*Sender*/, TFtpCtrlSocket& Client,
                                      TFtpString& /*Directory*/, bool Detailed)
{
    // The client never sees what waits in the temporary directory.
    Client.TakeDataStream(std::make_unique<platform::TMemoryStream>(Detailed ? "total 1\n" : ""));
}

void TMainForm::FTPStoreSessionConnect(TFtpServer& /*Sender*/, TFtpCtrlSocket& Client,
                                       platform::TAsyncSocket* /*Data*/, std::uint16_t AError)
{
    if (AError != 0)
        return;
    DropUploadFile(Client);
    // A new file of the system's naming takes the data; the name the client
    // gave only shows in the reply. When none can be made the error aborts
    // the transfer, which the client hears as a failure; the reply names the
    // folder as the client knows it, never by its host path.
    const std::string host = platform::CreateTempFile(TmpDirectoryAtStart, "FTP", PinnedDirectory);
    UploadFiles[&Client] = host;
    Client.FilePath = "C:\\" + host.substr(host.rfind('/') + 1);
}

void TMainForm::FtpServStorSessionClosed(TFtpServer& /*Sender*/, TFtpCtrlSocket& Client,
                                         platform::TAsyncSocket* /*Data*/, std::uint16_t AError)
{
    const auto made = UploadFiles.find(&Client);
    if (made == UploadFiles.end())
        return;
    const std::string path = made->second;
    UploadFiles.erase(made);
    if (AError == 0 && !Client.AbortingTransfer) {
        // A client whose control connection has already ended can never
        // hear the 226: it was killed (its data, perhaps cut mid-line, ended
        // with it) or left at the end of its data, and it sends its lines
        // again. Its file is not delivered.
        if (Client.PeerHasEnded()) {
            platform::DeleteFile(path);
            throw FtpServerException("client gone, file not kept");
        }
        // From a termination signal on, nothing new is taken: the program
        // is ending, and the sender keeps its lines.
        const bool closing =
            !FileSender || deliveriesEnded_ || platform::TerminationSignalArrived();
        // Every upload answered here is sure of its place in the worker's
        // queue, which only the main thread fills.
        const bool room =
            FileSender && Answered.Count() + static_cast<std::size_t>(FileSender->QueuedFiles()) <
                              static_cast<std::size_t>(TThreadSerializeFileToSend::kQueueCapacity);
        if (closing || !room) {
            platform::DeleteFile(path);
            throw FtpServerException(closing ? "server closing, file not kept"
                                             : "delivery queue full, file not kept");
        }
        // The "226" goes out next; the file waits for the evidence that the
        // client read it.
        Answered.Add(&Client, path, TAnsweredUploads::Clock::now());
        ArmEvidenceTimer();
        return;
    }
    if (platform::FileExists(path))
        platform::DeleteFile(path);
}

void TMainForm::DropUploadFile(const TFtpCtrlSocket& client)
{
    const auto made = UploadFiles.find(&client);
    if (made == UploadFiles.end())
        return;
    if (platform::FileExists(made->second))
        platform::DeleteFile(made->second);
    UploadFiles.erase(made);
}

void TMainForm::FtpServClientConnect(TFtpServer& /*Sender*/, TFtpCtrlSocket& /*Client*/,
                                     std::uint16_t /*AError*/)
{
    if (RxTrayIcon1)
        RxTrayIcon1->SetAnimated(true);
}

void TMainForm::FtpServAnswerToClient(TFtpServer& /*Sender*/, TFtpCtrlSocket& /*Client*/,
                                      TFtpString& /*Answer*/)
{
    if (RxTrayIcon1)
        RxTrayIcon1->SetAnimated(true);
}

void TMainForm::FtpServClientDisconnect(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                        std::uint16_t /*AError*/)
{
    DropUploadFile(Client);
    DecideAnswered(Client,
                   TAnsweredUploads::AtEnd(Client.CloseError, Client.UnacknowledgedCount()));
    if (RxTrayIcon1 && Sender.GetClientCount() == 0)
        RxTrayIcon1->SetAnimated(false);
}

void TMainForm::DecideAnswered(const TFtpCtrlSocket& client, TAnsweredUploads::TVerdict verdict)
{
    if (!Answered.Waits(&client))
        return;
    Answered.Decide(&client, verdict);
    HandOverAnswered();
    ArmEvidenceTimer();
}

void TMainForm::CheckAnswered()
{
    const auto now = TAnsweredUploads::Clock::now();
    std::vector<TFtpCtrlSocket*> gone;
    for (TAnsweredUploads::TClient due : Answered.Due(now)) {
        // Every client with an upload waiting is still the server's: its
        // removal decides its uploads.
        TFtpCtrlSocket* client = nullptr;
        for (int i = 0; FtpServ && i < FtpServ->GetClientCount(); ++i)
            if (FtpServ->GetClient(i) == due)
                client = FtpServ->GetClient(i);
        if (!client) {
            Answered.Decide(due, TAnsweredUploads::TVerdict::Remove);
            continue;
        }
        if (Answered.Check(due, client->PeerHasEnded(), client->UnacknowledgedCount(), now))
            gone.push_back(client);
    }
    HandOverAnswered();
    // A client that never acknowledged its reply is cut off with a reset:
    // should the reply still reach it, it finds the connection failed.
    for (TFtpCtrlSocket* client : gone) {
        if (!FtpServ->IsClient(client))
            continue;
        client->SetLingerOnOff(platform::asLingerOn);
        client->SetLingerTimeout(0);
        client->SetLingerOption();
        FtpServ->Disconnect(*client);
    }
    ArmEvidenceTimer();
}

void TMainForm::HandOverAnswered()
{
    for (TAnsweredUploads::TUpload& upload : Answered.TakeDecided()) {
        if (upload.Verdict == TAnsweredUploads::TVerdict::Remove) {
            platform::DeleteFile(upload.Path);
            continue;
        }
        // The file now belongs to the delivery, which deletes it once
        // replayed. Its room was kept when it was answered; without a worker
        // (the program ends) it stays on disk, for the next start to name.
        if (FileSender && FileSender->AddFile(upload.Path))
            FileSender->NotifyNewFile();
    }
}

void TMainForm::ArmEvidenceTimer()
{
    TAnsweredUploads::Clock::time_point due;
    if (!Answered.NextDue(due)) {
        if (EvidenceTimer)
            EvidenceTimer->SetEnabled(false);
        return;
    }
    if (!EvidenceTimer) {
        EvidenceTimer = std::make_unique<platform::TTimer>();
        EvidenceTimer->OnTimer = [this] { CheckAnswered(); };
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(due - TAnsweredUploads::Clock::now()).count();
    EvidenceTimer->SetInterval(static_cast<unsigned>(std::max<long long>(1, wait)));
    EvidenceTimer->SetEnabled(true);
}

int TMainForm::CountLeftFiles() const
{
    int count = 0;
    platform::TFileSearch search;
    platform::TSearchRec rec;
    for (bool found = search.FindFirst(TmpDirectoryAtStart + "/FTP*.TMP", 0, rec); found;
         found = search.FindNext(rec))
        ++count;
    search.FindClose();
    return count;
}

void TMainForm::ShowLeftFiles(int count)
{
    const std::string number = std::to_string(count);
    platform::MessageBox(
        "Nella directory temporanea \"" + TmpDirectoryAtStart + "\" " +
            (count == 1 ? "resta 1 file ricevuto" : "restano " + number + " file ricevuti") +
            " da un'esecuzione precedente e non " + (count == 1 ? "inviato" : "inviati") +
            " al DDE server (Tarvolo).\n"
            "Non verranno inviati: se necessario, inviare di nuovo gli scontrini.",
        kCaption, platform::MsgIcon::Error);
}

void TMainForm::EndDeliveriesOnSignal()
{
    // Each further delivery would wait its own time-outs for a Tarvolo that
    // hangs, and the program is to end within seconds.
    if (platform::TerminationSignalArrived())
        deliveriesEnded_ = true;
}

void TMainForm::SendFileToDdeServer()
{
    // The file stays where it is, as those still queued at the end do.
    if (deliveriesEnded_)
        return;
    const std::string name(TrimControl(DdeNameAtStart));
    DdeClientConv->SetLink(name, name);
    if (!DdeClientConv->OpenLink()) {
        // The file stays in the temporary directory and is not offered
        // again: an operator who saw the box may have sent the receipt anew.
        platform::MessageBox("Impossibile stabilire una connessione con il DDE server (Tarvolo).",
                             kCaption, platform::MsgIcon::Error);
        EndDeliveriesOnSignal();
        return;
    }
    bool sent = true;
    try {
        platform::TFileStream file(FileToSend, platform::TFileMode::Read,
                                   platform::TFileShare::DenyNone);
        ReceivedFile::TLineSplitter splitter([this, &sent](const std::string& execute) {
            if (sent && !DdeClientConv->ExecuteMacro(execute, false))
                sent = false;
        });
        std::string block(kReadBlock, '\0');
        while (sent && !splitter.Ended()) {
            const int64_t count = file.Read(block.data(), static_cast<int64_t>(block.size()));
            if (count <= 0)
                break;
            splitter.Feed(std::string_view(block.data(), static_cast<std::size_t>(count)));
        }
        splitter.Finish();
    } catch (...) {
        DdeClientConv->CloseLink();
        platform::ShowCurrentException();
        return;
    }
    // The link closes once Tarvolo has acknowledged every execute: only then
    // has the whole file reached it, and only then may the file go.
    const bool closed = DdeClientConv->CloseLink();
    if (!sent || !closed) {
        platform::MessageBox("Invio al DDE server (Tarvolo) non completato.\n"
                             "Il file \"" +
                                 FileToSend + "\" resta nella directory temporanea.",
                             kCaption, platform::MsgIcon::Error);
        EndDeliveriesOnSignal();
        return;
    }
    if (!platform::DeleteFile(FileToSend)) {
        const int error = errno;
        platform::MessageBox("Impossibile cancellare il file \"" + FileToSend +
                                 "\": " + std::strerror(error),
                             kCaption, platform::MsgIcon::Error);
    }
}

} // namespace Portavo
