// The pure rules of the FTP server: paths, parsing, listing lines, times.
#include "platform/fs/FileSearch.h"
#include "portavo/ftp/FtpSrvC.h"
#include "portavo/ftp/FtpSrvList.h"
#include "portavo/ftp/FtpSrvParse.h"
#include "portavo/ftp/FtpSrvPath.h"
#include "portavo/ftp/FtpSrvT.h"
#include "portavo/ftp/FtpString.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A TFtpString keeps at most 255 characters, so longer text from a std::string or a
// std::string_view is cut to its first 255. A later, shorter assignment replaces the whole
// content.
TEST(FtpStringTest, KeepsTheFirst255Characters)
{
    TFtpString s = std::string(300, 'a');
    EXPECT_EQ(s.size(), 255u);
    s = "short";
    EXPECT_EQ(s.str(), "short");
    TFtpString v = std::string_view(std::string(256, 'b'));
    EXPECT_EQ(v.size(), 255u);
}

// Each case gives the client's current directory, the requested path and whether UNC paths are
// allowed. It then gives the expected new directory, or, when result is null, the exact message of
// the std::runtime_error that must be thrown.
struct DirCase
{
    const char* current;
    const char* path;
    bool unc;
    const char* result; // nullptr: refused with error
    const char* error;
};

TEST(SetDirectoryTest, FollowsTheRules)
{
    // Every accepted result ends in a backslash. '..' never climbs above a drive root or a share,
    // and a bare drive letter keeps the current path with the letter as given. A drive followed by
    // a relative part, a dot inside a longer path, or a UNC path with unc false is refused.
    const DirCase cases[] = {
        {"C:\\TEMP\\", "C:\\data", false, "C:\\data\\", nullptr},
        {"C:\\TEMP\\", "sub", false, "C:\\TEMP\\sub\\", nullptr},
        {"C:\\TEMP\\", "..", false, "C:\\", nullptr},
        {"C:\\a\\b\\", "..", false, "C:\\a\\", nullptr},
        {"C:\\", "..", false, "C:\\", nullptr},
        {"C:\\TEMP\\", "D:", false, "D:\\", nullptr},
        {"C:\\TEMP\\", ".", false, "C:\\TEMP\\", nullptr},
        {"C:\\TEMP\\", "\\x", false, "C:\\x\\", nullptr},
        {"C:\\TEMP\\", "\\C:\\y", false, "C:\\y\\", nullptr},
        {"C:\\TEMP\\", "c:", false, "c:\\TEMP\\", nullptr},
        {"C:\\TEMP\\", "C:\\TEMP\\", false, "C:\\TEMP\\", nullptr},
        {"C:\\TEMP\\", "D:sub", false, nullptr,
         "Cannot accept path not relative to current directory"},
        {"C:\\TEMP\\", "..\\x", false, nullptr, "Cannot accept relative path using dot notation"},
        {"C:\\TEMP\\", "\\a\\.\\b", false, nullptr,
         "Cannot accept relative path using dot notation"},
        {"C:\\TEMP\\", "\\\\server\\share", false, nullptr, "Cannot accept UNC path"},
        {"C:\\TEMP\\", "\\\\server\\share", true, "\\\\server\\share\\", nullptr},
        {"\\\\server\\share\\a\\", "..", true, "\\\\server\\share\\", nullptr},
        {"\\\\server\\share\\", "..", true, "\\\\server\\share\\", nullptr},
        {"\\\\server\\share\\", "x", true, "\\\\server\\share\\x\\", nullptr},
        // Nothing, "." and ".." on a network directory: it stays or goes up,
        // never above the share, and never grows.
        {"\\\\server\\share\\", "", true, "\\\\server\\share\\", nullptr},
        {"\\\\server\\share\\a\\", "", true, "\\\\server\\share\\a\\", nullptr},
        {"\\\\server\\share\\a\\", ".", true, "\\\\server\\share\\a\\", nullptr},
        {"\\\\server\\", "", true, "\\\\server\\", nullptr},
        {"\\\\server\\share\\", "C:..", true, "\\\\server\\share\\", nullptr},
        {"\\\\server\\share\\a\\", "C:..", true, "\\\\server\\share\\", nullptr},
        // "/:" on a network directory leaves it on the drive "\:"; going up
        // from there shortens it too.
        {"\\:srv\\share\\a\\", "..", true, "\\:srv\\share\\", nullptr},
        {"\\:srv\\share\\", "..", true, "\\:srv\\", nullptr},
        {"\\:srv\\", "..", true, "\\:srv\\", nullptr},
        {"C:\\TEMP\\", "", false, "C:\\TEMP\\", nullptr},
        {"C:\\TEMP\\", "C:\\a:b", false, nullptr, "Invalid directory name syntax"},
    };
    // SCOPED_TRACE names the failing case by its current directory and path, since all cases share
    // the same checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " + " + c.path);
        if (c.result) {
            EXPECT_EQ(FtpSrvPath::ResolveDirectory(c.current, c.path, c.unc), c.result);
        } else {
            // A refused case must throw: reaching ADD_FAILURE means the path was accepted, and
            // only a std::runtime_error with the listed message passes.
            try {
                FtpSrvPath::ResolveDirectory(c.current, c.path, c.unc);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
}

// Setting the same directory again must not add a second backslash. A refused path leaves the
// directory as it was before the throw.
TEST(SetDirectoryTest, TheSamePathTwiceGivesATrailingBackslashBothTimes)
{
    TFtpCtrlSocket client;
    client.SetDirectory("C:\\data");
    EXPECT_EQ(client.Directory(), "C:\\data\\");
    client.SetDirectory("C:\\data");
    EXPECT_EQ(client.Directory(), "C:\\data\\");
    EXPECT_THROW(client.SetDirectory("D:x"), std::runtime_error);
    EXPECT_EQ(client.Directory(), "C:\\data\\");
}

// Each name goes through PrepareFileName and then CombineFilePath against C:\TEMP\. Slashes become
// backslashes, a drive letter is upper-cased, and a backslash before a drive is dropped. A
// current-drive name without a backslash stays in the current directory, and '..' is left
// unresolved.
TEST(BuildFilePathTest, CombinesDirectoryAndName)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"scontr.txt", "C:\\TEMP\\scontr.txt"},
        {"/data/a.txt", "C:\\data\\a.txt"},
        {"\\C:\\x", "C:\\x"},
        {"c:\\x", "C:\\x"},
        {"C:y", "C:\\TEMP\\y"},
        {"sub/f", "C:\\TEMP\\sub\\f"},
        {"..\\up", "C:\\TEMP\\..\\up"}, // resolved, and confined, by the drive map
        {"\\\\srv\\sh\\f", "\\\\srv\\sh\\f"},
        {"", "C:\\TEMP\\"},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(FtpSrvPath::CombineFilePath("C:\\TEMP\\", FtpSrvPath::PrepareFileName(name)),
                  path)
            << name;
    // A relative name on another drive has no current directory to join, so it throws
    // FtpServerException naming the upper-cased drive.
    try {
        FtpSrvPath::CombineFilePath("C:\\TEMP\\", FtpSrvPath::PrepareFileName("d:x"));
        ADD_FAILURE();
    } catch (const FtpServerException& e) {
        EXPECT_STREQ(e.what(), "No current dir for 'D:'");
    }
    // In a network directory a leading backslash leads to the share root.
    EXPECT_EQ(FtpSrvPath::CombineFilePath("\\\\srv\\sh\\d\\", "\\f"), "\\\\srv\\sh\\f");
    EXPECT_EQ(FtpSrvPath::CombineFilePath("\\\\srv\\sh\\d\\", "f"), "\\\\srv\\sh\\d\\f");
}

// The six numbers are four address bytes and two port bytes, with port = high * 256 + low, so
// 7,138 gives 7 * 256 + 138 = 1930.
TEST(PortArgumentTest, ReadsSixNumbers)
{
    auto a = FtpSrvParse::ParsePortArgument("127,0,0,1,7,138");
    EXPECT_EQ(a.Addr, "127.0.0.1");
    EXPECT_EQ(a.Port, "1930");
    EXPECT_TRUE(a.FitsAddressAndPort());
    // Spaces around the numbers are skipped, and with only five numbers the missing low byte
    // counts as zero: 5 * 256 = 1280.
    a = FtpSrvParse::ParsePortArgument(" 1 , 2,3,4,5");
    EXPECT_EQ(a.Addr, "1.2.3.4");
    EXPECT_EQ(a.Port, "1280");
    // Text after the sixth number is ignored, giving 1 * 256 + 2 = 258. Junk glued to a number, or
    // no number at all, throws instead.
    a = FtpSrvParse::ParsePortArgument("127,0,0,1,1,2,junk");
    EXPECT_EQ(a.Port, "258");
    // Parsing accepts out-of-range numbers; FitsAddressAndPort is the check that rejects a byte of
    // 300 or a number too large for any integer.
    a = FtpSrvParse::ParsePortArgument("300,1,1,1,1,1");
    EXPECT_FALSE(a.FitsAddressAndPort());
    a = FtpSrvParse::ParsePortArgument("1,1,1,1,99999999999999999999999999,1");
    EXPECT_FALSE(a.FitsAddressAndPort());
    EXPECT_THROW(FtpSrvParse::ParsePortArgument("1,2,3,4,5,6x"), FtpServerException);
    EXPECT_THROW(FtpSrvParse::ParsePortArgument("a"), FtpServerException);
}

// Leading spaces and a sign are accepted, and values beyond 32 bits survive. Empty text, letters,
// trailing junk, overflow and a lone sign all throw, with the text quoted in the message.
TEST(StrToInt64Test, ConvertsOrNamesTheText)
{
    EXPECT_EQ(FtpSrvParse::StrToInt64("100"), 100);
    EXPECT_EQ(FtpSrvParse::StrToInt64(" -1"), -1);
    EXPECT_EQ(FtpSrvParse::StrToInt64("6000000000"), 6000000000LL);
    for (const char* bad : {"", "abc", "1x", "99999999999999999999", "-"}) {
        try {
            FtpSrvParse::StrToInt64(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("'") + bad + "' is not a valid integer value");
        }
    }
}

// Feeds the blocks into a receive buffer as successive socket reads would, running SplitLines
// after each read and collecting every line it reports. held carries the bytes of an unfinished
// line into the next read.
std::vector<std::string> Split(std::vector<std::string> blocks, int size = 2048)
{
    std::vector<char> buf(static_cast<size_t>(size));
    int held = 0;
    std::vector<std::string> lines;
    for (const auto& b : blocks) {
        size_t off = 0;
        while (off < b.size()) {
            // As the socket would: at most size - held - 1 bytes a read.
            const size_t n = std::min(b.size() - off, static_cast<size_t>(size - held - 1));
            std::copy(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n),
                      buf.begin() + held);
            held += static_cast<int>(n);
            off += n;
            FtpSrvParse::SplitLines(buf.data(), held, size, [&](const char* l, int len) {
                lines.emplace_back(l, static_cast<size_t>(len));
            });
        }
    }
    return lines;
}

// Only LF ends a line. A CR before it is dropped from NOOP, yet a line made of CR alone stays as
// CR, an inner CR is kept, and an unfinished tail is held back.
TEST(LineSplitterTest, SplitsLinesAsTheyArrive)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Split({"USER a\r\nPASS b\r\n"}), (V{"USER a", "PASS b"}));
    EXPECT_EQ(Split({"NO", "OP\r", "\n"}), (V{"NOOP"}));
    EXPECT_EQ(Split({"NOOP\n"}), (V{"NOOP"}));
    EXPECT_EQ(Split({"\r\n"}), (V{"\r"}));
    EXPECT_EQ(Split({"\n"}), (V{""}));
    EXPECT_EQ(Split({"A\rB\n"}), (V{"A\rB"}));
    EXPECT_EQ(Split({"PWD\r\nPART"}), (V{"PWD"}));
    // 2046 characters plus LF make 2047 bytes, the most one read can hold, and still form one
    // line. 2047 characters with no LF fill the buffer, so it is reported as OVER and the next
    // line is read afresh.
    EXPECT_EQ(Split({std::string(2046, 'x') + "\n"}), (V{std::string(2046, 'x')}));
    EXPECT_EQ(Split({std::string(2047, 'x'), "NOOP\r\n"}), (V{"OVER", "NOOP"}));
    EXPECT_EQ(Split({std::string(5000, 'x') + "\r\n"}).front(), "OVER");
}

// The keyword is upper-cased and the spaces and tabs around it are skipped, while trailing spaces
// of the parameters are kept.
TEST(CommandSplitTest, KeywordAndParameters)
{
    auto split = [](const std::string& line) {
        return FtpSrvParse::SplitCommand(line.data(), static_cast<int>(line.size()));
    };
    auto c = split("noop hello  ");
    EXPECT_EQ(c.Keyword, "NOOP");
    EXPECT_EQ(c.Params, "hello  ");
    c = split(" \t STOR\tfile name");
    EXPECT_EQ(c.Keyword, "STOR");
    EXPECT_EQ(c.Params, "file name");
    // A line that does not start with a letter yields no keyword, and the whole line becomes the
    // parameters.
    c = split("-x y");
    EXPECT_EQ(c.Keyword, "");
    EXPECT_EQ(c.Params, "-x y");
    // A doubled 0xFF byte becomes a single 0xFF, while 0xFF followed by another byte is removed as
    // a pair, both in the parameters and before the keyword.
    c = split("NOOP a\xff\xff"
              "b\xff\xf4"
              "c");
    EXPECT_EQ(c.Params, "a\xff"
                        "bc");
    c = split("\xff\xf4\xff\xf2"
              "ABOR");
    EXPECT_EQ(c.Keyword, "ABOR");
    // Parameters are cut to 250 characters.
    c = split("NOOP " + std::string(300, 'p'));
    EXPECT_EQ(c.Params.size(), 250u);
}

// Packs the time as FileDateToDateTime reads it. The upper 16 bits hold the year since 1980 from
// bit 9, the month from bit 5 and the day below. The lower 16 bits hold the hour from bit 11 and
// the minute from bit 5, with the seconds left zero.
platform::TSearchRec Entry(const std::string& name, int64_t size, int attr, int year, int month,
                           int day, int hour, int minute)
{
    platform::TSearchRec r;
    r.Name = name;
    r.Size = size;
    r.Attr = attr;
    r.Time = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day) << 16 |
             static_cast<uint32_t>(hour << 11 | minute << 5);
    return r;
}

// With 2026 as the current year, an entry from that year shows hour and minute, while an older one
// shows its year. Read-only gives r-x, a directory a leading d, and 6000000000 is printed whole. A
// hidden entry gives an empty long line but still appears in the short listing.
TEST(ListingLineTest, FormatsEntries)
{
    using namespace platform;
    EXPECT_EQ(FtpSrvList::FormatDirEntry(Entry("a.txt", 42, faArchive, 2026, 3, 7, 9, 5), 2026),
              "-rw-rw-rw-   1 ftp      ftp           42 Mar 07 09:05 a.txt\r\n");
    EXPECT_EQ(FtpSrvList::FormatDirEntry(Entry("old", 1, faArchive, 2006, 12, 31, 23, 59), 2026),
              "-rw-rw-rw-   1 ftp      ftp            1 Dec 31  2006 old\r\n");
    EXPECT_EQ(FtpSrvList::FormatDirEntry(Entry("RUN.BAT", 0, faReadOnly, 2026, 1, 1, 0, 0), 2026)
                  .substr(0, 10),
              "-r-xr-xr-x");
    EXPECT_EQ(FtpSrvList::FormatDirEntry(Entry("sub", 0, faDirectory, 2026, 1, 1, 0, 0), 2026)
                  .substr(0, 10),
              "drw-rw-rw-");
    EXPECT_EQ(FtpSrvList::FormatDirEntry(Entry(".h", 0, faHidden, 2026, 1, 1, 0, 0), 2026), "");
    EXPECT_EQ(FtpSrvList::FormatDirEntry(Entry("big", 6000000000LL, 0, 2026, 1, 1, 0, 0), 2026),
              "-rw-rw-rw-   1 ftp      ftp   6000000000 Jan 01 00:00 big\r\n");
    EXPECT_EQ(FtpSrvList::ShortDirEntry(Entry(".h", 0, faHidden, 2026, 1, 1, 0, 0)), ".h\r\n");
}

// The bias is added in minutes, so 10:05 with -120 becomes 08:05. The sum may cross a year: 00:30
// on 1 January 2006 with -60 gives 23:30 on 31 December 2005. It may also land on a leap day:
// 23:00 on 28 February 2008 with +120 gives 01:00 on 29 February.
TEST(UtcStampTest, AppliesTheBiasAndPads)
{
    FtpSrvT::TFtpDateTime local{2006, 10, 11, 10, 5, 8, 0};
    EXPECT_EQ(FtpSrvT::FormatUtcStamp(FtpSrvT::LocalToUtc(local, -120)), "20061011080508.000");
    EXPECT_EQ(FtpSrvT::FormatUtcStamp(FtpSrvT::LocalToUtc({2006, 1, 1, 0, 30, 0, 0}, -60)),
              "20051231233000.000");
    EXPECT_EQ(FtpSrvT::FormatUtcStamp(FtpSrvT::LocalToUtc({2008, 2, 28, 23, 0, 0, 0}, 120)),
              "20080229010000.000");
    // PadNumber adds leading zeros up to the width but never cuts a longer number.
    EXPECT_EQ(FtpSrvT::PadNumber(7, 3), "007");
    EXPECT_EQ(FtpSrvT::PadNumber(12345, 3), "12345");
    // The lowest five time bits hold the seconds halved, so 4 reads as 8 seconds; a year field of
    // 26 reads as 2006.
    const auto t = FtpSrvT::FileDateToDateTime(
        static_cast<uint32_t>((26 << 9 | 10 << 5 | 11) << 16 | (10 << 11 | 5 << 5 | 4)));
    EXPECT_EQ(t.Year, 2006);
    EXPECT_EQ(t.Second, 8);
}

TEST(CtrlSocketTest, ReceiveBufferSizeAndPaths)
{
    TFtpCtrlSocket client;
    EXPECT_EQ(client.RcvSize(), 2048);
    client.SetRcvSize(4096);
    EXPECT_EQ(client.RcvBuf.size(), 4096u);
    client.RcvCnt = 3;
    EXPECT_THROW(client.SetRcvSize(100), EFtpCtrlSocketException);
    EXPECT_EQ(client.RcvSize(), 4096);
    client.RcvCnt = 0;
    EXPECT_EQ(client.Directory(), "C:\\TEMP\\");
    EXPECT_EQ(client.Banner, "220-FTP Server ready");
    // PatchIE5 drops a backslash before a drive letter, and IsUNC needs two leading backslashes.
    std::string p = "\\C:\\x";
    TFtpCtrlSocket::PatchIE5(p);
    EXPECT_EQ(p, "C:\\x");
    EXPECT_TRUE(TFtpCtrlSocket::IsUNC("\\\\a"));
    EXPECT_FALSE(TFtpCtrlSocket::IsUNC("\\a"));
}

} // namespace
