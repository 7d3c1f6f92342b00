/*
 * Reads the /proc/self/exe link and cuts the path at its last slash: "/usr/bin/app" gives
 * "/usr/bin", "/app" gives "/".
 */
#include "platform/fs/ProgramFile.h"

#include <climits>
#include <unistd.h>

namespace platform {

std::string ProgramFileFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string file(path, static_cast<std::size_t>(length));
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : file.substr(0, slash);
}

} // namespace platform
