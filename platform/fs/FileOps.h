#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

// File operations on host paths (TDriveMap turns the Windows form into
// one). The queries never throw; the ones that change something return
// false and leave errno set when the system refuses.

// A plain file (not a directory) exists.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Size in bytes of a plain file, -1 when there is none.
int64_t FileSize(const std::string& path);
// Both refuse (EBUSY) a file that a stream of this process holds open for
// writing (see TFileShare).
bool DeleteFile(const std::string& path);
// Never replaces an existing target.
bool RenameFile(const std::string& from, const std::string& to);
// Makes the one directory (the parent must exist).
bool CreateDir(const std::string& path);
bool RemoveDir(const std::string& path);

// Last-write time (seconds since the epoch) of a file or directory.
std::optional<time_t> FileAge(const std::string& path);
bool SetFileAge(const std::string& path, time_t when);

// Packed date and time of the file system, in local time: date in the high
// 16 bits (day 5, month 4, years since 1980 7), time in the low 16 (2-second
// steps 5, minute 6, hour 5). Times before 1980 pack as 1 January 1980.
uint32_t DateTimeToFileDate(time_t when);

// The system's temporary-file service: makes a new, empty file in the
// folder named prefix, four hexadecimal digits and ".TMP", created
// exclusively and for its owner alone (mode 0600: what lands there is often
// someone's data), and returns its path. Throws EFileError when none can be made.
// shownFolder, when given, names the folder in the error in place of its
// host path.
std::string CreateTempFile(const std::string& folder, const std::string& prefix,
                           const std::string& shownFolder = {});
// The same in the folder open as folderFd (AT_FDCWD: folder itself), whose
// host path is folder; the path returned is in folder.
std::string CreateTempFileIn(int folderFd, const std::string& folder, const std::string& prefix,
                             const std::string& shownFolder = {});

// Minutes to add to local time to get UTC (positive west of Greenwich), as
// in force now, daylight saving included.
int LocalTimeBias();

} // namespace platform
