/*
 * Builds the catalogue name qtbase_<language>, loads it from the Qt installation's translations
 * folder and installs it on the running application, telling standard error when loading or
 * installing fails.
 */
#include "platform/ui/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

#include <cerrno>
#include <cstdio>

namespace platform {

bool InstallQtTranslation(const std::string& language)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return false;
    // For "it" the name is qtbase_it; QTranslator::load also tries it with the .qm suffix inside
    // folder.
    const QString name = "qtbase_" + QString::fromStdString(language);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The application owns the translator: it is in use while the
    // application lives.
    auto* translator = new QTranslator(application);
    if (!translator->load(name, folder) || !QCoreApplication::installTranslator(translator)) {
        // Deleted at once so that a failed translator does not stay on as a child of the
        // application.
        delete translator;
        std::fprintf(stderr, "%s: %s not found in %s: Qt's own texts stay in English\n",
                     program_invocation_short_name, name.toLocal8Bit().constData(),
                     folder.toLocal8Bit().constData());
        return false;
    }
    return true;
}

} // namespace platform
