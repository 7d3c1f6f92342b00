#pragma once

#include "platform/dde/Ddeml.h"
#include "pontex/KeptLines.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TFtpClient;

namespace platform {
class TRegistry;
class TAppEvents;
class TRxTrayIcon;
} // namespace platform

// Pontex's window classes live in their own namespace: Tarvolo's and
// Portavo's main windows bear the same names, and the tests link them all.
namespace pontex {

class TUploadCloseGuard;

// Where Pontex keeps its files: the working file of the uploads in the
// working folder ("" for the current directory), and the file of the lines
// not uploaded yet.
struct TPontexFiles
{
    std::string WorkingFolder;
    std::string KeptLinesPath = TKeptLines::DefaultPath();
};

// Pontex's main window. It owns the settings key, the lines received from
// the DDE clients and the FTP client that uploads them; it lives in the tray
// and shows itself on demand.
class TMainForm : public QWidget
{
    Q_OBJECT

  public:
    // The window and its settings: the root rule, the defaults, the lines
    // kept by an earlier run. A registry or file error ends the construction.
    explicit TMainForm(QWidget* owner = nullptr, TPontexFiles files = {});
    ~TMainForm() override;

    // The creation handler: the settings into the edits and the start-time
    // values, the password for the FTP client, the DDE service.
    void FormCreate(QObject* Sender);

    void MainFormClose(QObject* Sender);
    void Minimize(QObject* Sender);
    void IconDblClick(QObject* Sender);
    void CloseButtonClick(QObject* Sender);
    void DDEServerNameEditExit(QObject* Sender);
    void FTPServerNameEditExit(QObject* Sender);
    void FTPServerPortEditExit(QObject* Sender);
    void TestFTPConnectButtonClick(QObject* Sender);
    void ShowRestartWarning();

    // The DDE service's callback; it reaches the window as MainForm.
    static uintptr_t DdeCallBack(uint16_t type, uint16_t format, platform::HCONV conversation,
                                 platform::HSZ hsz1, platform::HSZ hsz2, uintptr_t data,
                                 uint32_t data1, uint32_t data2);
    // The lines of one execute of a conversation are kept (in memory and in
    // the file of kept lines); the acknowledgement to give: DDE_FACK once
    // they are kept, DDE_FBUSY when too much waits to be uploaded, 0 when
    // they could not be written down or the program is ending, and for
    // every execute of a conversation that got a 0 once (nothing of it is
    // ever sent).
    uint32_t KeepLines(TKeptLines::TConversation conversation,
                       const std::vector<std::string>& lines);
    // An execute of the conversation was not taken, and not by this window
    // (the DDE library refused it): the conversation is given up.
    void FailConversation(TKeptLines::TConversation conversation);
    // A conversation ended (its disconnect, or its client closed it): its
    // lines go up, also after a restart. The answer to its disconnect:
    // DDE_FACK once its end is written (or it kept no line), 0 when the
    // conversation was given up or its end could not be written (nothing of
    // it is then sent). Called before the upload it starts.
    uint32_t EndConversation(TKeptLines::TConversation conversation);
    // A conversation ended: one upload from the loop, once the disconnect
    // has been answered; or, while one runs, one more after it.
    void ScheduleUpload();
    // One upload, or, while one runs, one more after it.
    void UploadAtDisconnect();
    // The upload of the receipts that have ended.
    void Upload();
    // The lines of the next upload: those of the conversations that have
    // ended, each conversation's together, in the order they ended.
    const std::vector<std::string>& ReceivedLines() const { return keptLines_.ToSend(); }

    // The working file of the uploads (the test dialog has its own).
    std::string WorkingFile() const;
    // A working file of the test dialog's, in the same folder.
    std::string TestWorkingFile() const;

    // Members besides the controls, in the window's order.
    std::unique_ptr<platform::TRegistry> Registry;
    uint32_t DdeInstance = 0;
    std::string DdeNameAtStart;
    std::string FtpHostAtStart;
    std::string FtpPortAtStart;
    std::string FtpPasswordAtStart;

    // Controls; the window owns them as their parent.
    QLabel* StaticText1 = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* DDEServerNameEdit = nullptr;
    QFrame* Bevel2 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* FTPServerNameEdit = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* FTPServerPortEdit = nullptr;
    QPushButton* TestFTPConnectButton = nullptr;
    QPushButton* HideButton = nullptr;
    QPushButton* CloseButton = nullptr;

    std::unique_ptr<platform::TAppEvents> AppEvents1;
    std::unique_ptr<platform::TRxTrayIcon> RxTrayIcon1;
    std::unique_ptr<TFtpClient> FtpClient;

    // The most line bytes that wait for an upload; beyond it executes are
    // answered busy, so that a server that stays away cannot make the
    // program grow without bound.
    static constexpr std::size_t kMaxWaitingBytes = 64u << 20;

  signals:
    // The program ends, and its loop with it.
    void Closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void LayoutControls();
    void WireHandlers();
    void CreateTray();
    void RegisterDdeService();
    void UnregisterDdeService();
    // The save rule of one edit and its registry value.
    void SaveEdit(QLineEdit* edit, const char* value);
    // Step 5 of the upload: the first count lines to send into the working
    // file; false, after the box, when it could not be written whole.
    bool WriteWorkingFile(const std::string& workingFile, std::size_t count);
    // Step 9: the uploaded lines leave the file of kept lines, the control
    // connection told to end in order once its new form is on the disk; a
    // drop that fails resets the connection instead.
    void DropUploadedLines(std::size_t count, TUploadCloseGuard& close);
    void ShowUploadError(const std::string& message);
    void ShowKeptLinesError(const std::string& message);

    TPontexFiles files_;
    TKeptLines keptLines_;
    bool uploadRunning_ = false;
    bool uploadWanted_ = false;
    bool uploadScheduled_ = false;
    bool keptLinesBoxShowing_ = false;
};

// The application's main form, while it exists.
extern TMainForm* MainForm;

// The window's caption and the application's title.
inline constexpr const char* kPontexTitle = "Tarvolo - DDE -> FTP";

} // namespace pontex
