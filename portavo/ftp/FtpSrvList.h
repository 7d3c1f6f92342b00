#pragma once

#include "platform/fs/FileSearch.h"

#include <string>

// The lines of a directory listing.
namespace FtpSrvList {

// The detailed (LIST) line of an entry, CR LF included; empty for a hidden
// entry or a volume label. currentYear decides between time and year.
std::string FormatDirEntry(const platform::TSearchRec& entry, int currentYear);
// The short (NLST) line: the name and CR LF.
std::string ShortDirEntry(const platform::TSearchRec& entry);

} // namespace FtpSrvList
