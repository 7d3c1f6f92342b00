#pragma once

#include <string>
#include <string_view>

namespace platform {

// DDE names (services, topics) compare without regard to letter case, as the
// system's string handles do: ASCII and the Windows-1252 letters fold alike.
unsigned char DdeFoldCase(unsigned char c);
// <0, 0 or >0 as a sorts before, equal to or after b when case is ignored.
int DdeCompareNoCase(std::string_view a, std::string_view b);

// The file name of a service's socket: the name in lower case, every byte
// outside a-z 0-9 . _ - written as %XX (two upper-case hex digits), so that
// every name maps to one file and no name can reach outside the folder (the
// names "." and ".." have their dots escaped too).
std::string DdeSocketName(std::string_view service);

} // namespace platform
