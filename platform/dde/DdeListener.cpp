/*
 * Registers a service name as a listening Unix socket in the DDE folder. Open first takes an
 * exclusive non-blocking flock on a companion lock file, so at most one process using the lock
 * owns the name. It then removes a leftover socket only if that socket refuses connections, and
 * binds, sets mode 0600, records the device and inode, listens, and attaches a read notifier. The
 * notifier drives AcceptPending, which hands each accepted connection from the same user to the
 * handler. The destructor unlinks the socket only while it is still the file this listener bound,
 * then closes the listening and lock descriptors.
 */
#include "platform/dde/DdeListener.h"

#include "platform/dde/DdeNames.h"
#include "platform/dde/DdeSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// A socket name never holds '%' followed by anything but two hex digits, so
// no service's socket can be mistaken for another's lock.
std::string LockPathFor(const std::string& socketPath)
{
    return socketPath + "%lock";
}

// Always returns false, so callers can write return SystemError(...). It reads errno, so it must
// run before any other call can change it.
bool SystemError(std::string& error, const std::string& what)
{
    error = what + ": " + std::strerror(errno);
    return false;
}

// A socket file at path that nobody holds the lock of may still belong to a
// server that does not use the lock: only one that refuses connections is
// stale.
bool ClearStaleSocket(const std::string& path, std::string& error)
{
    struct stat st
    {
    };
    // lstat examines a link at path itself instead of following it. ENOENT means there is nothing
    // to clear.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? true : SystemError(error, "cannot examine " + path);
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
    }
    // A successful connect, or EAGAIN from a full queue, means a live server is listening.
    // CloseDdeFd ignores the -1 of the EAGAIN case.
    const int probe = ConnectDdeSocket(path);
    if (probe >= 0 || errno == EAGAIN) {
        CloseDdeFd(probe);
        error = "the DDE service is already registered by a running program";
        return false;
    }
    // ECONNREFUSED is a socket file with no listener. ENOENT means the file vanished between lstat
    // and connect. Both count as stale.
    if (errno != ECONNREFUSED && errno != ENOENT)
        return SystemError(error, "cannot probe " + path);
    // ENOENT is tolerated because the file may already be gone.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return SystemError(error, "cannot remove the stale socket " + path);
    return true;
}

} // namespace

std::unique_ptr<DdeListener> DdeListener::Open(const std::string& folder, std::string_view service,
                                               AcceptHandler onAccepted, std::string& error)
{
    if (service.empty()) {
        error = "empty DDE service name";
        return nullptr;
    }
    if (!CheckDdeSocketFolder(folder, true, error))
        return nullptr;
    // DdeSocketPath gives an empty string when the name does not fit a socket address.
    const std::string path = DdeSocketPath(folder, service);
    if (path.empty()) {
        error = "the DDE service name is too long for a socket path";
        return nullptr;
    }

    // The constructor is private, so plain new is used. On every early return below, the
    // destructor closes any descriptors already opened, which releases the lock. It unlinks
    // nothing while inode_ is still 0.
    std::unique_ptr<DdeListener> listener(new DdeListener);
    listener->service_ = std::string(service);
    listener->path_ = path;
    listener->onAccepted_ = std::move(onAccepted);

    const std::string lockPath = LockPathFor(path);
    // O_NOFOLLOW refuses a link at the lock path. O_CREAT makes the file at the first
    // registration, and the file is never removed afterwards.
    listener->lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (listener->lockFd_ < 0) {
        SystemError(error, "cannot open " + lockPath);
        return nullptr;
    }
    // The lock is retried only on EINTR. LOCK_NB makes a held lock fail at once with EWOULDBLOCK
    // instead of waiting.
    int rc;
    do {
        rc = flock(listener->lockFd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK)
            error = "the DDE service is already registered by a running program";
        else
            SystemError(error, "cannot lock " + lockPath);
        return nullptr;
    }
    // This runs only once the lock is held, so no other opener using the lock can bind this path
    // while the stale socket is removed.
    if (!ClearStaleSocket(path, error))
        return nullptr;

    // The listening socket is non-blocking, so the accept loop ends with EAGAIN instead of
    // waiting.
    listener->listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener->listenFd_ < 0) {
        SystemError(error, "cannot create a socket");
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy always leaves a terminating NUL. DdeSocketPath guarantees the path is shorter than
    // sun_path, and the address was zeroed.
    std::memcpy(address.sun_path, path.data(), path.size());
    if (bind(listener->listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
        0) {
        SystemError(error, "cannot bind " + path);
        return nullptr;
    }
    struct stat st
    {
    };
    // The device and inode recorded after chmod let the destructor tell this socket from one
    // another server binds later at the same path.
    if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0) {
        SystemError(error, "cannot set up " + path);
        unlink(path.c_str());
        return nullptr;
    }
    listener->device_ = st.st_dev;
    listener->inode_ = st.st_ino;
    if (listen(listener->listenFd_, SOMAXCONN) != 0) {
        SystemError(error, "cannot listen on " + path);
        unlink(path.c_str());
        // Clearing inode_ keeps the destructor from unlinking the path a second time.
        listener->inode_ = 0;
        return nullptr;
    }
    DdeListener* self = listener.get();
    // Capturing the raw pointer works because the listener owns the notifier and resets it first
    // in its destructor.
    listener->notifier_ = MakeDdeNotifier(listener->listenFd_, QSocketNotifier::Read,
                                          [self] { self->AcceptPending(); });
    return listener;
}

DdeListener::~DdeListener()
{
    // The notifier goes first, so no accept can run while the listener is being torn down.
    notifier_.reset();
    if (inode_ != 0) {
        struct stat st
        {
        };
        // The file is unlinked only when both device and inode match. A socket that another server
        // put at the same path stays.
        if (lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
            unlink(path_.c_str());
    }
    CloseDdeFd(listenFd_);
    // The lock file stays: removing it would let a waiting opener lock an
    // unlinked file while a newcomer locks a fresh one.
    CloseDdeFd(lockFd_);
}

void DdeListener::AcceptPending()
{
    // Bounded, so that a flood of connections cannot hold the loop.
    for (int i = 0; i < 64; ++i) {
        // accept4 makes each conversation socket non-blocking and close-on-exec in one call.
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Retried errors still count toward the 64 attempts. Any other error, EAGAIN included,
            // ends this batch.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // A peer running as another user, or whose credentials cannot be read, is dropped here and
        // never reaches the handler.
        if (!DdePeerIsOwnUser(fd)) {
            CloseDdeFd(fd);
            continue;
        }
        // The handler takes ownership of fd.
        onAccepted_(fd);
    }
}

} // namespace platform
