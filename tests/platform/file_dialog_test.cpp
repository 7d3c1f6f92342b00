// The file dialogs' scripted and headless back ends and the filter form.

#include "platform/ui/FileDialog.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Sets or clears an environment variable for one test and puts the old
// value back afterwards.
class TScopedEnv
{
  public:
    // Copies the old value before any change, because a later setenv may invalidate the pointer
    // that getenv returned.
    TScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        // A null value unsets the variable, so a test can make sure it is absent, not just empty.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~TScopedEnv()
    {
        // An empty optional means the variable did not exist before, so it is unset again rather
        // than left set to an empty string.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the caller's name string must outlive the guard; the tests pass
    // string literals.
    const char* name_;
    std::optional<std::string> old_;
};

class FileDialogScript : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        // The log lives in the per-test temporary folder, so each test starts with no log and the
        // folder removes it afterwards.
        Log = Folder.path().toStdString() + "/dialogs.jsonl";
    }

    QTemporaryDir Folder;
    std::string Log;
};

// Sets every common field to a value other than its default, so the log can be checked field by
// field and a cancel can be seen leaving FileName unchanged.
TFileDialog PgmOpen()
{
    TFileDialog dialog(TFileDialog::TKind::Open);
    dialog.Title = "Apri file di configurazione";
    dialog.Filter = "Tutti (*.*)|*.*|Configurazione (*.pgm)|*.pgm";
    dialog.FilterIndex = 2;
    dialog.DefaultExt = "*.pgm";
    dialog.FileName = "/old/name.pgm";
    return dialog;
}

TEST_F(FileDialogScript, AnswersInOrderEmptyCancels)
{
    TScopedEnv log("FILEDIALOG_LOG", Log.c_str());
    // Answers are split on ':', giving "/a/one.pgm", "" and "/b/two.pgm"; the empty middle entry
    // cancels the second dialog, and the fourth call, past the end of the list, also cancels.
    TScopedEnv answers("FILEDIALOG_ANSWERS", "/a/one.pgm::/b/two.pgm");
    std::vector<std::string> chosen;
    for (int i = 0; i < 4; ++i) {
        TFileDialog dialog = PgmOpen();
        // A cancelled dialog keeps its earlier FileName, which is why "/old/name.pgm" shows up in
        // the cancel entries.
        chosen.push_back(dialog.Execute() ? dialog.FileName : "(cancel " + dialog.FileName + ")");
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"/a/one.pgm", "(cancel /old/name.pgm)",
                                                "/b/two.pgm", "(cancel /old/name.pgm)"}));
    const std::vector<std::string> lines = ReadLines(Log);
    // Every Execute appends exactly one line, cancelled ones included.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("\"kind\":\"open\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"title\":\"Apri file di configurazione\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"filter\":\"Tutti (*.*)|*.*|Configurazione (*.pgm)|*.pgm\""),
              std::string::npos);
    EXPECT_NE(lines[0].find("\"filterIndex\":2"), std::string::npos);
    EXPECT_NE(lines[0].find("\"fileName\":\"/old/name.pgm\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"answer\":\"/a/one.pgm\""), std::string::npos);
    // A cancel is logged as an empty answer.
    EXPECT_NE(lines[1].find("\"answer\":\"\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[3].find("\"answer\":\"\""), std::string::npos) << lines[3];
}

TEST_F(FileDialogScript, SaveOptionsAndTextsAreLogged)
{
    TScopedEnv log("FILEDIALOG_LOG", Log.c_str());
    TScopedEnv answers("FILEDIALOG_ANSWERS", "/tmp/x.pgm");
    TFileDialog dialog(TFileDialog::TKind::Save);
    dialog.Title = "Salva \"file\" \xE8";
    dialog.OverwritePrompt = true;
    dialog.HideReadOnly = true;
    dialog.InitialDir = "/tmp";
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/tmp/x.pgm");
    const std::vector<std::string> lines = ReadLines(Log);
    ASSERT_EQ(lines.size(), 1u);
    // Windows-1252 texts reach the log as UTF-8, quotes escaped.
    EXPECT_NE(lines[0].find("\"title\":\"Salva \\\"file\\\" \xC3\xA8\""), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("\"kind\":\"save\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"overwritePrompt\":true"), std::string::npos);
    EXPECT_NE(lines[0].find("\"hideReadOnly\":true"), std::string::npos);
    // FileMustExist is never set here, so the log must show it as false.
    EXPECT_NE(lines[0].find("\"fileMustExist\":false"), std::string::npos);
    EXPECT_NE(lines[0].find("\"initialDir\":\"/tmp\""), std::string::npos);
}

TEST_F(FileDialogScript, NewAnswerListStartsAgain)
{
    TScopedEnv log("FILEDIALOG_LOG", Log.c_str());
    {
        TScopedEnv answers("FILEDIALOG_ANSWERS", "/first");
        TFileDialog dialog = PgmOpen();
        ASSERT_TRUE(dialog.Execute());
        EXPECT_EQ(dialog.FileName, "/first");
    }
    TScopedEnv answers("FILEDIALOG_ANSWERS", "/second");
    TFileDialog dialog = PgmOpen();
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/second");
}

TEST_F(FileDialogScript, LogAloneCancelsEveryDialog)
{
    TScopedEnv log("FILEDIALOG_LOG", Log.c_str());
    // With a log but no answer list, the dialog is still logged but always cancels.
    TScopedEnv answers("FILEDIALOG_ANSWERS", nullptr);
    TFileDialog dialog = PgmOpen();
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/old/name.pgm");
    EXPECT_EQ(ReadLines(Log).size(), 1u);
}

TEST(FileDialogHeadless, WithoutDisplayAndScriptItCancels)
{
    TScopedEnv log("FILEDIALOG_LOG", nullptr);
    TScopedEnv answers("FILEDIALOG_ANSWERS", nullptr);
    // With no script and neither display variable set, there is nowhere to show a dialog, so
    // Execute must return false instead of blocking.
    TScopedEnv x11("DISPLAY", nullptr);
    TScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    TFileDialog dialog = PgmOpen();
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/old/name.pgm");
}

TEST(FileDialogFilters, PairsBecomeQtNameFilters)
{
    using V = std::vector<std::string>;
    // Each name|pattern pair becomes one entry, and a name that already shows its pattern is kept
    // as it is.
    EXPECT_EQ(FileDialogNameFilters("Tutti (*.*)|*.*|Bitmaps (*.bmp)|*.bmp"),
              (V{"Tutti (*.*)", "Bitmaps (*.bmp)"}));
    // A name without its pattern gets the patterns appended in parentheses, with ';' turned into
    // spaces.
    EXPECT_EQ(FileDialogNameFilters("Immagini|*.bmp;*.dib"), (V{"Immagini (*.bmp *.dib)"}));
    // A trailing name with no pattern after it is dropped.
    EXPECT_EQ(FileDialogNameFilters("Testo|*.txt|senza schema"), (V{"Testo (*.txt)"}));
    EXPECT_EQ(FileDialogNameFilters(""), V{});
}

} // namespace
