/*
 * Opens host files as streams with Windows-like share modes. A constructor opens the descriptor,
 * either by path or beneath a folder descriptor through openat2 or a part-by-part walk, then calls
 * Finish. Finish takes an advisory flock for writers and deny modes and checks the file's device
 * and inode against a process-wide registry of open streams. It registers the new stream and only
 * then truncates for Create. FileHeldForWriting consults the same mutex-guarded registry, and each
 * stream leaves it in its destructor before closing.
 */
#include "platform/fs/FileStream.h"

#include "platform/fs/FileError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform {

// The message reads "what: system text", or only the system text when what is empty; err travels
// in the exception.
void ThrowFileError(const std::string& what, int err)
{
    std::string text = std::strerror(err);
    if (!what.empty())
        text = what + ": " + text;
    throw EFileError(text, err);
}

namespace {

// The streams of this process that hold a file open, by the file's
// identity, with what they do and what they let others do.
struct Holder
{
    // dev and ino identify the file whatever name opened it; read and write are this stream's
    // access, shareRead and shareWrite what it allows others. owner is the key Release removes by.
    dev_t dev;
    ino_t ino;
    bool read;
    bool write;
    bool shareRead;
    bool shareWrite;
    const TFileStream* owner;
};

// Function-local statics are built on first use, so the lock and registry exist before any stream
// registers.
std::mutex& HoldersLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<Holder>& Holders()
{
    static std::vector<Holder> holders;
    return holders;
}

// Removes only the first entry of this stream; a stream registers at most once, in Finish.
void Release(const TFileStream* owner)
{
    std::lock_guard<std::mutex> guard(HoldersLock());
    auto& holders = Holders();
    for (auto it = holders.begin(); it != holders.end(); ++it) {
        if (it->owner == owner) {
            holders.erase(it);
            return;
        }
    }
}

bool HeldForWriting(const struct stat& st)
{
    std::lock_guard<std::mutex> guard(HoldersLock());
    for (const Holder& h : Holders())
        if (h.dev == st.st_dev && h.ino == st.st_ino && h.write)
            return true;
    return false;
}

int OpenFlags(TFileMode mode)
{
    // Create has O_CREAT but no O_TRUNC: truncation waits until Finish has taken the lock and
    // passed the share check.
    switch (mode) {
    case TFileMode::Read:
        return O_RDONLY | O_CLOEXEC;
    case TFileMode::Write:
        return O_WRONLY | O_CLOEXEC;
    case TFileMode::ReadWrite:
        return O_RDWR | O_CLOEXEC;
    case TFileMode::Create:
        return O_RDWR | O_CREAT | O_CLOEXEC;
    }
    return O_RDONLY | O_CLOEXEC;
}

// Where the system has no openat2: every folder on the way is opened
// without following a link, and so is the file.
int OpenByParts(int folderFd, const std::string& relative, int flags)
{
    // Walks the path one part at a time from folderFd. Any ".." fails with EXDEV, and empty and
    // "." parts are skipped, so a leading '/' is read relative to folderFd. Each folder is opened
    // as O_PATH with O_NOFOLLOW, so a link among the folders fails the open. For "a/./b/c.txt" it
    // opens a, then b, then c.txt inside b.
    int current = folderFd;
    size_t at = 0;
    for (;;) {
        const size_t slash = relative.find('/', at);
        const std::string part =
            relative.substr(at, slash == std::string::npos ? slash : slash - at);
        if (part == "..") {
            if (current != folderFd)
                ::close(current);
            errno = EXDEV;
            return -1;
        }
        if (slash == std::string::npos) {
            const int fd = ::openat(current, part.c_str(), flags | O_NOFOLLOW, 0666);
            // errno is saved before closing the intermediate descriptor, which could overwrite it;
            // folderFd itself is never closed here.
            const int err = errno;
            if (current != folderFd)
                ::close(current);
            errno = err;
            return fd;
        }
        at = slash + 1;
        if (part.empty() || part == ".")
            continue;
        const int next =
            ::openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        if (current != folderFd)
            ::close(current);
        if (next < 0) {
            errno = err;
            return -1;
        }
        current = next;
    }
}

} // namespace

int OpenBeneath(int folderFd, const std::string& relative, int flags)
{
    open_how how{};
    // O_NOFOLLOW refuses a link as the last part (ELOOP), while RESOLVE_BENEATH makes any step out
    // of folderFd fail with EXDEV.
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW);
    how.mode = (flags & O_CREAT) ? 0666 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        // Interrupted or retryable calls are repeated; a kernel without openat2 (ENOSYS) falls
        // back to the part-by-part walk.
        if (errno == EINTR || errno == EAGAIN)
            continue;
        if (errno == ENOSYS)
            return OpenByParts(folderFd, relative, flags);
        return -1;
    }
}

TFileStream::TFileStream(const std::string& hostPath, TFileMode mode, TFileShare share,
                         const std::string& shownName)
    : path_(hostPath)
{
    const std::string& shown = shownName.empty() ? hostPath : shownName;
    // A NUL inside the path would cut it short at c_str, so such names are refused outright.
    if (hostPath.find('\0') != std::string::npos)
        throw EFileError("Invalid file name");
    fd_ = ::open(hostPath.c_str(), OpenFlags(mode), 0666);
    if (fd_ < 0)
        ThrowFileError("Cannot open file \"" + shown + "\"", errno);
    Finish(mode, share, shown);
}

TFileStream::TFileStream(int folderFd, const std::string& relativePath, TFileMode mode,
                         TFileShare share, const std::string& shownName)
    : path_(relativePath)
{
    if (relativePath.find('\0') != std::string::npos || relativePath.empty())
        throw EFileError("Invalid file name");
    fd_ = OpenBeneath(folderFd, relativePath, OpenFlags(mode));
    if (fd_ < 0) {
        const int err = errno;
        // Leaving the folder gets its own message; other errors carry only the system text.
        if (err == EXDEV)
            throw EFileError("Cannot open file \"" + shownName + "\": Path outside the root folder",
                             err);
        ThrowFileError("Cannot open file \"" + shownName + "\"", err);
    }
    Finish(mode, share, shownName);
}

void TFileStream::Finish(TFileMode mode, TFileShare share, const std::string& shown)
{
    // fail undoes what Finish has done so far (registration, descriptor) before throwing, since
    // the destructor does not run when a constructor throws.
    const auto fail = [&](const std::string& what, int err) {
        if (registered_)
            Release(this);
        registered_ = false;
        ::close(fd_);
        fd_ = -1;
        ThrowFileError(what + " \"" + shown + "\"", err);
    };
    // Only a read that denies nothing goes without the lock; a lock held elsewhere shows as EBUSY
    // rather than blocking.
    if (mode != TFileMode::Read || share != TFileShare::DenyNone) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            fail("Cannot open file", err == EWOULDBLOCK ? EBUSY : err);
        }
    }
    struct stat st
    {
    };
    // The identity for the registry comes from the open descriptor, so another name or hard link
    // to the same file meets the same check.
    if (::fstat(fd_, &st) != 0)
        fail("Cannot open file", errno);
    if (S_ISDIR(st.st_mode))
        fail("Cannot open file", EISDIR);
    {
        // Example: a stream open as Read with DenyWrite has shareWrite false, so a later Write
        // open has write true and is refused with EBUSY. The check runs both ways, so a new opener
        // that denies reading is refused while any reader is open.
        Holder mine{st.st_dev,
                    st.st_ino,
                    mode != TFileMode::Write,
                    mode != TFileMode::Read,
                    share != TFileShare::DenyAll,
                    share == TFileShare::DenyNone,
                    this};
        // The check and the registration happen under one lock, so two threads cannot both pass
        // the check with conflicting opens.
        std::lock_guard<std::mutex> guard(HoldersLock());
        bool refused = false;
        for (const Holder& h : Holders()) {
            if (h.dev != mine.dev || h.ino != mine.ino)
                continue;
            if ((mine.read && !h.shareRead) || (mine.write && !h.shareWrite) ||
                (h.read && !mine.shareRead) || (h.write && !mine.shareWrite))
                refused = true;
        }
        if (!refused) {
            Holders().push_back(mine);
            registered_ = true;
        }
        if (refused) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0)
        ThrowFileError("Cannot open file \"" + shown + "\"", EBUSY);
    // Truncate only once the lock is held, so a refused open never empties
    // a file that another writer still holds; and only a file that holds
    // something: some file systems take a truncation to zero as the sign of
    // a file being replaced and write it out on close, a disk write per
    // upload for a file that was only just created empty.
    if (mode == TFileMode::Create && st.st_size != 0 && ::ftruncate(fd_, 0) != 0)
        fail("Cannot create file", errno);
}

TFileStream::~TFileStream()
{
    // Leaves the registry before the close; the close also gives up the flock.
    if (registered_)
        Release(this);
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileHeldForWriting(const std::string& hostPath)
{
    struct stat st
    {
    };
    // lstat is used, so a link's own identity is checked and a link to a held file reports false.
    return ::lstat(hostPath.c_str(), &st) == 0 && HeldForWriting(st);
}

bool FileHeldForWriting(int folderFd, const std::string& relativePath)
{
    struct stat st
    {
    };
    return ::fstatat(folderFd, relativePath.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           HeldForWriting(st);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    // A single read may return fewer bytes than asked, and zero means end of file; EINTR is
    // retried.
    if (count <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            ThrowFileError("Read error", errno);
    }
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    const char* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    // Loops until all of count is out; a write of zero bytes is reported as ENOSPC instead of
    // looping forever.
    while (done < count) {
        const ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowFileError("Write error", errno);
        }
        if (n == 0)
            ThrowFileError("Write error", ENOSPC);
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int whence = SEEK_SET;
    if (origin == TSeekOrigin::Current)
        whence = SEEK_CUR;
    else if (origin == TSeekOrigin::End)
        whence = SEEK_END;
    const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0)
        ThrowFileError("Seek error", errno);
    // The result is the new position counted from the start of the file.
    return r;
}

int64_t TFileStream::Size()
{
    struct stat st
    {
    };
    // The size comes from the open descriptor, so it reflects writes made through this stream.
    if (::fstat(fd_, &st) != 0)
        ThrowFileError("Cannot get file size", errno);
    return st.st_size;
}

} // namespace platform
