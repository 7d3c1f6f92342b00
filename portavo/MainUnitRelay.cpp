// The relay: the FTP server's events that turn it into Portavo, and the
// delivery of a received file to Tarvolo's DDE service.
#include "portavo/MainUnit.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/dde/Ddeml.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/MemoryStream.h"
#include "platform/loop/MessageLoop.h"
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

#include <QMetaObject>

namespace {

std::string_view TrimControl(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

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
    // The evidence rule looks at the server's clients by their number.
    Answered.LookAt = [this](TAnsweredUploads::TClient id) {
        TAnsweredUploads::TLook look;
        if (const TFtpCtrlSocket* client = FtpServ ? FtpServ->FindClient(id) : nullptr)
            look = {true, client->PeerHasEnded(), client->UnacknowledgedCount()};
        return look;
    };
    Answered.Reset = [this](TAnsweredUploads::TClient id) {
        if (TFtpCtrlSocket* client = FtpServ ? FtpServ->FindClient(id) : nullptr) {
            client->CloseWithReset();
            if (FtpServ->IsClient(client))
                FtpServ->Disconnect(*client);
        }
    };
    Answered.Decided = [this](const TAnsweredUploads::TUpload& upload) { NoteVerdict(upload); };
    Answered.HandOver = [this](TAnsweredUploads::TUpload upload) {
        HandOverAnswered(std::move(upload));
    };
}

void TMainForm::FtpServOntAutenthicate(TFtpServer& Sender, TFtpCtrlSocket& /*Client*/,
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
    auto check = [&] {
        return LoginCheck->Check(UserName.str(), Password.str(), Answer.Awaited(),
                                 [Answer](bool ok) { Answer(ok); });
    };
    if (check())
        return;
    // The places may be held by clients that have gone, whose closes the
    // loop has not read yet (a flood of abandoned logins on a busy
    // machine): their checks are dropped first.
    Sender.EndLoginWaitsOfGoneClients();
    if (LoginCheck->DropUnawaited() == 0 || !check())
        Answer.Give(TFtpSrvLoginResult::Busy);
}

void TMainForm::FtpServOnClientCommand(TFtpServer& /*Sender*/, TFtpCtrlSocket& Client,
                                       TFtpString& Keyword, TFtpString& Params, TFtpString& Answer)
{
    Answered.ClientCommand(Client.ID, Client.UnacknowledgedCount());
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
        // Every upload answered here is sure of its place in the line, and
        // at most the worker queue's capacity of files wait in all; only the
        // main thread adds to them.
        const bool room =
            FileSender && Answered.Count() + Backlog.size() +
                                  static_cast<std::size_t>(FileSender->QueuedFiles()) <
                              static_cast<std::size_t>(TThreadSerializeFileToSend::kQueueCapacity);
        if (closing || !room) {
            platform::DeleteFile(path);
            throw FtpServerException(closing ? "server closing, file not kept"
                                             : "delivery queue full, file not kept");
        }
        // The "226" goes out next; the file waits for the evidence that the
        // client read it. What the answer vouches for is written first.
        DeliveryRecord::TRecord record(path);
        try {
            record.Answered(NextAnswerOrder);
        } catch (const std::exception& error) {
            record.RemoveRecord();
            record.RemoveFile();
            throw FtpServerException(std::string(error.what()) + ", file not kept");
        }
        ++NextAnswerOrder;
        Answered.UploadAnswered(Client.ID, path);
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
    Answered.ClientEnded(Client.ID, Client.CloseError, Client.UnacknowledgedCount());
    if (RxTrayIcon1 && Sender.GetClientCount() == 0)
        RxTrayIcon1->SetAnimated(false);
}

void TMainForm::NoteStage(const std::function<void()>& write, const std::string& file, bool& told)
{
    try {
        write();
    } catch (const std::exception& error) {
        if (!told)
            platform::MessageBox("Impossibile annotare lo stato di invio del file \"" + file +
                                     "\": " + error.what(),
                                 kCaption, platform::MsgIcon::Error);
        told = true;
    }
}

void TMainForm::NoteVerdict(const TAnsweredUploads::TUpload& upload)
{
    DeliveryRecord::TRecord record(upload.Path);
    if (upload.Verdict == TAnsweredUploads::TVerdict::Remove) {
        if (record.RemoveFile())
            record.RemoveRecord();
        return;
    }
    // The file is Tarvolo's now, also while it waits behind an upload
    // still undecided: should the program end before its delivery, the
    // next start delivers it.
    bool told = false;
    NoteStage([&record] { record.Accepted(); }, upload.Path, told);
}

void TMainForm::HandOverAnswered(TAnsweredUploads::TUpload upload)
{
    // A removed upload went at its verdict.
    if (upload.Verdict != TAnsweredUploads::TVerdict::Deliver)
        return;
    // The file now belongs to the delivery, which deletes it once
    // replayed. Its room was kept when it was answered; without a worker
    // (the program ends) it stays on disk, for the next start to deliver.
    Backlog.push_back(std::move(upload.Path));
    FeedWorker();
}

void TMainForm::FeedWorker()
{
    bool fed = false;
    while (FileSender && !Backlog.empty() && FileSender->AddFile(Backlog.front())) {
        Backlog.pop_front();
        fed = true;
    }
    if (fed)
        FileSender->NotifyNewFile();
}

void TMainForm::AwaitVerdicts()
{
    using Clock = TAnsweredUploads::Clock;
    Clock::time_point end;
    if (!FtpServ || !Answered.SilenceEnds(end))
        return;
    // The clients' commands and ends, and the rule's own timer, come
    // through the loop; the wait is the silence of the last answer at most.
    Clock::time_point waiting;
    for (auto now = Clock::now(); now < end && Answered.SilenceEnds(waiting); now = Clock::now())
        platform::ProcessMessagesWait(
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
    // A late timer does not make a silence that has lasted its time count
    // for less.
    Answered.CheckDue();
}

void TMainForm::TakeLeftFiles()
{
    const DeliveryRecord::TLeftFiles left = DeliveryRecord::SortLeftFiles(TmpDirectoryAtStart);
    NextAnswerOrder = left.NextOrder;
    // Before any new upload, in the order they were answered: never begun,
    // or cut after some lines, whose open receipt the rest closes. Those
    // beyond the worker's queue follow as it drains.
    Backlog.insert(Backlog.end(), left.ToDeliver.begin(), left.ToDeliver.end());
    FeedWorker();
    // The operator is told, once the program runs, so that they can be
    // sent anew.
    if (left.NotSent > 0 || !left.PartlySent.empty())
        QMetaObject::invokeMethod(
            this, [this, left] { platform::RunHandler([this, &left] { ShowLeftFiles(left); }); },
            Qt::QueuedConnection);
}

void TMainForm::ShowLeftFiles(const DeliveryRecord::TLeftFiles& left)
{
    const std::size_t count = left.NotSent;
    const std::string number = std::to_string(count);
    std::string text = "Nella directory temporanea \"" + TmpDirectoryAtStart + "\" ";
    if (count > 0)
        text += (count == 1 ? "resta 1 file ricevuto" : "restano " + number + " file ricevuti") +
                std::string(" da un'esecuzione precedente e non ") +
                (count == 1 ? "inviato" : "inviati") + " al DDE server (Tarvolo).\n";
    if (!left.PartlySent.empty()) {
        const std::size_t partly = left.PartlySent.size();
        if (count > 0)
            text += "Inoltre ";
        text += partly == 1 ? "resta 1 file inviato solo in parte"
                            : "restano " + std::to_string(partly) + " file inviati solo in parte";
        text += " al DDE server (Tarvolo) da un'esecuzione precedente:\n";
        // A few by name; the folder holds them all.
        constexpr std::size_t kNamed = 10;
        for (std::size_t i = 0; i < std::min(partly, kNamed); ++i) {
            const DeliveryRecord::TPartlySent& file = left.PartlySent[i];
            text += "\"" + file.Name + "\": " + std::to_string(file.Sent) + " di " +
                    std::to_string(file.Lines) +
                    " righe inviate: il registratore pu\xF2 avere uno scontrino aperto.\n";
        }
        if (partly > kNamed)
            text += "... e altri " + std::to_string(partly - kNamed) + ".\n";
    }
    text += "Non verranno inviati: se necessario, inviare di nuovo gli scontrini.";
    platform::MessageBox(text, kCaption, platform::MsgIcon::Error);
}

void TMainForm::EndDeliveriesOnSignal()
{
    // Each further delivery would wait its own time-outs for a Tarvolo that
    // hangs, and the program is to end within seconds.
    if (platform::TerminationSignalArrived())
        deliveriesEnded_ = true;
}

bool TMainForm::Stopping() const
{
    return stopping_ || platform::TerminationSignalArrived();
}

void TMainForm::TellTarvoloAway(const std::string& why)
{
    if (tarvoloAwayTold_)
        return;
    tarvoloAwayTold_ = true;
    const std::string text = why + "\n" + kFilesWaitText;
    // The retries go on while the box is open; at the end none follow.
    if (Stopping()) {
        platform::MessageBox(text, kCaption, platform::MsgIcon::Error);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [text] {
            platform::RunHandler(
                [&text] { platform::MessageBox(text, kCaption, platform::MsgIcon::Error); });
        },
        Qt::QueuedConnection);
}

TMainForm::TLineEnd TMainForm::SendExecute(const std::string& execute)
{
    for (;;) {
        const std::size_t answers = DdeClientConv->Acknowledgements().size();
        DdeClientConv->ExecuteMacro(execute, true);
        if (DdeClientConv->Acknowledgements().size() == answers)
            return TLineEnd::Lost;
        // Taken, or refused for its text: either way Tarvolo has answered
        // the line.
        if (DdeClientConv->Acknowledgements().back() != platform::DDE_FBUSY)
            return TLineEnd::Answered;
        // Busy: the same line again in a moment, the server serving
        // meanwhile; a stop ends the wait.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyPauseMs);
        for (auto now = std::chrono::steady_clock::now(); now < until && !Stopping();
             now = std::chrono::steady_clock::now())
            platform::ProcessMessagesWait(static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
        if (Stopping())
            return TLineEnd::Stopped;
    }
}

TDeliveryOutcome TMainForm::SendFileToDdeServer()
{
    // The worker has taken this file from its queue: room for one waiting.
    FeedWorker();
    // The file stays where it is, as those still queued at the end do; the
    // next start delivers it.
    if (deliveriesEnded_)
        return TDeliveryOutcome::TryAgain;
    // A file cut earlier goes on after the lines Tarvolo acknowledged.
    DeliveryRecord::TRecord record(FileToSend);
    record.Read();
    bool recordTold = false;
    const std::size_t taken = record.Taken();
    const std::string name(TrimControl(DdeNameAtStart));
    DdeClientConv->SetLink(name, name);
    if (!DdeClientConv->OpenLink()) {
        // Not a line went out: the file stays first in line, as its record
        // says, and goes once Tarvolo answers.
        TellTarvoloAway("Impossibile stabilire una connessione con il DDE server (Tarvolo).");
        EndDeliveriesOnSignal();
        return TDeliveryOutcome::TryAgain;
    }
    tarvoloAwayTold_ = false;
    // Each line waits for Tarvolo's answer, and the count of those is
    // written before the next line goes: a program that ends at any moment,
    // or a Tarvolo that goes away, leaves a record of the lines it took.
    TLineEnd end = TLineEnd::Answered;
    std::size_t line = 0;
    std::size_t acknowledged = taken;
    std::string unreadable;
    try {
        ReceivedFile::TExecuteReader reader(FileToSend);
        for (std::string execute; end == TLineEnd::Answered && reader.Next(execute);) {
            if (line++ < taken)
                continue;
            end = SendExecute(execute);
            if (end == TLineEnd::Answered)
                NoteStage([&] { record.Acknowledged(++acknowledged); }, FileToSend, recordTold);
        }
    } catch (const std::exception& error) {
        unreadable = error.what();
    }
    // With every line answered, the whole file has reached Tarvolo, however
    // the close goes.
    DdeClientConv->CloseLink();
    if (!unreadable.empty()) {
        // Trying again would not mend it: the file is given up, and named
        // at the next start with what went.
        NoteStage([&] { record.Failed(acknowledged); }, FileToSend, recordTold);
        platform::MessageBox("Impossibile leggere il file \"" + FileToSend + "\": " + unreadable,
                             kCaption, platform::MsgIcon::Error);
        return TDeliveryOutcome::Finished;
    }
    if (end == TLineEnd::Lost) {
        // Tarvolo went away: the rest, from the first line it did not
        // answer, goes once it is back.
        TellTarvoloAway("Invio al DDE server (Tarvolo) non completato.");
        EndDeliveriesOnSignal();
        return TDeliveryOutcome::TryAgain;
    }
    if (end == TLineEnd::Stopped) {
        // The program ends while Tarvolo is busy: the next start goes on.
        deliveriesEnded_ = true;
        return TDeliveryOutcome::TryAgain;
    }
    NoteStage([&] { record.Delivered(); }, FileToSend, recordTold);
    if (!record.RemoveFile()) {
        const int error = errno;
        platform::MessageBox("Impossibile cancellare il file \"" + FileToSend +
                                 "\": " + std::strerror(error),
                             kCaption, platform::MsgIcon::Error);
        return TDeliveryOutcome::Finished;
    }
    if (!record.RemoveRecord()) {
        const int error = errno;
        platform::MessageBox("Impossibile cancellare il file \"" +
                                 DeliveryRecord::PathFor(FileToSend) +
                                 "\": " + std::strerror(error),
                             kCaption, platform::MsgIcon::Error);
    }
    return TDeliveryOutcome::Finished;
}

} // namespace Portavo
