/*
 * Tests a layer that gives Windows-style file calls on a host file system. TDriveMap turns
 * drive-letter paths into host paths under one root folder and back again. It refuses any path
 * that would leave the root through "..", another drive, a server name, an embedded NUL or a
 * symbolic link. The other tests cover streams with Windows-like open modes and sharing, plain
 * file and folder calls, temporary files, packed DOS dates, wildcard masks and folder search with
 * attributes. The last tests check a path with ToHost, then swap a folder on the way for a link
 * out of the root, and expect the map's own calls to refuse instead of following it.
 */
#include "platform/fs/DriveMap.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FileSearch.h"
#include "platform/fs/FileStream.h"
#include "platform/fs/MemoryStream.h"
#include "tests/support/LocalTime.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Each test gets a fresh temporary folder as the map's root. Host builds host paths from root_
// directly, without going through the map.
class FsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        root_ = tmp_.path().toStdString();
        map_.SetRoot(root_);
        // The root is read back from the map, so Host() and the expected strings use whatever form
        // the map keeps it in, and comparisons with ToHost's results hold.
        root_ = map_.Root();
    }
    std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
    void Write(const std::string& rel, const std::string& data) const
    {
        // Writes straight to the host path, truncating any old file, so test setup and planted
        // links are never subject to the map's checks.
        std::ofstream(Host(rel), std::ios::binary) << data;
    }
    std::string Read(const std::string& rel) const
    {
        std::ifstream in(Host(rel), std::ios::binary);
        // A missing file gives an empty string, because the failed stream yields no characters.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    QTemporaryDir tmp_;
    std::string root_;
    TDriveMap map_;
};

TEST_F(FsTest, MapsWindowsPathsUnderTheRoot)
{
    // The drive letter may be either case and either slash may be used. "." and ".." are folded,
    // doubled and trailing separators are dropped, and wildcards pass through. For example,
    // "C:\a\.\b\..\c" becomes root_ + "/a/c", and the drive alone maps to root_ itself.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\", ""},
        {"C:", ""},
        {"c:\\TEMP\\a.txt", "/TEMP/a.txt"},
        {"C:/TEMP/a.txt", "/TEMP/a.txt"},
        {"C:\\a\\.\\b\\..\\c", "/a/c"},
        {"C:\\a\\..", ""},
        {"C:\\TEMP\\*.*", "/TEMP/*.*"},
        {"C:\\a\\\\b\\", "/a/b"},
    };
    for (const auto& [win, rel] : cases)
        EXPECT_EQ(map_.ToHost(win), root_ + rel) << win;
}

TEST_F(FsTest, RefusesPathsThatLeaveTheRoot)
{
    // Each case must fail both ways: ToHost throws and TryToHost gives no value. The NUL case is
    // built with an explicit length of 6 so the NUL byte stays inside the string.
    const std::vector<std::string> refused = {
        "C:\\..",
        "C:\\a\\..\\..\\etc\\passwd",
        "C:..",
        "D:\\x",
        "\\\\server\\share\\x",
        "//server/share",
        std::string("C:\\a\0b", 6),
        "\\TEMP\\x",
        "relative",
        "",
    };
    for (const auto& win : refused) {
        EXPECT_THROW(map_.ToHost(win), EFileError) << win;
        EXPECT_FALSE(map_.TryToHost(win).has_value()) << win;
    }
}

TEST_F(FsTest, RefusesASymbolicLinkThatLeadsOut)
{
    // "out" points outside the root, so paths through it or naming it are refused. "in" points
    // back at the root and is accepted, and the result keeps the link's name instead of a resolved
    // path.
    ASSERT_EQ(::symlink("/etc", Host("out").c_str()), 0);
    ASSERT_EQ(::symlink(root_.c_str(), Host("in").c_str()), 0);
    EXPECT_THROW(map_.ToHost("C:\\out\\passwd"), EFileError);
    EXPECT_THROW(map_.ToHost("C:\\out"), EFileError);
    EXPECT_EQ(map_.ToHost("C:\\in\\x"), Host("in/x"));
}

TEST_F(FsTest, RefusesALinkThatLeadsNowhereOrInALoop)
{
    // The places the links name do not exist: opening one for writing would
    // follow the link and create the file outside the root.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const std::string out = outside.path().toStdString();
    // These are dangling links to places outside, a pair of links pointing at each other, and a
    // dangling link inside a subfolder. None of them can be resolved, so none can be shown to stay
    // inside.
    ASSERT_EQ(::symlink((out + "/file").c_str(), Host("x").c_str()), 0);
    ASSERT_EQ(::symlink((out + "/missingdir").c_str(), Host("d").c_str()), 0);
    ASSERT_EQ(::symlink("b", Host("a").c_str()), 0);
    ASSERT_EQ(::symlink("a", Host("b").c_str()), 0);
    ASSERT_EQ(::mkdir(Host("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((out + "/other").c_str(), Host("sub/y").c_str()), 0);
    // "C:\X\..\x" folds away the missing "X" and still lands on link x. "c:/sub/./y" reaches sub/y
    // through "." and forward slashes.
    const std::vector<std::string> refused = {
        "C:\\x",      "C:\\X\\..\\x", "C:\\d",    "C:\\d\\x",    "C:\\d\\new\\deeper.txt",
        "C:\\sub\\y", "C:\\a",        "C:\\b\\f", "C:\\a\\b\\c", "c:/sub/./y",
    };
    for (const auto& win : refused) {
        EXPECT_THROW(map_.ToHost(win), EFileError) << win;
        EXPECT_FALSE(map_.TryToHost(win).has_value()) << win;
    }
    struct stat st
    {
    };
    // Mapping alone must not create the targets outside the root.
    EXPECT_NE(::lstat((out + "/file").c_str(), &st), 0);
    EXPECT_NE(::lstat((out + "/missingdir").c_str(), &st), 0);
}

TEST_F(FsTest, NewNamesAndMissingFoldersBesideBrokenLinksStillMap)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    ASSERT_EQ(::symlink((outside.path().toStdString() + "/gone").c_str(), Host("x").c_str()), 0);
    ASSERT_EQ(::mkdir(Host("sub").c_str(), 0755), 0);
    Write("sub/old.txt", "o");
    ASSERT_EQ(::symlink("old.txt", Host("sub/alias").c_str()), 0);
    // These names sit beside the broken links without passing through them. "xy" only shares a
    // prefix with link "x", "x\.." folds the link away before it is used, and "alias" points
    // within the same folder, so its host path keeps the link name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\new.txt", "new.txt"},
        {"C:\\sub\\new.txt", "sub/new.txt"},
        {"C:\\sub\\old.txt", "sub/old.txt"},
        {"C:\\sub\\alias", "sub/alias"},
        {"C:\\missing\\new.txt", "missing/new.txt"},
        {"C:\\sub\\missing\\deeper\\new.txt", "sub/missing/deeper/new.txt"},
        {"C:\\xy", "xy"},
        {"C:\\x\\..\\new.txt", "new.txt"},
    };
    for (const auto& [win, rel] : cases)
        EXPECT_EQ(map_.ToHost(win), Host(rel)) << win;
}

TEST_F(FsTest, WithoutARootEverythingIsRefused)
{
    // A map whose root was never set refuses even the drive root.
    TDriveMap none;
    EXPECT_THROW(none.ToHost("C:\\"), EFileError);
}

TEST_F(FsTest, HostPathsConvertBackToWindowsForm)
{
    // The root itself maps to "C:\". root_ + "x" only shares the root's text as a prefix and is
    // not inside it, so it is refused.
    EXPECT_EQ(map_.ToWindows(root_), "C:\\");
    EXPECT_EQ(map_.ToWindows(Host("a/FTP1.TMP")), "C:\\a\\FTP1.TMP");
    EXPECT_THROW(map_.ToWindows("/etc/passwd"), EFileError);
    EXPECT_THROW(map_.ToWindows(root_ + "x"), EFileError);
}

TEST_F(FsTest, FileModesCreateOpenAndKeepContent)
{
    {
        // Create makes the file new. The scope closes the stream before the next open, so the
        // sharing modes of two streams never meet here.
        TFileStream f(Host("a.bin"), TFileMode::Create, TFileShare::DenyAll);
        EXPECT_EQ(f.Write("hello world", 11), 11);
        EXPECT_EQ(f.Size(), 11);
    }
    {
        // Write mode never truncates: writing at offset 6 keeps the rest.
        TFileStream f(Host("a.bin"), TFileMode::Write, TFileShare::DenyWrite);
        f.Seek(6, TSeekOrigin::Begin);
        f.Write("W", 1);
    }
    // Only byte 6 changed, which shows that Write mode opened the 11-byte file without truncating
    // it.
    EXPECT_EQ(Read("a.bin"), "hello World");
    {
        TFileStream f(Host("a.bin"), TFileMode::ReadWrite, TFileShare::DenyWrite);
        f.Seek(0, TSeekOrigin::End);
        f.Write("!", 1);
    }
    EXPECT_EQ(Read("a.bin"), "hello World!");
    {
        TFileStream f(Host("a.bin"), TFileMode::Read, TFileShare::DenyNone);
        char buf[32];
        f.Seek(6, TSeekOrigin::Begin);
        // After seeking to 6 in the 12-byte file, one read gives the 6 remaining bytes even though
        // the buffer holds 32, and the next read gives 0 at the end.
        EXPECT_EQ(f.Read(buf, sizeof buf), 6);
        EXPECT_EQ(std::string(buf, 6), "World!");
        EXPECT_EQ(f.Read(buf, sizeof buf), 0);
    }
    {
        TFileStream f(Host("a.bin"), TFileMode::Create, TFileShare::DenyAll);
    }
    // Create on an existing file empties it.
    EXPECT_EQ(Read("a.bin"), "");
}

TEST_F(FsTest, OpenErrorsCarryTheSystemMessage)
{
    try {
        TFileStream f(Host("missing"), TFileMode::Write, TFileShare::DenyWrite);
        FAIL();
    } catch (const EFileError& e) {
        // Code() carries the errno value, and what() includes the system's text for it.
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
    }
    ::mkdir(Host("dir").c_str(), 0777);
    EXPECT_THROW(TFileStream(Host("dir"), TFileMode::Read, TFileShare::DenyNone), EFileError);
}

TEST_F(FsTest, WritersThatDenyWritingExcludeEachOtherButNotReaders)
{
    Write("s.txt", "data");
    TFileStream writer(Host("s.txt"), TFileMode::Write, TFileShare::DenyWrite);
    // A second DenyWrite writer is refused, and so is a Create. The Create must be refused before
    // any truncation, which the unchanged "data" checks. A DenyNone reader is still let in.
    EXPECT_THROW(TFileStream(Host("s.txt"), TFileMode::Write, TFileShare::DenyWrite), EFileError);
    // A refused Create must not have emptied the file held by the writer.
    EXPECT_THROW(TFileStream(Host("s.txt"), TFileMode::Create, TFileShare::DenyAll), EFileError);
    EXPECT_EQ(Read("s.txt"), "data");
    EXPECT_NO_THROW(TFileStream(Host("s.txt"), TFileMode::Read, TFileShare::DenyNone));
}

TEST_F(FsTest, SizesAndOffsetsAre64Bit)
{
    // 5 << 30 is 5368709120, plus 3 gives 5368709123, which is past what 32 bits hold. Seek
    // returns the new position, and one byte written there makes the size far + 1.
    const int64_t far = (int64_t{5} << 30) + 3; // past 4 GiB, sparse
    {
        TFileStream f(Host("big"), TFileMode::Create, TFileShare::DenyAll);
        EXPECT_EQ(f.Seek(far, TSeekOrigin::Begin), far);
        f.Write("x", 1);
        EXPECT_EQ(f.Size(), far + 1);
    }
    EXPECT_EQ(FileSize(Host("big")), far + 1);
}

TEST_F(FsTest, MemoryStreamReadsWritesAndSeeks)
{
    // Writing "XYZ" at offset 1 overwrites "bc" and grows the data to "aXYZ". Reads from 0 then
    // give 2 bytes, the last 2, and then 0.
    TMemoryStream s;
    s.Write("abc", 3);
    s.Seek(1, TSeekOrigin::Begin);
    s.Write("XYZ", 3);
    EXPECT_EQ(s.Data(), "aXYZ");
    s.Seek(0, TSeekOrigin::Begin);
    char buf[8];
    EXPECT_EQ(s.Read(buf, 2), 2);
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(s.Read(buf, 8), 0);
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::Begin), EFileError);
}

TEST_F(FsTest, ExistenceSizeDeleteAndDirectories)
{
    Write("f.txt", "12345");
    // CreateDir makes a single level. It fails on an existing folder and on a missing parent.
    ASSERT_TRUE(CreateDir(Host("d")));
    EXPECT_FALSE(CreateDir(Host("d")));
    EXPECT_FALSE(CreateDir(Host("no/such")));
    EXPECT_TRUE(FileExists(Host("f.txt")));
    // The file calls treat a folder as no file: FileExists is false, FileSize is -1 as for a
    // missing path, and DeleteFile refuses it.
    EXPECT_FALSE(FileExists(Host("d")));
    EXPECT_TRUE(DirectoryExists(Host("d")));
    EXPECT_EQ(FileSize(Host("f.txt")), 5);
    EXPECT_EQ(FileSize(Host("d")), -1);
    EXPECT_EQ(FileSize(Host("none")), -1);
    EXPECT_FALSE(DeleteFile(Host("d")));
    EXPECT_TRUE(DeleteFile(Host("f.txt")));
    EXPECT_FALSE(DeleteFile(Host("f.txt")));
    Write("d/inner", "");
    // RemoveDir only removes an empty folder.
    EXPECT_FALSE(RemoveDir(Host("d")));
    ASSERT_TRUE(DeleteFile(Host("d/inner")));
    EXPECT_TRUE(RemoveDir(Host("d")));
}

TEST_F(FsTest, RenameNeverReplaces)
{
    Write("a", "A");
    Write("b", "B");
    // An existing target is never overwritten. The call fails with errno EEXIST and leaves the
    // target's content alone.
    EXPECT_FALSE(RenameFile(Host("a"), Host("b")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read("b"), "B");
    EXPECT_TRUE(RenameFile(Host("a"), Host("c")));
    EXPECT_FALSE(FileExists(Host("a")));
    EXPECT_EQ(Read("c"), "A");
    EXPECT_FALSE(RenameFile(Host("none"), Host("d")));
}

TEST_F(FsTest, TempFilesAreNewEmptyPrivateAndNamedByTheRule)
{
    // A umask of 0 takes away any narrowing of permissions, so the 0600 mode must come from
    // CreateTempFile itself.
    std::set<std::string> names;
    // Whatever the umask lets through, only the owner may read them.
    const mode_t oldMask = umask(0);
    for (int i = 0; i < 20; ++i) {
        const std::string path = CreateTempFile(root_, "FTP");
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        // The name is the part after root_ and its slash.
        const std::string name = path.substr(root_.size() + 1);
        ASSERT_TRUE(names.insert(name).second);
        ASSERT_GE(name.size(), 8u);
        EXPECT_EQ(name.substr(0, 3), "FTP");
        EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
        // The middle, between the 3-character prefix and the 4-character ".TMP", must be uppercase
        // hexadecimal. The minimum length of 8 guarantees at least one such digit.
        for (char c : name.substr(3, name.size() - 7))
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << name;
        EXPECT_EQ(FileSize(path), 0);
    }
    umask(oldMask);
    EXPECT_THROW(CreateTempFile(Host("missing"), "FTP"), EFileError);
}

TEST_F(FsTest, FileTimesAndPackedForm)
{
    Write("t", "");
    // LocalTime builds the time_t for 11 October 2006, 10:05:09 local time. SetFileAge and FileAge
    // round-trip it exactly.
    const time_t when = LocalTime(2006, 10, 11, 10, 5, 9);
    ASSERT_TRUE(SetFileAge(Host("t"), when));
    EXPECT_EQ(FileAge(Host("t")), when);
    EXPECT_FALSE(FileAge(Host("none")).has_value());
    // The DOS packing stores the year as 2006 - 1980 = 26 in the top 7 bits. Seconds are kept in
    // halves, so 9 becomes 4 and reads back as 8.
    const uint32_t packed = DateTimeToFileDate(when);
    EXPECT_EQ(packed >> 16 & 0x1F, 11u);     // day
    EXPECT_EQ(packed >> 21 & 0x0F, 10u);     // month
    EXPECT_EQ((packed >> 25) + 1980, 2006u); // year
    EXPECT_EQ(packed >> 11 & 0x1F, 10u);     // hour
    EXPECT_EQ(packed >> 5 & 0x3F, 5u);       // minute
    EXPECT_EQ((packed & 0x1F) * 2, 8u);      // seconds, 2-second steps
}

TEST(WildcardTest, MatchesLikeWindows)
{
    struct Case
    {
        const char* name;
        const char* mask;
        bool match;
    };
    // Masks match the way the cases show. "*.*" also matches names with no dot, letters match in
    // either case, "?" takes exactly one character, and "x.*" matches a bare "x".
    const Case cases[] = {
        {"a.txt", "*.*", true},
        {"noext", "*.*", true},
        {"noext", "*", true},
        {"A.TXT", "*.txt", true},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {"scontr.txt", "scontr.txt", true},
        {"x", "x.*", true},
        {"x.y", "x.*", true},
        {"abc", "a*c", true},
        {"abd", "a*c", false},
        {"", "*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST_F(FsTest, SearchGivesAttributesAndFiltersByThem)
{
    Write("plain.txt", "123");
    Write(".hidden", "h");
    Write("ro.bat", "");
    ::chmod(Host("ro.bat").c_str(), 0444);
    CreateDir(Host("sub"));
    Write("sub/inner.txt", "");

    // Results are keyed by name, so a test looks up an entry by name whatever order the search
    // returns. root_ is passed along with the pattern on each search.
    auto search = [&](const std::string& pattern, int attrs) {
        std::map<std::string, TSearchRec> found;
        TFileSearch s;
        TSearchRec rec;
        for (bool ok = s.FindFirst(pattern, attrs, rec, root_); ok; ok = s.FindNext(rec))
            found[rec.Name] = rec;
        return found;
    };

    auto all = search(Host("*.*"), faAnyFile);
    // The four entries are plain.txt, .hidden, ro.bat and sub. The root lists no "." or "..",
    // though a subfolder does.
    EXPECT_EQ(all.size(), 4u); // no "." or ".." at the root
    EXPECT_EQ(all["plain.txt"].Size, 3);
    // An ordinary file carries only faArchive. A leading dot gives faHidden, and mode 0444 gives
    // faReadOnly.
    EXPECT_EQ(all["plain.txt"].Attr, faArchive);
    EXPECT_EQ(all[".hidden"].Attr & faHidden, faHidden);
    EXPECT_EQ(all["ro.bat"].Attr & faReadOnly, faReadOnly);
    EXPECT_EQ(all["sub"].Attr & faDirectory, faDirectory);

    // With attributes 0, only normal files are found. The hidden file and the folder are left out,
    // but the read-only file stays.
    auto plain = search(Host("*.*"), 0);
    EXPECT_EQ(plain.size(), 2u);
    EXPECT_TRUE(plain.count("plain.txt") && plain.count("ro.bat"));

    auto sub = search(Host("sub/*.*"), faAnyFile);
    // The subfolder gives three entries: ".", ".." and inner.txt.
    EXPECT_EQ(sub.size(), 3u);
    EXPECT_EQ(sub["."].Attr & faDirectory, faDirectory);
    EXPECT_EQ(sub[".."].Attr & faDirectory, faDirectory);

    EXPECT_EQ(search(Host("plain.txt"), faAnyFile).size(), 1u);
    EXPECT_TRUE(search(Host("nothing*"), faAnyFile).empty());
    // A missing folder gives an empty result instead of an error.
    EXPECT_TRUE(search(Host("missing/*.*"), faAnyFile).empty());
    EXPECT_EQ(FileGetAttr(Host("sub")) & faDirectory, faDirectory);
    EXPECT_EQ(FileGetAttr(Host("none")), -1);
}

// A path checked by ToHost and opened afterwards: a link planted between
// the two calls (for a folder on the way, or for the file itself) is not
// followed out of the root, and nothing is read or made outside.
TEST_F(FsTest, LinkPlantedBetweenTheCheckAndTheOpenIsNotFollowed)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const std::string out = outside.path().toStdString();
    std::ofstream(out + "/secret", std::ios::binary) << "secret";
    ::mkdir(Host("sub").c_str(), 0777);
    Write("sub/secret", "inside");
    Write("plain", "plain");

    struct Case
    {
        const char* path;
        TFileMode mode;
        TFileShare share;
        // Replaces what the checked path named by a link.
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"C:\\sub\\secret", TFileMode::Read, TFileShare::DenyNone,
         [&] {
             ::unlink(Host("sub/secret").c_str());
             ::rmdir(Host("sub").c_str());
             ::symlink(out.c_str(), Host("sub").c_str());
         }},
        {"C:\\plain", TFileMode::Read, TFileShare::DenyNone,
         [&] {
             ::unlink(Host("plain").c_str());
             ::symlink((out + "/secret").c_str(), Host("plain").c_str());
         }},
        {"C:\\new.txt", TFileMode::Create, TFileShare::DenyAll,
         [&] { ::symlink((out + "/made").c_str(), Host("new.txt").c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The check happens first and the link is planted afterwards. OpenFile then gets the
        // already-checked host path plus the Windows path, which is used in its error message.
        const std::string host = map_.ToHost(c.path);
        c.plant();
        try {
            auto file = map_.OpenFile(host, c.mode, c.share, c.path);
            char buf[16] = {};
            // If the open wrongly succeeds, whatever was read is reported, so the failure shows
            // whose content leaked.
            const int64_t n = c.mode == TFileMode::Read ? file->Read(buf, sizeof buf) : 0;
            ADD_FAILURE() << "opened, read '" << std::string(buf, static_cast<size_t>(n)) << "'";
        } catch (const EFileError& e) {
            // rfind from position 0 only matches at the very start, so the message must begin with
            // the prefix and the Windows path.
            EXPECT_EQ(std::string(e.what()).rfind(std::string("Cannot open file \"") + c.path, 0),
                      0u)
                << e.what();
        }
    }
    struct stat st
    {
    };
    // No file may have appeared at the link's target.
    EXPECT_NE(::lstat((out + "/made").c_str(), &st), 0) << "created through the link";
    // Without a link on the way the same opens work.
    ::unlink(Host("sub").c_str());
    ::mkdir(Host("sub").c_str(), 0777);
    Write("sub/f", "f");
    // With a real folder again, the same kind of open succeeds and reads the 1-byte file.
    auto file = map_.OpenFile(map_.ToHost("C:\\sub\\f"), TFileMode::Read, TFileShare::DenyNone,
                              "C:\\sub\\f");
    char buf[4];
    EXPECT_EQ(file->Read(buf, sizeof buf), 1);
}

// The same for deleting and renaming: a folder on the way replaced by a
// link out of the root after the check leads nowhere, and the file behind
// it is left alone.
TEST_F(FsTest, DeleteAndRenameDoNotFollowALinkPlantedAfterTheCheck)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const std::string out = outside.path().toStdString();
    std::ofstream(out + "/victim", std::ios::binary) << "victim";
    // The folder "sub" is emptied, removed and replaced by a link to the outside folder, which
    // holds its own "victim".
    const auto plant = [&] {
        ::unlink(Host("sub/victim").c_str());
        ::rmdir(Host("sub").c_str());
        ASSERT_EQ(::symlink(out.c_str(), Host("sub").c_str()), 0);
    };
    ::mkdir(Host("sub").c_str(), 0777);
    Write("sub/victim", "inside");
    std::string host = map_.ToHost("C:\\sub\\victim");
    plant();
    // host was checked while "sub" was a real folder. Deleting through the link now must fail.
    EXPECT_FALSE(map_.DeleteFile(host));

    ::unlink(Host("sub").c_str());
    ::mkdir(Host("sub").c_str(), 0777);
    Write("sub/victim", "inside");
    host = map_.ToHost("C:\\sub\\victim");
    const std::string to = map_.ToHost("C:\\moved");
    plant();
    EXPECT_FALSE(map_.RenameFile(host, to));
    // This is the reverse direction: "moved" does not exist, and the target would lie through the
    // link.
    EXPECT_FALSE(map_.RenameFile(to, host));
    struct stat st
    {
    };
    EXPECT_EQ(::lstat((out + "/victim").c_str(), &st), 0) << "deleted or renamed through the link";
    EXPECT_NE(::lstat(Host("moved").c_str(), &st), 0);

    // Without a link on the way both work, and a link as the file is
    // deleted itself.
    ::unlink(Host("sub").c_str());
    ::mkdir(Host("sub").c_str(), 0777);
    Write("sub/a", "a");
    EXPECT_TRUE(map_.RenameFile(map_.ToHost("C:\\sub\\a"), map_.ToHost("C:\\b")));
    // Renaming a file onto itself fails, like any rename onto an existing name.
    EXPECT_FALSE(map_.RenameFile(map_.ToHost("C:\\b"), map_.ToHost("C:\\b")));
    EXPECT_EQ(Read("b"), "a");
    ASSERT_EQ(::symlink((out + "/victim").c_str(), Host("link").c_str()), 0);
    // A link given as the file is deleted as a link. Its target outside stays.
    EXPECT_TRUE(map_.DeleteFile(Host("link")));
    EXPECT_EQ(::lstat((out + "/victim").c_str(), &st), 0);
    EXPECT_TRUE(map_.DeleteFile(map_.ToHost("C:\\b")));
    // DeleteFile does not remove a folder.
    EXPECT_FALSE(map_.DeleteFile(map_.ToHost("C:\\sub")));
}

// Folders and the status of a file likewise: a folder on the way replaced
// by a link out of the root after the check leads nowhere, so no empty
// folder outside is removed, none is made there, and nothing there is
// described.
TEST_F(FsTest, FolderCallsAndStatusDoNotFollowALinkPlantedAfterTheCheck)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const std::string out = outside.path().toStdString();
    ASSERT_EQ(::mkdir((out + "/empty").c_str(), 0777), 0);
    std::ofstream(out + "/file", std::ios::binary) << "outside";
    ::mkdir(Host("sub").c_str(), 0777);
    ::mkdir(Host("sub/empty").c_str(), 0777);
    Write("sub/file", "in");
    // All four host paths are checked while "sub" is still a real folder.
    const std::string emptyDir = map_.ToHost("C:\\sub\\empty");
    const std::string newDir = map_.ToHost("C:\\sub\\new");
    const std::string file = map_.ToHost("C:\\sub\\file");
    const std::string folder = map_.ToHost("C:\\sub");
    // Checked; then the folder on the way becomes a link out of the root.
    ::rmdir(Host("sub/empty").c_str());
    ::unlink(Host("sub/file").c_str());
    ASSERT_EQ(::rmdir(Host("sub").c_str()), 0);
    ASSERT_EQ(::symlink(out.c_str(), Host("sub").c_str()), 0);

    struct stat st
    {
    };
    EXPECT_FALSE(map_.RemoveDir(emptyDir));
    EXPECT_EQ(::lstat((out + "/empty").c_str(), &st), 0) << "removed through the link";
    EXPECT_FALSE(map_.CreateDir(newDir));
    EXPECT_NE(::lstat((out + "/new").c_str(), &st), 0) << "made through the link";
    EXPECT_FALSE(map_.Status(file, st));
    EXPECT_THROW(map_.CreateTempFile(folder, "FTP", "C:\\sub\\"), EFileError);
    // A negative descriptor means the outside folder was not opened for listing.
    EXPECT_LT(map_.OpenFolder(folder), 0) << "a search would list the folder outside";
    // Removing "out" only succeeds if it holds nothing else, which shows that CreateTempFile made
    // no file there. "out" and "empty" are then made again for the link test below.
    EXPECT_EQ(::rmdir((out + "/empty").c_str()), 0);
    EXPECT_EQ(::unlink((out + "/file").c_str()), 0);
    EXPECT_EQ(::rmdir(out.c_str()), 0) << "a file was made through the link";
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((out + "/empty").c_str(), 0777), 0);

    // Without a link on the way they work; a link as the folder is neither
    // removed nor followed, and the root is never removed.
    ::unlink(Host("sub").c_str());
    ASSERT_TRUE(map_.CreateDir(map_.ToHost("C:\\sub")));
    EXPECT_FALSE(map_.CreateDir(map_.ToHost("C:\\sub")));
    EXPECT_EQ(errno, EEXIST);
    Write("sub/file", "in");
    ASSERT_TRUE(map_.Status(map_.ToHost("C:\\sub\\file"), st));
    EXPECT_EQ(st.st_size, 2);
    EXPECT_FALSE(map_.RemoveDir(map_.ToHost("C:\\sub")));
    EXPECT_EQ(errno, ENOTEMPTY);
    ASSERT_EQ(::symlink((out + "/empty").c_str(), Host("link").c_str()), 0);
    // A link to an empty folder is not removed, and the folder it points to is not removed either.
    // Status then describes the link itself.
    EXPECT_FALSE(map_.RemoveDir(Host("link")));
    EXPECT_EQ(::lstat((out + "/empty").c_str(), &st), 0);
    ASSERT_TRUE(map_.Status(Host("link"), st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // RemoveDir refuses the root, which still exists afterwards as a folder.
    EXPECT_FALSE(map_.RemoveDir(map_.Root()));
    ASSERT_TRUE(map_.Status(map_.Root(), st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    TFileSearch search;
    TSearchRec rec;
    const int opened = map_.OpenFolder(folder);
    ASSERT_GE(opened, 0);
    // FindFirstIn lists the folder through the descriptor OpenFolder gave. A subfolder's first
    // entry is ".".
    ASSERT_TRUE(search.FindFirstIn(opened, folder + "/*.*", faAnyFile, rec, map_.Root()));
    EXPECT_EQ(rec.Name, ".");
    // The temporary file is named inside the real "sub" with the "FTP" prefix, and it starts
    // empty.
    const std::string temp = map_.CreateTempFile(map_.ToHost("C:\\sub"), "FTP", "C:\\sub\\");
    EXPECT_EQ(temp.substr(0, Host("sub/FTP").size()), Host("sub/FTP"));
    EXPECT_EQ(FileSize(temp), 0);
    ::unlink(temp.c_str());
    ::unlink(Host("sub/file").c_str());
    // Once its files are gone, the folder is removed normally.
    EXPECT_TRUE(map_.RemoveDir(map_.ToHost("C:\\sub")));
}

} // namespace
