#include "portavo/MainUnit.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/fs/FileOps.h"
#include "platform/loop/Timer.h"
#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "platform/ui/AppEvents.h"
#include "platform/ui/Bitmaps.h"
#include "platform/ui/DirectoryDialog.h"
#include "platform/ui/ExceptionBox.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ReturnKey.h"
#include "platform/ui/TrayIcon.h"
#include "portavo/LoginSettings.h"
#include "portavo/ThreadLoginCheck.h"
#include "portavo/ThreadSerializeFileToSend.h"
#include "portavo/ftp/FtpSrv.h"
#include "portavo/ftp/FtpSrvC.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QToolButton>

#include <iostream>

namespace {

QString Text(const std::string& ansi)
{
    return platform::AnsiToQString(ansi);
}

std::string Ansi(const QString& text)
{
    return platform::QStringToAnsi(text);
}

using platform::RunHandler;

// The program file's folder as the default temporary directory: without a
// trailing slash, but the root keeps it.
std::string WithoutTrailingSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

namespace Portavo {

TMainForm::TMainForm(const std::string& programDirectory, QWidget* owner) : QWidget(owner)
{
    // The window and its components, as the form holds them.
    LayoutControls();
    CreateTray();
    DdeClientConv = std::make_unique<platform::TDdeClientConv>();
    DdeClientConv->SetConnectMode(platform::TDataMode::ddeManual);
    DdeClientConv->SetTimeoutMs(kDdeTimeoutMs);
    CreateFtpServer();
    try {
        Registry = std::make_unique<platform::TRegistry>();
        Registry->SetRootKey(platform::RootKey::LocalMachine);
        if (!Registry->OpenKey(LoginSettings::kSettingsKey, true))
            throw platform::ERegistryException(std::string("Impossibile aprire la chiave ") +
                                               LoginSettings::kSettingsKey);
        if (!Registry->ValueExists("Port"))
            Registry->WriteString("Port", "21");
        if (!Registry->ValueExists("TmpDirectory"))
            Registry->WriteString("TmpDirectory", WithoutTrailingSlash(programDirectory));
        if (!Registry->ValueExists("DDEServerName"))
            Registry->WriteString("DDEServerName", "Orvlink95");
        FileSender = std::make_unique<TThreadSerializeFileToSend>(*this);
    } catch (...) {
        // The destructor does not run for a constructor that throws.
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
    stopping_ = true;
    Registry.reset();
    // The worker's stop runs the deliveries still asked for, on this
    // thread, with the server and the conversation still there. An upload
    // that ends meanwhile finds no worker and is refused.
    FileSender.reset();
    // A client that read its "226" may still be on its way to show it; the
    // files decided meanwhile are kept for the next start to deliver.
    AwaitVerdicts();
    // A login check under way ends first; those waiting are dropped.
    LoginCheck.reset();
    // The clients go with the server; their uploads are refused and their
    // temporary files removed.
    FtpServ.reset();
    for (const auto& [client, path] : UploadFiles)
        platform::DeleteFile(path);
    UploadFiles.clear();
    // Each verdict was written when it was reached. An answered upload
    // whose client had not shown that it read the reply keeps its file,
    // "waiting", for the next start to name.
    Answered.TakeAll();
    Backlog.clear();
    DdeClientConv.reset();
    AppEvents1.reset();
    RxTrayIcon1.reset();
}

void TMainForm::RunFormCreate()
{
    try {
        FormCreate(this);
    } catch (...) {
        platform::ShowCurrentException();
    }
}

void TMainForm::FormCreate(QObject* /*Sender*/)
{
    PortEdit->setText(Text(Registry->ReadString("Port")));
    // The masked text ("21   "); the number of its leading digits is the port.
    const std::string portText = Ansi(PortEdit->displayText());
    std::size_t digits = 0;
    while (digits < portText.size() && portText[digits] >= '0' && portText[digits] <= '9')
        ++digits;
    FtpServ->Port = digits > 0 ? portText.substr(0, digits) : portText;
    TmpDirectoryEdit->setText(Text(Registry->ReadString("TmpDirectory")));
    TmpDirectoryAtStart = Ansi(TmpDirectoryEdit->text());
    DDEServerNameEdit->setText(Text(Registry->ReadString("DDEServerName")));
    DdeNameAtStart = Ansi(DDEServerNameEdit->text());
    std::string warning;
    Login = LoginSettings::Read(*Registry, &warning);
    if (!warning.empty())
        std::cerr << "portavo: " << warning << "\n";
    LoginCheck = std::make_unique<TThreadLoginCheck>(Login);
    // Drive C: of the server is the temporary directory, and every client
    // is kept there. A network path is refused by the client's directory
    // change, so every command is then refused with its reason.
    FtpServ->SetRootFolder(TmpDirectoryAtStart);
    PinnedDirectory = TFtpCtrlSocket::IsUNC(TmpDirectoryAtStart) ? TmpDirectoryAtStart : "C:\\";
    // Receipts an earlier run left: those Tarvolo is still to receive go
    // first, ahead of every upload; those it may never have had, or had in
    // part, are named.
    TakeLeftFiles();
    FtpServ->Start();
}

// ---- window ----

void TMainForm::closeEvent(QCloseEvent* event)
{
    stopping_ = true;
    RunHandler([this] { MainFormClose(this); });
    event->accept();
    emit Closed();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // An edit is left when the focus goes to another control of the
    // program, not when the user switches to another application.
    if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == PortEdit)
                RunHandler([&] { PortEditExit(watched); });
            else if (watched == TmpDirectoryEdit)
                RunHandler([&] { TmpDirectoryEditExit(watched); });
            else if (watched == DDEServerNameEdit)
                RunHandler([&] { DDEServerNameEditExit(watched); });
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

void TMainForm::MainFormClose(QObject* Sender)
{
    TmpDirectoryEditExit(Sender);
    PortEditExit(Sender);
    DDEServerNameEditExit(Sender);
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
    // The application ends without the window's close: modified edits are
    // not saved.
    QCoreApplication::quit();
}

void TMainForm::ShowRestartWarning()
{
    platform::MessageBox("ATTENZIONE: PARAMETRI MODIFICATI\n\n"
                         "La nuova configurazione diverr\xE0 attiva\n"
                         "dal prossimo avvio della applicazione.",
                         kCaption, platform::MsgIcon::Warning);
}

void TMainForm::SaveEdit(QLineEdit& edit, const char* value)
{
    if (!edit.isModified() || !Registry)
        return;
    ShowRestartWarning();
    Registry->WriteString(value, Ansi(edit.displayText()));
    edit.setModified(false);
}

void TMainForm::PortEditExit(QObject* /*Sender*/)
{
    SaveEdit(*PortEdit, "Port");
}

void TMainForm::TmpDirectoryEditExit(QObject* /*Sender*/)
{
    SaveEdit(*TmpDirectoryEdit, "TmpDirectory");
}

void TMainForm::DDEServerNameEditExit(QObject* /*Sender*/)
{
    SaveEdit(*DDEServerNameEdit, "DDEServerName");
}

void TMainForm::TmpDirectoryBrowseClick(QObject* Sender)
{
    platform::TDirectoryDialog dialog;
    dialog.Title = "Directory temporanea per FTP";
    dialog.Directory = Ansi(TmpDirectoryEdit->text());
    dialog.CanCreate = true;
    bool accepted = dialog.Execute(this);
    TmpDirectoryEditAfterDialog(Sender, dialog.Directory, accepted);
}

void TMainForm::TmpDirectoryEditAfterDialog(QObject* Sender, const std::string& name, bool& action)
{
    if (!action)
        return;
    TmpDirectoryEdit->setText(Text(name));
    TmpDirectoryEdit->setModified(true);
    TmpDirectoryEditExit(Sender);
}

// ---- layout ----

void TMainForm::LayoutControls()
{
    setObjectName("MainForm");
    setWindowTitle(kCaption);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(232, 175);
    setFont(QFont("MS Sans Serif", 8));

    auto place = [](QWidget* widget, const char* name, int left, int top, int width, int height) {
        widget->setObjectName(name);
        widget->setGeometry(left, top, width, height);
    };
    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    place(Bevel1, "Bevel1", 8, 32, 217, 105);

    Label1 = new QLabel("Port:", this);
    place(Label1, "Label1", 24, 40, 60, 13);
    PortEdit = new QLineEdit(this);
    // Five digit positions, blanks kept in the saved text.
    PortEdit->setInputMask("00000; ");
    place(PortEdit, "PortEdit", 24, 56, 41, 21);

    Label3 = new QLabel("Nome server DDE:", this);
    place(Label3, "Label3", 96, 40, 121, 13);
    DDEServerNameEdit = new QLineEdit(this);
    place(DDEServerNameEdit, "DDEServerNameEdit", 96, 56, 121, 21);

    Label2 = new QLabel("Directory temporanea:", this);
    place(Label2, "Label2", 24, 88, 193, 13);
    TmpDirectoryEdit = new QLineEdit(this);
    place(TmpDirectoryEdit, "TmpDirectoryEdit", 24, 104, 172, 21);
    TmpDirectoryButton = new QToolButton(this);
    TmpDirectoryButton->setText("...");
    TmpDirectoryButton->setFocusPolicy(Qt::NoFocus);
    place(TmpDirectoryButton, "TmpDirectoryButton", 196, 104, 21, 21);

    StaticText1 = new QLabel(Text(std::string(kCaption) + " - Portavo 1.0"), this);
    StaticText1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StaticText1->setAlignment(Qt::AlignCenter);
    place(StaticText1, "StaticText1", 8, 8, 217, 17);

    HideButton = new QPushButton("&Nascondi", this);
    // The window's default button whichever control has the focus: a button
    // that is its own default only while focused would stop being one.
    HideButton->setDefault(true);
    place(HideButton, "HideButton", 72, 144, 75, 25);
    CloseButton = new QPushButton("&Chiudi", this);
    place(CloseButton, "CloseButton", 152, 144, 75, 25);

    setTabOrder(HideButton, CloseButton);
    setTabOrder(CloseButton, PortEdit);
    setTabOrder(PortEdit, TmpDirectoryEdit);
    setTabOrder(TmpDirectoryEdit, DDEServerNameEdit);
    // The focus starts where the tab order does.
    HideButton->setFocus();

    for (QLineEdit* edit : {PortEdit, TmpDirectoryEdit, DDEServerNameEdit})
        edit->installEventFilter(this);
    connect(HideButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { Minimize(this); }); });
    connect(CloseButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { CloseButtonClick(this); }); });
    connect(TmpDirectoryButton, &QToolButton::clicked, this,
            [this] { RunHandler([this] { TmpDirectoryBrowseClick(this); }); });
}

void TMainForm::CreateTray()
{
    RxTrayIcon1 = std::make_unique<platform::TRxTrayIcon>();
    const QColor ink(Qt::white);
    RxTrayIcon1->SetIcon(QIcon(platform::LetterPixmap("FTP", QColor(0, 96, 160), ink, 32)));
    std::vector<QIcon> frames;
    for (const QColor& colour :
         {QColor(0, 128, 64), QColor(0, 160, 96), QColor(0, 192, 128), QColor(0, 160, 96)})
        frames.emplace_back(platform::LetterPixmap("FTP", colour, ink, 32));
    RxTrayIcon1->SetAnimationIcons(std::move(frames));
    RxTrayIcon1->SetInterval(150);
    RxTrayIcon1->SetHint(kCaption);
    RxTrayIcon1->SetOnDblClick([this] { RunHandler([this] { IconDblClick(this); }); });
    RxTrayIcon1->Show();
    AppEvents1 = std::make_unique<platform::TAppEvents>(*this);
    AppEvents1->SetOnMinimize([this] { Minimize(this); });
}

} // namespace Portavo
