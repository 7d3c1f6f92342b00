/*
 * Tests for MessageBox and its back ends. With MSGBOX_LOG set, a scripted back end writes each box
 * as one JSON line and answers from the comma-separated MSGBOX_ANSWERS list, falling back to the
 * default button. Without a log or a display, a box is written to standard error. ShowQtBox is
 * checked for its handling of Escape and the close box, and for answering with the default when a
 * termination signal arrives. A worker thread's box is served by CheckSynchronize on the main
 * thread, and several processes may append to one log.
 */
#include "platform/thread/Thread.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/MessageBoxBackends.h"
#include "platform/ui/TerminationSignals.h"
#include "tests/support/FileText.h"
#include "tests/support/KeyEvents.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The scripted back end with a log file of the test's own.
class ScriptedBox : public ::testing::Test
{
  protected:
    // mkdtemp gives each test a folder of its own for the log; MSGBOX_ANSWERS is cleared so that
    // answers from an earlier test do not carry over.
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "msgbox-test-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        log_ = dir_ + "/boxes.jsonl";
        setenv("MSGBOX_LOG", log_.c_str(), 1);
        unsetenv("MSGBOX_ANSWERS");
    }
    void TearDown() override
    {
        unsetenv("MSGBOX_LOG");
        unsetenv("MSGBOX_ANSWERS");
        fs::remove_all(dir_);
    }

    std::string dir_;
    std::string log_;
};

TEST_F(ScriptedBox, LogsOneJsonLineInUtf8)
{
    const MsgResult answer =
        MessageBox("La porta seriale COM2 non \xE8 disponibile;\n\"riprova\"\t\\ \x80\x01",
                   "Tarvolo (CreateFile Error)", MsgIcon::Error);
    EXPECT_EQ(answer, MsgResult::Ok);
    const std::vector<std::string> lines = ReadLines(log_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "{\"caption\":\"Tarvolo (CreateFile Error)\","
                        "\"text\":\"La porta seriale COM2 non \xC3\xA8 disponibile;\\n"
                        "\\\"riprova\\\"\\t\\\\ \xE2\x82\xAC\\u0001\","
                        "\"icon\":\"error\",\"buttons\":\"ok\",\"answer\":\"ok\"}");
}

TEST_F(ScriptedBox, ABoxKeptOnTopSaysSoAndOthersStayAsTheyWere)
{
    // The sixth argument keeps the box on top, and only then does the line end with a "top":"yes"
    // field after the answer.
    MessageBox("carta", "Tarvolo", MsgIcon::Error, MsgButtons::Ok, 0, true);
    MessageBox("altro", "Tarvolo", MsgIcon::Error);
    const std::vector<std::string> lines = ReadLines(log_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"caption\":\"Tarvolo\",\"text\":\"carta\",\"icon\":\"error\","
                        "\"buttons\":\"ok\",\"answer\":\"ok\",\"top\":\"yes\"}");
    EXPECT_EQ(lines[1], "{\"caption\":\"Tarvolo\",\"text\":\"altro\",\"icon\":\"error\","
                        "\"buttons\":\"ok\",\"answer\":\"ok\"}");
}

TEST_F(ScriptedBox, NamesEveryIconAndButtonSet)
{
    struct Case
    {
        MsgIcon icon;
        MsgButtons buttons;
        const char* expected;
    };
    const Case cases[] = {
        {MsgIcon::None, MsgButtons::Ok, "\"icon\":\"none\",\"buttons\":\"ok\",\"answer\":\"ok\""},
        {MsgIcon::Warning, MsgButtons::OkCancel,
         "\"icon\":\"warning\",\"buttons\":\"okcancel\",\"answer\":\"ok\""},
        {MsgIcon::Information, MsgButtons::YesNo,
         "\"icon\":\"information\",\"buttons\":\"yesno\",\"answer\":\"yes\""},
        {MsgIcon::Question, MsgButtons::YesNoCancel,
         "\"icon\":\"question\",\"buttons\":\"yesnocancel\",\"answer\":\"yes\""},
    };
    for (const Case& c : cases)
        MessageBox("t", "c", c.icon, c.buttons);
    const std::vector<std::string> lines = ReadLines(log_);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(cases[i].expected), std::string::npos) << lines[i];
}

TEST_F(ScriptedBox, AnswersAreTakenInOrderThenTheDefaultButton)
{
    // Entries are trimmed and matched regardless of case, so " YES " counts as yes. Each box takes
    // the next entry; one that names no button of that box gives the default. A default index out
    // of range gives the first button.
    setenv("MSGBOX_ANSWERS", "no, YES ,cancel,ok,maybe", 1);
    struct Step
    {
        MsgButtons buttons;
        int defaultButton;
        MsgResult expected;
    };
    const Step steps[] = {
        {MsgButtons::YesNo, 0, MsgResult::No},
        {MsgButtons::YesNoCancel, 2, MsgResult::Yes},
        {MsgButtons::OkCancel, 0, MsgResult::Cancel},
        {MsgButtons::YesNo, 1, MsgResult::No},        // "ok" is no answer here: default
        {MsgButtons::OkCancel, 1, MsgResult::Cancel}, // "maybe" is no answer: default
        {MsgButtons::YesNoCancel, 1, MsgResult::No},  // list used up: default
        {MsgButtons::YesNoCancel, 7, MsgResult::Yes}, // a default out of range: the first
    };
    for (const Step& step : steps)
        EXPECT_EQ(MessageBox("t", "c", MsgIcon::Question, step.buttons, step.defaultButton),
                  step.expected);
    const std::vector<std::string> lines = ReadLines(log_);
    ASSERT_EQ(lines.size(), std::size(steps));
    EXPECT_NE(lines[0].find("\"answer\":\"no\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"answer\":\"yes\""), std::string::npos);

    // A new list starts from its first answer.
    setenv("MSGBOX_ANSWERS", "no", 1);
    EXPECT_EQ(MessageBox("t", "c", MsgIcon::Question, MsgButtons::YesNo), MsgResult::No);
}

TEST_F(ScriptedBox, AnswersWithoutALogNeverBlock)
{
    unsetenv("MSGBOX_LOG");
    // Answers still apply without a log, and no log file is created.
    setenv("MSGBOX_ANSWERS", "cancel", 1);
    EXPECT_EQ(MessageBox("t", "c", MsgIcon::None, MsgButtons::OkCancel), MsgResult::Cancel);
    EXPECT_FALSE(fs::exists(log_));
}

TEST_F(ScriptedBox, EmptyCaptionIsTheApplicationTitle)
{
    // An empty caption is replaced by the application title in the logged line.
    SetApplicationTitle("Tarvolo#2");
    EXPECT_EQ(ApplicationTitle(), "Tarvolo#2");
    MessageBox("t", "", MsgIcon::Information);
    const std::vector<std::string> lines = ReadLines(log_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("{\"caption\":\"Tarvolo#2\",", 0), 0u) << lines[0];
}

class BoxThread : public TThread
{
  public:
    // TThread(true) creates the thread suspended until Resume; the destructor waits for Execute to
    // end.
    BoxThread() : TThread(true) {}
    ~BoxThread() override { WaitFor(); }
    std::atomic<MsgResult> answer{MsgResult::Ok};

  protected:
    void Execute() override
    {
        answer = MessageBox("Errore 5", "TNorvanePort Tx() - WaitForSingleObject", MsgIcon::None,
                            MsgButtons::YesNo);
    }
};

TEST_F(ScriptedBox, AWorkersBoxIsShownByTheMainThread)
{
    setenv("MSGBOX_ANSWERS", "no", 1);
    BoxThread worker;
    worker.Resume();
    int served = 0;
    // The main thread pumps CheckSynchronize, which returns how many requests it served; the
    // worker's single box must be served exactly once.
    while (!worker.Finished())
        served += CheckSynchronize();
    EXPECT_EQ(served, 1);
    EXPECT_EQ(worker.answer.load(), MsgResult::No);
    EXPECT_EQ(ReadLines(log_).size(), 1u);
}

TEST_F(ScriptedBox, ProcessesShareOneLogWithoutMixingLines)
{
    constexpr int kProcesses = 4;
    constexpr int kBoxes = 50;
    // Long 3000-character texts make interleaved writes show up as lines of the wrong length. Each
    // caption is "P" plus one digit, so every line must be exactly as long as the P0 form.
    const std::string longText(3000, 'x');
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kBoxes; ++i)
                MessageBox(longText, "P" + std::to_string(p), MsgIcon::None);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> lines = ReadLines(log_);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kProcesses * kBoxes));
    const std::string tail = "\",\"icon\":\"none\",\"buttons\":\"ok\",\"answer\":\"ok\"}";
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("{\"caption\":\"P", 0), 0u);
        EXPECT_EQ(line.size(), std::string("{\"caption\":\"P0\",\"text\":\"").size() +
                                   longText.size() + tail.size());
    }
}

TEST(HeadlessBox, WritesToStandardErrorAndAnswersTheDefault)
{
    unsetenv("MSGBOX_LOG");
    unsetenv("MSGBOX_ANSWERS");
    // Clearing both display variables forces the headless path; default index 1 of YesNoCancel is
    // No.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    testing::internal::CaptureStderr();
    const MsgResult answer = MessageBox("Confermi la chiusura del programma?", "Tarvolo",
                                        MsgIcon::Question, MsgButtons::YesNoCancel, 1);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, MsgResult::No);
    EXPECT_NE(printed.find("Tarvolo"), std::string::npos);
    EXPECT_NE(printed.find("Confermi la chiusura del programma?"), std::string::npos);
}

// Escape and the close box as on Windows: Cancel where there is one, else
// the only button; a Yes/No box stays open until one of its buttons is
// pressed.
TEST(QtBox, EscapeAndTheCloseBoxAnswerOnlyWhereWindowsDoes)
{
    struct Case
    {
        MsgButtons Buttons;
        int Default;
        bool Escapes;
        MsgResult Answer; // of Escape, else of the button then pressed
    };
    const Case cases[] = {
        {MsgButtons::Ok, 0, true, MsgResult::Ok},
        {MsgButtons::OkCancel, 0, true, MsgResult::Cancel},
        {MsgButtons::YesNoCancel, 1, true, MsgResult::Cancel},
        {MsgButtons::YesNo, 1, false, MsgResult::Yes},
        {MsgButtons::YesNo, 0, false, MsgResult::Yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.Buttons));
        bool shown = false;
        bool openAfterEscape = false;
        bool openAfterClose = false;
        // A zero-delay timer fires once the box's modal loop is running, and the box is found as
        // the active modal widget. Escape goes to the focused widget; if the box is still open,
        // close is tried, and then Yes is clicked or the box is rejected so that the loop ends.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            shown = true;
            KeyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Escape);
            openAfterEscape = box->isVisible();
            if (!openAfterEscape)
                return;
            box->close();
            openAfterClose = box->isVisible();
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->done(QDialog::Rejected);
        });
        const MessageBoxRequest box{"Lo scontrino di prova \xE8 stato stampato correttamente ?",
                                    "Tarvolo", MsgIcon::Question, c.Buttons, c.Default};
        EXPECT_EQ(ShowQtBox(box), c.Answer);
        EXPECT_TRUE(shown);
        EXPECT_EQ(openAfterEscape, !c.Escapes);
        EXPECT_EQ(openAfterClose, !c.Escapes);
    }
}

// A termination signal must end the program even while a dialog box waits
// for a click nobody will give: the open box closes with its default button,
// and a box asked for afterwards is only written to standard error.
TEST(QtBox, ATerminationSignalAnswersWithTheDefaultButton)
{
    platform::TTerminationSignals watcher;
    // The handler keeps SIGTERM from ending the test process; the signal is raised 50 ms later,
    // while the box waits.
    watcher.SetHandler([](int) {});
    const MessageBoxRequest box{"Confermi la chiusura del programma?", "Tarvolo", MsgIcon::Question,
                                MsgButtons::YesNo, 1};
    QTimer::singleShot(50, [] { raise(SIGTERM); });
    // Default index 1 of a Yes/No box is No.
    EXPECT_EQ(ShowQtBox(box), MsgResult::No);
    EXPECT_TRUE(TerminationSignalArrived());

    testing::internal::CaptureStderr();
    // Once the signal has arrived, a box asked for afterwards is not shown; it answers the default
    // and prints its text to standard error.
    EXPECT_EQ(ShowQtBox(box), MsgResult::No);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Confermi la chiusura del programma?"), std::string::npos);
}

} // namespace
