/*
 * Keeps each root's document in a file named after the root in the store folder, and moves it
 * between disk and RegDocument. Load reads the file without a lock. Update takes an exclusive
 * flock through OpenLocked, reads and parses from the locked descriptor, and applies the change.
 * It then writes the result to a temporary file and renames it over the old one. The file is
 * replaced, never rewritten in place, so a reader sees the old or the new text whole.
 */
#include "platform/registry/RegistryStore.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what)
{
    // errno is read here, so callers must throw before another call can change it; Update saves
    // and restores it around unlink for this reason.
    throw std::system_error(errno, std::generic_category(), what);
}

// Makes the folder and any missing parent, each private to the user.
void MakeFolder(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            ThrowErrno(path);
        }
        return;
    }
    // Parents are made first, by recursion toward the top: for /a/b/c it goes to /a/b, then /a,
    // and stops at the slash at position 0.
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        MakeFolder(path.substr(0, slash));
    if (mkdir(path.c_str(), 0700) != 0) {
        // EEXIST means the folder appeared after the stat; that is accepted, without the chmod.
        if (errno != EEXIST)
            ThrowErrno(path);
        return;
    }
    // The umask may not take bits away from what the store promises.
    chmod(path.c_str(), 0700);
}

bool ReadAll(int fd, std::string& out)
{
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // An interrupted read is retried; a zero-byte read is the end of the file.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.append(buffer, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take only part of the data, so the loop carries on from where it stopped.
        done += static_cast<size_t>(n);
    }
    return true;
}

// Closes the descriptor when its scope ends unless Release has handed ownership on; -1 marks
// nothing to close.
class FdCloser
{
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Opens the file and holds its exclusive lock. A writer that got the lock
// while another one replaced the file holds the lock of a file no longer in
// the folder, so it checks and opens again.
int OpenLocked(const std::string& path)
{
    for (;;) {
        // O_CREAT makes the first writer create an empty file, which parses as an empty document.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            ThrowErrno(path);
        FdCloser closer(fd);
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                ThrowErrno(path);
        }
        struct stat held;
        struct stat named;
        if (fstat(fd, &held) != 0)
            ThrowErrno(path);
        // The lock is kept only when the name still leads to the locked inode; otherwise the
        // closer closes this descriptor and the loop opens the new file.
        if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            return closer.Release();
    }
}

} // namespace

std::string RegistryHome()
{
    // Empty variables count as unset; without HOME the folder is taken relative to the working
    // directory.
    if (const char* home = std::getenv("REGISTRY_HOME"); home && *home)
        return home;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/registry";
}

const char* RegistryStore::RootName(RootKey root)
{
    return root == RootKey::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string RegistryStore::FilePath(RootKey root)
{
    return RegistryHome() + "/" + RootName(root) + ".reg";
}

RegDocument RegistryStore::Load(RootKey root)
{
    const std::string path = FilePath(root);
    // A missing or unreadable file gives an empty document rather than an error.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return RegDocument{};
    FdCloser closer(fd);
    std::string bytes;
    if (!ReadAll(fd, bytes))
        return RegDocument{};
    return ParseRegFile(bytes, RootName(root));
}

void RegistryStore::Update(RootKey root, const std::function<bool(RegDocument&)>& change)
{
    const std::string home = RegistryHome();
    MakeFolder(home);
    const std::string path = FilePath(root);
    // The lock descriptor stays open until Update returns, so the lock covers the read, the rename
    // and the folder sync.
    const int fd = OpenLocked(path);
    FdCloser lock(fd);

    std::string bytes;
    // The read uses the locked descriptor, so the parsed document is the file the lock protects.
    if (!ReadAll(fd, bytes))
        ThrowErrno(path);
    RegDocument doc = ParseRegFile(bytes, RootName(root));
    if (!change(doc))
        return;
    const std::string text = SerializeRegFile(doc, RootName(root));

    // The temporary file sits in the same folder as the target, so rename only swaps the name.
    std::string temp = path + ".XXXXXX";
    const int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0)
        ThrowErrno(temp);
    bool ok;
    {
        FdCloser closer(out);
        // The contents reach the disk before the rename makes them visible; a failed close also
        // fails the update.
        ok = fchmod(out, 0600) == 0 && WriteAll(out, text) && fsync(out) == 0;
        if (ok)
            ok = close(closer.Release()) == 0;
    }
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        // errno is saved around unlink so the error thrown is the one from the step that failed.
        const int error = errno;
        unlink(temp.c_str());
        errno = error;
        ThrowErrno(path);
    }
    // The new name must survive a crash as well as the new contents.
    const int dir = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

} // namespace platform
