// The configuration page driven as the user does: open, edit, find, save
// and send, with scripted file dialogs and message boxes, real files in a
// temporary folder and a register on a pseudo-terminal.

#include "FormMainFixture.h"

#include "platform/loop/Termination.h"
#include "platform/thread/Thread.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/FormPgmFind.h"
#include "tarvolo/FormWaitReloadPlu.h"
#include "tarvolo/NorvanePort.h"
#include "tarvolo/ProgramState.h"
#include "tarvolo/SendPgm.h"
#include "tests/support/SpawnedTool.h"
#include "tests/support/TestTools.h"
#include "tools/RegisterSim.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Drives the configuration page through its buttons and checks what each step shows, stores and
// sends. FormMainPgmPage starts the window with COMn wired to a register on a pseudo-terminal and
// consumes the first "*I". After that, each PolledUntilEmpty returns only what the test caused.
// Helpers open files through a scripted dialog, type into the editor key by key, and run the find
// dialog. FormMainWithRegisterSim instead talks to a separate register-sim program and reads the
// frames it records; kWaitMs bounds each wait on that program.
constexpr int kWaitMs = 20000;
using L = std::vector<std::string>;

// This is the editor text shown before any file is opened.
const std::string kHint =
    "Utilizzare il comando \"Apri...\"\nper leggere il file di configurazione.";
// These texts hold Windows-1252 escaped bytes, so they pass through Utf8 before being compared
// with the logged box texts.
const std::string kNotLoadedText = "Prima di poter inviare la configurazione,\n"
                                   "\xE8 obbligatorio caricarla utilizzando\n"
                                   "il comando \"Apri...\"";
const std::string kSendInfo =
    "ATTENZIONE: sta per iniziare l'invio dei dati della configurazione.\n\n"
    "Questa programmazione potr\xE0 durare parecchie decine di secondi\n"
    "durante i quali la cassa rimarr\xE0 in assetto P e con la tastiera bloccata.\n"
    "Al termine la tastiera ritorner\xE0 operativa e la cassa si porter\xE0\n"
    "automaticamente in assetto di registrazione.";
const std::string kNotFound = "Il testo specificato non \xE8 stato trovato\nnel documento.\n";

// The lines end in CRLF, the last one included. The lower-case last key still yields a command
// when the text is sent, so keys are accepted in either case.
const std::string kConfig = "# Bar Roma\r\n"
                            "CLICHE1=Bar Roma\r\n"
                            "DPT1=Frutta,1.5\r\n"
                            "DPTFLAG1=1010\r\n"
                            "dpt2=Pane\r\n";

// Each test gets a temporary Root folder for its files, a scripted file dialog and a log of the
// message boxes.
class FormMainPgmPage : public TFormMainWithFileDialogs
{
  protected:
    // COMn on a pseudo-terminal that a register drives, chosen as the
    // fiscal printer; the window started, the first "*I" taken.
    void StartWithRegister(int n = 1)
    {
        // The register's script is empty. A fatal failure here returns only from this helper.
        ASSERT_NO_FATAL_FAILURE(WithRegister({}, n));
        StartForm();
        // At start the window sends "*I". Consuming it here keeps it out of the test's own checks.
        ASSERT_EQ(PolledUntilEmpty(), L{"*I"});
    }

    // Reads the stored setting rather than the label, so the shown path and the stored path can be
    // told apart.
    std::string PgmSetting() { return ReadStringSetting("PgmFileName"); }

    // The editor text is converted to Windows-1252, so it compares directly with literals that
    // hold escaped bytes.
    std::string Editor() const { return platform::QStringToAnsi(Form->PgmMemo->toPlainText()); }
    std::string ShownPath() const { return Form->PgmFilenameStaticText->text().toStdString(); }

    // Opens a file through the button and the scripted dialog.
    void Open(const std::string& path)
    {
        // The answer must be queued before the click. An empty path acts as Cancel.
        Dialogs(path);
        Form->PgmFileOpenButton->click();
    }

    static void Type(QWidget* widget, const QString& text)
    {
        // Each character becomes one key press with no release, sent through the widget's own key
        // handling. So a read-only editor ignores it. A '\n' is sent as Return with "\r" as its
        // text, which starts a new line in the editor.
        for (QChar c : text) {
            const bool enter = c == QLatin1Char('\n');
            QKeyEvent press(QEvent::KeyPress, enter ? Qt::Key_Return : 0, Qt::NoModifier,
                            enter ? QString("\r") : QString(c));
            QApplication::sendEvent(widget, &press);
        }
    }

    void MoveCaretToEnd()
    {
        // Moving to the end leaves no selection, which makes Find start from the top.
        QTextCursor cursor = Form->PgmMemo->textCursor();
        cursor.movePosition(QTextCursor::End);
        Form->PgmMemo->setTextCursor(cursor);
    }

    // One Find Next with the dialog's choices; the selected text after it.
    std::string FindNext(const QString& what, bool matchCase = false, bool wholeWord = false)
    {
        // When nothing more is found, the previous selection stays. The returned text then repeats
        // the last match.
        TPgmFindDialog& dialog = *Form->PgmFindDialog;
        dialog.FindEdit->setText(what);
        dialog.MatchCaseCheckBox->setChecked(matchCase);
        dialog.WholeWordCheckBox->setChecked(wholeWord);
        dialog.FindNextButton->click();
        return Form->PgmMemo->textCursor().selectedText().toStdString();
    }

    // The start is counted in characters from the top of the document, and each line end counts as
    // one.
    int SelectionStart() const { return Form->PgmMemo->textCursor().selectionStart(); }
};

TEST_F(FormMainPgmPage, BeforeAnyOpenTheEditorIsAHintAndSendingIsRefused)
{
    StartWithRegister();
    EXPECT_EQ(Editor(), kHint);
    EXPECT_TRUE(Form->PgmMemo->isReadOnly());
    EXPECT_FALSE(Form->PgmFileSaveAsButton->isEnabled());
    EXPECT_FALSE(Form->PgmFindTextButton->isEnabled());
    EXPECT_EQ(ShownPath(), "");
    // Typing into the read-only hint changes nothing.
    Type(Form->PgmMemo, "DPT1=X");
    EXPECT_EQ(Editor(), kHint);

    // Only the send button of the register's port, COM1, is enabled.
    ASSERT_TRUE(Form->SendPgm1Button->isEnabled());
    EXPECT_FALSE(Form->SendPgm2Button->isEnabled());
    // A send with nothing loaded gives one error box and queues no command.
    Form->SendPgm1Button->click();
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, Utf8(kNotLoadedText));
    EXPECT_EQ(boxes[0].Icon, "error");
    EXPECT_EQ(PolledUntilEmpty(), L{});
}

TEST_F(FormMainPgmPage, CancelledDialogsChangeNothing)
{
    // The stored path is shown at start, even though no file is loaded.
    PresetString(ProgramState.SettingsKey, "PgmFileName", "/conf/bar.pgm");
    StartWithRegister();
    EXPECT_EQ(ShownPath(), "/conf/bar.pgm");
    Dialogs("");
    Form->PgmFileOpenButton->click();
    EXPECT_EQ(ShownPath(), "/conf/bar.pgm");
    EXPECT_EQ(PgmSetting(), "/conf/bar.pgm");
    EXPECT_TRUE(Form->PgmMemo->isReadOnly());
    EXPECT_EQ(Editor(), kHint);

    const std::string log = ReadWholeFile(DialogLog);
    // The filter string holds name and pattern pairs separated by '|'. filterIndex 2 counts from
    // 1, so it picks the second pair, "*.pgm".
    EXPECT_NE(log.find("\"kind\":\"open\",\"title\":\"Apri file di configurazione VELSA\","
                       "\"filter\":\"Tutti (*.*)|*.*|Configurazione VELSA (*.pgm)|*.pgm\","
                       "\"filterIndex\":2,\"defaultExt\":\"*.pgm\""),
              std::string::npos)
        << log;
    // The open dialog starts at the stored path.
    EXPECT_NE(log.find("\"fileName\":\"/conf/bar.pgm\""), std::string::npos) << log;

    // After a real open, a cancelled Save As keeps the shown and stored path at the opened file.
    Open(WriteFile("bar.pgm", kConfig));
    Dialogs("");
    Form->PgmFileSaveAsButton->click();
    EXPECT_EQ(ShownPath(), Root + "/bar.pgm");
    EXPECT_EQ(PgmSetting(), Root + "/bar.pgm");
    EXPECT_EQ(BoxTexts(), L{});
}

TEST_F(FormMainPgmPage, OpenEditSendAndSaveAs)
{
    StartWithRegister();
    const std::string path = WriteFile("bar.pgm", kConfig);
    Open(path);
    // A successful open updates both the label and the setting.
    EXPECT_EQ(ShownPath(), path);
    EXPECT_EQ(PgmSetting(), path);
    // CRLF becomes '\n', and the file's final line end leaves no empty last line.
    EXPECT_EQ(Editor(), "# Bar Roma\nCLICHE1=Bar Roma\nDPT1=Frutta,1.5\nDPTFLAG1=1010\ndpt2=Pane");
    EXPECT_FALSE(Form->PgmMemo->isReadOnly());
    EXPECT_TRUE(Form->PgmFileSaveAsButton->isEnabled());
    EXPECT_TRUE(Form->PgmFindTextButton->isEnabled());
    // Once editable, the editor uses the application's normal base colour.
    EXPECT_EQ(Form->PgmMemo->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::Base));

    // The typed line is sent, not the file on disk.
    MoveCaretToEnd();
    Type(Form->PgmMemo, "\nROUND=2");
    Form->SendPgm1Button->click();
    // Programming is framed by "*LI" "*Sl" and "*Si" "*U". The comment line yields nothing, and
    // DPT1=Frutta,1.5 yields a name command and a price command, with 1.5 written as 1,50. Values
    // are sent in upper case.
    EXPECT_EQ(PolledUntilEmpty(),
              (L{"*LI", "*Sl", "*S30Q$      BAR ROMA$Q", "*S01Q01B$FRUTTA$QK", "*S02Q01B1,50QK",
                 "*S03Q01B1010QK", "*S01Q02B$PANE$QK", "*S46Q02K", "*Si", "*U"}));
    // The send raises a single information box with only an OK button.
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, Utf8(kSendInfo));
    EXPECT_EQ(boxes[0].Icon, "information");
    EXPECT_EQ(boxes[0].Buttons, "ok");

    const std::string copy = Root + "/copy.pgm";
    Dialogs(copy);
    Form->PgmFileSaveAsButton->click();
    // Save As writes the editor text with CRLF after every line, the last included. The copy is
    // therefore the original plus the typed line, and the opened file is left untouched.
    EXPECT_EQ(ReadWholeFile(copy), kConfig + "ROUND=2\r\n");
    EXPECT_EQ(ReadWholeFile(path), kConfig);
    EXPECT_EQ(ShownPath(), copy);
    EXPECT_EQ(PgmSetting(), copy);
    const std::string log = ReadWholeFile(DialogLog);
    EXPECT_NE(log.find("\"kind\":\"save\",\"title\":\"Salva file di configurazione VELSA\""),
              std::string::npos)
        << log;
    // The save dialog starts at the opened file's path and asks before overwriting.
    EXPECT_NE(log.find("\"fileName\":\"" + path +
                       "\",\"overwritePrompt\":true,"
                       "\"hideReadOnly\":true"),
              std::string::npos)
        << log;

    // Saving changes neither the state nor the text.
    EXPECT_FALSE(Form->PgmMemo->isReadOnly());
    EXPECT_EQ(Editor(), "# Bar Roma\nCLICHE1=Bar Roma\nDPT1=Frutta,1.5\nDPTFLAG1=1010\n"
                        "dpt2=Pane\nROUND=2");
}

TEST_F(FormMainPgmPage, ASecondOpenReplacesTheTextAndLineEndsOfAnyKindRead)
{
    StartWithRegister();
    Open(WriteFile("one.pgm", kConfig));
    // A lone "\r", a lone "\n" and "\r\n" each end a line. The empty last line leaves one trailing
    // newline in the editor.
    Open(WriteFile("two.pgm", "ROUND=1\rCASHNUM=4\nDESCR7=Caff\xE8\r\n\r\n"));
    EXPECT_EQ(Editor(), "ROUND=1\nCASHNUM=4\nDESCR7=Caff\xE8\n");
    EXPECT_EQ(ShownPath(), Root + "/two.pgm");
    // The handler is called directly with no sender, on the same path as a click.
    Form->SendPgm1ButtonClick(nullptr);
    // The empty line sends nothing, and the accented last letter is sent as a plain upper-case E.
    EXPECT_EQ(PolledUntilEmpty(),
              (L{"*LI", "*Sl", "*S46Q01K", "*S49Q04K", "*S39Q07Q$CAFFE$QK", "*Si", "*U"}));
}

TEST_F(FormMainPgmPage, FilesThatCannotBeReadOrWritten)
{
    PresetString(ProgramState.SettingsKey, "PgmFileName", "/conf/bar.pgm");
    StartWithRegister();
    const std::string missing = Root + "/missing.pgm";
    // The file does not exist, so the read fails after the label has already taken the new path.
    Open(missing);
    // The path is shown already; nothing else moved.
    EXPECT_EQ(ShownPath(), missing);
    EXPECT_EQ(PgmSetting(), "/conf/bar.pgm");
    EXPECT_TRUE(Form->PgmMemo->isReadOnly());
    EXPECT_EQ(Editor(), kHint);
    EXPECT_FALSE(Form->PgmFileSaveAsButton->isEnabled());
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Icon, "error");

    const std::string path = WriteFile("bar.pgm", kConfig);
    Open(path);
    // The folder does not exist, so the save fails, and the shown and stored paths stay at the
    // opened file.
    Dialogs(Root + "/no/such/folder/x.pgm");
    Form->PgmFileSaveAsButton->click();
    EXPECT_EQ(ShownPath(), path);
    EXPECT_EQ(PgmSetting(), path);
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].Icon, "error");
}

TEST_F(FormMainPgmPage, FindGoesForwardFromTheSelectionOnly)
{
    StartWithRegister();
    // In the editor the text becomes "DPTFLAG1=1\ndpt1=a\nDPT2=b\n". The first line and its end
    // take 11 characters, so "dpt1" starts at 11, and "DPT2" starts at 11 + 7 = 18.
    Open(WriteFile("find.pgm", "DPTFLAG1=1\r\ndpt1=a\r\nDPT2=b\r\n"));
    Form->PgmFindTextButton->click();
    EXPECT_TRUE(Form->PgmFindDialog->isVisible());

    // Nothing selected: from the top, wherever the caret is.
    MoveCaretToEnd();
    EXPECT_EQ(FindNext("dpt"), "DPT");
    EXPECT_EQ(SelectionStart(), 0);
    EXPECT_EQ(FindNext("dpt"), "dpt");
    EXPECT_EQ(SelectionStart(), 11);
    EXPECT_EQ(FindNext("dpt"), "DPT");
    EXPECT_EQ(SelectionStart(), 18);
    // After the last match: the box, the match stays selected, and again.
    EXPECT_EQ(FindNext("dpt"), "DPT");
    EXPECT_EQ(SelectionStart(), 18);
    EXPECT_EQ(FindNext("dpt"), "DPT");
    EXPECT_EQ(SelectionStart(), 18);
    // Each failed Find Next raises its own box, so the two repeats give two boxes.
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const TLoggedBox& box : boxes) {
        EXPECT_EQ(box.Text, Utf8(kNotFound));
        EXPECT_EQ(box.Icon, "error");
    }
}

TEST_F(FormMainPgmPage, FindWithMatchCaseAndWholeWord)
{
    StartWithRegister();
    // "DPT 2" is followed by a space, so it is a whole word at 18. In "DPTFLAG1" and "dpt1" a word
    // character follows the match.
    Open(WriteFile("find.pgm", "DPTFLAG1=1\r\ndpt1=a\r\nDPT 2=b\r\n"));
    MoveCaretToEnd();
    // Whole word: DPTFLAG1 and dpt1 are no match for DPT.
    EXPECT_EQ(FindNext("DPT", false, true), "DPT");
    EXPECT_EQ(SelectionStart(), 18);
    // Match case: nothing after the upper-case one.
    Form->PgmMemo->setTextCursor(QTextCursor(Form->PgmMemo->document()));
    EXPECT_EQ(FindNext("dpt", true), "dpt");
    EXPECT_EQ(SelectionStart(), 11);
    EXPECT_EQ(FindNext("dpt", true), "dpt");
    EXPECT_EQ(SelectionStart(), 11);
    // Only the second lower-case search failed, so there is one box.
    EXPECT_EQ(BoxTexts(), L{Utf8(kNotFound)});
}

TEST(PgmFindSearch, Table)
{
    // The second line starts at 11: "dpt_1" spans 11 to 15, "a" is at 17 and "DPT" at 19.
    const QString text = "DPTFLAG1=1\ndpt_1=a DPT\n";
    // Search returns the index of the first match starting at From or later, or -1. "DPT" with
    // whole word gives 19, skipping 0 and 11, so '_' counts as a word character. From 20 gives -1
    // because the last match starts at 19. An empty text, and a From past the end, also give -1.
    const struct
    {
        const char* What;
        int From;
        bool MatchCase, WholeWord;
        int Expected;
    } cases[] = {
        {"dpt", 0, false, false, 0}, {"dpt", 1, false, false, 11}, {"dpt", 0, true, false, 11},
        {"DPT", 1, true, false, 19}, {"DPT", 0, false, true, 19},  {"DPT", 20, false, false, -1},
        {"", 0, false, false, -1},   {"1=", 0, false, false, 7},   {"FLAG1", 0, false, true, -1},
        {"a", 0, false, true, 17},   {"dpt", 99, false, false, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(TPgmFindDialog::Search(text, c.What, c.From, c.MatchCase, c.WholeWord),
                  c.Expected)
            << c.What << " from " << c.From;
}

TEST_F(FormMainPgmPage, SendOnAPortThatIsNotTheFiscalPrinterAfterATestReceipt)
{
    // The buttons follow the ports: COM3 here.
    StartWithRegister(3);
    EXPECT_FALSE(Form->SendPgm1Button->isEnabled());
    ASSERT_TRUE(Form->SendPgm3Button->isEnabled());
    Open(WriteFile("bar.pgm", "TABIVA=4,10,20\r\nREPORTS=1,0,3\r\n"));
    // The message boxes take these answers in order, one each, across the test receipt and the
    // send.
    setenv("MSGBOX_ANSWERS", "yes,yes,ok", 1);
    Form->ButtonScontrinoEuroClick(nullptr);
    Form->SendPgm3Button->click();
    // The receipt's frames all come before the programming frames. Here each configuration line
    // yields one command.
    EXPECT_EQ(PolledUntilEmpty(),
              (L{"*SZZi3A0,02@C$PROVA$C1B", "*T" + std::string(23, ' '), "*T QUESTO E' UNO",
                 "*T SCONTRINO DI PROVA", "*T" + std::string(23, ' '), "*SK", "*LI", "*Sl",
                 "*S91Q04102000K", "*S38Q13K", "*Si", "*U"}));
}

TEST_F(FormMainPgmPage, SendThatTheQueueCannotTakeWholeWaitsAndStillEndsProgramming)
{
    StartWithRegister();
    Open(WriteFile("bar.pgm", "ROUND=1\r\nCASHNUM=2\r\n"));
    // Six commands to send, room for five; the register polls no more.
    const int room = 5;
    ASSERT_TRUE(Form->Ports[0]->QueueCommands(L(TNorvanePort::kCommandQueueCapacity - room, "*X")));
    // This caps the wait for room at 200 ms, so a register that stops polling ends the send with
    // an error box.
    Form->ProgrammingStallMs = 200;
    Form->SendPgm1Button->click();
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, Utf8(kSendInfo));
    EXPECT_EQ(boxes[1].Icon, "error");
    EXPECT_NE(boxes[1].Text.find("COM1"), std::string::npos) << boxes[1].Text;
    // The error box names the port and counts what was queued.
    EXPECT_NE(boxes[1].Text.find("Sono stati messi in coda 3 dei 4 comandi"), std::string::npos)
        << boxes[1].Text;
    // The port is free again, and full: the end of programming took the
    // room that was kept for it.
    EXPECT_FALSE(Form->Ports[0]->Held());
    EXPECT_FALSE(Form->Ports[0]->QueueCommand("*Z"));
    EXPECT_TRUE(WaitReloadPluForm == nullptr || !WaitReloadPluForm->isVisible());
    L expected(TNorvanePort::kCommandQueueCapacity - room, "*X");
    // With room for five, "*LI", "*Sl", the first configuration command, "*Si" and "*U" fit, and
    // the CASHNUM command is left out.
    expected.insert(expected.end(), {"*LI", "*Sl", "*S46Q01K", "*Si", "*U"});
    EXPECT_EQ(PolledUntilEmpty(), expected);
}

TEST_F(FormMainPgmPage, AConfigurationLongerThanAQueueThatTheRegisterStopsTakingEndsWithABox)
{
    StartWithRegister();
    std::string config;
    // The 300 lines give 1202 commands in the error box count, 998 of them queued.
    for (int i = 1; i <= 300; ++i)
        config += "PLU" + std::to_string(i) + "=Articolo,1.00,1,1\r\n";
    Open(WriteFile("big.pgm", config));
    Form->ProgrammingStallMs = 200;
    Form->SendPgm1ButtonClick(nullptr);
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].Icon, "error");
    EXPECT_NE(boxes[1].Text.find("Sono stati messi in coda 998 dei 1202 comandi"),
              std::string::npos)
        << boxes[1].Text;
    const L sent = PolledUntilEmpty();
    // The register receives 1000 frames: the opening pair first, the first PLU command at index 2,
    // and "*Si" and "*U" at 998 and 999.
    ASSERT_EQ(sent.size(), 1000u);
    EXPECT_EQ(sent[0], "*LI");
    EXPECT_EQ(sent[1], "*Sl");
    EXPECT_EQ(sent[2], "*S11Q");
    EXPECT_EQ(sent[998], "*Si");
    EXPECT_EQ(sent[999], "*U");
}

TEST_F(FormMainPgmPage, TheProgramsEndEndsTheWaitOfALongSendAtOnce)
{
    StartWithRegister();
    std::string config;
    for (int i = 1; i <= 300; ++i)
        config += "PLU" + std::to_string(i) + "=Articolo,1.00,1,1\r\n";
    Open(WriteFile("big.pgm", config));
    // The bound is far away: only the end can stop the wait in time.
    Form->ProgrammingStallMs = 600000;
    // The zero-delay timer fires only once the send is waiting in the event loop. Setting
    // termination then ends the wait at once instead of after 600000 ms. The flag is cleared right
    // after the send returns.
    QTimer::singleShot(0, [] { platform::SetApplicationTerminated(true); });
    Form->SendPgm1ButtonClick(nullptr);
    platform::SetApplicationTerminated(false);
    // An ended send shows only the information box, and still frees the port and closes
    // programming.
    EXPECT_EQ(BoxTexts(), L{Utf8(kSendInfo)});
    EXPECT_FALSE(Form->Ports[0]->Held());
    const L sent = PolledUntilEmpty();
    ASSERT_EQ(sent.size(), 1000u);
    EXPECT_EQ(sent[997], "*SK");
    EXPECT_EQ(sent[998], "*Si");
    EXPECT_EQ(sent[999], "*U");
}

TEST_F(FormMainPgmPage, ACommandWhileALongSendHoldsThePortIsRefused)
{
    StartWithRegister();
    Form->ProgrammingStallMs = 200;
    TNorvanePort& port = *Form->Ports[0];
    // While held, the plain queueing calls fail and only QueueHeldCommands succeeds. Once
    // released, it is the other way round. Only "*B" and "*D" are sent.
    port.SetHeld(true);
    EXPECT_FALSE(port.QueueCommand("*A"));
    EXPECT_FALSE(port.QueueCommands({"*A"}));
    EXPECT_TRUE(port.QueueHeldCommands({"*B"}));
    port.SetHeld(false);
    EXPECT_FALSE(port.QueueHeldCommands({"*C"}));
    EXPECT_TRUE(port.QueueCommand("*D"));
    EXPECT_EQ(PolledUntilEmpty(), (L{"*B", "*D"}));
}

// The register-sim program on the other end of the line: a test receipt
// and a small configuration reach it in order, the configuration framed by
// the programming commands.
class FormMainWithRegisterSim : public FormMainPgmPage
{
  protected:
    // The child program is stopped before the base fixture's teardown runs.
    void TearDown() override
    {
        Child.Stop();
        FormMainPgmPage::TearDown();
    }

    std::string Tool() const { return TestToolsFolder() + "/register-sim"; }

    // Starts the program with its script on a pipe; the slave path of its
    // pseudo-terminal once it is written.
    std::string Spawn()
    {
        std::string tool = Tool();
        // A missing or non-executable tool returns empty with Child not started, which the tests
        // turn into a skip. A failed start counts as a test failure instead.
        if (access(tool.c_str(), X_OK) != 0)
            return {};
        // The script is read from standard input ("-"), and the received frames are written to
        // out.txt.
        if (!Child.Start(tool, {"--pty", Root + "/pty", "--timeout", "5000", "--script", "-"},
                         Root + "/out.txt", true)) {
            ADD_FAILURE() << "cannot start " << tool;
            return {};
        }
        const std::string ptyFile = Root + "/pty";
        // Waits, while still serving events, until the pty file holds a whole line, for at most
        // kWaitMs.
        EXPECT_TRUE(platform::WaitServingSynchronize(
            [&] { return ReadWholeFile(ptyFile).find('\n') != std::string::npos; }, kWaitMs));
        std::string device = ReadWholeFile(ptyFile);
        // pop_back removes the last character, the newline of the written line.
        if (!device.empty())
            device.pop_back();
        return device;
    }

    int WaitForExit() { return Child.WaitForExit(kWaitMs); }

    TSpawnedTool Child;
};

TEST_F(FormMainWithRegisterSim, TestReceiptAndConfigurationReachTheRegisterInOrder)
{
    const std::string device = Spawn();
    // The test is skipped only if the tool never started. A started tool that gave no device fails
    // at the next line.
    if (device.empty() && !Child.Started())
        GTEST_SKIP() << "no register-sim program at " << Tool();
    ASSERT_FALSE(device.empty());
    // COM2 is mapped to the program's pseudo-terminal and chosen as the fiscal printer.
    MapPort(2, device);
    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 2}});
    StartForm();
    ASSERT_TRUE(Form->SendPgm2Button->isEnabled());

    Open(WriteFile("bar.pgm", "CLICHE2=Via Roma\r\nPAY1=Contanti,1000\r\nXYZ=1\r\n"));
    setenv("MSGBOX_ANSWERS", "yes,yes,ok", 1);
    Form->ButtonScontrinoEuro->click();
    Form->SendPgm2Button->click();
    // The two receipt boxes and the send's information box.
    ASSERT_EQ(BoxTexts().size(), 3u);

    // The fifteen polls take "*I", six receipt frames and seven programming frames. The last poll
    // finds the queue empty and is recorded with empty data. XYZ=1 yields no command.
    std::string script;
    for (int i = 0; i < 15; ++i)
        script += "poll\n";
    script += "quit\n";
    ASSERT_TRUE(Child.SendScript(script));
    ASSERT_EQ(WaitForExit(), 0);

    const L expected{"*I",
                     "*SZZi3A0,02@C$PROVA$C1B",
                     "*T" + std::string(23, ' '),
                     "*T QUESTO E' UNO",
                     "*T SCONTRINO DI PROVA",
                     "*T" + std::string(23, ' '),
                     "*SK",
                     "*LI",
                     "*Sl",
                     "*S31Q$      VIA ROMA$Q",
                     "*S39Q17Q$CONTANTI$QK",
                     "*S25Q1000K",
                     "*Si",
                     "*U",
                     ""};
    std::string wanted = "pty " + device + "\n";
    for (std::size_t i = 0; i < expected.size(); ++i)
        wanted += "seq=" + std::to_string(i % 16) + " data=\"" + expected[i] + "\"\n";
    EXPECT_EQ(ReadWholeFile(Root + "/out.txt"), wanted);
}

TEST_F(FormMainWithRegisterSim, AConfigurationLongerThanTheQueueArrivesWholeAndInOrder)
{
    const std::string device = Spawn();
    if (device.empty() && !Child.Started())
        GTEST_SKIP() << "no register-sim program at " << Tool();
    ASSERT_FALSE(device.empty());
    MapPort(1, device);
    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}});
    StartForm();
    ASSERT_TRUE(Form->SendPgm1Button->isEnabled());
    std::string config;
    L lines;
    for (int i = 1; i <= 300; ++i) {
        lines.push_back("PLU" + std::to_string(i) + "=Articolo " + std::to_string(i) + ",1.00,1,1");
        config += lines.back() + "\r\n";
    }
    Open(WriteFile("big.pgm", config));
    const L commands = BuildPgmCommands(lines, ProgramState.EcrModel);
    // There are more commands than the queue holds, so the send has to wait for room while the
    // register polls.
    ASSERT_GT(commands.size(), static_cast<std::size_t>(TNorvanePort::kCommandQueueCapacity));
    // The register polls on its own while the send waits for room, until the
    // last command has come; polls that find the queue empty are answered
    // with nothing.
    ASSERT_TRUE(Child.SendScript("poll-until " + commands.back() + "\nquit\n"));
    Form->SendPgm1Button->click();
    ASSERT_EQ(BoxTexts(), L{Utf8(kSendInfo)});
    ASSERT_EQ(WaitForExit(), 0);

    L expected{"*I"};
    expected.insert(expected.end(), commands.begin(), commands.end());
    L received;
    std::istringstream out(ReadWholeFile(Root + "/out.txt"));
    std::string line;
    while (std::getline(out, line)) {
        // In each line, data starts after the 7 characters of ` data="` and runs up to the closing
        // quote. Lines too short to hold both quotes are skipped, and empty data from empty polls
        // is dropped.
        const std::size_t at = line.find(" data=\"");
        if (at == std::string::npos || line.size() < at + 8)
            continue;
        const std::string data = line.substr(at + 7, line.size() - at - 8);
        if (!data.empty())
            received.push_back(data);
    }
    EXPECT_EQ(received, expected);
}

} // namespace
