#include "platform/fs/FileWrite.h"

#include "platform/fs/FileError.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Writes everything or returns false with errno set; written counts the
// bytes that went out.
bool WriteAll(int fd, std::string_view bytes, std::size_t* written = nullptr)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (written)
            *written += static_cast<std::size_t>(n);
    }
    return true;
}

int OpenOrThrow(const std::string& path, int flags, mode_t mode)
{
    if (path.find('\0') != std::string::npos)
        throw EFileError("Invalid file name");
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        ThrowFileError("Cannot open file \"" + path + "\"", errno);
    return fd;
}

// Closes the descriptor; throws what failed, the first failure first.
void FinishOrThrow(int fd, bool ok, const std::string& what)
{
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ThrowFileError(what, error);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void WriteWholeFile(const std::string& path, std::string_view bytes, mode_t mode)
{
    const int fd = OpenOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    FinishOrThrow(fd, WriteAll(fd, bytes), "Cannot write file \"" + path + "\"");
}

namespace {

// Takes the exclusive lock (flock) of an open file or folder; the close lets
// go. False, with errno set, when it cannot be had.
bool LockExclusive(int fd)
{
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void Append(const std::string& path, std::string_view bytes, mode_t mode, bool durable)
{
    const int fd = OpenOrThrow(path, O_WRONLY | O_CREAT | O_APPEND, mode);
    // Appenders of one file take turns, so that a failed append can take
    // back its own bytes without touching another's; without its turn the
    // append is not made.
    if (!LockExclusive(fd))
        FinishOrThrow(fd, false, "Cannot lock file \"" + path + "\"");
    struct stat before
    {
    };
    std::size_t written = 0;
    bool ok = ::fstat(fd, &before) == 0;
    if (ok && !(WriteAll(fd, bytes, &written) && (!durable || ::fdatasync(fd) == 0))) {
        // What was written would glue its bytes to the next append. It is
        // cut off only where it is the file's end and follows the size seen
        // before it without a gap, so that nothing another writer put before
        // or after it (one that appends outside the turns) is ever cut; the
        // part then stays.
        const int error = errno;
        struct stat after
        {
        };
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (written > 0 && end == before.st_size + static_cast<off_t>(written) &&
            ::fstat(fd, &after) == 0 && after.st_size == end &&
            ::ftruncate(fd, before.st_size) == 0)
            ::fdatasync(fd);
        errno = error;
        ok = false;
    }
    FinishOrThrow(fd, ok, "Cannot write file \"" + path + "\"");
}

} // namespace

void AppendDurably(const std::string& path, std::string_view bytes, mode_t mode)
{
    Append(path, bytes, mode, true);
}

void AppendWhole(const std::string& path, std::string_view bytes, mode_t mode)
{
    Append(path, bytes, mode, false);
}

void OpenPrivately(const std::string& path, mode_t mode)
{
    const int fd = OpenOrThrow(path, O_WRONLY | O_CREAT | O_APPEND, mode);
    struct stat st
    {
    };
    bool ok = ::fstat(fd, &st) == 0;
    const mode_t wider = st.st_mode & 07777 & ~mode;
    if (ok && wider != 0)
        ok = ::fchmod(fd, st.st_mode & 07777 & mode) == 0;
    FinishOrThrow(fd, ok, "Cannot protect file \"" + path + "\"");
}

void SyncFile(const std::string& path)
{
    const int fd = OpenOrThrow(path, O_RDONLY, 0);
    FinishOrThrow(fd, ::fdatasync(fd) == 0, "Cannot write file \"" + path + "\"");
}

namespace {

// The folder of a replacement, open while it lasts, locked from Lock on.
class TLockedFolder
{
  public:
    // A folder that cannot be opened cannot be made durable either: the
    // replacement fails before it has touched anything.
    explicit TLockedFolder(const std::string& path)
        : name_(FolderOf(path)), fd_(::open(name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0)
            ThrowFileError("Cannot write folder \"" + name_ + "\"", errno);
    }
    ~TLockedFolder() { ::close(fd_); }
    TLockedFolder(const TLockedFolder&) = delete;
    TLockedFolder& operator=(const TLockedFolder&) = delete;

    // A lock that fails for another reason than a signal would let two
    // replacements cross: the replacement fails, never goes on unlocked.
    void Lock() const
    {
        if (!LockExclusive(fd_))
            ThrowFileError("Cannot lock folder \"" + name_ + "\"", errno);
    }

    // The new name must survive a crash as well as the new contents: a
    // folder whose entry cannot be made durable is a failed write.
    void Sync() const
    {
        if (::fsync(fd_) != 0)
            ThrowFileError("Cannot write folder \"" + name_ + "\"", errno);
    }

  private:
    std::string name_;
    int fd_;
};

// The six characters mkstemp puts in place of "XXXXXX".
bool IsTemporarySuffix(std::string_view suffix)
{
    if (suffix.size() != 6)
        return false;
    for (const char c : suffix)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

} // namespace

void ReplaceDurably(const std::string& path, std::string_view bytes, mode_t mode,
                    const std::function<void()>& ready, const std::function<void()>& replaced)
{
    if (path.find('\0') != std::string::npos)
        throw EFileError("Invalid file name");
    const TLockedFolder folder(path);
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        ThrowFileError("Cannot create file \"" + temp + "\"", errno);
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ready) {
        try {
            ready();
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
    }
    if (error == 0) {
        try {
            folder.Lock();
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
        if (::rename(temp.c_str(), path.c_str()) != 0)
            error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        ThrowFileError("Cannot write file \"" + path + "\"", error);
    }
    if (replaced)
        replaced();
    folder.Sync();
}

void RemoveReplacementLeftovers(const std::string& path)
{
    const std::string folder = FolderOf(path);
    const std::size_t slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix ||
            !IsTemporarySuffix(name.substr(prefix.size())))
            continue;
        const std::string leftover = folder + "/" + std::string(name);
        struct stat st
        {
        };
        if (::lstat(leftover.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(leftover.c_str());
    }
    ::closedir(dir);
}

void OverwriteStart(const std::string& path, std::string_view bytes, mode_t mode)
{
    const int fd = OpenOrThrow(path, O_WRONLY | O_CREAT, mode);
    // One call: a process that dies leaves the old bytes or the new ones.
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), 0);
    if (n >= 0 && static_cast<std::size_t>(n) != bytes.size())
        errno = ENOSPC;
    FinishOrThrow(fd, n >= 0 && static_cast<std::size_t>(n) == bytes.size(),
                  "Cannot write file \"" + path + "\"");
}

bool ReadFileIfExists(const std::string& path, std::string& bytes)
{
    bytes.clear();
    if (path.find('\0') != std::string::npos)
        throw EFileError("Invalid file name");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        ThrowFileError("Cannot open file \"" + path + "\"", errno);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ThrowFileError("Cannot read file \"" + path + "\"", error);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

} // namespace platform
