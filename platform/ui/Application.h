#pragma once

#include <string>

namespace platform {

// The application title (the caption of boxes that name no other).
std::string ApplicationTitle();
void SetApplicationTitle(const std::string& title);

} // namespace platform
