#pragma once

#include <string>

// The path rules of the server, on Windows-form paths (drive letter and
// backslashes): how the current directory changes and how a client's file
// name becomes a full path. Pure text; the drive map of platform/fs decides
// later which host file a path names.
namespace FtpSrvPath {

// The refusal of a path longer than a TFtpString holds.
inline constexpr const char* PathTooLong = "Path too long";

std::string ToBackslashes(std::string text);
std::string ToSlashes(std::string text);
// More than one character and the first two are backslashes.
bool IsUNC(const std::string& path);
// "\C:\x" loses its leading backslash (as some browsers send it).
void PatchIE5(std::string& path);
// The drive part: "C:" for "C:\x", "\\server\share" for a UNC path, else
// empty.
std::string DrivePart(const std::string& path);

// The rules of the current directory's setter: the directory that results
// from setting path while current is in force. Throws std::runtime_error
// with the refusal's message.
std::string ResolveDirectory(const std::string& current, std::string path, bool acceptUNC);

// A file name as BuildFilePath first prepares it: slashes turned into
// backslashes, then PatchIE5.
std::string PrepareFileName(const std::string& fileName);
// The full path of a prepared file name in directory (which ends with a
// backslash). Throws FtpServerException "No current dir for 'X:'" for a name
// on another drive without a backslash after the colon.
std::string CombineFilePath(const std::string& directory, const std::string& name);

} // namespace FtpSrvPath
