/*
 * Directory chooser with two back ends: a scripted one driven by environment variables, which
 * takes answers from a list and can log each request as a JSON line, or the Qt directory dialog.
 * When neither can run, every request is cancelled.
 */
#include "platform/ui/DirectoryDialog.h"

#include "platform/text/Ansi.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QApplication>
#include <QFileDialog>

#include <cstdlib>

namespace platform {

namespace {

// The static list lives in this function, so directory dialogs count their answers apart from the
// file dialogs.
bool ExecuteScripted(TDirectoryDialog& dialog)
{
    // One list of answers for every dialog of a run, in the order shown.
    static TScriptedAnswers answers("FILEDIALOG_ANSWERS", ':');
    // A used-up list yields an empty answer, which cancels.
    const std::string answer = answers.Next().value_or(std::string());
    // Logging happens only when the variable is set and non-empty.
    if (const char* log = std::getenv("FILEDIALOG_LOG"); log && *log) {
        std::string line = "{\"kind\":\"directory\",\"title\":";
        AppendJsonString(line, AnsiToUtf8(dialog.Title), false);
        line += ",\"directory\":";
        // Host paths are local 8-bit bytes and are turned into UTF-8 for the JSON line.
        AppendJsonString(line, QString::fromLocal8Bit(dialog.Directory.c_str()).toStdString(),
                         false);
        line += dialog.CanCreate ? ",\"canCreate\":true" : ",\"canCreate\":false";
        line += ",\"answer\":";
        AppendJsonString(line, QString::fromLocal8Bit(answer.c_str()).toStdString(), false);
        line += "}\n";
        AppendToScriptLog("FILEDIALOG_LOG", log, line);
    }
    if (answer.empty())
        return false;
    dialog.Directory = answer;
    return true;
}

} // namespace

bool TDirectoryDialog::Execute(QWidget* parent)
{
    // Setting either variable, even to an empty value, selects the script.
    if (std::getenv("FILEDIALOG_ANSWERS") || std::getenv("FILEDIALOG_LOG"))
        return ExecuteScripted(*this);
    // Without a display or a widget application no Qt dialog can be shown, so the request is
    // cancelled without blocking.
    if (NoDisplay() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    // ReadOnly keeps the dialog from offering to create directories.
    if (!CanCreate)
        options |= QFileDialog::ReadOnly;
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, AnsiToQString(Title), QString::fromLocal8Bit(Directory.c_str()), options);
    if (chosen.isEmpty())
        return false;
    Directory = chosen.toLocal8Bit().toStdString();
    return true;
}

} // namespace platform
