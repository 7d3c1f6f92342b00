// Pontex's main window without a server: its controls, the settings it
// reads and saves, the tray, and the keeping of the lines it is sent.
#include "PontexFixture.h"

#include "platform/ui/TrayIcon.h"
#include "pontex/ReceivedLines.h"
#include "pontex/ftp/FtpClient.h"
#include "tests/support/KeyEvents.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>

namespace {

using L = std::vector<std::string>;

class PontexMainForm : public TPontexEnvironment
{
  protected:
    // Executes of 1024 lines of 253 bytes, as many as the bound on the lines
    // kept takes.
    const L FloodGroup = L(1024, std::string(253, 'X'));
    const std::size_t FloodGroups =
        TMainForm::kMaxWaitingBytes / (FloodGroup.size() * (FloodGroup[0].size() + 2));

    // The conversation sends FloodGroups of them, each taken.
    void FloodToTheBound(TKeptLines::TConversation conversation)
    {
        for (std::size_t i = 0; i < FloodGroups; ++i)
            ASSERT_EQ(Form->KeepLines(conversation, FloodGroup), platform::DDE_FACK) << i;
    }
};

TEST_F(PontexMainForm, TheWindowAsItIsDescribed)
{
    StartForm();
    EXPECT_EQ(Form->windowTitle().toStdString(), "Tarvolo - DDE -> FTP");
    EXPECT_EQ(Form->size(), QSize(276, 223));
    EXPECT_FALSE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
    struct Control
    {
        QWidget* Widget;
        QRect Geometry;
        const char* Text;
    };
    const Control controls[] = {
        {Form->StaticText1, {8, 8, 257, 17}, nullptr},
        {Form->Bevel1, {8, 32, 257, 57}, nullptr},
        {Form->Label1, {16, 40, 241, 17}, "Nome DDE server:"},
        {Form->DDEServerNameEdit, {16, 56, 241, 21}, "Orvlink95"},
        {Form->Bevel2, {8, 96, 257, 89}, nullptr},
        {Form->Label2, {16, 104, 179, 17}, "Nome o indirizzo del server FTP:"},
        {Form->FTPServerNameEdit, {16, 120, 153, 21}, "127.0.0.1"},
        {Form->Label3, {196, 104, 61, 17}, "Porta:"},
        {Form->FTPServerPortEdit, {192, 120, 65, 21}, "21"},
        {Form->TestFTPConnectButton, {16, 152, 241, 25}, "Test connessione FTP..."},
        {Form->HideButton, {104, 192, 75, 25}, "&Nascondi"},
        {Form->CloseButton, {192, 192, 75, 25}, "&Chiudi"},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.Widget->objectName().toStdString());
        EXPECT_EQ(c.Widget->geometry(), c.Geometry);
        if (!c.Text)
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(c.Widget))
            text = label->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(c.Widget))
            text = edit->text();
        else if (auto* button = qobject_cast<QPushButton*>(c.Widget))
            text = button->text();
        EXPECT_EQ(text.toStdString(), c.Text);
    }
    EXPECT_FALSE(Form->StaticText1->text().isEmpty());
    // Start-time values: the port with the blanks of its five places.
    EXPECT_EQ(Form->DdeNameAtStart, "Orvlink95");
    EXPECT_EQ(Form->FtpHostAtStart, "127.0.0.1");
    EXPECT_EQ(Form->FtpPortAtStart, "21   ");
    EXPECT_EQ(Form->FtpPasswordAtStart, "Qelvarint");
    EXPECT_EQ(Form->FtpClient->PassWord(), "Qelvarint");
    EXPECT_EQ(Form->FtpClient->Timeout(), 15);
    EXPECT_EQ(Form->FtpClient->UserName(), "anonymous");
    EXPECT_EQ(Form->FtpClient->HostFileName(), "scontr.txt");
    EXPECT_EQ(Form->FtpClient->LocalFileName(), Form->WorkingFile());
    EXPECT_FALSE(Form->FtpClient->GetBinary());
    // The tray.
    ASSERT_TRUE(Form->RxTrayIcon1);
    EXPECT_EQ(Form->RxTrayIcon1->Hint(), "Tarvolo - DDE->FTP");
    EXPECT_TRUE(Form->RxTrayIcon1->Visible());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PontexMainForm, PortEditTakesFiveDigitsAndAStoredPortWithBlanksReadsTheSame)
{
    const struct
    {
        const char* Stored;
        const char* AtStart;
    } cases[] = {{"21 ", "21   "}, {"2121", "2121 "}, {"65535", "65535"}, {"", "     "}};
    for (const auto& c : cases) {
        Preset("FTPServerPort", c.Stored);
        StartForm();
        EXPECT_EQ(Form->FtpPortAtStart, c.AtStart) << c.Stored;
        Form.reset();
    }
}

// Typing into an edit marks it modified; leaving it for another control
// runs its save rule.
void TypeAndLeave(QLineEdit* edit, const QString& text, QWidget* next)
{
    edit->setFocus();
    edit->selectAll();
    KeyClick(edit, Qt::Key_Delete);
    edit->home(false);
    for (QChar c : text)
        KeyClick(edit, 0, {}, QString(c));
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(edit, &out);
    next->setFocus();
}

TEST_F(PontexMainForm, AnEditLeftModifiedIsSavedAfterTheWarningAndTakesEffectAtTheNextStart)
{
    StartForm();
    TypeAndLeave(Form->FTPServerNameEdit, "10.0.0.9", Form->HideButton);
    TypeAndLeave(Form->FTPServerPortEdit, "2121", Form->HideButton);
    TypeAndLeave(Form->DDEServerNameEdit, "Altro", Form->HideButton);
    EXPECT_EQ(Stored("FTPServerName"), "10.0.0.9");
    EXPECT_EQ(Stored("FTPServerPort"), "2121 ");
    EXPECT_EQ(Stored("DDEServerName"), "Altro");
    const std::string warning = Utf8("ATTENZIONE: PARAMETRI MODIFICATI\n\n"
                                     "La nuova configurazione diverr\xE0 attiva\n"
                                     "dal prossimo avvio della applicazione.");
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    for (const TLoggedBox& box : boxes) {
        EXPECT_EQ(box.Text, warning);
        EXPECT_EQ(box.Caption, "Tarvolo - DDE -> FTP");
        EXPECT_EQ(box.Icon, "warning");
    }
    // What runs now keeps the values of the start.
    EXPECT_EQ(Form->FtpHostAtStart, "127.0.0.1");
    EXPECT_EQ(Form->FtpPortAtStart, "21   ");
    EXPECT_EQ(Form->DdeNameAtStart, "Orvlink95");

    // Leaving again without a change, and closing, save nothing more.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(Form->FTPServerNameEdit, &out);
    Form->MainFormClose(Form.get());
    EXPECT_EQ(Boxes().size(), 3u);

    // An edit still modified when the window closes is saved then.
    Form->FTPServerNameEdit->setText("host");
    Form->FTPServerNameEdit->setModified(true);
    bool closed = false;
    QObject::connect(Form.get(), &TMainForm::Closed, [&closed] { closed = true; });
    Form->close();
    EXPECT_TRUE(closed);
    EXPECT_EQ(Stored("FTPServerName"), "host");
    EXPECT_EQ(Boxes().size(), 4u);

    Form.reset();
    StartForm();
    EXPECT_EQ(Form->FtpHostAtStart, "host");
    EXPECT_EQ(Form->FtpPortAtStart, "2121 ");
    EXPECT_EQ(Form->DdeNameAtStart, "Altro");
}

TEST_F(PontexMainForm, SettingsOfTheUserAloneAreReadAndSavedThere)
{
    Preset("DDEServerName", "UserService", platform::RootKey::CurrentUser);
    Preset("FTPServerName", "user.host", platform::RootKey::CurrentUser);
    StartForm();
    EXPECT_EQ(Form->DdeNameAtStart, "UserService");
    EXPECT_EQ(Form->FtpHostAtStart, "user.host");
    EXPECT_EQ(Stored("FTPServerPort", platform::RootKey::CurrentUser), "21");
    TypeAndLeave(Form->FTPServerNameEdit, "other.host", Form->HideButton);
    EXPECT_EQ(Stored("FTPServerName", platform::RootKey::CurrentUser), "other.host");
    EXPECT_EQ(Stored("FTPServerName"), "(none)");
    EXPECT_EQ(Stored("DDEServerName"), "(none)");
}

TEST_F(PontexMainForm, AStoreThatCannotBeWrittenEndsTheCreationWithTheRegistryError)
{
    std::filesystem::create_directories(RegistryDir + "/HKEY_LOCAL_MACHINE.reg");
    try {
        StartForm();
        ADD_FAILURE() << "the window was made";
    } catch (const platform::ERegistryException& error) {
        EXPECT_STREQ(error.what(), "Failed to set data for 'DDEServerName'");
    }
    EXPECT_EQ(MainForm, nullptr);
}

TEST_F(PontexMainForm, HidesAndShowsThroughTheTray)
{
    StartForm();
    platform::ShowMainWindowAtStart(*Form);
    EXPECT_FALSE(Form->isVisible() && !Form->isMinimized());
    Form->IconDblClick(Form.get());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(Form->isMinimized());
    // Enter in an edit is the hide button's.
    KeyClick(Form->FTPServerNameEdit, Qt::Key_Return);
    EXPECT_FALSE(Form->isVisible() && !Form->isMinimized());
    Form->IconDblClick(Form.get());
    Form->HideButton->click();
    EXPECT_FALSE(Form->isVisible() && !Form->isMinimized());
    // The close button ends the program without the close box's saving.
    bool closed = false;
    QObject::connect(Form.get(), &TMainForm::Closed, [&closed] { closed = true; });
    Form->FTPServerNameEdit->setModified(true);
    Form->CloseButton->click();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Boxes().empty());
}

// Conversations as the DDE library hands them to the window.
constexpr TKeptLines::TConversation kFirst = 1;
constexpr TKeptLines::TConversation kSecond = 2;

TEST_F(PontexMainForm, LinesAreWrittenDownBeforeTheyAreAcknowledgedAndComeBackAtTheNextStart)
{
    StartForm();
    EXPECT_EQ(Form->KeepLines(kFirst, {"OPENSF", "PLU,A,1,1,1"}), platform::DDE_FACK);
    EXPECT_EQ(Form->KeepLines(kFirst, {}), platform::DDE_FACK);
    EXPECT_EQ(Form->KeepLines(kFirst, {"CASH"}), platform::DDE_FACK);
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()), "]1\r\nOPENSF\r\nPLU,A,1,1,1\r\n]1\r\nCASH\r\n");
    struct stat st
    {
    };
    ASSERT_EQ(stat(KeptLinesFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first conversation ends; a second one is still open when the
    // program goes.
    Form->EndConversation(kFirst);
    EXPECT_EQ(Form->KeepLines(kSecond, {"OPENSF"}), platform::DDE_FACK);
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()),
              "]1\r\nOPENSF\r\nPLU,A,1,1,1\r\n]1\r\nCASH\r\n]-1\r\n]2\r\nOPENSF\r\n");
    Form.reset();

    // A crash in the middle of an append leaves half a line: it was never
    // acknowledged, and is dropped; so are the lines of the conversation
    // that had not ended. The file is written back in sound form.
    std::ofstream(KeptLinesFile(), std::ios::app | std::ios::binary) << "]2\r\nHALF";
    StartForm();
    EXPECT_EQ(Form->ReceivedLines(), (L{"OPENSF", "PLU,A,1,1,1", "CASH"}));
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()), "OPENSF\r\nPLU,A,1,1,1\r\nCASH\r\n");
    // The file in sound form names no conversation: those of the new run
    // are numbered from 1 again.
    EXPECT_EQ(Form->KeepLines(kFirst, {"NEW"}), platform::DDE_FACK);
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()), "OPENSF\r\nPLU,A,1,1,1\r\nCASH\r\n]1\r\nNEW\r\n");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PontexMainForm, LinesThatCannotBeWrittenDownAreNotAcknowledged)
{
    StartForm();
    // A folder where the file should be.
    std::filesystem::create_directories(KeptLinesFile());
    EXPECT_EQ(Form->KeepLines(kFirst, {"OPENSF"}), platform::DDE_FNOTPROCESSED);
    EXPECT_EQ(Form->KeepLines(kSecond, {"OPENSF"}), platform::DDE_FNOTPROCESSED);
    EXPECT_TRUE(Form->ReceivedLines().empty());
    const std::vector<std::string> texts = BoxTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("ERRORE: ", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("Pontex.lines"), std::string::npos) << texts[0];

    // A conversation that had an execute not taken takes none after it,
    // and its disconnect says it was not taken; a new one is taken.
    std::filesystem::remove(KeptLinesFile());
    EXPECT_EQ(Form->KeepLines(kFirst, {"CASH"}), platform::DDE_FNOTPROCESSED);
    EXPECT_EQ(Form->EndConversation(kFirst), platform::DDE_FNOTPROCESSED);
    EXPECT_EQ(Form->KeepLines(3, {"CASH"}), platform::DDE_FACK);
    EXPECT_EQ(Form->EndConversation(3), platform::DDE_FACK);
    EXPECT_EQ(Form->ReceivedLines(), L{"CASH"});
    EXPECT_EQ(BoxTexts().size(), 2u);
}

// After a termination signal (or the window's close) no execute is taken:
// its client learns it at once, and the conversation is given up whole.
TEST_F(PontexMainForm, AnEndingProgramTakesNoFurtherExecute)
{
    StartForm();
    EXPECT_EQ(Form->KeepLines(kFirst, {"PLU,A,1,1,1"}), platform::DDE_FACK);
    EXPECT_EQ(Form->KeepLines(kSecond, {"PLU,B,1,1,1"}), platform::DDE_FACK);
    EXPECT_EQ(Form->EndConversation(kSecond), platform::DDE_FACK);
    platform::SetApplicationTerminated(true);
    EXPECT_EQ(Form->KeepLines(kFirst, {"CASH"}), platform::DDE_FNOTPROCESSED);
    EXPECT_EQ(Form->KeepLines(3, {}), platform::DDE_FNOTPROCESSED);
    EXPECT_EQ(Form->EndConversation(kFirst), platform::DDE_FNOTPROCESSED);
    EXPECT_EQ(Form->EndConversation(3), platform::DDE_FNOTPROCESSED);
    Form.reset();
    platform::SetApplicationTerminated(false);
    StartForm();
    EXPECT_EQ(Form->ReceivedLines(), L{"PLU,B,1,1,1"});
}

TEST_F(PontexMainForm, AFloodBeyondTheBoundIsAnsweredBusy)
{
    StartForm();
    ASSERT_NO_FATAL_FAILURE(FloodToTheBound(kFirst));
    EXPECT_EQ(Form->KeepLines(kFirst, FloodGroup), platform::DDE_FBUSY);
    EXPECT_EQ(Form->KeepLines(kSecond, FloodGroup), platform::DDE_FBUSY);
    // A conversation that ends on a busy execute ends a receipt without its
    // lines: it is given up, and its client sends the whole receipt again.
    EXPECT_EQ(Form->EndConversation(kSecond), platform::DDE_FNOTPROCESSED);
    EXPECT_EQ(Form->EndConversation(kFirst), platform::DDE_FNOTPROCESSED);
    EXPECT_TRUE(Form->ReceivedLines().empty());
}

// The lines of a conversation given up stay in the file of kept lines until
// it is rewritten, and hold their place under the bound until then: else a
// client that floods and fails again and again, while no upload gets
// through, would grow the file, which a start reads whole, without end.
TEST_F(PontexMainForm, AConversationGivenUpHoldsItsPlaceUnderTheBoundUntilTheFileLeavesItOut)
{
    StartForm();
    ASSERT_NO_FATAL_FAILURE(FloodToTheBound(kFirst));
    Form->FailConversation(kFirst);
    EXPECT_EQ(Form->EndConversation(kFirst), platform::DDE_FNOTPROCESSED);
    EXPECT_EQ(Form->KeepLines(kSecond, FloodGroup), platform::DDE_FBUSY);
    // A start writes the file without them.
    Form.reset();
    StartForm();
    EXPECT_TRUE(Form->ReceivedLines().empty());
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()), "");
    EXPECT_EQ(Form->KeepLines(kSecond, FloodGroup), platform::DDE_FACK);
}

} // namespace
