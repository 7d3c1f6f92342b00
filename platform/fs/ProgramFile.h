#pragma once

#include <string>

namespace platform {

// The folder that holds the running program's file, without a trailing
// slash (the root keeps it: "/"). Empty when the system cannot tell.
std::string ProgramFileFolder();

} // namespace platform
