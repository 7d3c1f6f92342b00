#pragma once

#include <string>

namespace platform {

// Loads Qt's own translation of its standard texts (the buttons of the
// message boxes, the file and folder dialogs) for the language given, such
// as "it", from the translations folder of the Qt installation, and puts it
// into use for the application, which must exist. Without the file (Debian:
// qt6-translations-l10n) those texts stay in English; that is written to
// standard error and false returned.
bool InstallQtTranslation(const std::string& language);

} // namespace platform
