/*
 * Open and save dialogs with two back ends chosen per call. The scripted back end takes answers
 * from FILEDIALOG_ANSWERS and can log each request as a JSON line built field by field. The Qt
 * back end maps each field onto a QFileDialog, including the filter string, which
 * FileDialogNameFilters converts into Qt's name filters. Texts the user reads are converted from
 * Windows-1252, and paths from local 8-bit bytes.
 */
#include "platform/ui/FileDialog.h"

#include "platform/text/Ansi.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <cstdlib>

namespace platform {

namespace {

bool ScriptSelected()
{
    return std::getenv("FILEDIALOG_ANSWERS") || std::getenv("FILEDIALOG_LOG");
}

// The next scripted path; empty for a cancel, also once the list is used up.
std::string NextScriptedAnswer()
{
    // Being a function-local static, it holds one list for every file dialog in the run, consumed
    // in order and separate from the directory dialog's list.
    static TScriptedAnswers answers("FILEDIALOG_ANSWERS", ':');
    return answers.Next().value_or(std::string());
}

void AppendField(std::string& line, const char* name, const std::string& utf8)
{
    // Each field starts with a comma, because "kind" always opens the object first.
    line += ",\"";
    line += name;
    line += "\":";
    AppendJsonString(line, utf8, false);
}

void AppendFlag(std::string& line, const char* name, bool on)
{
    line += ",\"";
    line += name;
    line += on ? "\":true" : "\":false";
}

// Paths are host bytes; only the texts the user reads are Windows-1252.
std::string PathToUtf8(const std::string& path)
{
    return QString::fromLocal8Bit(path.c_str()).toStdString();
}

// Gives one line such as {"kind":"open","title":…,"filterIndex":1,…,"answer":"/tmp/a.bmp"}, with
// an empty answer for a cancel.
std::string LogLine(const TFileDialog& dialog, const std::string& answer)
{
    std::string line = "{\"kind\":";
    line += dialog.Kind == TFileDialog::TKind::Open ? "\"open\"" : "\"save\"";
    AppendField(line, "title", AnsiToUtf8(dialog.Title));
    AppendField(line, "filter", AnsiToUtf8(dialog.Filter));
    line += ",\"filterIndex\":" + std::to_string(dialog.FilterIndex);
    AppendField(line, "defaultExt", AnsiToUtf8(dialog.DefaultExt));
    AppendField(line, "initialDir", PathToUtf8(dialog.InitialDir));
    AppendField(line, "fileName", PathToUtf8(dialog.FileName));
    AppendFlag(line, "overwritePrompt", dialog.OverwritePrompt);
    AppendFlag(line, "hideReadOnly", dialog.HideReadOnly);
    AppendFlag(line, "fileMustExist", dialog.FileMustExist);
    AppendFlag(line, "pathMustExist", dialog.PathMustExist);
    AppendField(line, "answer", PathToUtf8(answer));
    line += "}\n";
    return line;
}

bool ExecuteScripted(TFileDialog& dialog)
{
    const std::string answer = NextScriptedAnswer();
    if (const char* log = std::getenv("FILEDIALOG_LOG"); log && *log)
        AppendToScriptLog("FILEDIALOG_LOG", log, LogLine(dialog, answer));
    if (answer.empty())
        return false;
    dialog.FileName = answer;
    return true;
}

QString HostPath(const std::string& path)
{
    return QString::fromLocal8Bit(path.c_str());
}

bool ExecuteQt(TFileDialog& dialog, QWidget* parent)
{
    QFileDialog box(parent, AnsiToQString(dialog.Title));
    const bool open = dialog.Kind == TFileDialog::TKind::Open;
    box.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // FileMustExist only narrows an open dialog, and a save dialog always accepts any name.
    box.setFileMode(open && dialog.FileMustExist ? QFileDialog::ExistingFile
                                                 : QFileDialog::AnyFile);
    if (!dialog.OverwritePrompt)
        box.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters;
    for (const std::string& filter : FileDialogNameFilters(dialog.Filter))
        filters << AnsiToQString(filter);
    if (!filters.isEmpty()) {
        box.setNameFilters(filters);
        // FilterIndex counts from 1, and a value out of range leaves Qt's own choice, the first
        // filter.
        if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size())
            box.selectNameFilter(filters[dialog.FilterIndex - 1]);
    }
    QString extension = AnsiToQString(dialog.DefaultExt);
    // Leading stars and dots are stripped, so both «pgm» and «*.pgm» become the suffix pgm.
    while (extension.startsWith('*') || extension.startsWith('.'))
        extension.remove(0, 1);
    box.setDefaultSuffix(extension);
    const QFileInfo start(HostPath(dialog.FileName));
    // InitialDir wins; otherwise the folder of FileName is used, but only if it exists.
    if (!dialog.InitialDir.empty())
        box.setDirectory(HostPath(dialog.InitialDir));
    else if (!dialog.FileName.empty() && start.dir().exists())
        box.setDirectory(start.absolutePath());
    // Only the name part is preselected, inside the directory chosen above.
    if (!dialog.FileName.empty())
        box.selectFile(start.fileName());
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return false;
    // Converted back to local 8-bit bytes, so the result is a host path like the input.
    dialog.FileName = box.selectedFiles().first().toLocal8Bit().toStdString();
    return true;
}

} // namespace

std::vector<std::string> FileDialogNameFilters(const std::string& filter)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits on every bar: «A|*.a|B|*.b» gives A, *.a, B, *.b, a trailing bar gives an empty last
    // part, and an empty filter gives none.
    while (start <= filter.size() && !filter.empty()) {
        const std::size_t bar = filter.find('|', start);
        // With npos as the length, substr takes the rest of the string.
        parts.push_back(filter.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    std::vector<std::string> filters;
    // Parts are read in pairs, and a last description with no patterns is dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns = parts[i + 1];
        // Qt separates patterns with spaces, so «*.bmp;*.dib» becomes «*.bmp *.dib».
        for (char& c : patterns)
            if (c == ';')
                c = ' ';
        const std::string& description = parts[i];
        const std::string bracketed = "(" + patterns + ")";
        // «Bitmaps (*.bmp)» with «*.bmp» is kept as it is, while «Bitmaps» becomes «Bitmaps
        // (*.bmp)».
        if (description.size() >= bracketed.size() &&
            description.compare(description.size() - bracketed.size(), bracketed.size(),
                                bracketed) == 0)
            filters.push_back(description);
        else
            filters.push_back(description + " " + bracketed);
    }
    return filters;
}

bool TFileDialog::Execute(QWidget* parent)
{
    // The script wins over a display, so runs with a script never block.
    if (ScriptSelected())
        return ExecuteScripted(*this);
    // Without a display or a widget application the dialog is cancelled and FileName is left
    // unchanged.
    if (NoDisplay() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    return ExecuteQt(*this, parent);
}

} // namespace platform
