// The connection-test dialog, driven offscreen against the FTP server
// engine on loopback.
#include "PontexFixture.h"

#include "pontex/TestFTPConnectUnit.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/PontexClientSeams.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

using L = std::vector<std::string>;

// The fixture hooks the loopback server. Every 226 reply snapshots scontr.txt into Stored, every
// login attempt is logged as user/password in Logins, and AcceptLogin decides whether the login
// passes.
class PontexTestDialog : public TPontexEnvironment
{
  protected:
    void SetUp() override
    {
        TPontexEnvironment::SetUp();
        Server.Server().OnAnswerToClient = [this](TFtpServer&, TFtpCtrlSocket&,
                                                  TFtpString& answer) {
            // The prefix test (rfind at 0) catches the reply that ends a transfer, so the file is
            // read just as the upload completes.
            if (answer.str().rfind("226", 0) == 0)
                Stored.push_back(Server.ReadFile("scontr.txt"));
        };
        Server.Server().OnAuthenticate = [this](TFtpServer&, TFtpCtrlSocket&,
                                                const TFtpString& user, const TFtpString& password,
                                                bool& authenticated) {
            Logins.push_back(user.str() + "/" + password.str());
            authenticated = AcceptLogin;
        };
    }

    void TearDown() override
    {
        // The dialog is built on *Form, so it is destroyed before the environment tears the form
        // down.
        Dialog.reset();
        TPontexEnvironment::TearDown();
    }

    void OpenDialog()
    {
        StartForm();
        Dialog = std::make_unique<TTestFTPConnectForm>(*Form);
    }

    L Memo() const
    {
        L lines;
        // Splitting on '\n' gives one entry per memo line; an empty memo gives one empty entry.
        for (const QString& line : Dialog->Memo->toPlainText().split('\n'))
            lines.push_back(line.toStdString());
        return lines;
    }

    // The connection test, then a click on the test receipt's button.
    void TestAndSendReceipt()
    {
        // Calling the timer slot directly runs the connection test at once, without waiting the
        // second.
        Dialog->Timer1Timer(Dialog.get());
        EXPECT_EQ(Status(), "Test di connessione riuscito");
        Dialog->SendScontrButton->click();
    }

    std::string Status() const { return Dialog->StatusText->text().toStdString(); }
    QColor Lamp() const { return Dialog->Shape->BrushColor(); }

    FtpTestServer Server;
    L Stored;
    L Logins;
    // Set this before OpenDialog to have the server refuse the login.
    bool AcceptLogin = true;
    std::unique_ptr<TTestFTPConnectForm> Dialog;
};

TEST_F(PontexTestDialog, TheTestRunsOnceASecondAfterCreationAndShowsTheWholeDialogue)
{
    // The password is stored first, so the login uses it rather than the default.
    ASSERT_TRUE(WritePassword("s3cret"));
    UseServer(Server.Port());
    OpenDialog();
    EXPECT_EQ(Dialog->windowTitle().toStdString(), "Tarvolo DDE->FTP - Test connessione FTP ");
    EXPECT_EQ(Dialog->size(), QSize(465, 223));
    EXPECT_EQ(Status(), "Test di connessione in corso...");
    EXPECT_EQ(Lamp(), TTestFTPConnectForm::kBtnFace);
    EXPECT_TRUE(Dialog->Memo->toPlainText().isEmpty());
    EXPECT_TRUE(Dialog->Memo->isReadOnly());
    EXPECT_FALSE(Dialog->SendScontrButton->isEnabled());
    EXPECT_FALSE(Dialog->CloseButton->isEnabled());
    EXPECT_EQ(Dialog->SendScontrButton->text().toStdString(), "&Prova scontrino");
    EXPECT_EQ(Dialog->CloseButton->text().toStdString(), "&Chiudi");
    EXPECT_TRUE(Dialog->Timer1.isActive());
    EXPECT_EQ(Dialog->Timer1.interval(), 1000);

    Dialog->show();
    // Showing the dialog lets the event loop fire Timer1. WaitFor then polls until the status
    // leaves the in-progress text.
    ASSERT_TRUE(WaitFor([&] { return Status() != "Test di connessione in corso..."; }));
    EXPECT_FALSE(Dialog->Timer1.isActive());
    EXPECT_EQ(Status(), "Test di connessione riuscito");
    EXPECT_EQ(Lamp(), TTestFTPConnectForm::kLime);
    EXPECT_TRUE(Dialog->SendScontrButton->isEnabled());
    EXPECT_TRUE(Dialog->CloseButton->isEnabled());
    EXPECT_EQ(Logins, L{"anonymous/s3cret"});

    // The dialogue in order: greeting, login with the password masked, end.
    for (const std::string& line : Memo())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    const std::string all = Dialog->Memo->toPlainText().toStdString();
    const std::size_t greeting = all.find("< 220");
    const std::size_t user = all.find("> USER anonymous\n");
    const std::size_t asked = all.find("< 331 ");
    const std::size_t pass = all.find("> PASS ******\n");
    const std::size_t in = all.find("< 230 ");
    const std::size_t quit = all.find("> QUIT\n");
    const std::size_t bye = all.find("< 221");
    // Any marker that is missing yields npos, the largest value, so the strict chain fails on it.
    // The last link is not followed by another comparison, so bye != npos covers that one.
    EXPECT_TRUE(greeting < user && user < asked && asked < pass && pass < in && in < quit &&
                quit < bye && bye != std::string::npos)
        << all;
    EXPECT_FALSE(FtpClientConnected(*Dialog->FtpClient));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PontexTestDialog, TheTestReceiptIsStoredAndItsFileRemoved)
{
    UseServer(Server.Port());
    OpenDialog();
    TestAndSendReceipt();
    EXPECT_EQ(Status(), "Test di invio scontrino riuscito");
    EXPECT_EQ(Lamp(), TTestFTPConnectForm::kLime);
    EXPECT_EQ(Stored, L{"OPENSF\r\nPLU,PROVA,1,1,1\r\nCASH\r\n"});
    EXPECT_TRUE(Dialog->SendScontrButton->isEnabled());
    EXPECT_TRUE(Dialog->CloseButton->isEnabled());
    // The test receipt's working file is deleted once the upload ends.
    EXPECT_FALSE(std::filesystem::exists(Form->TestWorkingFile()));
    // The upload's working file is another one.
    EXPECT_NE(Form->TestWorkingFile(), Form->WorkingFile());
    EXPECT_NE(Dialog->Memo->toPlainText().indexOf("> STOR scontr.txt"), -1);
    EXPECT_FALSE(FtpClientConnected(*Dialog->FtpClient));

    // The server goes away: the error, and both buttons back for a retry.
    Server.Server().Stop();
    // With the server stopped, the retry fails with a 500 status. The working file is still
    // removed and nothing new is stored.
    Dialog->SendScontrButton->click();
    EXPECT_EQ(Status().rfind("ERRORE: 500 ", 0), 0u) << Status();
    EXPECT_EQ(Lamp(), TTestFTPConnectForm::kRed);
    EXPECT_TRUE(Dialog->SendScontrButton->isEnabled());
    EXPECT_TRUE(Dialog->CloseButton->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(Form->TestWorkingFile()));
    EXPECT_EQ(Stored.size(), 1u);
}

TEST_F(PontexTestDialog, ARefusedLoginOrNoServerLeavesOnlyTheCloseButton)
{
    AcceptLogin = false;
    UseServer(Server.Port());
    OpenDialog();
    // A refused login leaves only Close enabled; the receipt button stays off.
    Dialog->Timer1Timer(Dialog.get());
    EXPECT_EQ(Status(), "ERRORE: 530 Login incorrect.");
    EXPECT_EQ(Lamp(), TTestFTPConnectForm::kRed);
    EXPECT_FALSE(Dialog->SendScontrButton->isEnabled());
    EXPECT_TRUE(Dialog->CloseButton->isEnabled());
    // The refused connection is closed with a QUIT.
    EXPECT_NE(Dialog->Memo->toPlainText().indexOf("> QUIT"), -1);
    EXPECT_FALSE(FtpClientConnected(*Dialog->FtpClient));
    // The dialog goes first because it refers to the form. OpenDialog then starts a fresh form for
    // the no-server case.
    Dialog.reset();
    Form.reset();

    Server.Server().Stop();
    OpenDialog();
    Dialog->Timer1Timer(Dialog.get());
    EXPECT_EQ(Status().rfind("ERRORE: 500 ", 0), 0u) << Status();
    EXPECT_EQ(Lamp(), TTestFTPConnectForm::kRed);
    EXPECT_FALSE(Dialog->SendScontrButton->isEnabled());
    EXPECT_TRUE(Dialog->CloseButton->isEnabled());
    // Nothing is written to the settings.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PontexTestDialog, TheMainWindowsButtonOpensTheDialogModallyAndDeletesItWhenItCloses)
{
    UseServer(Server.Port());
    StartForm();
    std::string shown;
    // This closes the next test dialog and records its title, so the modal run returns. Finding no
    // child afterwards shows the dialog was deleted on close.
    CloseNextTestDialog(shown);
    Form->TestFTPConnectButton->click();
    EXPECT_EQ(shown, "Tarvolo DDE->FTP - Test connessione FTP ");
    EXPECT_TRUE(Form->findChildren<TTestFTPConnectForm*>().isEmpty());
}

using Step = ScriptedFtpServer::Step;

// Each Step pairs the command the fake server expects with the reply it sends back.
const std::vector<Step> kLogin{{"USER anonymous", "331 Password\r\n"},
                               {"PASS Qelvarint", "230 In\r\n"}};

TEST_F(PontexTestDialog, AServerThatSendsLinesWithoutEndFillsThePaneWithTheLatestOnly)
{
    ScriptedFtpServer fake;
    fake.Greeting.clear();
    // The greeting has three times as many lines as the pane holds, so the earliest lines must be
    // dropped from the pane.
    for (int i = 0; i < 3 * TTestFTPConnectForm::kMemoLines; ++i)
        fake.Greeting += "220-Line " + std::to_string(i) + " of a greeting without end\r\n";
    fake.Greeting += "220 Ready\r\n";
    fake.Script = kLogin;
    fake.Script.push_back({"QUIT", "221 Bye\r\n", true});
    UseServer(fake.Port());
    OpenDialog();
    // A clock that stands still: however long a busy machine takes to show
    // the 15,000 lines, the client's time-out does not cut the greeting.
    SetFtpClientClock(
        *Dialog->FtpClient, [] { return std::uint32_t{0}; }, 1000);
    Dialog->Timer1Timer(Dialog.get());
    EXPECT_EQ(Status(), "Test di connessione riuscito");
    // The pane holds at most kMemoLines lines. The last one is the 221 reply and the first
    // greeting line is gone.
    EXPECT_LE(Dialog->Memo->blockCount(), TTestFTPConnectForm::kMemoLines);
    const L lines = Memo();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "< 221 Bye");
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "< 220-Line 0 of a greeting without end"),
              lines.end());
}

TEST_F(PontexTestDialog, AServerThatHangsUpAfterStoringTheReceiptHasStoredIt)
{
    ScriptedFtpServer fake;
    // The first session logs in and quits (the connection test). The second logs in, sends PORT,
    // and sends STOR, whose step takes the upload, answers 226 and then hangs up.
    fake.Script = kLogin;
    fake.Script.push_back({"QUIT", "221 Bye\r\n", true});
    for (const Step& step : kLogin)
        fake.Script.push_back(step);
    fake.Script.push_back({"PORT *", "200 Ok\r\n"});
    fake.Script.push_back({"STOR scontr.txt", "150 Go\r\n", false, ScriptedFtpServer::Data::Take, 0,
                           "226 Stored\r\n", true});
    UseServer(fake.Port());
    OpenDialog();
    TestAndSendReceipt();
    EXPECT_EQ(Status(), "Test di invio scontrino riuscito");
    EXPECT_EQ(Lamp(), TTestFTPConnectForm::kLime);
    EXPECT_EQ(fake.Received, L{"OPENSF\r\nPLU,PROVA,1,1,1\r\nCASH\r\n"});
    // Every command arrived as the script expected.
    EXPECT_TRUE(fake.Mismatches.empty());
}

} // namespace
