/*
 * Applies the server's path rules as pure text on drive-letter and UNC paths. ResolveDirectory
 * computes a new current directory from the current one and a client's path, and CombineFilePath
 * makes the full path of a file name in a directory. Both split a path with DrivePart and IsUNC
 * after PatchIE5 has dropped a stray leading backslash, and both refuse by throwing. A directory
 * that ResolveDirectory gives back always ends with a backslash.
 */
#include "portavo/ftp/FtpSrvPath.h"

#include "portavo/ftp/FtpSrvException.h"

#include <cctype>
#include <stdexcept>

namespace FtpSrvPath {
namespace {

char Upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool SameLetter(const std::string& a, const std::string& b)
{
    // An empty string compares as '\0', so two empty drives count as the same letter.
    const char ca = a.empty() ? '\0' : Upper(a[0]);
    const char cb = b.empty() ? '\0' : Upper(b[0]);
    return ca == cb;
}

std::string WithoutDrive(const std::string& d)
{
    // Drops the first two characters, the "X:" of a drive path: "C:\a\" gives "\a\", while "C:"
    // gives an empty string.
    return d.size() > 2 ? d.substr(2) : std::string();
}

void EnsureTrailingBackslash(std::string& s)
{
    // An empty string becomes "\", the root.
    if (s.empty() || s.back() != '\\')
        s += '\\';
}

} // namespace

std::string ToBackslashes(std::string text)
{
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

std::string ToSlashes(std::string text)
{
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

bool IsUNC(const std::string& path)
{
    return path.size() > 1 && path[0] == '\\' && path[1] == '\\';
}

void PatchIE5(std::string& path)
{
    // Only the colon at index 2 is tested, so any character may stand between the backslash and
    // it.
    if (path.size() > 2 && path[0] == '\\' && path[2] == ':')
        path.erase(0, 1);
}

std::string DrivePart(const std::string& path)
{
    // The colon test comes first, so "\:" (from "/:") is a drive of its own, not a UNC start.
    // "\\srv\sh\a" gives "\\srv\sh"; "\\srv" or "\\srv\sh" is all drive.
    if (path.size() >= 2 && path[1] == ':')
        return path.substr(0, 2);
    if (IsUNC(path)) {
        const size_t server = path.find('\\', 2);
        if (server == std::string::npos)
            return path;
        const size_t share = path.find('\\', server + 1);
        return share == std::string::npos ? path : path.substr(0, share);
    }
    return {};
}

std::string ResolveDirectory(const std::string& current, std::string path, bool acceptUNC)
{
    const std::string& d = current;
    // The current directory given back unchanged skips every check below.
    if (path == d)
        return d;
    PatchIE5(path);
    std::string drive = DrivePart(path);
    // A UNC path is taken whole, with a trailing backslash added; neither ".." nor the other
    // checks below apply to it.
    if (IsUNC(drive)) {
        if (!acceptUNC)
            throw std::runtime_error("Cannot accept UNC path");
        EnsureTrailingBackslash(path);
        return path;
    }
    std::string rest;
    // Without a drive of its own, the path takes the current directory's drive, which for a
    // network directory is the "\\server\share" part.
    const bool sameDrive = drive.empty();
    if (sameDrive) {
        drive = DrivePart(d);
        rest = path;
    } else {
        rest = path.substr(2);
    }
    // A colon anywhere past the drive, as in "C:x:y", is refused.
    if (rest.find(':') != std::string::npos)
        throw std::runtime_error("Invalid directory name syntax");

    // The parent of the current directory is whole already: it is never
    // joined to the current directory again, so ".." cannot grow it, even
    // on the "\:" drive that "/:" makes of a network directory.
    bool parent = false;
    if (rest == "..") {
        parent = true;
        if (IsUNC(d)) {
            // One level up, but never above the share itself, whatever drive
            // the path named.
            std::string s = d;
            if (!s.empty() && s.back() == '\\')
                s.pop_back();
            const size_t cut = s.rfind('\\');
            // For "\\srv\sh\a\" the cut falls after "\\srv\sh", past the share, giving
            // "\\srv\sh\"; for "\\srv\sh\" it falls inside the share part, so the directory stays.
            if (cut != std::string::npos && cut + 1 > DrivePart(d).size())
                return s.substr(0, cut + 1);
            return d;
        }
        std::string s = WithoutDrive(d);
        if (!s.empty() && s.back() == '\\')
            s.pop_back();
        const size_t cut = s.rfind('\\');
        // The parent always comes from the current directory's folders: "C:\a\b\" gives "\a\";
        // "C:\" gives an empty rest, settled below.
        rest = cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
    }

    // Nothing or "." on a network directory stays where it is, as on a
    // drive: the share's name is its drive, not a folder to join again.
    if (sameDrive && IsUNC(d) && (rest.empty() || rest == "."))
        return d;
    // A rest not starting with a backslash is relative to the current directory.
    if (!rest.empty() && rest[0] != '\\') {
        if (IsUNC(d)) {
            // "\\srv\sh\a\" with "b" gives "\\srv\sh\a\b\".
            std::string result = d + rest;
            EnsureTrailingBackslash(result);
            return result;
        }
        // A relative path on another drive, such as "D:x" while on C:, is refused because only the
        // current drive's directory is known.
        if (!SameLetter(drive, d))
            throw std::runtime_error("Cannot accept path not relative to current directory");
        // ".\" anywhere, as in "x\.\y" or "..\x", is refused; ".." alone was handled above.
        if (rest.find(".\\") != std::string::npos)
            throw std::runtime_error("Cannot accept relative path using dot notation");
        if (!parent)
            rest = rest == "." ? WithoutDrive(d) : WithoutDrive(d) + rest;
    } else if (rest.find(".\\") != std::string::npos) {
        throw std::runtime_error("Cannot accept relative path using dot notation");
    }

    // An empty rest means the drive alone: "C:" on the current drive keeps its folders, "D:" from
    // C: goes to "D:\".
    if (rest.empty())
        rest = SameLetter(drive, d) ? WithoutDrive(d) : "\\";
    EnsureTrailingBackslash(rest);
    return drive + rest;
}

std::string PrepareFileName(const std::string& fileName)
{
    std::string n = ToBackslashes(fileName);
    PatchIE5(n);
    return n;
}

std::string CombineFilePath(const std::string& directory, const std::string& name)
{
    const std::string& d = directory;
    // A UNC name is already a full path.
    if (IsUNC(name))
        return name;
    if (IsUNC(d)) {
        // A rooted name on a share goes under the share: "\\srv\sh\a\" with "\x" gives
        // "\\srv\sh\x".
        if (!name.empty() && name[0] == '\\')
            return DrivePart(d) + name;
        return d + name;
    }
    std::string drive, rest;
    if (name.size() >= 2 && name[1] == ':') {
        // The name's drive letter is upper-cased; the directory's is taken as it stands.
        drive = {Upper(name[0]), ':'};
        rest = name.substr(2);
    } else {
        drive = d.substr(0, 2);
        rest = name;
    }
    // A rooted name needs no current directory: "D:\x" stays "D:\x".
    if (!rest.empty() && rest[0] == '\\')
        return drive + rest;
    // The comparison is exact, so with directory "C:\a\" the name "c:x" matches and gives
    // "C:\a\x", while "D:x" throws.
    if (drive != d.substr(0, 2))
        throw FtpServerException("No current dir for '" + drive + "'");
    return d + rest;
}

} // namespace FtpSrvPath
