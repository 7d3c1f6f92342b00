#pragma once

#include "platform/dde/Ddeml.h"
#include "platform/loop/Window.h"
#include "tarvolo/DdeTrace.h"
#include "tarvolo/MainWindowLink.h"

#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>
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
    // How long a normal end waits at most for the registers to take the
    // commands still queued for them (each port on its own stops waiting
    // once its register no longer answers).
    int EndHandOverMs = 10000;

    // The DDE service's callback: every topic is accepted, every execute is
    // traced and acknowledged. It reaches the window as MainForm.
    static uintptr_t DdeCallBack(uint16_t type, uint16_t format, platform::HCONV conversation,
                                 platform::HSZ hsz1, platform::HSZ hsz2, uintptr_t data,
                                 uint32_t data1, uint32_t data2);
    // One bracketed group as an execute of its own: interpreted and queued
    // as QueueExecute says.
    void ExecuteCommand(const char* group);
    // One group of an execute: interpreted, its commands and its action
    // added to the execute's (without a fiscal-printer port: the no-port box).
    void ExecuteCommand(const char* group, TExecuteOutcome& execute);
    // The end of an execute: its commands are queued on the fiscal-printer
    // port all or none. When the port cannot take them all, none is queued,
    // the subtotal flag goes back to subtotalBefore and a box says why; then
    // the reloads and the quit of its groups run, in order.
    void QueueExecute(const TExecuteOutcome& execute, bool subtotalBefore);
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
    void UnregisterDdeService();
    void OpenPorts();
    // Waits, within EndHandOverMs, until every port has handed its
    // register what is queued (TNorvanePort::HandedOver).
    void HandOverQueuedCommands();

    bool shutDown_ = false;
    // Shift was held down in the logo's last double click.
    bool logoClickWithShift_ = false;
};

// The application's main form, while it exists.
extern TMainForm* MainForm;
