#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Windows file attributes, as directory searches report them.
enum : int
{
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F,
};

// One entry found by a directory search.
struct TSearchRec
{
    std::string Name;
    int64_t Size = 0;
    int Attr = 0;
    // Last-write time: packed local form (DateTimeToFileDate) and seconds.
    uint32_t Time = 0;
    time_t MTime = 0;
};

// Windows wildcard match of a name, letter case ignored: "*" any run, "?"
// one character; "*.*" matches every name, with a point or without.
bool MatchesMask(std::string_view name, std::string_view mask);

// FindFirst/FindNext over the host folder of a pattern "<folder>/<mask>".
// Plain files and read-only or archive ones are always found; directories,
// hidden entries (a name that begins with a point) and system entries only
// when their attribute is in the search's attributes. "." and ".." are
// found for every folder but the root of the drive map (pass it as
// rootFolder so they stay out there). A symbolic link is found as what it
// leads to; one that leads outside rootFolder as a bare link (size 0, its
// own time), one that leads nowhere not at all.
class TFileSearch
{
  public:
    TFileSearch();
    ~TFileSearch();
    TFileSearch(const TFileSearch&) = delete;
    TFileSearch& operator=(const TFileSearch&) = delete;

    bool FindFirst(const std::string& hostPattern, int attributes, TSearchRec& rec,
                   const std::string& rootFolder = {});
    bool FindNext(TSearchRec& rec);
    void FindClose();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Attributes of a host path as a search would give them (faDirectory, ...),
// or -1 when nothing is there.
int FileGetAttr(const std::string& path);

} // namespace platform
