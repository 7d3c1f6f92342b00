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
// A command-line argument, in the system's encoding (UTF-8), as Windows hands
// it to a program: in Windows-1252. Bytes that are not UTF-8 are taken as
// Windows-1252 already and stay as they are.
std::string CommandLineToAnsi(std::string_view argument);
// Text in the locale's character encoding (LC_CTYPE, as setlocale chose it)
// to Windows-1252, a byte for each character. False, with problem saying
// what stands in the way (a character that Windows-1252 lacks, or bytes
// that are no character in the locale's encoding), when it cannot be
// converted; ansi is then unspecified.
bool LocaleToAnsi(std::string_view text, std::string& ansi, std::string& problem);

} // namespace platform
