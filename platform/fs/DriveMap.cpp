/*
 * Maps Windows-form paths onto host paths under one root folder and works on files there. SetRoot
 * normalises the root. ToHost checks the drive syntax, resolves "." and ".." by text, joins the
 * parts to the root, then checks that the deepest existing ancestor really resolves under the
 * root. OpenFile, DeleteFile and RenameFile work through a root folder descriptor opened lazily
 * once and shared by copies of the map, with each path made relative to it. ToWindows turns a host
 * path back into "C:\..." form.
 */
#include "platform/fs/DriveMap.h"

#include "platform/fs/FileError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef RENAME_NOREPLACE
// Fallback for headers without the flag, so the raw renameat2 call can still ask for no
// replacement.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {
namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// realpath resolves every symbolic link. nullopt when any part is missing, dangling or in a loop.
std::optional<std::string> RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr)
        return std::nullopt;
    return std::string(buf);
}

// A whole-part prefix test: root "/srv/ftp" contains "/srv/ftp" and "/srv/ftp/a" but not
// "/srv/ftpx". Root "/" contains everything.
bool IsUnder(const std::string& path, const std::string& root)
{
    if (root == "/")
        return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

} // namespace

void TDriveMap::SetRoot(const std::string& hostRoot)
{
    // Dropping the cached descriptor makes the next RootFd open the new root, while copies that
    // share the old one keep it.
    rootFd_.reset();
    std::string root = hostRoot;
    // A root that cannot be resolved is kept as given. Trailing slashes are stripped except for a
    // lone "/": "/srv/ftp//" becomes "/srv/ftp".
    if (auto real = RealPath(root))
        root = *real;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    root_ = root;
}

std::string TDriveMap::ToHost(std::string_view path) const
{
    if (root_.empty())
        throw EFileError("No root folder set");
    if (path.find('\0') != std::string_view::npos)
        throw EFileError("Invalid path: NUL byte");
    // The UNC test comes before the drive test, since "\\server" has no colon either.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))
        throw EFileError("UNC paths are not available");
    if (path.size() < 2 || path[1] != ':')
        throw EFileError("Path without drive");
    if (path[0] != 'C' && path[0] != 'c')
        throw EFileError(std::string("Drive ") + path[0] + ": not available");

    // Runs of separators are skipped, "." is dropped and ".." pops a part. ".." above the top is
    // refused rather than clamped. For example, "C:\a\.\b\..\c" gives the parts [a, c].
    std::vector<std::string_view> parts;
    size_t i = 2;
    while (i < path.size()) {
        while (i < path.size() && IsSeparator(path[i]))
            ++i;
        size_t j = i;
        while (j < path.size() && !IsSeparator(path[j]))
            ++j;
        const std::string_view part = path.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                throw EFileError("Path outside the root folder");
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }

    std::string host = root_;
    for (const auto part : parts) {
        // The check avoids a double slash when the root is "/": "/" + "a" gives "/a".
        if (host.back() != '/')
            host += '/';
        host.append(part);
    }

    // A symbolic link inside the root must not lead out of it: the deepest
    // part of the path that exists has to resolve under the root. A part
    // that exists but does not resolve (a link to nowhere, which opening
    // for writing would follow and create outside the root, or a loop) is
    // refused as well.
    std::string probe = host;
    // Walks from the full path up toward the root until one part decides the outcome.
    for (bool deepest = true;; deepest = false) {
        // The full path of a new file does not exist yet, which one lstat
        // tells; above it a folder usually does, which resolving tells at
        // once.
        bool exists = false;
        std::optional<std::string> real;
        // For the full path, a missing last part is fine because it may be a new file. If it
        // exists, even as a dangling link, it must resolve.
        if (deepest) {
            struct stat st
            {
            };
            exists = ::lstat(probe.c_str(), &st) == 0;
            if (exists)
                real = RealPath(probe);
        } else {
            // For ancestors, realpath is tried first, and lstat only tells a missing part from a
            // broken one.
            real = RealPath(probe);
            if (!real) {
                struct stat st
                {
                };
                exists = ::lstat(probe.c_str(), &st) == 0;
            }
        }
        // The first part that resolves decides, because realpath has already followed every link
        // above it.
        if (real) {
            if (!IsUnder(*real, root_))
                throw EFileError("Path outside the root folder");
            break;
        }
        if (exists)
            throw EFileError("Path outside the root folder");
        // Reaching the root without finding any existing part accepts the path as built.
        if (probe == root_ || probe.size() <= root_.size())
            break;
        // Strips the last part: "/srv/ftp/a/b" becomes "/srv/ftp/a".
        probe.erase(probe.rfind('/'));
        if (probe.empty())
            break;
    }
    return host;
}

std::unique_ptr<TFileStream> TDriveMap::OpenFile(const std::string& hostPath, TFileMode mode,
                                                 TFileShare share,
                                                 const std::string& shownName) const
{
    // This is only a text check. The open itself goes through the root descriptor with a path
    // relative to it.
    if (root_.empty() || !IsUnder(hostPath, root_))
        throw EFileError("Path outside the root folder");
    const int root = RootFd(shownName);
    return std::make_unique<TFileStream>(root, Relative(hostPath), mode, share, shownName);
}

int TDriveMap::RootFd(const std::string& shownName) const
{
    // The root is opened on first use, and shownName appears only in the error text.
    if (!rootFd_ || *rootFd_ < 0) {
        const int fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            ThrowFileError("Cannot open file \"" + shownName + "\"", errno);
        // The deleter closes the descriptor once the last map copy sharing it is gone.
        rootFd_ = std::shared_ptr<int>(new int(fd), [](int* p) {
            ::close(*p);
            delete p;
        });
    }
    return *rootFd_;
}

std::string TDriveMap::Relative(const std::string& hostPath) const
{
    // "/srv/ftp/a/b" under root "/srv/ftp" gives "a/b", and the root itself gives ".".
    std::string relative = root_ == "/" ? hostPath.substr(1) : hostPath.substr(root_.size());
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    return relative.empty() ? std::string(".") : relative;
}

int TDriveMap::OpenParent(const std::string& hostPath, std::string& name) const
{
    // The root has no parent under itself. EXDEV marks every refusal here.
    if (root_.empty() || !IsUnder(hostPath, root_) || hostPath == root_) {
        errno = EXDEV;
        return -1;
    }
    int root = -1;
    try {
        // RootFd throws, so its error code is turned back into errno.
        root = RootFd(hostPath);
    } catch (const EFileError& e) {
        errno = e.Code();
        return -1;
    }
    const std::string relative = Relative(hostPath);
    const size_t slash = relative.rfind('/');
    name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // A top-level file's folder is the root itself. It is duplicated so the caller can always
    // close what it gets.
    if (slash == std::string::npos)
        return ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    return OpenBeneath(root, relative.substr(0, slash), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool TDriveMap::DeleteFile(const std::string& hostPath) const
{
    std::string name;
    const int parent = OpenParent(hostPath, name);
    if (parent < 0)
        return false;
    struct stat st
    {
    };
    bool ok = false;
    // AT_SYMLINK_NOFOLLOW means a link to a folder is unlinked as a link, while a real folder
    // gives EISDIR.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        errno = EISDIR;
    else if (FileHeldForWriting(parent, name))
        errno = EBUSY;
    else
        ok = ::unlinkat(parent, name.c_str(), 0) == 0;
    // errno is saved because close may overwrite it.
    const int err = errno;
    ::close(parent);
    errno = err;
    return ok;
}

bool TDriveMap::RenameFile(const std::string& fromHost, const std::string& toHost) const
{
    std::string fromName, toName;
    const int from = OpenParent(fromHost, fromName);
    if (from < 0)
        return false;
    const int to = OpenParent(toHost, toName);
    if (to < 0) {
        const int err = errno;
        ::close(from);
        errno = err;
        return false;
    }
    bool ok = false;
    if (FileHeldForWriting(from, fromName)) {
        errno = EBUSY;
    } else if (::syscall(SYS_renameat2, from, fromName.c_str(), to, toName.c_str(),
                         RENAME_NOREPLACE) == 0) {
        ok = true;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // File systems without RENAME_NOREPLACE: a hard link fails on an
        // existing target just as well.
        if (::linkat(from, fromName.c_str(), to, toName.c_str(), 0) == 0) {
            // If the source cannot be unlinked, the new link is removed again so the file is not
            // left under both names.
            ok = ::unlinkat(from, fromName.c_str(), 0) == 0;
            if (!ok) {
                const int err = errno;
                ::unlinkat(to, toName.c_str(), 0);
                errno = err;
            }
        }
    }
    const int err = errno;
    ::close(from);
    ::close(to);
    errno = err;
    return ok;
}

std::optional<std::string> TDriveMap::TryToHost(std::string_view windowsPath) const noexcept
{
    try {
        return ToHost(windowsPath);
    } catch (...) {
        // Any exception from ToHost becomes nullopt.
        return std::nullopt;
    }
}

std::string TDriveMap::ToWindows(std::string_view hostPath) const
{
    const std::string path(hostPath);
    if (root_.empty() || !IsUnder(path, root_))
        throw EFileError("Path outside the root folder");
    // With root "/srv/ftp", "/srv/ftp/a/b" becomes "C:\a\b", and the root itself becomes "C:\".
    // With root "/", the whole path is kept.
    std::string rest = root_ == "/" ? path : path.substr(root_.size());
    std::string win = "C:";
    for (char c : rest)
        win += c == '/' ? '\\' : c;
    if (win.size() == 2)
        win += '\\';
    return win;
}

} // namespace platform
