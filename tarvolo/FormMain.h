#pragma once

#include "platform/dde/Ddeml.h"
#include "platform/loop/Window.h"
#include "tarvolo/DdeTrace.h"
#include "tarvolo/MainWindowLink.h"

#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class TNorvanePort;
class TPgmFindDialog;
struct TExecuteOutcome;
class TThreadFileVen;
class TThreadServerPos;

namespace platform {
class TRegistry;
class TAppEvents;
class TRxTrayIcon;
} // namespace platform

// Tarvolo's main window. It owns the port threads, the registry key of the
// settings and the DDE service; the program lives in the tray and shows this
// window on demand.
class TMainForm : public QWidget, public TMainWindowLink
{
    Q_OBJECT

  public:
    // Builds the window and makes sure every setting exists. A registry error
    // ends the construction: what was built so far is released in the
    // shutdown order before the error leaves.
    explicit TMainForm(QWidget* owner = nullptr);
    ~TMainForm() override;

    // The creation handler: reads the settings into the controls, starts the
    // threads and ports, queues "*I" and registers the DDE service. Throws
    // the error of the step that failed; the later steps are not run.
    void FormCreated(QObject* Sender);
    // Runs FormCreated as the window's OnCreate does: an error is shown in
    // the standard exception box and the program runs on.
    void RunFormCreated();

    // Tray and window behaviour.
    void Minimize(QObject* Sender);
    void ProprietaClick(QObject* Sender);
    void Chiudi1Click(QObject* Sender);

    // Called by the port threads through the synchronised call.
    void SetComLed(int port, bool on) override;
    void PostPaperEnd() override;

    // Settings page, lamps and paper-end warning. Bodies marked "later" are
    // completed together with the page's behaviour.
    void ShowRestartWarning();
    void SerialComboChanged(QObject* Sender);
    void EditDDEServiceNameFocusLost(QObject* Sender);
    void EcrModelComboBoxChange(QObject* Sender);
    void PaperEndCheckBoxClick(QObject* Sender);
    void FullSizeDescrCheckBoxClick(QObject* Sender);
    void ServerPosCheckBoxClick(QObject* Sender);
    void Com1CheckBoxClick(QObject* Sender);
    void Com2CheckBoxClick(QObject* Sender);
    void Com3CheckBoxClick(QObject* Sender);
    void Com4CheckBoxClick(QObject* Sender);
    void FileVenCheckBoxClick(QObject* Sender);
    void BufferVenCheckBoxClick(QObject* Sender);
    void MaxPluEditLostFocus(QObject* Sender);
    void ReloadPluButtonClick(QObject* Sender);
    void HelpButtonClick(QObject* Sender);
    void HideButtonClick(QObject* Sender);
    void CloseButtonClick(QObject* Sender);
    void LogoOrvelDblClick(QObject* Sender);
    void ShowPaperEndWarning();
    // The window message that shows the paper-end box, and the dispatch of
    // the window's hidden message window, which routes it.
    static constexpr platform::UINT WM_PAPEREND = 0x5955;
    void Dispatch(platform::TMessage& message);

    // Test receipt, logo upload and direct command.
    void ButtonScontrinoEuroClick(QObject* Sender);
    void SendLogoButtonClick(QObject* Sender);
    void BrowseForLogoBitBtnClick(QObject* Sender);
    void LogoFilenameEditLostFocus(QObject* Sender);
    void LogoFilenameEditModified(QObject* Sender);
    void DirectCommandButtonClick(QObject* Sender);

    // Configuration editor page.
    void PgmFileOpenButtonClick(QObject* Sender);
    void PgmFileSaveAsButtonClick(QObject* Sender);
    void PgmFindTextButtonClick(QObject* Sender);
    void PgmSearchForText(QObject* Sender);
    void SendPgm1ButtonClick(QObject* Sender);
    void SendPgm2ButtonClick(QObject* Sender);
    void SendPgm3ButtonClick(QObject* Sender);
    void SendPgm4ButtonClick(QObject* Sender);
    // Sends the editor's configuration to the port of COM1 to COM4 (1 to 4).
    void SendPgm(int port);
    // Queues a programming sequence on a port whole, or shows why it could
    // not: a register must never get the start of one without its end.
    bool QueueProgrammingCommands(TNorvanePort& port, const std::vector<std::string>& commands);
    // Sends a configuration longer than the queue's free room in order as
    // the queue drains, the port held meanwhile and the loading window
    // shown. The last endCount commands (those that end programming mode)
    // always have room kept for them: when the port takes nothing for
    // ProgrammingStallMs, or the program ends, the rest of the body is
    // dropped, the end commands are queued and false is returned (with a box
    // for the stall).
    bool QueueProgrammingInParts(TNorvanePort& port, const std::vector<std::string>& commands,
                                 std::size_t endCount);
    // How long a send in parts waits for a port that takes no command.
    int ProgrammingStallMs = 30000;
    // A normal end goes on while the registers take what is queued for
    // them, and gives a port up once its register has polled no more for
    // this long; what it did not take is then written to standard error.
    int EndSilenceMs = 10000;
    // How long the end, once the registers are done, still waits for the
    // DDE conversations open when it began to end, so that their
    // disconnects are answered.
    int EndConversationsMs = 5000;

    // The DDE service's callback: every topic is accepted, every execute is
    // traced and answered as ExecuteText says. It reaches the window as
    // MainForm.
    static uintptr_t DdeCallBack(uint16_t type, uint16_t format, platform::HCONV conversation,
                                 platform::HSZ hsz1, platform::HSZ hsz2, uintptr_t data,
                                 uint32_t data1, uint32_t data2);
    // The text of one execute (its first bytes, up to a NUL; tooLong: it
    // went on behind them): its groups interpreted and queued as
    // QueueExecute says. The answer: DDE_FACK taken, DDE_FBUSY not taken
    // now (send it again later), 0 never to be taken as it stands (also
    // a text that went on behind the limit).
    uint16_t ExecuteText(const char* text, bool tooLong);
    // One bracketed group as an execute of its own: interpreted and queued
    // as QueueExecute says.
    void ExecuteCommand(const char* group);
    // One group of an execute: interpreted, its commands and its action
    // added to the execute's (without a fiscal-printer port: the no-port box).
    void ExecuteCommand(const char* group, TExecuteOutcome& execute);
    // The end of an execute: its commands are queued on the fiscal-printer
    // port all or none, and its reloads and quit run, in order, only once
    // it is taken (DDE_FACK). Not taken, nothing of it runs and the subtotal
    // flag goes back to subtotalBefore: busy (DDE_FBUSY) while the port's
    // line does not run, the queue lacks room, a configuration is being
    // sent or the program ends (one box for a run of them); 0 with a box
    // for a command no frame carries or a group too long, and without a
    // fiscal-printer port.
    uint16_t QueueExecute(const TExecuteOutcome& execute, bool subtotalBefore);
    // The error box of every command for the fiscal printer while no port is
    // chosen for it.
    void ShowNoPrinterPortError();

    // Members besides the controls, in the window's order.
    std::array<std::unique_ptr<TNorvanePort>, 4> Ports;
    // The POS server, which owns the sales-file writer; the writer is held
    // here only between its start and the server's.
    struct TPosServerDeleter
    {
        void operator()(TThreadServerPos* server) const;
        void operator()(TThreadFileVen* writer) const;
    };
    std::unique_ptr<TThreadFileVen, TPosServerDeleter> SalesFileWriter;
    std::unique_ptr<TThreadServerPos, TPosServerDeleter> PosServer;
    TNorvanePort* FiscalPrinterPort = nullptr;
    std::unique_ptr<platform::TRegistry> Registry;
    bool Initialising = true;
    bool ShowReloadInfo = false;
    std::unique_ptr<QPixmap> LedGreenBitmap;
    std::unique_ptr<QPixmap> LedRedBitmap;
    std::array<QLabel*, 4> LedImages{};
    uint32_t DdeInstance = 0;
    bool SubtotalPressed = false;
    // The end has begun: executes are answered busy.
    bool DdeEnding = false;
    // The box of a busy answer was shown for the run of them going on.
    bool LinkDownBoxShown = false;
    bool NoRoomBoxShown = false;
    bool PaperEndBoxShowing = false;
    // A paper-end message is posted and not handled yet.
    bool PaperEndPosted = false;
    // Receives WM_PAPEREND; from construction to shutdown.
    platform::HWND PaperEndWindow = 0;
    // Which picture the next logo switch shows: 1 the second logo.
    int LogoToggle = 1;
    TDdeTrace DdeTrace;

    // Controls; the window owns them as their parent.
    QFrame* Panel1 = nullptr;
    QLabel* ImageOrvel = nullptr;
    QLabel* TitleLabel1 = nullptr;
    QLabel* TitleLabel2 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* PassivitaTabSheet = nullptr;
    QWidget* BidirezTabSheet = nullptr;
    QWidget* VELSApgmTabSheet = nullptr;

    QLabel* SerialPortLabel = nullptr;
    QComboBox* SerialPortComboBox = nullptr;
    QLabel* DDEServiceNameLabel = nullptr;
    QLineEdit* EditDDEServiceName = nullptr;
    QLabel* EcrModelLabel = nullptr;
    QComboBox* EcrModelComboBox = nullptr;
    QCheckBox* PaperEndCheckBox = nullptr;
    QCheckBox* FullSizeDescrCheckBox = nullptr;
    QPushButton* ButtonScontrinoEuro = nullptr;
    QLabel* LogoLabel = nullptr;
    QLineEdit* LogoFilenameEdit = nullptr;
    QToolButton* BrowseForLogoBitBtn = nullptr;
    QPushButton* SendLogoButton = nullptr;
    QLineEdit* DirectCommandEdit = nullptr;
    QPushButton* DirectCommandButton = nullptr;

    QCheckBox* ServerPosCheckBox = nullptr;
    QLabel* SerialPortsLabel = nullptr;
    QCheckBox* Com1CheckBox = nullptr;
    QCheckBox* Com2CheckBox = nullptr;
    QCheckBox* Com3CheckBox = nullptr;
    QCheckBox* Com4CheckBox = nullptr;
    QCheckBox* FileVenCheckBox = nullptr;
    QCheckBox* BufferVenCheckBox = nullptr;
    QLabel* MaxPluLabel = nullptr;
    QLineEdit* MaxPluEdit = nullptr;
    QPushButton* ReloadPluButton = nullptr;
    QLabel* PluInMemoryLabel = nullptr;
    QLabel* PluInMemoryStaticText = nullptr;

    QLabel* PgmFilenameStaticText = nullptr;
    QPushButton* PgmFileOpenButton = nullptr;
    QPushButton* PgmFileSaveAsButton = nullptr;
    QPushButton* PgmFindTextButton = nullptr;
    QPlainTextEdit* PgmMemo = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPushButton* SendPgm1Button = nullptr;
    QPushButton* SendPgm2Button = nullptr;
    QPushButton* SendPgm3Button = nullptr;
    QPushButton* SendPgm4Button = nullptr;
    // The editor's find dialog; the window owns it.
    TPgmFindDialog* PgmFindDialog = nullptr;

    QLabel* StatusLabel = nullptr;
    QLabel* Com1LedImage = nullptr;
    QLabel* Com2LedImage = nullptr;
    QLabel* Com3LedImage = nullptr;
    QLabel* Com4LedImage = nullptr;
    QPushButton* HelpButton = nullptr;
    QPushButton* HideButton = nullptr;
    QPushButton* CloseButton = nullptr;

    std::unique_ptr<platform::TRxTrayIcon> RxTrayIcon1;
    std::unique_ptr<platform::TAppEvents> AppEvents1;

  signals:
    // The window was closed: the program ends, and its loop with it.
    void Closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // Call points of the POS server and the sales-file writer, filled when
    // they exist. Without them the POS server stays off.
    virtual void StartSalesFileWriter();
    virtual void StartPosServer(int maxPlu);
    virtual void DeletePosServer();

  private:
    // The check boxes and send buttons of COM1 to COM4, by port index 0 to 3.
    QCheckBox* ComCheckBox(int index) const;
    QPushButton* SendPgmButton(int index) const;
    // The check-box rule: the box's value, with the restart warning before
    // or after the write.
    void WriteCheckBoxSetting(const QCheckBox* box, const char* value, bool warningFirst);

    void LayoutControls();
    void WireHandlers();
    // The programming pages' own wiring (test receipt, logo, direct command,
    // configuration editor), beyond the buttons that WireHandlers binds.
    void WireProgrammingHandlers();
    void CreateTray();
    // The destructor's steps; each does nothing for what does not exist, so
    // it also takes down a window whose construction failed half-way.
    void Shutdown();
    void RegisterDdeService();
    // The end's first step: no new conversation is taken, the executes of
    // those open are answered busy, and their disconnects are still
    // answered while the end runs.
    void EndDdeService();
    // The last step: waits (within EndConversationsMs) for the open
    // conversations to end, then takes the instance down.
    void CloseDdeService();
    void ShowLinkDownBox(const TNorvanePort& port);
    void OpenPorts();
    // Waits until every port has handed its register what is queued
    // (TNorvanePort::HandedOver) or its register has polled no more for
    // EndSilenceMs, serving the DDE conversations meanwhile; then stops the
    // ports and writes what each did not hand over to standard error.
    void HandOverQueuedCommands();
    // Waits until done() or timeoutMs has passed (no limit when negative),
    // running the loop's events (DDE conversations, synchronised calls)
    // meanwhile.
    static void WaitServingEvents(const std::function<bool()>& done, int64_t timeoutMs);

    bool shutDown_ = false;
    // Shift was held down in the logo's last double click.
    bool logoClickWithShift_ = false;
};

// The application's main form, while it exists.
extern TMainForm* MainForm;
