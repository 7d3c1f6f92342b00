#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Time helpers of the server: the UTC time text of MDTM.
namespace FtpSrvT {

// A calendar date and time, no time zone attached.
struct TFtpDateTime
{
    int Year = 1980;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

// The packed last-write time (local time, 2-second steps) of a host file,
// or -1 when there is none. A path ending with a slash names the folder.
int64_t FileAgeOf(const std::string& hostPath);
TFtpDateTime FileDateToDateTime(uint32_t packed);
// Minutes to add to local time to get UTC, as in force now.
int LocalTimeBias();
TFtpDateTime LocalToUtc(const TFtpDateTime& local, int biasMinutes);
// "YYYYMMDDhhmmss.mmm".
std::string FormatUtcStamp(const TFtpDateTime& when);
std::string PadNumber(int64_t number, int width);
// The UTC time text of a host file; the bias in force is applied to every
// file whatever its date. Throws std::runtime_error when there is no file.
std::string FileUtcStr(const std::string& hostPath, int biasMinutes);
// The same for a last-write time (seconds since the epoch) already read.
std::string AgeUtcStr(time_t lastWrite, int biasMinutes);

} // namespace FtpSrvT
