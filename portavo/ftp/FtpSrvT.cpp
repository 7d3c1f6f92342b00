/*
 * Produces MDTM's UTC time text. A host file's packed local last-write time is read, unpacked into
 * calendar fields, shifted by the bias in minutes to UTC, and printed as "YYYYMMDDhhmmss.mmm".
 */
#include "portavo/ftp/FtpSrvT.h"

#include "platform/fs/FileOps.h"
#include "platform/time/CivilDays.h"

#include <stdexcept>

namespace FtpSrvT {
int64_t FileAgeOf(const std::string& hostPath)
{
    std::string path = hostPath;
    // The appended "." makes the query name the folder itself rather than an empty entry inside
    // it.
    if (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path += '.';
    const auto age = platform::FileAge(path);
    if (!age)
        return -1;
    // The result is the packed form: date in the high 16 bits, time in the low 16 bits.
    return platform::DateTimeToFileDate(*age);
}

TFtpDateTime FileDateToDateTime(uint32_t packed)
{
    TFtpDateTime t;
    const uint32_t date = packed >> 16;
    const uint32_t time = packed & 0xFFFF;
    // Years count from 1980 in bits 9 to 15, months in bits 5 to 8, days in bits 0 to 4.
    t.Year = static_cast<int>((date >> 9) + 1980);
    t.Month = static_cast<int>(date >> 5 & 0x0F);
    t.Day = static_cast<int>(date & 0x1F);
    t.Hour = static_cast<int>(time >> 11);
    t.Minute = static_cast<int>(time >> 5 & 0x3F);
    // Seconds are stored halved, so a field of 15 means 30 seconds; the packed form carries no
    // milliseconds, so Millisecond stays 0.
    t.Second = static_cast<int>((time & 0x1F) * 2);
    return t;
}

int LocalTimeBias()
{
    return platform::LocalTimeBias();
}

TFtpDateTime LocalToUtc(const TFtpDateTime& local, int biasMinutes)
{
    // Seconds are counted from the platform's day zero so that adding the bias can roll over days,
    // months and years.
    const int64_t seconds = platform::DaysFromCivil(local.Year, local.Month, local.Day) * 86400 +
                            local.Hour * 3600 + local.Minute * 60 + local.Second +
                            int64_t{biasMinutes} * 60;
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // C++ division rounds toward zero, so a negative total is corrected to floor: -60 seconds
    // gives day -1 and 86340 seconds, 23:59:00.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    TFtpDateTime utc;
    platform::CivilFromDays(days, utc.Year, utc.Month, utc.Day);
    utc.Hour = static_cast<int>(rest / 3600);
    utc.Minute = static_cast<int>(rest / 60 % 60);
    utc.Second = static_cast<int>(rest % 60);
    utc.Millisecond = local.Millisecond;
    return utc;
}

std::string PadNumber(int64_t number, int width)
{
    std::string text = std::to_string(number);
    // Only shorter numbers are padded; a longer one is not cut.
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

std::string FormatUtcStamp(const TFtpDateTime& t)
{
    return PadNumber(t.Year, 4) + PadNumber(t.Month, 2) + PadNumber(t.Day, 2) +
           PadNumber(t.Hour, 2) + PadNumber(t.Minute, 2) + PadNumber(t.Second, 2) + "." +
           PadNumber(t.Millisecond, 3);
}

std::string FileUtcStr(const std::string& hostPath, int biasMinutes)
{
    const int64_t packed = FileAgeOf(hostPath);
    if (packed < 0)
        throw std::runtime_error("File not found");
    return FormatUtcStamp(
        LocalToUtc(FileDateToDateTime(static_cast<uint32_t>(packed)), biasMinutes));
}

std::string AgeUtcStr(time_t lastWrite, int biasMinutes)
{
    // The time is first packed like a file's own date, so it gets the same 2-second steps and
    // ".000" as FileUtcStr.
    return FormatUtcStamp(
        LocalToUtc(FileDateToDateTime(platform::DateTimeToFileDate(lastWrite)), biasMinutes));
}

} // namespace FtpSrvT
