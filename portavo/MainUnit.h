#pragma once

#include "portavo/AnsweredUploads.h"
#include "portavo/DeliveryRecord.h"
#include "portavo/FileSenderLink.h"
#include "portavo/RelayRules.h"
#include "portavo/ftp/FtpSrvLoginAnswer.h"
#include "portavo/ftp/FtpString.h"

#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TFtpCtrlSocket;
class TFtpServer;
class TThreadLoginCheck;
class TThreadSerializeFileToSend;

namespace platform {
class TAppEvents;
class TAsyncSocket;
class TDdeClientConv;
class TRegistry;
class TRxTrayIcon;
class TTimer;
} // namespace platform

namespace Portavo {

// Portavo's main window: the settings, the tray icon, the FTP server that
// takes the uploads and the DDE client conversation that replays them to
// Tarvolo. It lives in the tray and shows itself on demand.
class TMainForm : public QWidget, public TFileSenderLink
{
    Q_OBJECT

  public:
    static constexpr const char* kCaption = "Server FTP for Tarvolo";
    static constexpr const char* kBanner = "220 Tarvolo FTP Server ready.";
    // How long a delivery waits for Tarvolo to take its executes.
    static constexpr int kDdeTimeoutMs = 10000;
    // A line Tarvolo answered busy goes again after this pause.
    static constexpr int kBusyPauseMs = 200;
    // The second line of the box that tells that Tarvolo does not answer.
    static constexpr const char* kFilesWaitText =
        "I file ricevuti restano in attesa e saranno inviati appena il DDE server (Tarvolo) "
        "risponder\xE0.";
    // A refused login is answered after this delay, and the third refusal
    // in a row closes the connection.
    static constexpr int kLoginFailureDelayMs = 1000;
    static constexpr int kMaxLoginFailures = 3;

    // Opens the settings key, writes the missing defaults (the temporary
    // directory defaults to programDirectory) and starts the delivery
    // worker. A registry error ends the construction.
    explicit TMainForm(const std::string& programDirectory, QWidget* owner = nullptr);
    ~TMainForm() override;

    // The creation handler: the settings into the edits, the login, the
    // FTP server started. Throws the error of the step that failed.
    void FormCreate(QObject* Sender);
    // As the window's OnCreate runs it: an error is shown in the standard
    // exception box and the program runs on.
    void RunFormCreate();

    // Window and tray.
    void MainFormClose(QObject* Sender);
    void Minimize(QObject* Sender);
    void IconDblClick(QObject* Sender);
    void CloseButtonClick(QObject* Sender);
    void PortEditExit(QObject* Sender);
    void TmpDirectoryEditExit(QObject* Sender);
    void DDEServerNameEditExit(QObject* Sender);
    void TmpDirectoryEditAfterDialog(QObject* Sender, const std::string& name, bool& action);
    void TmpDirectoryBrowseClick(QObject* Sender);
    void ShowRestartWarning();

    // The relay rules, bound to the FTP server's events.
    // Decides a login; Answer is given later on the main thread (the hash
    // of a password runs on LoginCheck's thread).
    void FtpServOntAutenthicate(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                const TFtpString& UserName, const TFtpString& Password,
                                TFtpSrvLoginAnswer Answer);
    void FtpServOnClientCommand(TFtpServer& Sender, TFtpCtrlSocket& Client, TFtpString& Keyword,
                                TFtpString& Params, TFtpString& Answer);
    void FtpServAlterDirectory(TFtpServer& Sender, TFtpCtrlSocket& Client, TFtpString& Directory,
                               bool Detailed);
    void FTPStoreSessionConnect(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                platform::TAsyncSocket* Data, std::uint16_t AError);
    void FtpServStorSessionClosed(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                  platform::TAsyncSocket* Data, std::uint16_t AError);
    void FtpServClientConnect(TFtpServer& Sender, TFtpCtrlSocket& Client, std::uint16_t AError);
    void FtpServAnswerToClient(TFtpServer& Sender, TFtpCtrlSocket& Client, TFtpString& Answer);
    void FtpServClientDisconnect(TFtpServer& Sender, TFtpCtrlSocket& Client, std::uint16_t AError);

    // The delivery of FileToSend (main thread; the worker asks for it).
    void SetFileToSend(const std::string& path) override { FileToSend = path; }
    TDeliveryOutcome SendFileToDdeServer() override;

    // Members, in the window's order.
    std::unique_ptr<platform::TRegistry> Registry;
    std::string DdeNameAtStart;
    std::string TmpDirectoryAtStart;
    std::unique_ptr<TThreadSerializeFileToSend> FileSender;
    std::string FileToSend;
    RelayRules::TRelayLogin Login;
    // Hashes the passwords of the logins, off the main thread.
    std::unique_ptr<TThreadLoginCheck> LoginCheck;
    // The directory every command runs in, in the server's path form.
    std::string PinnedDirectory;

    // Controls; the window owns them as their parent.
    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* PortEdit = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* DDEServerNameEdit = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* TmpDirectoryEdit = nullptr;
    QToolButton* TmpDirectoryButton = nullptr;
    QLabel* StaticText1 = nullptr;
    QPushButton* HideButton = nullptr;
    QPushButton* CloseButton = nullptr;

    std::unique_ptr<platform::TAppEvents> AppEvents1;
    std::unique_ptr<platform::TRxTrayIcon> RxTrayIcon1;
    std::unique_ptr<platform::TDdeClientConv> DdeClientConv;
    std::unique_ptr<TFtpServer> FtpServ;

  signals:
    // The window was closed: the program ends, and its loop with it.
    void Closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void LayoutControls();
    void CreateTray();
    void CreateFtpServer();
    void Shutdown();
    // The save rule of the three edits.
    void SaveEdit(QLineEdit& edit, const char* value);
    // Deletes the temporary file made for the client's upload, if any, and
    // forgets it.
    void DropUploadFile(const TFtpCtrlSocket& client);
    // After a termination signal, a delivery that failed ends the deliveries.
    void EndDeliveriesOnSignal();
    // The program is ending: a wait for a busy Tarvolo gives up.
    bool Stopping() const;
    // An answered upload has its verdict: its record says "accepted", or
    // the file and its record go.
    void NoteVerdict(const TAnsweredUploads::TUpload& upload);
    // An answered upload whose client's evidence is in takes its place in
    // the line of deliveries.
    void HandOverAnswered(TAnsweredUploads::TUpload upload);
    // Moves the files waiting for room into the worker's queue, oldest
    // first, as far as it has room.
    void FeedWorker();
    // At a normal end: the uploads whose client's evidence may be on its
    // way are given the silence the rule needs, so that each gets its
    // verdict.
    void AwaitVerdicts();
    // Writes a stage of a file's record; a failure is told in a box, once
    // for each told flag.
    void NoteStage(const std::function<void()>& write, const std::string& file, bool& told);
    // One execute until Tarvolo answers it other than busy.
    enum class TLineEnd
    {
        Answered,
        Lost,
        Stopped
    };
    TLineEnd SendExecute(const std::string& execute);
    // Tarvolo does not answer: the box, once for as long as it stays away.
    void TellTarvoloAway(const std::string& why);
    // The receipt files an earlier run left in the temporary directory: the
    // ones Tarvolo is still to receive are queued, the rest named.
    void TakeLeftFiles();
    void ShowLeftFiles(const DeliveryRecord::TLeftFiles& left);

    // The temporary file made for each client's current upload (a host
    // path): only this path is ever queued or deleted for the client.
    std::map<const TFtpCtrlSocket*, std::string> UploadFiles;
    // The uploads answered "226" that wait for their client's evidence.
    TAnsweredUploads Answered;
    // The files accepted for delivery that wait for room in the worker's
    // queue, oldest first: those an earlier run left beyond its capacity,
    // and the uploads behind them.
    std::deque<std::string> Backlog;
    // The place of the next answer, across runs.
    std::uint64_t NextAnswerOrder = 1;
    bool shutDown_ = false;
    // The window closed or the shutdown began.
    bool stopping_ = false;
    // The box that Tarvolo does not answer has been shown since it last
    // answered.
    bool tarvoloAwayTold_ = false;
    // Set when, after a termination signal, a delivery found Tarvolo not
    // answering: the rest are not tried, their files stay on disk.
    bool deliveriesEnded_ = false;
};

} // namespace Portavo
