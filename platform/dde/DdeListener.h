#pragma once

#include "platform/dde/DdeNotifier.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// One registered service name: the listening socket in the DDE folder, held
// together with a lock file so that a live registration is told from a
// socket that a dead process left behind. Accepted connections of other users
// are closed at once; the others are handed to onAccepted (non-blocking).
class DdeListener
{
  public:
    using AcceptHandler = std::function<void(int fd)>;

    // Registers service in folder. Fails, with error set, when the name is
    // alive (held by a running server), the folder is unsafe or the socket
    // cannot be made.
    static std::unique_ptr<DdeListener> Open(const std::string& folder, std::string_view service,
                                             AcceptHandler onAccepted, std::string& error);
    // Removes the socket (unless another server has replaced it meanwhile)
    // and releases the name.
    ~DdeListener();
    DdeListener(const DdeListener&) = delete;
    DdeListener& operator=(const DdeListener&) = delete;

    const std::string& Service() const { return service_; }
    const std::string& Path() const { return path_; }

  private:
    DdeListener() = default;
    void AcceptPending();

    std::string service_;
    std::string path_;
    int listenFd_ = -1;
    int lockFd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    AcceptHandler onAccepted_;
    DdeNotifierPtr notifier_;
};

} // namespace platform
