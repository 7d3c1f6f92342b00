#include "pontex/MainUnit.h"

#include "platform/loop/MessageLoop.h"
#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "platform/ui/AppEvents.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bitmaps.h"
#include "platform/ui/FormControls.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ReturnKey.h"
#include "platform/ui/TrayIcon.h"
#include "pontex/PontexFtpClient.h"
#include "pontex/PontexSettings.h"
#include "pontex/TestFTPConnectUnit.h"
#include "pontex/ftp/FtpClient.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

using platform::MakeButton;
using platform::MakeLabel;
using platform::MakeStaticText;
using platform::Place;

namespace pontex {

namespace {

QString Text(const std::string& ansi)
{
    return platform::AnsiToQString(ansi);
}

std::string Ansi(const QString& text)
{
    return platform::QStringToAnsi(text);
}

// A sunken frame around a group of controls.
QFrame* MakeBevel(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    auto* bevel = Place(new QFrame(parent), name, left, top, width, height);
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    return bevel;
}

} // namespace

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(QWidget* owner, TPontexFiles files)
    : QWidget(owner), files_(std::move(files)), keptLines_(files_.KeptLinesPath)
{
    LayoutControls();
    WireHandlers();
    CreateTray();
    FtpClient = std::make_unique<TFtpClient>();
    SetUpPontexFtpClient(*FtpClient, "", WorkingFile());
    MainForm = this;
    try {
        // 1, 2. The root rule; 3. the defaults.
        Registry = std::make_unique<platform::TRegistry>();
        OpenPontexSettings(*Registry);
        WriteMissingPontexSettings(*Registry);
        // 4. The lines that an earlier run was told and did not upload come
        // before any newer one.
        keptLines_.Load();
    } catch (...) {
        if (MainForm == this)
            MainForm = nullptr;
        throw;
    }
}

TMainForm::~TMainForm()
{
    // The DDE service first: no transaction may reach a window that goes.
    UnregisterDdeService();
    Registry.reset();
    // The lines not uploaded stay in the file of kept lines for the next
    // start.
    if (MainForm == this)
        MainForm = nullptr;
    FtpClient.reset();
}

void TMainForm::FormCreate(QObject* /*Sender*/)
{
    DDEServerNameEdit->setText(Text(Registry->ReadString("DDEServerName")));
    FTPServerNameEdit->setText(Text(Registry->ReadString("FTPServerName")));
    FTPServerPortEdit->setText(Text(Registry->ReadString("FTPServerPort")));
    DdeNameAtStart = Ansi(DDEServerNameEdit->text());
    FtpHostAtStart = Ansi(FTPServerNameEdit->text());
    // The masked text with its blanks, as it is saved.
    FtpPortAtStart = Ansi(FTPServerPortEdit->displayText());
    FtpPasswordAtStart = ReadFtpPassword(*Registry);
    FtpClient->SetPassWord(FtpPasswordAtStart);
    RegisterDdeService();
}

std::string TMainForm::WorkingFile() const
{
    // One spelling for the file that is written and the file the client
    // sends: names on this system tell letter case apart.
    return files_.WorkingFolder.empty() ? "scontr.txt" : files_.WorkingFolder + "/scontr.txt";
}

std::string TMainForm::TestWorkingFile() const
{
    return files_.WorkingFolder.empty() ? "scontr-prova.txt"
                                        : files_.WorkingFolder + "/scontr-prova.txt";
}

// The window.

void TMainForm::LayoutControls()
{
    setObjectName("MainForm");
    setWindowTitle(Text(kPontexTitle));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(276, 223);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    setFont(QFont("MS Sans Serif", 8));

    StaticText1 = MakeStaticText(this, "StaticText1", 8, 8, 257, 17);
    StaticText1->setAlignment(Qt::AlignCenter);
    StaticText1->setText(Text("Pontex 1.0 - DDE -> FTP"));
    Bevel1 = MakeBevel(this, "Bevel1", 8, 32, 257, 57);
    DDEServerNameEdit = Place(new QLineEdit(this), "DDEServerNameEdit", 16, 56, 241, 21);
    Label1 = MakeLabel(this, "Label1", "Nome DDE server:", 16, 40, 241, DDEServerNameEdit);
    Bevel2 = MakeBevel(this, "Bevel2", 8, 96, 257, 89);
    FTPServerNameEdit = Place(new QLineEdit(this), "FTPServerNameEdit", 16, 120, 153, 21);
    // Wide enough for its text in the font in use, which needs a little
    // more than the gap up to "Porta:": that label goes a few pixels right.
    Label2 = MakeLabel(this, "Label2", "Nome o indirizzo del server FTP:", 16, 104, 179,
                       FTPServerNameEdit);
    FTPServerPortEdit = Place(new QLineEdit(this), "FTPServerPortEdit", 192, 120, 65, 21);
    // Five digit places, a blank in each one without a digit, blanks kept in
    // the text: a server on a port of 1024 or above can be reached.
    FTPServerPortEdit->setInputMask("00000; ");
    FTPServerPortEdit->setMaxLength(5);
    Label3 = MakeLabel(this, "Label3", "Porta:", 196, 104, 61, FTPServerPortEdit);
    TestFTPConnectButton =
        MakeButton(this, "TestFTPConnectButton", "Test connessione FTP...", 16, 152, 241);
    HideButton = MakeButton(this, "HideButton", "&Nascondi", 104, 192, 75);
    HideButton->setDefault(true);
    CloseButton = MakeButton(this, "CloseButton", "&Chiudi", 192, 192, 75);

    setTabOrder(HideButton, CloseButton);
    setTabOrder(CloseButton, DDEServerNameEdit);
    setTabOrder(DDEServerNameEdit, FTPServerNameEdit);
    setTabOrder(FTPServerNameEdit, FTPServerPortEdit);
    setTabOrder(FTPServerPortEdit, TestFTPConnectButton);
    HideButton->setFocus();
}

void TMainForm::WireHandlers()
{
    struct Button
    {
        QPushButton* Control;
        void (TMainForm::*Handler)(QObject*);
    };
    const Button buttons[] = {{TestFTPConnectButton, &TMainForm::TestFTPConnectButtonClick},
                              {HideButton, &TMainForm::Minimize},
                              {CloseButton, &TMainForm::CloseButtonClick}};
    for (const Button& button : buttons) {
        QPushButton* control = button.Control;
        auto handler = button.Handler;
        connect(control, &QAbstractButton::clicked, this, [this, control, handler] {
            platform::RunGuarded([&] { (this->*handler)(control); });
        });
    }
    for (QLineEdit* edit : {DDEServerNameEdit, FTPServerNameEdit, FTPServerPortEdit})
        edit->installEventFilter(this);
}

void TMainForm::CreateTray()
{
    RxTrayIcon1 = std::make_unique<platform::TRxTrayIcon>();
    RxTrayIcon1->SetIcon(QIcon(platform::LetterPixmap("Px", QColor(0, 96, 160), Qt::white, 32)));
    RxTrayIcon1->SetHint("Tarvolo - DDE->FTP");
    RxTrayIcon1->SetOnDblClick([this] { IconDblClick(this); });
    RxTrayIcon1->Show();
    AppEvents1 = std::make_unique<platform::TAppEvents>(*this);
    AppEvents1->SetOnMinimize([this] { Minimize(this); });
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // An edit is left when the focus goes to another control of the
    // program, not when the user switches to another application (or a box
    // or menu of the program takes the focus for a while).
    if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == DDEServerNameEdit)
                platform::RunGuarded([&] { DDEServerNameEditExit(watched); });
            else if (watched == FTPServerNameEdit)
                platform::RunGuarded([&] { FTPServerNameEditExit(watched); });
            else if (watched == FTPServerPortEdit)
                platform::RunGuarded([&] { FTPServerPortEditExit(watched); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    // The hide button is the window's default one: Enter in an edit hides
    // the window; on a focused button it presses that button.
    if (!platform::PressButtonForReturn(*this, *event, HideButton))
        QWidget::keyPressEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    platform::RunGuarded([this] { MainFormClose(this); });
    emit Closed();
}

void TMainForm::MainFormClose(QObject* Sender)
{
    DDEServerNameEditExit(Sender);
    FTPServerNameEditExit(Sender);
    FTPServerPortEditExit(Sender);
}

void TMainForm::Minimize(QObject* /*Sender*/)
{
    platform::MinimizeToTray(*this);
}

void TMainForm::IconDblClick(QObject* /*Sender*/)
{
    platform::RestoreFromTray(*this);
}

void TMainForm::CloseButtonClick(QObject* /*Sender*/)
{
    emit Closed();
}

void TMainForm::ShowRestartWarning()
{
    platform::MessageBox("ATTENZIONE: PARAMETRI MODIFICATI\n\n"
                         "La nuova configurazione diverr\xE0 attiva\n"
                         "dal prossimo avvio della applicazione.",
                         kPontexTitle, platform::MsgIcon::Warning, platform::MsgButtons::Ok);
}

void TMainForm::SaveEdit(QLineEdit* edit, const char* value)
{
    if (!edit->isModified())
        return;
    ShowRestartWarning();
    Registry->WriteString(value, Ansi(edit->displayText()));
    edit->setModified(false);
}

void TMainForm::DDEServerNameEditExit(QObject* /*Sender*/)
{
    SaveEdit(DDEServerNameEdit, "DDEServerName");
}

void TMainForm::FTPServerNameEditExit(QObject* /*Sender*/)
{
    SaveEdit(FTPServerNameEdit, "FTPServerName");
}

void TMainForm::FTPServerPortEditExit(QObject* /*Sender*/)
{
    SaveEdit(FTPServerPortEdit, "FTPServerPort");
}

void TMainForm::TestFTPConnectButtonClick(QObject* /*Sender*/)
{
    TTestFTPConnectForm dialog(*this);
    dialog.exec();
}

} // namespace pontex
