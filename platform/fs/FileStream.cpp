#include "platform/fs/FileStream.h"

#include "platform/fs/FileError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

void ThrowFileError(const std::string& what, int err)
{
    std::string text = std::strerror(err);
    if (!what.empty())
        text = what + ": " + text;
    throw EFileError(text, err);
}

TFileStream::TFileStream(const std::string& hostPath, TFileMode mode, TFileShare share)
    : path_(hostPath)
{
    if (hostPath.find('\0') != std::string::npos)
        throw EFileError("Invalid file name");
    int flags = O_CLOEXEC;
    switch (mode) {
    case TFileMode::Read:
        flags |= O_RDONLY;
        break;
    case TFileMode::Write:
        flags |= O_WRONLY;
        break;
    case TFileMode::ReadWrite:
        flags |= O_RDWR;
        break;
    case TFileMode::Create:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    fd_ = ::open(hostPath.c_str(), flags, 0666);
    if (fd_ < 0)
        ThrowFileError("Cannot open file \"" + hostPath + "\"", errno);
    if (mode != TFileMode::Read || share != TFileShare::DenyNone) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            ThrowFileError("Cannot open file \"" + hostPath + "\"",
                           err == EWOULDBLOCK ? EBUSY : err);
        }
    }
    struct stat st
    {
    };
    const bool known = ::fstat(fd_, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        ThrowFileError("Cannot open file \"" + hostPath + "\"", EISDIR);
    }
    // Truncate only once the lock is held, so a refused open never empties
    // a file that another writer still holds; and only a file that holds
    // something: some file systems take a truncation to zero as the sign of
    // a file being replaced and write it out on close, a disk write per
    // upload for a file that was only just created empty.
    if (mode == TFileMode::Create && (!known || st.st_size != 0) && ::ftruncate(fd_, 0) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        ThrowFileError("Cannot create file \"" + hostPath + "\"", err);
    }
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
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
    return r;
}

int64_t TFileStream::Size()
{
    struct stat st
    {
    };
    if (::fstat(fd_, &st) != 0)
        ThrowFileError("Cannot get file size", errno);
    return st.st_size;
}

} // namespace platform
