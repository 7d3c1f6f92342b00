#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The command-line switches that write Portavo's login settings and end,
// with no window: --set-user NAME, and --set-password, which reads the
// password from the first line of standard input, so that it never shows on
// a command line. Only the password's stored form is written.
namespace LoginSetup {

bool Requested(const std::vector<std::string>& arguments);
// Writes what the switches ask for into the settings key; the exit code
// (0 written, 2 a wrong command line, 1 a failed write, no password or
// one that could never log in: see LoginSettings::PasswordRefusal).
int Run(const std::vector<std::string>& arguments, std::istream& input, std::ostream& errors);

} // namespace LoginSetup
