/*
 * Low-level socket helpers for DDE: where the folder is and whether it is acceptable, the socket
 * path of a service, a non-blocking connect, a check of the peer's user, a send that avoids
 * SIGPIPE, and a close that tolerates -1.
 */
#include "platform/dde/DdeSocket.h"

#include "platform/dde/DdeNames.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

std::string DdeSocketFolderPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative XDG_RUNTIME_DIR is ignored. The fallback is per effective user, so uid
    // 1000 gives /tmp/dde-1000.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/dde";
    return "/tmp/dde-" + std::to_string(geteuid());
}

bool CheckDdeSocketFolder(const std::string& folder, bool create, std::string& error)
{
    const auto fail = [&](int code, const std::string& why) {
        error = why;
        // errno is set last, after the message is built, so the caller sees the intended code.
        errno = code;
        return false;
    };
    // EEXIST is accepted here. The lstat checks below then decide whether the existing entry will
    // do.
    if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int code = errno;
        return fail(code, "cannot create the DDE folder " + folder + ": " + std::strerror(code));
    }
    struct stat st
    {
    };
    // lstat reports a link as a link, so a symlinked folder fails the S_ISDIR test.
    if (lstat(folder.c_str(), &st) != 0) {
        const int code = errno;
        return fail(code, "no DDE folder " + folder + ": " + std::strerror(code));
    }
    if (!S_ISDIR(st.st_mode))
        return fail(ENOTDIR, "the DDE folder " + folder + " is not a directory");
    if (st.st_uid != geteuid())
        return fail(EPERM, "the DDE folder " + folder + " belongs to another user");
    // Any group or other permission bit is refused, so 0750 fails and 0700 passes.
    if ((st.st_mode & 077) != 0)
        return fail(EACCES,
                    "the DDE folder " + folder + " is open to other users (mode must be 0700)");
    return true;
}

std::string DdeSocketPath(const std::string& folder, std::string_view service)
{
    std::string path = folder + "/" + DdeSocketName(service);
    // The path must be strictly shorter than sun_path (108 bytes on Linux), which leaves room for
    // the terminating NUL.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return path;
}

int ConnectDdeSocket(const std::string& path)
{
    sockaddr_un address{};
    // An empty path is also reported as ENAMETOOLONG.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // errno is saved across close, so the caller sees the connect error.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool DdePeerIsOwnUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // A failed query or a short credential record counts as another user.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials))
        return false;
    return credentials.uid == geteuid();
}

long SendDdeBytes(int fd, std::string_view bytes)
{
    for (;;) {
        // send may take only part of bytes. The count is returned so the caller can erase exactly
        // that much.
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<long>(sent);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

void CloseDdeFd(int fd)
{
    // Negative descriptors are ignored, so callers can pass -1 unconditionally.
    if (fd >= 0)
        close(fd);
}

} // namespace platform
