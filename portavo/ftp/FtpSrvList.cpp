/*
 * Turns a file-search record into one line of a directory listing. The detailed form gives a
 * Unix-style permission string, size, date and name, with the record's packed time split into its
 * fields; the short form gives only the name. Each line ends in CR LF.
 */
#include "portavo/ftp/FtpSrvList.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

namespace FtpSrvList {

std::string FormatDirEntry(const platform::TSearchRec& entry, int currentYear)
{
    using namespace platform;
    // Hidden entries and volume labels are left out of the listing entirely.
    if (entry.Attr & (faHidden | faVolumeID))
        return {};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string perm = "-rw-rw-rw-";
    if (entry.Attr & faDirectory)
        perm[0] = 'd';
    // Read-only removes w for owner, group and other alike; .EXE, .COM and .BAT, in any letter
    // case, gain x.
    if (entry.Attr & faReadOnly)
        perm[2] = perm[5] = perm[8] = '-';
    const size_t dot = entry.Name.rfind('.');
    if (dot != std::string::npos) {
        std::string ext = entry.Name.substr(dot);
        for (char& c : ext)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (ext == ".EXE" || ext == ".COM" || ext == ".BAT")
            perm[3] = perm[6] = perm[9] = 'x';
    }
    // The high 16 bits hold the packed date and the low 16 the time: year from 1980 in bits 9–15,
    // month in 5–8, day in 0–4, hour in 11–15, minute in 5–10. Time 0x6A40 gives 13:18.
    const uint32_t date = entry.Time >> 16;
    const uint32_t time = entry.Time & 0xFFFF;
    const int year = static_cast<int>((date >> 9) + 1980);
    int month = static_cast<int>(date >> 5 & 0x0F);
    // An out-of-range month, such as 0 from a zero time, becomes January so that the months index
    // stays in bounds.
    if (month < 1 || month > 12)
        month = 1;
    const int day = static_cast<int>(date & 0x1F);

    char buf[96];
    std::string line = perm + "   1 ftp      ftp  ";
    std::snprintf(buf, sizeof buf, "%11" PRId64 " ", entry.Size);
    line += buf;
    std::snprintf(buf, sizeof buf, "%s %2.2d ", months[month - 1], day);
    line += buf;
    // Entries from currentYear show HH:MM; all others show the year in five columns.
    if (year == currentYear)
        std::snprintf(buf, sizeof buf, "%2.2d:%2.2d ", static_cast<int>(time >> 11),
                      static_cast<int>(time >> 5 & 0x3F));
    else
        std::snprintf(buf, sizeof buf, "%5d ", year);
    line += buf;
    line += entry.Name;
    line += "\r\n";
    return line;
}

std::string ShortDirEntry(const platform::TSearchRec& entry)
{
    return entry.Name + "\r\n";
}

} // namespace FtpSrvList
