// The main window's life: the construction that writes the missing settings,
// the creation that reads them into the program's start-time state and
// starts the worker threads, the shutdown in the reverse order, and the tray.
#include "tarvolo/FormMain.h"

#include "platform/loop/MessageLoop.h"
#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "platform/thread/Thread.h"
#include "platform/ui/AppEvents.h"
#include "platform/ui/Application.h"
#include "platform/ui/ExceptionBox.h"
#include "platform/ui/FormControls.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ReturnKey.h"
#include "platform/ui/TrayIcon.h"
#include "tarvolo/NorvanePort.h"
#include "tarvolo/ProgramState.h"
#include "tarvolo/SettingsDefaults.h"
#include "tarvolo/TarvoloBitmaps.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

const char* const kPortNames[] = {"COM1", "COM2", "COM3", "COM4"};

// The decimal integer at the start of a text: leading blanks skipped, digits
// up to the first other character, 0 when there are none.
int LeadingInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1000000000)
            return 1000000000;
    }
    return static_cast<int>(value);
}

// The start-up waits for a new thread to leave its created state without
// serving messages: every worker sets its status as its first step, before
// it can call into the main thread.
template <typename Thread> void WaitUntilStarted(const Thread& thread)
{
    while (thread.ThreadStatus() == 0)
        std::this_thread::yield();
}

QString Text(const std::string& ansi)
{
    return platform::AnsiToQString(ansi);
}

std::string Ansi(const QString& text)
{
    return platform::QStringToAnsi(text);
}

using platform::RunHandler;

} // namespace

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(QWidget* owner) : QWidget(owner)
{
    // 1. The window as its form description holds it.
    LayoutControls();
    WireHandlers();
    CreateTray();
    // 2.
    Initialising = true;
    MainForm = this;
    ProgramState.MainWindow = this;
    // The paper-end message comes to the window through its own hidden
    // window, as the port threads only post it.
    PaperEndWindow =
        platform::AllocateHWnd([this](platform::TMessage& message) { Dispatch(message); });
    try {
        // 3.
        Registry = std::make_unique<platform::TRegistry>();
        Registry->SetRootKey(platform::RootKey::LocalMachine);
        // 4. A value of the wrong type is read as missing; the box names
        // it once the values are all in place.
        TMistypedSettings mistyped;
        UpdateTarvoloPath(*Registry, ProgramState.ProgramDirectory, mistyped);
        // 5. Open until the shutdown.
        if (!Registry->OpenKey(ProgramState.SettingsKey, true))
            throw platform::ERegistryException("Impossibile aprire la chiave " +
                                               ProgramState.SettingsKey);
        // 6.
        WriteMissingSettings(*Registry, mistyped);
        // The application's title is set only at creation.
        ShowMistypedSettings(mistyped, platform::CommandLineToAnsi(ProgramState.AppName));
        // 7.
        for (auto& port : Ports)
            port.reset();
        FiscalPrinterPort = nullptr;
        PaperEndBoxShowing = false;
        ShowReloadInfo = false;
        SubtotalPressed = false;
        // 8.
        LedGreenBitmap = std::make_unique<QPixmap>(TarvoloBitmap("LEDGREEN"));
        LedRedBitmap = std::make_unique<QPixmap>(TarvoloBitmap("LEDRED"));
        // 9.
        if (ProgramState.DdeTraceOn &&
            DdeTrace.Open(ProgramState.ProgramDirectory + "/DDEDebug.txt",
                          ProgramState.InstanceSuffix))
            DdeTrace.WriteLine("** Program start");
    } catch (...) {
        // The destructor does not run for a constructor that throws: release
        // what exists in the shutdown order before the error leaves.
        Shutdown();
        throw;
    }
}

TMainForm::~TMainForm()
{
    Shutdown();
}

void TMainForm::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    // A paper-end box has no one to tell once the program ends: a message
    // still queued is dropped, and the port threads' last signals post
    // nothing.
    platform::DeallocateHWnd(PaperEndWindow);
    PaperEndWindow = 0;
    // 1. No new conversation, and no execute taken from here on; the
    // conversations open now still get their disconnects answered while
    // the end runs, so that an application is not led to send its receipt
    // twice (one that ended in [QUIT] above all).
    EndDdeService();
    // 2. Edits changed since their last save are saved now. An error is
    // shown and the shutdown goes on: the threads must stop whatever happens.
    if (Registry) {
        platform::RunGuarded([this] { EditDDEServiceNameFocusLost(this); });
        platform::RunGuarded([this] { MaxPluEditLostFocus(this); });
        platform::RunGuarded([this] { LogoFilenameEditLostFocus(this); });
    }
    // 3.
    Registry.reset();
    // 4. What the DDE clients were told was taken goes to the registers
    // first, while they take it; then the ports stop.
    HandOverQueuedCommands();
    FiscalPrinterPort = nullptr;
    for (auto& port : Ports)
        port.reset();
    // 5. No port thread is left that could reach the POS server.
    ProgramState.ThreadServerPos = nullptr;
    DeletePosServer();
    if (ProgramState.MainWindow == this)
        ProgramState.MainWindow = nullptr;
    if (MainForm == this)
        MainForm = nullptr;
    CloseDdeService();
    // 6.
    LedGreenBitmap.reset();
    LedRedBitmap.reset();
    // 7.
    if (DdeTrace.IsOpen()) {
        DdeTrace.WriteLine("** Program end");
        DdeTrace.Close();
    }
}

void TMainForm::WaitServingEvents(const std::function<bool()>& done, int64_t timeoutMs)
{
    // A slice short enough to see a port's progress soon, long enough not
    // to spin.
    constexpr int kSliceMs = 20;
    const auto start = std::chrono::steady_clock::now();
    while (!done() && (timeoutMs < 0 || std::chrono::steady_clock::now() - start <
                                            std::chrono::milliseconds(timeoutMs)))
        platform::ProcessMessagesWait(kSliceMs);
}

void TMainForm::HandOverQueuedCommands()
{
    // Nothing is queued any more: executes are answered busy. The port
    // threads answer the polls as ever meanwhile; a register that takes
    // keeps the end going, one that stopped taking ends it, and never
    // inside a receipt that it is taking.
    const auto portDone = [this](const TNorvanePort& port) {
        return port.HandedOver() || port.SilentForMs() >= EndSilenceMs;
    };
    WaitServingEvents(
        [&] {
            for (const auto& port : Ports)
                if (port && !portDone(*port))
                    return false;
            return true;
        },
        -1);
    for (auto& port : Ports) {
        if (!port || !port->Started())
            continue;
        port->Stop();
        const std::vector<std::string> left = port->TakeCommandsNotHandedOver();
        if (left.empty())
            continue;
        // Not lost without a word: the commands as the register would have
        // had them, for whoever sends them again.
        std::string text = platform::ApplicationTitle() + ": ATTENZIONE: la cassa su COM" +
                           std::to_string(port->PortNumber()) + " non ha preso " +
                           std::to_string(left.size()) +
                           (left.size() == 1 ? " comando:\n" : " comandi:\n");
        for (const std::string& command : left)
            text += command + "\n";
        std::fputs(platform::AnsiToUtf8(text).c_str(), stderr);
        std::fflush(stderr);
    }
}

void TMainForm::RunFormCreated()
{
    try {
        FormCreated(this);
    } catch (...) {
        platform::ShowCurrentException();
    }
}

void TMainForm::FormCreated(QObject* /*Sender*/)
{
    // The suffix came from the command line as typed, in the system's
    // encoding; the title shows it as letters.
    const std::string appName = platform::CommandLineToAnsi(ProgramState.AppName);
    // 1.
    platform::SetApplicationTitle(appName);
    if (RxTrayIcon1)
        RxTrayIcon1->SetHint(appName);
    setWindowTitle(Text(appName));
    // 2.
    int fiscalPrinterCom = Registry->ReadInteger("FiscalPrinterCom");
    SerialPortComboBox->setCurrentIndex(
        fiscalPrinterCom >= 0 && fiscalPrinterCom <= 4 ? fiscalPrinterCom : -1);
    // 3.
    EditDDEServiceName->setText(Text(Registry->ReadString("DDEServiceName")));
    // 4. The model whose value is 1; KR315DC has no row of its own.
    struct ModelValue
    {
        const char* Name;
        TEcrModel Model;
        int Row;
    };
    static const ModelValue models[] = {
        {"KR315DC", TEcrModel::KR315DC, 2},       {"KR740_I_II", TEcrModel::KR740_I_II, 0},
        {"VELUNA", TEcrModel::VELUNA, 4},         {"QUORRALITE", TEcrModel::QUORRALITE, 2},
        {"TAMBERLYEJ", TEcrModel::TAMBERLYEJ, 3}, {"TAMBERLY", TEcrModel::TAMBERLY, 1}};
    for (const ModelValue& model : models) {
        if (Registry->ReadInteger(model.Name) == 1) {
            ProgramState.EcrModel = model.Model;
            EcrModelComboBox->setCurrentIndex(model.Row);
        }
    }
    // 5.
    ProgramState.PaperEndWarning = Registry->ReadInteger("PaperEndWarning") == 1;
    if (ProgramState.PaperEndWarning)
        PaperEndCheckBox->setChecked(true);
    // 6.
    ProgramState.FullSizeDescr = Registry->ReadInteger("FullSizeDescr") == 1;
    if (ProgramState.FullSizeDescr)
        FullSizeDescrCheckBox->setChecked(true);
    // 7.
    if (Registry->ReadInteger("ServerPos") == 1 && ProgramState.EcrModel != TEcrModel::KR315DC)
        ServerPosCheckBox->setChecked(true);
    // 8.
    LogoFilenameEdit->setText(Text(Registry->ReadString("LogoFileName")));
    platform::SetStaticText(*PgmFilenameStaticText, Text(Registry->ReadString("PgmFileName")));
    // 9.
    if (ServerPosCheckBox->isChecked()) {
        MaxPluEdit->setText(Text(Registry->ReadString("MaxPlu")));
        ProgramState.BufferFileVEN = false;
        if (Registry->ReadInteger("FileVEN") == 1) {
            FileVenCheckBox->setChecked(true);
            if (Registry->ReadInteger("BufferFileVEN") == 1) {
                BufferVenCheckBox->setChecked(true);
                ProgramState.BufferFileVEN = true;
            }
        } else {
            BufferVenCheckBox->setEnabled(false);
        }
        for (int i = 0; i < 4; ++i)
            if (Registry->ReadInteger(kPortNames[i]) == 1)
                ComCheckBox(i)->setChecked(true);
        if (Registry->ReadInteger("UseLocalPlu") == 1) {
            ReloadPluButton->setText(Text("&Invia"));
            MaxPluEdit->setEnabled(false);
            MaxPluEdit->setText("0");
        }
    } else {
        for (int i = 0; i < 4; ++i)
            ComCheckBox(i)->setEnabled(false);
        FileVenCheckBox->setEnabled(false);
        BufferVenCheckBox->setEnabled(false);
        ReloadPluButton->setEnabled(false);
        MaxPluEdit->setEnabled(false);
        QPalette inactive = MaxPluEdit->palette();
        inactive.setColor(QPalette::Base, QPalette().color(QPalette::Inactive, QPalette::Window));
        MaxPluEdit->setPalette(inactive);
        SerialPortsLabel->setEnabled(false);
        MaxPluLabel->setEnabled(false);
        PluInMemoryLabel->setEnabled(false);
        PluInMemoryStaticText->setEnabled(false);
    }
    // 10.
    LedImages = {Com1LedImage, Com2LedImage, Com3LedImage, Com4LedImage};
    // 11.
    if (ServerPosCheckBox->isChecked()) {
        if (FileVenCheckBox->isChecked())
            StartSalesFileWriter();
        StartPosServer(LeadingInteger(Ansi(MaxPluEdit->text())));
        ShowReloadInfo = false;
        ReloadPluButtonClick(this);
        ShowReloadInfo = true;
    } else {
        ProgramState.ThreadServerPos = nullptr;
    }
    // 12.
    OpenPorts();
    // 13.
    int row = SerialPortComboBox->currentIndex();
    if (row >= 1 && row <= 4)
        FiscalPrinterPort = Ports[row - 1].get();
    // 14. Also on a port that could not be opened, where it is never sent.
    for (auto& port : Ports)
        if (port)
            port->QueueCommand("*I");
    // 15.
    RegisterDdeService();
    // 16.
    PageControl1->setCurrentWidget(PassivitaTabSheet);
    DirectCommandEdit->clear();
    // 17.
    Initialising = false;
}

void TMainForm::OpenPorts()
{
    for (int i = 0; i < 4; ++i) {
        bool servePos = ComCheckBox(i)->isChecked();
        if (!servePos && SerialPortComboBox->currentIndex() != i + 1)
            continue;
        // One thread serves both roles of a port.
        Ports[i] = std::make_unique<TNorvanePort>(true, kPortNames[i], servePos);
        WaitUntilStarted(*Ports[i]);
        SetComLed(i + 1, false);
        SendPgmButton(i)->setEnabled(true);
    }
}

// Tray and window behaviour.

void TMainForm::CreateTray()
{
    RxTrayIcon1 = std::make_unique<platform::TRxTrayIcon>();
    RxTrayIcon1->SetIcon(QIcon(TarvoloBitmap("TRAYICON")));
    std::vector<QIcon> frames;
    for (const char* frame : {"TRAYICON1", "TRAYICON2", "TRAYICON3", "TRAYICON4"})
        frames.emplace_back(TarvoloBitmap(frame));
    RxTrayIcon1->SetAnimationIcons(std::move(frames));
    RxTrayIcon1->SetInterval(250);
    RxTrayIcon1->PopupMenu().setObjectName("TrayPopupMenu");
    RxTrayIcon1->AddMenuItem(
        "&Propriet\xE0...", [this] { ProprietaClick(this); }, true);
    RxTrayIcon1->AddMenuItem("&Chiudi", [this] { Chiudi1Click(this); });
    RxTrayIcon1->SetOnDblClick([this] { ProprietaClick(this); });
    RxTrayIcon1->Show();
    // The title-bar minimise box, and the hide button, which minimises.
    AppEvents1 = std::make_unique<platform::TAppEvents>(*this);
    AppEvents1->SetOnMinimize([this] { Minimize(this); });
}

void TMainForm::Minimize(QObject* /*Sender*/)
{
    platform::MinimizeToTray(*this);
}

void TMainForm::ProprietaClick(QObject* /*Sender*/)
{
    platform::RestoreFromTray(*this);
}

void TMainForm::Chiudi1Click(QObject* Sender)
{
    CloseButtonClick(Sender);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit Closed();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ImageOrvel && event->type() == QEvent::MouseButtonDblClick) {
        logoClickWithShift_ = static_cast<QMouseEvent*>(event)->modifiers() & Qt::ShiftModifier;
        RunHandler([&] { LogoOrvelDblClick(watched); });
    }
    // An edit is left when the focus goes to another control of the
    // program, not when the user switches to another application (or a
    // box or menu of the program takes the focus for a while).
    if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == EditDDEServiceName)
                RunHandler([&] { EditDDEServiceNameFocusLost(watched); });
            else if (watched == MaxPluEdit)
                RunHandler([&] { MaxPluEditLostFocus(watched); });
            else if (watched == LogoFilenameEdit)
                RunHandler([&] { LogoFilenameEditLostFocus(watched); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the focused button; the window has no default one.
    if (!platform::PressButtonForReturn(*this, *event))
        QWidget::keyPressEvent(event);
}

void TMainForm::WireHandlers()
{
    // The user's choice only: a row that the program selects runs nothing.
    connect(SerialPortComboBox, &QComboBox::activated, this,
            [this] { RunHandler([this] { SerialComboChanged(SerialPortComboBox); }); });
    connect(EcrModelComboBox, &QComboBox::activated, this,
            [this] { RunHandler([this] { EcrModelComboBoxChange(EcrModelComboBox); }); });
    // A click, or the space bar, of the user; checking a box from the
    // program runs nothing (the handlers still look at Initialising).
    struct Box
    {
        QCheckBox* Control;
        void (TMainForm::*Handler)(QObject*);
    };
    const Box boxes[] = {{PaperEndCheckBox, &TMainForm::PaperEndCheckBoxClick},
                         {FullSizeDescrCheckBox, &TMainForm::FullSizeDescrCheckBoxClick},
                         {ServerPosCheckBox, &TMainForm::ServerPosCheckBoxClick},
                         {Com1CheckBox, &TMainForm::Com1CheckBoxClick},
                         {Com2CheckBox, &TMainForm::Com2CheckBoxClick},
                         {Com3CheckBox, &TMainForm::Com3CheckBoxClick},
                         {Com4CheckBox, &TMainForm::Com4CheckBoxClick},
                         {FileVenCheckBox, &TMainForm::FileVenCheckBoxClick},
                         {BufferVenCheckBox, &TMainForm::BufferVenCheckBoxClick}};
    for (const Box& box : boxes) {
        QCheckBox* control = box.Control;
        auto handler = box.Handler;
        connect(control, &QCheckBox::clicked, this,
                [this, control, handler] { RunHandler([&] { (this->*handler)(control); }); });
    }
    struct Button
    {
        QAbstractButton* Control;
        void (TMainForm::*Handler)(QObject*);
    };
    const Button buttons[] = {{ReloadPluButton, &TMainForm::ReloadPluButtonClick},
                              {HelpButton, &TMainForm::HelpButtonClick},
                              {HideButton, &TMainForm::HideButtonClick},
                              {CloseButton, &TMainForm::CloseButtonClick},
                              {ButtonScontrinoEuro, &TMainForm::ButtonScontrinoEuroClick},
                              {SendLogoButton, &TMainForm::SendLogoButtonClick},
                              {BrowseForLogoBitBtn, &TMainForm::BrowseForLogoBitBtnClick},
                              {DirectCommandButton, &TMainForm::DirectCommandButtonClick},
                              {PgmFileOpenButton, &TMainForm::PgmFileOpenButtonClick},
                              {PgmFileSaveAsButton, &TMainForm::PgmFileSaveAsButtonClick},
                              {PgmFindTextButton, &TMainForm::PgmFindTextButtonClick},
                              {SendPgm1Button, &TMainForm::SendPgm1ButtonClick},
                              {SendPgm2Button, &TMainForm::SendPgm2ButtonClick},
                              {SendPgm3Button, &TMainForm::SendPgm3ButtonClick},
                              {SendPgm4Button, &TMainForm::SendPgm4ButtonClick}};
    for (const Button& button : buttons) {
        QAbstractButton* control = button.Control;
        auto handler = button.Handler;
        connect(control, &QAbstractButton::clicked, this,
                [this, control, handler] { RunHandler([&] { (this->*handler)(control); }); });
    }
    // The edits save what was typed when they are left.
    for (QLineEdit* edit : {EditDDEServiceName, MaxPluEdit, LogoFilenameEdit})
        edit->installEventFilter(this);
    // The logo's double click.
    ImageOrvel->installEventFilter(this);
    WireProgrammingHandlers();
}
