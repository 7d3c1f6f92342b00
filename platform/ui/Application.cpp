#include "platform/ui/Application.h"

#include <cerrno>
#include <mutex>

namespace platform {

namespace {

std::mutex gTitleMutex;

// Until the program names itself, boxes carry the name it was started by.
std::string& Title()
{
    static std::string title = program_invocation_short_name;
    return title;
}

} // namespace

std::string ApplicationTitle()
{
    std::lock_guard lock(gTitleMutex);
    return Title();
}

void SetApplicationTitle(const std::string& title)
{
    std::lock_guard lock(gTitleMutex);
    Title() = title;
}

} // namespace platform
