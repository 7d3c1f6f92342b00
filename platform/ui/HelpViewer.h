#pragma once

#include <string>

namespace platform {

// Opens a help file with the desktop's viewer. Returns false when the file
// does not exist or no viewer could be started (no desktop, nothing that
// opens such files); the caller then tells the user itself.
bool OpenHelpFile(const std::string& path);
// The same with a given viewer program, started with the file as its one
// argument (never through a shell).
bool OpenHelpFileWith(const std::string& viewer, const std::string& path);

} // namespace platform
