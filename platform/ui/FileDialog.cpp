#include "platform/ui/FileDialog.h"

#include "platform/text/Ansi.h"
#include "platform/ui/AppShell.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace platform {

namespace {

std::mutex gScriptMutex;
// The answer list last seen and how many of its answers are used; a
// different list starts again from its first answer.
std::string gAnswerList;
std::size_t gAnswersUsed = 0;

bool ScriptSelected()
{
    return std::getenv("FILEDIALOG_ANSWERS") || std::getenv("FILEDIALOG_LOG");
}

// The next scripted path; empty for a cancel, also once the list is used up.
std::string NextScriptedAnswer()
{
    const char* env = std::getenv("FILEDIALOG_ANSWERS");
    const std::string list = env ? env : "";
    std::lock_guard lock(gScriptMutex);
    if (list != gAnswerList) {
        gAnswerList = list;
        gAnswersUsed = 0;
    }
    if (list.empty())
        return {};
    std::size_t start = 0;
    for (std::size_t index = 0;; ++index) {
        const std::size_t colon = list.find(':', start);
        if (index == gAnswersUsed) {
            ++gAnswersUsed;
            return list.substr(start,
                               colon == std::string::npos ? std::string::npos : colon - start);
        }
        if (colon == std::string::npos) {
            // Count the request all the same, so a list set again later
            // is not taken for a continuation.
            ++gAnswersUsed;
            return {};
        }
        start = colon + 1;
    }
}

void AppendJsonString(std::string& out, const std::string& utf8)
{
    out += '"';
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    out += '"';
}

void AppendField(std::string& line, const char* name, const std::string& utf8)
{
    line += ",\"";
    line += name;
    line += "\":";
    AppendJsonString(line, utf8);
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

void AppendToLog(const char* path, const std::string& line)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "FILEDIALOG_LOG %s: %s\n", path, std::strerror(errno));
        return;
    }
    // One write per line, so lines of several processes never interleave.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "FILEDIALOG_LOG %s: %s\n", path, std::strerror(errno));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

bool ExecuteScripted(TFileDialog& dialog)
{
    const std::string answer = NextScriptedAnswer();
    if (const char* log = std::getenv("FILEDIALOG_LOG"); log && *log)
        AppendToLog(log, LogLine(dialog, answer));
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
    box.setFileMode(open && dialog.FileMustExist ? QFileDialog::ExistingFile
                                                 : QFileDialog::AnyFile);
    if (!dialog.OverwritePrompt)
        box.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters;
    for (const std::string& filter : FileDialogNameFilters(dialog.Filter))
        filters << AnsiToQString(filter);
    if (!filters.isEmpty()) {
        box.setNameFilters(filters);
        if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size())
            box.selectNameFilter(filters[dialog.FilterIndex - 1]);
    }
    QString extension = AnsiToQString(dialog.DefaultExt);
    while (extension.startsWith('*') || extension.startsWith('.'))
        extension.remove(0, 1);
    box.setDefaultSuffix(extension);
    const QFileInfo start(HostPath(dialog.FileName));
    if (!dialog.InitialDir.empty())
        box.setDirectory(HostPath(dialog.InitialDir));
    else if (!dialog.FileName.empty() && start.dir().exists())
        box.setDirectory(start.absolutePath());
    if (!dialog.FileName.empty())
        box.selectFile(start.fileName());
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return false;
    dialog.FileName = box.selectedFiles().first().toLocal8Bit().toStdString();
    return true;
}

} // namespace

std::vector<std::string> FileDialogNameFilters(const std::string& filter)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= filter.size() && !filter.empty()) {
        const std::size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    std::vector<std::string> filters;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns = parts[i + 1];
        for (char& c : patterns)
            if (c == ';')
                c = ' ';
        const std::string& description = parts[i];
        const std::string bracketed = "(" + patterns + ")";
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
    if (ScriptSelected())
        return ExecuteScripted(*this);
    if (NoDisplay() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    return ExecuteQt(*this, parent);
}

} // namespace platform
