/*
 * A dialog that tests the FTP settings the main window started with. A timer connects and logs in
 * about a second after construction, then stops itself. It shows the outcome as a status text and
 * a green or red lamp, and enables the buttons. The receipt button writes a three-line upload
 * file, connects again and puts it. The memo shows the client's display messages. The close
 * button, and with it Escape, stays disabled while a step runs.
 */
#include "pontex/TestFTPConnectUnit.h"

#include "platform/fs/FileOps.h"
#include "platform/fs/FileWrite.h"
#include "platform/loop/MessageLoop.h"
#include "platform/text/Ansi.h"
#include "platform/ui/FormControls.h"
#include "platform/ui/ReturnKey.h"
#include "pontex/MainUnit.h"
#include "pontex/PontexFtpClient.h"
#include "pontex/ReceivedLines.h"
#include "pontex/UploadTexts.h"
#include "pontex/ftp/FtpClient.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include <exception>

using platform::MakeButton;
using platform::MakeStaticText;
using platform::Place;

namespace pontex {

const QColor TTestFTPConnectForm::kBtnFace = QColor(0xF0, 0xF0, 0xF0);
const QColor TTestFTPConnectForm::kLime = QColor(0x00, 0xFF, 0x00);
const QColor TTestFTPConnectForm::kRed = QColor(0xFF, 0x00, 0x00);

void TShape::SetBrushColor(const QColor& colour)
{
    colour_ = colour;
    update();
}

void TShape::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    painter.setBrush(colour_);
    // A circle on the smaller side at the top-left corner; e.g. a 17×17 widget draws a 16-pixel
    // circle.
    const int side = qMin(width(), height()) - 1;
    painter.drawEllipse(0, 0, side, side);
}

TTestFTPConnectForm::TTestFTPConnectForm(TMainForm& owner) : QDialog(&owner), owner_(owner)
{
    setObjectName("TestFTPConnectForm");
    setWindowTitle(platform::AnsiToQString("Tarvolo DDE->FTP - Test connessione FTP "));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(465, 223);
    setFont(QFont("MS Sans Serif", 8));

    Memo = Place(new QPlainTextEdit(this), "Memo", 8, 8, 449, 177);
    Memo->setFont(QFont("Courier New", 8));
    Memo->setReadOnly(true);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The most recent lines only: a server that sends reply lines without
    // end cannot make the pane grow without bound.
    Memo->setMaximumBlockCount(kMemoLines);
    Shape = Place(new TShape(this), "Shape", 8, 200, 17, 17);
    StatusText = MakeStaticText(this, "StatusText", 32, 200, 217, 17);
    SendScontrButton = MakeButton(this, "SendScontrButton", "&Prova scontrino", 264, 192, 113);
    SendScontrButton->setEnabled(false);
    CloseButton = MakeButton(this, "CloseButton", "&Chiudi", 384, 192, 75);
    CloseButton->setEnabled(false);
    setTabOrder(Memo, CloseButton);
    setTabOrder(CloseButton, SendScontrButton);

    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(SendScontrButton, &QPushButton::clicked, this,
            [this] { platform::RunGuarded([this] { SendScontrButtonClick(SendScontrButton); }); });

    FtpClient = std::make_unique<TFtpClient>();
    // The password is empty here; FormCreate gives the client the owner's password right after.
    SetUpPontexFtpClient(*FtpClient, "", owner_.TestWorkingFile());
    FtpClient->OnDisplay = [this](TCustomFtpCli&, std::string& message) {
        FtpClientDisplay(message);
    };

    Timer1.setInterval(1000);
    // Fires once, since Timer1Timer stops it first, so the connect runs from the event loop and
    // not from the constructor.
    connect(&Timer1, &QTimer::timeout, this,
            [this] { platform::RunGuarded([this] { Timer1Timer(this); }); });
    Timer1.start();

    FormCreate(this);
}

TTestFTPConnectForm::~TTestFTPConnectForm()
{
    // The timer is stopped before the client goes, so no timeout reaches a destroyed client.
    Timer1.stop();
    FtpClient.reset();
}

void TTestFTPConnectForm::FormCreate(QObject* /*Sender*/)
{
    Memo->clear();
    platform::SetStaticText(*StatusText,
                            platform::AnsiToQString("Test di connessione in corso..."));
    Shape->SetBrushColor(kBtnFace);
    FtpClient->SetPassWord(owner_.FtpPasswordAtStart);
}

void TTestFTPConnectForm::FtpClientDisplay(const std::string& message)
{
    // One line per display message; past kMemoLines the oldest lines fall off.
    Memo->appendPlainText(platform::AnsiToQString(message));
}

void TTestFTPConnectForm::keyPressEvent(QKeyEvent* event)
{
    // Escape is the close button's key, and works only while it does.
    if (event->key() == Qt::Key_Escape && !CloseButton->isEnabled()) {
        // Swallowed, so the dialog cannot be rejected while a step is running.
        event->accept();
        return;
    }
    // Enter presses the focused button; the dialog has no default one.
    if (!platform::PressButtonForReturn(*this, *event))
        QDialog::keyPressEvent(event);
}

void TTestFTPConnectForm::Show(const std::string& status, const QColor& lamp)
{
    platform::SetStaticText(*StatusText, platform::AnsiToQString(status));
    Shape->SetBrushColor(lamp);
}

void TTestFTPConnectForm::ShowError()
{
    Show("ERRORE: " + FtpClient->ErrorMessage(), kRed);
}

bool TTestFTPConnectForm::ConnectToServer()
{
    // A connection left from an earlier attempt is closed first, so each test starts with a fresh
    // login.
    if (FtpClient->Connected())
        FtpClient->Quit();
    FtpClient->SetHostName(owner_.FtpHostAtStart);
    FtpClient->SetPort(owner_.FtpPortAtStart);
    // Judged by the login's own outcome, as the uploads are.
    return FtpClient->Connect() && FtpClient->ErrorMessage().empty();
}

void TTestFTPConnectForm::Timer1Timer(QObject* /*Sender*/)
{
    // 1. Once.
    Timer1.stop();
    // 2, 3.
    if (ConnectToServer()) {
        // 4.
        Show("Test di connessione riuscito", kLime);
        // Closed here, since the receipt test opens its own connection.
        if (FtpClient->Connected())
            FtpClient->Quit();
        // The receipt test becomes available only after a successful login.
        SendScontrButton->setEnabled(true);
        CloseButton->setEnabled(true);
    } else {
        // 5.
        ShowError();
        if (FtpClient->Connected())
            FtpClient->Quit();
        // After a failed login only closing is offered.
        CloseButton->setEnabled(true);
    }
}

void TTestFTPConnectForm::SendScontrButtonClick(QObject* /*Sender*/)
{
    // 1.
    CloseButton->setEnabled(false);
    SendScontrButton->setEnabled(false);
    // The same file the client was given as its local file, so Put sends what is written here.
    const std::string workingFile = owner_.TestWorkingFile();
    // 2.
    platform::DeleteFile(workingFile);
    bool written = true;
    try {
        // Example: the three lines give "OPENSF\r\nPLU,PROVA,1,1,1\r\nCASH\r\n", 31 bytes.
        platform::WriteWholeFile(workingFile,
                                 UploadFileBytes({"OPENSF", "PLU,PROVA,1,1,1", "CASH"}, 3));
    } catch (const std::exception& error) {
        Show("ERRORE: " + WorkingFileErrorText(workingFile, error), kRed);
        // No connect is tried when the file could not be written whole.
        written = false;
    }
    if (written) {
        // 3, 4.
        if (ConnectToServer()) {
            // 5.
            Show("Test di connessione riuscito", kLime);
            // The send counts only when Put succeeds and leaves no error message.
            if (FtpClient->Put() && FtpClient->ErrorMessage().empty())
                Show("Test di invio scontrino riuscito", kLime);
            else
                ShowError();
            if (FtpClient->Connected())
                FtpClient->Quit();
        } else {
            // 6.
            ShowError();
            if (FtpClient->Connected())
                FtpClient->Quit();
        }
    }
    // 7.
    platform::DeleteFile(workingFile);
    // 8. Also after a failure, so the user may try again.
    CloseButton->setEnabled(true);
    // Both buttons come back whichever way the steps ended.
    SendScontrButton->setEnabled(true);
}

} // namespace pontex
