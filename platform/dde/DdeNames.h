#pragma once

#include <string>
#include <string_view>

namespace platform {

// The file name of a service's socket: the name in lower case, every byte
// outside a-z 0-9 . _ - written as %XX (two upper-case hex digits), so that
// every name maps to one file and no name can reach outside the folder (the
// names "." and ".." have their dots escaped too).
std::string DdeSocketName(std::string_view service);

} // namespace platform
