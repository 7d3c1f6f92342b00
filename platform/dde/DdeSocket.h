#pragma once

#include <string>
#include <string_view>

namespace platform {

// The folder of the service sockets: $XDG_RUNTIME_DIR/dde, else
// /tmp/dde-<uid>. Read from the environment at each call.
std::string DdeSocketFolderPath();

// Checks that folder is a real directory (not a link) owned by us that no
// one else may enter; with create, makes it (mode 0700) when missing. A
// folder that others could write would let them put a false service in
// our way, so it is refused rather than repaired. On failure error says why
// and errno is ENOENT when the folder does not exist.
bool CheckDdeSocketFolder(const std::string& folder, bool create, std::string& error);

// folder/<socket name of service>, or empty when that path does not fit a
// Unix socket address.
std::string DdeSocketPath(const std::string& folder, std::string_view service);

// Connects a non-blocking stream socket to path. Returns the descriptor or
// -1 with errno set (ECONNREFUSED for a socket that nobody listens on any
// more, ENOENT for no socket, EAGAIN for a server whose queue is full).
int ConnectDdeSocket(const std::string& path);

// True when the process at the other end of a connected Unix socket runs as
// our own user.
bool DdePeerIsOwnUser(int fd);

// Sends without raising SIGPIPE. Returns bytes sent, 0 when the socket would
// block, -1 when the connection is gone.
long SendDdeBytes(int fd, std::string_view bytes);

// Closes a descriptor, retrying nothing (close must not be retried on Linux).
void CloseDdeFd(int fd);

} // namespace platform
