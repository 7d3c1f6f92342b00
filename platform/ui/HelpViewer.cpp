#include "platform/ui/HelpViewer.h"

#include "platform/ui/AppShell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

namespace {

// The path is a local name; it must not turn into a URL with a scheme of
// its own.
bool HelpFileExists(const QString& file)
{
    const QFileInfo info(file);
    return info.exists() && info.isFile();
}

} // namespace

bool OpenHelpFileWith(const std::string& viewer, const std::string& path)
{
    const QString file = QString::fromLocal8Bit(path.c_str());
    if (!HelpFileExists(file))
        return false;
    const QString program = QStandardPaths::findExecutable(QString::fromLocal8Bit(viewer.c_str()));
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, {QFileInfo(file).absoluteFilePath()});
}

bool OpenHelpFile(const std::string& path)
{
    const QString file = QString::fromLocal8Bit(path.c_str());
    if (!HelpFileExists(file))
        return false;
    // Without a display there is no one to show it to.
    if (NoDisplay())
        return false;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath())))
        return true;
    // A platform plugin that knows no file opener: the freedesktop one may
    // still be there.
    return OpenHelpFileWith("xdg-open", path);
}

} // namespace platform
