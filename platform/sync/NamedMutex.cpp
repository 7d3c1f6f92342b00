#include "platform/sync/NamedMutex.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kLongestPlainName = 200;
constexpr std::size_t kKeptHead = 180;

bool IsPlainByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

std::uint64_t Fnv1a64(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Opens the lock folder without following a link and checks that it is ours
// alone: another user who made /tmp/locks-<uid> first must not be able to
// swap or read our lock files. Returns the folder's descriptor or -errno.
int OpenLockFolder(const std::string& folder)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return -errno;
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return errno == ELOOP ? -ENOTDIR : -errno;
    struct stat st
    {
    };
    if (fstat(dirFd, &st) != 0) {
        int err = errno;
        close(dirFd);
        return -err;
    }
    if (st.st_uid != geteuid()) {
        close(dirFd);
        return -EPERM;
    }
    if ((st.st_mode & 077) != 0 && fchmod(dirFd, 0700) != 0) {
        int err = errno;
        close(dirFd);
        return -err;
    }
    return dirFd;
}

} // namespace

std::string DefaultLockFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/locks";
    return "/tmp/locks-" + std::to_string(geteuid());
}

std::string LockFileName(const std::string& mutexName)
{
    std::string escaped;
    std::size_t cutAt = 0; // the last place where the text can be cut whole
    for (unsigned char c : mutexName) {
        if (escaped.size() <= kKeptHead)
            cutAt = escaped.size();
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (IsPlainByte(c)) {
            escaped += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    // "." and ".." would name the folder itself or its parent.
    if (escaped == ".")
        return "%2E";
    if (escaped == "..")
        return "%2E%2E";
    if (escaped.size() <= kLongestPlainName)
        return escaped;
    // '~' is never written by the escaping, so a shortened name cannot equal
    // the plain name of another mutex.
    char hash[20];
    std::snprintf(hash, sizeof hash, "~%016llx",
                  static_cast<unsigned long long>(Fnv1a64(mutexName)));
    return escaped.substr(0, cutAt) + hash;
}

TNamedMutex::TNamedMutex(const std::string& name)
{
    Open(name, DefaultLockFolder());
}

TNamedMutex::TNamedMutex(const std::string& name, const std::string& lockFolder)
{
    Open(name, lockFolder);
}

TNamedMutex::~TNamedMutex()
{
    Release();
}

void TNamedMutex::Open(const std::string& name, const std::string& lockFolder)
{
    if (name.empty()) {
        state_ = State::Owned;
        return;
    }
    const std::string fileName = LockFileName(name);
    path_ = lockFolder + "/" + fileName;
    int dirFd = OpenLockFolder(lockFolder);
    if (dirFd < 0) {
        state_ = State::Failed;
        error_ = -dirFd;
        return;
    }
    fd_ = openat(dirFd, fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    error_ = fd_ < 0 ? errno : 0;
    close(dirFd);
    if (fd_ < 0) {
        state_ = State::Failed;
        return;
    }
    struct stat st
    {
    };
    if (fstat(fd_, &st) != 0)
        error_ = errno;
    else if (!S_ISREG(st.st_mode))
        error_ = EINVAL; // a fifo or device put there must not be locked or opened
    if (error_ != 0) {
        Release();
        state_ = State::Failed;
        return;
    }
    int rc;
    do {
        rc = flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        state_ = State::Owned;
        return;
    }
    error_ = errno;
    Release();
    state_ = error_ == EWOULDBLOCK ? State::AlreadyExists : State::Failed;
}

void TNamedMutex::Release()
{
    if (fd_ >= 0) {
        close(fd_); // also drops the flock
        fd_ = -1;
    }
    if (state_ == State::Owned)
        state_ = State::Released;
}

} // namespace platform
