#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

// Windows-1252 bytes to and from Qt's strings; a character that the code page
// cannot hold becomes '?'.
QString AnsiToQString(std::string_view ansi);
std::string QStringToAnsi(const QString& text);
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

} // namespace platform
