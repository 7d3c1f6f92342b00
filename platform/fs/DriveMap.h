#pragma once

#include "platform/fs/FileStream.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The drive-letter mapping of the FTP server: Windows-form paths ("C:\a\b",
// either slash) name files under one root folder on the host, which the
// owner sets. Drive C: is that folder. "." and ".." are resolved here, and a
// path that would leave the root (also through a symbolic link), names
// another drive, is a UNC path or holds a NUL byte is refused with
// EFileError. So is a path through a symbolic link that leads nowhere (or
// in a loop): its real place cannot be checked, and creating a file there
// would follow the link. Without a root every path is refused.
class TDriveMap
{
  public:
    TDriveMap() = default;
    explicit TDriveMap(const std::string& hostRoot) { SetRoot(hostRoot); }

    // The folder is made absolute and its symbolic links resolved when it
    // exists.
    void SetRoot(const std::string& hostRoot);
    const std::string& Root() const { return root_; }

    std::string ToHost(std::string_view windowsPath) const;
    // Opens a host path that ToHost gave, in one step that stays under the
    // root whatever changed since: the folders on the way are resolved
    // beneath the root folder and a symbolic link as the last part is not
    // followed, so a link planted after the check leads nowhere. shownName
    // names the file in errors.
    std::unique_ptr<TFileStream> OpenFile(const std::string& hostPath, TFileMode mode,
                                          TFileShare share, const std::string& shownName) const;
    std::optional<std::string> TryToHost(std::string_view windowsPath) const noexcept;
    // The Windows form of a host path under the root ("C:\a\b"); throws
    // EFileError when the path is not under the root.
    std::string ToWindows(std::string_view hostPath) const;

    // Delete and rename (never replacing the target) a file that ToHost
    // gave, in the same way: its folder is reached beneath the root, and a
    // link as the file is deleted or renamed itself. False with errno when
    // refused (EBUSY for a file held open for writing, see TFileShare).
    bool DeleteFile(const std::string& hostPath) const;
    bool RenameFile(const std::string& fromHost, const std::string& toHost) const;

  private:
    int RootFd(const std::string& shownName) const;
    std::string Relative(const std::string& hostPath) const;
    // The folder of a host path under the root, opened beneath it (O_PATH),
    // and the last part; -1 with errno when it cannot be reached.
    int OpenParent(const std::string& hostPath, std::string& name) const;

    std::string root_;
    // The root folder, opened once (O_PATH) for the opens beneath it;
    // shared by copies of the map.
    mutable std::shared_ptr<int> rootFd_;
};

} // namespace platform
