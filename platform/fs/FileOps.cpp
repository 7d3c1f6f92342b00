/*
 * Helpers that work on host paths directly, relative to the working directory and with no root
 * check. Existence and size come from stat. Delete and rename are refused with EBUSY while
 * FileHeldForWriting reports the file. Rename never replaces its target. Temporary files are made
 * by claiming a fresh name with O_EXCL. A time_t is packed into a 32-bit date-time word, and the
 * local time-zone bias is reported.
 */
#include "platform/fs/FileOps.h"

#include "platform/fs/FileError.h"
#include "platform/fs/FileStream.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {

bool FileExists(const std::string& path)
{
    struct stat st
    {
    };
    // stat follows links, so a dangling link counts as not existing.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path)
{
    struct stat st
    {
    };
    // -1 for a missing path and for a folder.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return st.st_size;
}

bool DeleteFile(const std::string& path)
{
    struct stat st
    {
    };
    // lstat lets a link that points to a folder be deleted as a link.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (FileHeldForWriting(path)) {
        errno = EBUSY;
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to)
{
    if (FileHeldForWriting(from)) {
        errno = EBUSY;
        return false;
    }
    // The kernel refuses an existing target atomically here. A fallback is used only when the call
    // or the flag is unsupported.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an
    // existing target just as well.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    // If the source cannot be unlinked, the new link is removed again and the first errno is kept.
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        errno = err;
        return false;
    }
    return true;
}

bool CreateDir(const std::string& path)
{
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool RemoveDir(const std::string& path)
{
    return ::rmdir(path.c_str()) == 0;
}

std::optional<time_t> FileAge(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_mtime;
}

bool SetFileAge(const std::string& path, time_t when)
{
    struct timespec times[2];
    // UTIME_OMIT leaves the access time alone. The modification time is set in whole seconds,
    // following links.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

uint32_t DateTimeToFileDate(time_t when)
{
    struct tm lt
    {
    };
    // Before 1980, or when localtime fails, the result is year offset 0, month 1, day 1, time 0.
    if (::localtime_r(&when, &lt) == nullptr || lt.tm_year < 80)
        return (1u << 5 | 1u) << 16;
    // The date goes in the high 16 bits as years since 1980 (7 bits), month (4) and day (5).
    const uint32_t date = static_cast<uint32_t>(lt.tm_year - 80) << 9 |
                          static_cast<uint32_t>(lt.tm_mon + 1) << 5 |
                          static_cast<uint32_t>(lt.tm_mday);
    // Seconds are stored halved: 14:30:47 packs as 14<<11 | 30<<5 | 23, which is 29655.
    const uint32_t time = static_cast<uint32_t>(lt.tm_hour) << 11 |
                          static_cast<uint32_t>(lt.tm_min) << 5 |
                          static_cast<uint32_t>(lt.tm_sec / 2);
    return date << 16 | time;
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix,
                           const std::string& shownFolder)
{
    return CreateTempFileIn(AT_FDCWD, folder, prefix, shownFolder);
}

std::string CreateTempFileIn(int folderFd, const std::string& folder, const std::string& prefix,
                             const std::string& shownFolder)
{
    const std::string& shown = shownFolder.empty() ? folder : shownFolder;
    // A per-process counter started from the clock and the process id keeps
    // successive names apart; O_EXCL makes the claim of a name atomic.
    static std::atomic<unsigned> next{static_cast<unsigned>(::time(nullptr)) ^
                                      static_cast<unsigned>(::getpid()) << 4};
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    for (int attempt = 0; attempt < 0x10000; ++attempt) {
        // Names use 16 bits and skip 0. For example, prefix "ab" with unique 0x1A2B gives
        // "ab1A2B.TMP". The returned path always joins folder and name, even when the file was
        // opened through folderFd.
        const unsigned unique = (next++ & 0xFFFF);
        if (unique == 0)
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "%X", unique);
        const std::string file = prefix + name + ".TMP";
        const std::string at = folderFd == AT_FDCWD ? base + file : file;
        // O_EXCL claims the name atomically, and O_NOFOLLOW refuses a link already planted at that
        // name.
        const int fd = ::openat(folderFd, at.c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return base + file;
        }
        // Any error other than a taken name stops at once. Running out of all 0x10000 tries
        // reports EEXIST.
        if (errno != EEXIST)
            ThrowFileError("Cannot create temporary file in \"" + shown + "\"", errno);
    }
    ThrowFileError("Cannot create temporary file in \"" + shown + "\"", EEXIST);
}

int LocalTimeBias()
{
    const time_t now = ::time(nullptr);
    struct tm lt
    {
    };
    ::localtime_r(&now, &lt);
    // The result is minutes to add to local time to get UTC: one hour east (tm_gmtoff 3600) gives
    // -60.
    return static_cast<int>(-lt.tm_gmtoff / 60);
}

} // namespace platform
