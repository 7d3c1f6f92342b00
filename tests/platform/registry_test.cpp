/*
 * Tests `TRegistry`, which stores keys and values as REGEDIT4 text files, one file per root, in
 * the folder named by `REGISTRY_HOME`. It also tests the lower-level `ParseRegFile`,
 * `SerializeRegFile` and lookup functions that read and write those files. The fixture points
 * `REGISTRY_HOME` at a fresh temporary folder before any `TRegistry` is built. Tests then compare
 * the exact bytes of the store files after writes, or write files by hand to check reading.
 * `TRegistry` objects rely on the file rather than a private copy: one object sees another's
 * writes, and forked processes writing together lose no value.
 */
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

class TempDir
{
  public:
    // `mkdtemp` fills in the `X`s of the pattern in place and creates the folder with mode 0700.
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "registry-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    // `remove_all` takes the whole tree, including any store files a test made.
    ~TempDir() { fs::remove_all(path_); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps `\r\n` as it is, so line-end tests see the real bytes. A missing file
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // Truncates first, so a rewrite never leaves old bytes behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every test gets a store of its own.
class Registry : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The store folder itself is not created here. The first write must create it, and tests
        // that write files by hand create it first.
        home_ = dir_.Path() + "/store";
        setenv("REGISTRY_HOME", home_.c_str(), 1);
    }
    std::string UserFile() const { return home_ + "/HKEY_CURRENT_USER.reg"; }
    std::string MachineFile() const { return home_ + "/HKEY_LOCAL_MACHINE.reg"; }

    TempDir dir_;
    std::string home_;
};

TEST_F(Registry, WritesTheRegedit4FormWithEscapes)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Orvel Brana\\Tarvolo", true));
    reg.WriteString("DDEServiceName", "Orvlink95");
    reg.WriteString("Path", "C:\\dati \"cassa\"");
    reg.WriteInteger("MaxPlu", 10);
    reg.WriteInteger("Negative", -1);
    reg.WriteString("Descr", "Caff\xE8");
    // Backslashes are doubled and quotes are escaped with a backslash. Integers are written as
    // eight lowercase hex digits: 10 becomes `0000000a`, and -1 is stored as its 32-bit pattern
    // `ffffffff`. A high byte such as `0xE8` is written unchanged. The section and the file end
    // with a blank line.
    EXPECT_EQ(ReadFile(UserFile()), "REGEDIT4\n"
                                    "\n"
                                    "[HKEY_CURRENT_USER\\Software\\Orvel Brana\\Tarvolo]\n"
                                    "\"DDEServiceName\"=\"Orvlink95\"\n"
                                    "\"Path\"=\"C:\\\\dati \\\"cassa\\\"\"\n"
                                    "\"MaxPlu\"=dword:0000000a\n"
                                    "\"Negative\"=dword:ffffffff\n"
                                    "\"Descr\"=\"Caff\xE8\"\n"
                                    "\n");
    EXPECT_EQ(reg.ReadString("Path"), "C:\\dati \"cassa\"");
    EXPECT_EQ(reg.ReadInteger("MaxPlu"), 10);
    EXPECT_EQ(reg.ReadInteger("Negative"), -1);
    EXPECT_EQ(reg.ReadString("Descr"), "Caff\xE8");
}

TEST_F(Registry, ReadsAHandWrittenFileWithCrLf)
{
    fs::create_directories(home_);
    // CRLF line ends throughout. `@` names the key's default value, which is read with an empty
    // name. The uppercase `FF` must still read as 255.
    WriteFile(MachineFile(), "REGEDIT4\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\Hardware\\DeviceMap\\SerialComm]\r\n"
                             "\"COM1\"=\"/dev/pts/3\"\r\n"
                             "\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Orvel Brana]\r\n"
                             "\"TarvoloPath\"=\"/opt/tarvolo\"\r\n"
                             "\"Count\"=dword:000000FF\r\n"
                             "@=\"default\"\r\n");
    TRegistry reg;
    reg.SetRootKey(RootKey::LocalMachine);
    EXPECT_EQ(reg.GetRootKey(), RootKey::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("Software\\Orvel Brana", false));
    EXPECT_EQ(reg.ReadString("TarvoloPath"), "/opt/tarvolo");
    EXPECT_EQ(reg.ReadInteger("Count"), 255);
    EXPECT_EQ(reg.ReadString(""), "default");
    ASSERT_TRUE(reg.OpenKey("Hardware\\DeviceMap\\SerialComm", false));
    EXPECT_EQ(reg.ReadString("COM1"), "/dev/pts/3");

    // A write keeps the file's line ends and everything else in it.
    reg.WriteString("COM2", "/dev/pts/4");
    // `COM2` is placed right after the last value of its own section. `Count` is rewritten in the
    // lowercase form, and a trailing blank line is added.
    EXPECT_EQ(ReadFile(MachineFile()), "REGEDIT4\r\n\r\n"
                                       "[HKEY_LOCAL_MACHINE\\Hardware\\DeviceMap\\SerialComm]\r\n"
                                       "\"COM1\"=\"/dev/pts/3\"\r\n"
                                       "\"COM2\"=\"/dev/pts/4\"\r\n"
                                       "\r\n"
                                       "[HKEY_LOCAL_MACHINE\\Software\\Orvel Brana]\r\n"
                                       "\"TarvoloPath\"=\"/opt/tarvolo\"\r\n"
                                       "\"Count\"=dword:000000ff\r\n"
                                       "@=\"default\"\r\n"
                                       "\r\n");
}

TEST_F(Registry, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Orvel Brana\\Pontex", true));
    reg.WriteString("FTPServerName", "127.0.0.1");
    // Key names match regardless of letter case too, not only value names.
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\orvel brana\\PONTEX", false));
    EXPECT_TRUE(reg.ValueExists("ftpservername"));
    EXPECT_EQ(reg.ReadString("FTPSERVERNAME"), "127.0.0.1");
    reg.WriteString("ftpSERVERname", "10.0.0.1");
    // Case folding covers the byte pair `0xC8`/`0xE8`, not only ASCII.
    reg.WriteString("Caff\xC8", "upper"); // È
    EXPECT_EQ(reg.ReadString("caff\xE8"), "upper");
    const std::string file = ReadFile(UserFile());
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Orvel Brana\\Pontex]\n"
                        "\"FTPServerName\"=\"10.0.0.1\"\n"),
              std::string::npos)
        << file;
    // The spelling of the first write is kept for both keys and values; later spellings never
    // reach the file.
    EXPECT_EQ(file.find("SOFTWARE"), std::string::npos);
}

TEST_F(Registry, KeysOpenCreateAndExist)
{
    TRegistry reg;
    // Opening without create fails for a missing key and leaves the store file uncreated.
    EXPECT_FALSE(reg.OpenKey("Software\\Missing", false));
    EXPECT_FALSE(reg.KeyExists("Software\\Missing"));
    EXPECT_FALSE(fs::exists(UserFile())); // looking creates nothing
    // Leading and trailing backslashes are trimmed, as `CurrentPath` shows.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Orvel Brana\\Tarvolo#2\\", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Orvel Brana\\Tarvolo#2");
    EXPECT_TRUE(reg.KeyExists("Software"));
    EXPECT_TRUE(reg.KeyExists("software\\orvel brana"));
    // `Orvel` is only a prefix of `Orvel Brana`, not a key of its own. Every level created on the
    // way, such as `Software`, does exist.
    EXPECT_FALSE(reg.KeyExists("Software\\Orvel"));
    // A path always starts at the root, whatever key is open.
    ASSERT_TRUE(reg.OpenKey("Software\\Orvel Brana", false));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Orvel Brana");
    // An empty path part, here from a doubled backslash, and a line break are both refused even
    // with create.
    EXPECT_FALSE(reg.OpenKey("Software\\\\Empty part", true));
    EXPECT_FALSE(reg.OpenKey("Line\nbreak", true));
    reg.CloseKey();
    EXPECT_EQ(reg.CurrentPath(), "");
}

TEST_F(Registry, RootsAreSeparateFiles)
{
    TRegistry user;
    TRegistry machine;
    machine.SetRootKey(RootKey::LocalMachine);
    ASSERT_TRUE(user.OpenKey("Software\\X", true));
    ASSERT_TRUE(machine.OpenKey("Software\\X", true));
    user.WriteString("Who", "user");
    machine.WriteString("Who", "machine");
    EXPECT_EQ(user.ReadString("Who"), "user");
    EXPECT_EQ(machine.ReadString("Who"), "machine");
    // Each root has its own file: the same key and value name under user and machine stay
    // separate.
    EXPECT_NE(ReadFile(MachineFile()).find("[HKEY_LOCAL_MACHINE\\Software\\X]"), std::string::npos);
}

TEST_F(Registry, WrongTypeAndMissingValues)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\T", true));
    reg.WriteString("Text", "12");
    reg.WriteInteger("Number", 12);
    struct Case
    {
        std::function<void()> read;
        const char* message;
    };
    // Each read is expected to throw `ERegistryException` with exactly this text.
    const Case cases[] = {
        {[&] { reg.ReadInteger("Text"); }, "Invalid data type for 'Text'"},
        {[&] { reg.ReadString("Number"); }, "Invalid data type for 'Number'"},
        {[&] { reg.ReadInteger("Missing"); }, "Failed to get data for 'Missing'"},
    };
    for (const Case& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ERegistryException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // `ReadString` on a missing value returns an empty string, while `ReadInteger` on a missing
    // value throws.
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_FALSE(reg.ValueExists("Missing"));
    // The type can be asked before a read.
    EXPECT_EQ(reg.GetDataType("Text"), TRegDataType::rdString);
    EXPECT_EQ(reg.GetDataType("number"), TRegDataType::rdInteger);
    EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::rdUnknown);
    // A value of another type is replaced by a write of the new type.
    reg.WriteInteger("Text", 3);
    EXPECT_EQ(reg.ReadInteger("Text"), 3);
    EXPECT_EQ(reg.GetDataType("Text"), TRegDataType::rdInteger);

    // A type the store only keeps is none that can be read.
    reg.CloseKey();
    // A `hex:` value is appended by hand. It counts as existing but has the unknown type and
    // cannot be read either way.
    WriteFile(UserFile(), ReadFile(UserFile()) + "\n[HKEY_CURRENT_USER\\Software\\H]\n"
                                                 "\"Bytes\"=hex:01,02\n");
    ASSERT_TRUE(reg.OpenKey("Software\\H", false));
    EXPECT_TRUE(reg.ValueExists("Bytes"));
    EXPECT_EQ(reg.GetDataType("Bytes"), TRegDataType::rdUnknown);
    EXPECT_THROW(reg.ReadInteger("Bytes"), ERegistryException);
    EXPECT_THROW(reg.ReadString("Bytes"), ERegistryException);
}

TEST_F(Registry, DeleteValue)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\T", true));
    reg.WriteString("A", "1");
    reg.WriteString("B", "2");
    // Deleting uses the case-insensitive name. It returns false once the value is gone and leaves
    // the other value alone.
    EXPECT_TRUE(reg.DeleteValue("a"));
    EXPECT_FALSE(reg.DeleteValue("a"));
    EXPECT_FALSE(reg.ValueExists("A"));
    EXPECT_EQ(reg.ReadString("B"), "2");
}

TEST_F(Registry, WritesThatCannotBeStoredThrow)
{
    TRegistry reg;
    try {
        // Writing with no key open has nowhere to store the value and throws.
        reg.WriteString("Name", "no key open");
        ADD_FAILURE();
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'Name'");
    }
    ASSERT_TRUE(reg.OpenKey("Software\\T", true));
    // A line break in a name or in data, or a NUL byte inside data, cannot be put on one line of
    // the file. So each of these writes throws.
    EXPECT_THROW(reg.WriteString("Two\nlines", "x"), ERegistryException);
    EXPECT_THROW(reg.WriteString("Text", "two\r\nlines"), ERegistryException);
    EXPECT_THROW(reg.WriteString("Text", std::string("nul\0inside", 10)), ERegistryException);
    // The failed writes store nothing.
    EXPECT_FALSE(reg.ValueExists("Text"));
}

TEST_F(Registry, AStoreThatCannotBeWrittenThrowsOnWrite)
{
    // A plain file where the folder should be: nothing can be made there,
    // even by root.
    WriteFile(dir_.Path() + "/blocker", "x");
    // The parent is a plain file, so the folder cannot be created whatever the privileges. Both
    // kinds of open fail and a write throws.
    const std::string home = dir_.Path() + "/blocker/registry";
    setenv("REGISTRY_HOME", home.c_str(), 1);
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("Software\\T", true));
    EXPECT_FALSE(reg.OpenKey("Software\\T", false));
    EXPECT_THROW(reg.WriteInteger("X", 1), ERegistryException);
}

TEST_F(Registry, FolderAndFilesArePrivate)
{
    const std::string nested = dir_.Path() + "/deep/er/registry";
    setenv("REGISTRY_HOME", nested.c_str(), 1);
    // With `umask(0)`, the modes checked below come from the code itself rather than from masking
    // by the process. The mask is restored right after the write.
    const mode_t oldMask = umask(0);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\T", true));
    reg.WriteInteger("X", 1);
    umask(oldMask);
    struct stat st;
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((nested + "/HKEY_CURRENT_USER.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(nested))
        ++entries;
    // Only the store file itself may be in the folder after the write.
    EXPECT_EQ(entries, 1);
}

TEST_F(Registry, DamagedFileLosesNothingOnAWrite)
{
    fs::create_directories(home_);
    // Mixes lines the parser cannot use, a comment, an unknown value type, a section of another
    // root, and a second section for the same key. The later `good` line repeats `Good` under a
    // different case.
    const std::string damaged = "garbage before any key\n"
                                "[HKEY_CURRENT_USER\\Software\\T]\n"
                                "\"Good\"=\"kept\"\n"
                                "\"Unterminated=\"x\n"
                                "\"Binary\"=hex:01,02,03\n"
                                "; a comment\n"
                                "\"BadDword\"=dword:xyz\n"
                                "[HKEY_USERS\\Other]\n"
                                "\"Foreign\"=\"value\"\n"
                                "[unclosed header\n"
                                "\xFF\xFE\x01\x02\n"
                                "[HKEY_CURRENT_USER\\Software\\T]\n"
                                "\"Second\"=dword:00000002\n"
                                "\"good\"=\"later wins\"\n";
    WriteFile(UserFile(), damaged);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\T", false));
    // The later of two values with the same name wins when read.
    EXPECT_EQ(reg.ReadString("Good"), "later wins");
    EXPECT_EQ(reg.ReadInteger("Second"), 2);
    EXPECT_TRUE(reg.ValueExists("Binary"));
    EXPECT_THROW(reg.ReadString("Binary"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("BadDword"), ERegistryException);
    reg.WriteString("New", "value");
    // On write, a `REGEDIT4` header is added above the stray first line. The second `Software\T`
    // section is merged into the first: `good` replaces the text of `Good` in place, keeping the
    // first spelling, and `Second` moves up. Every unusable line stays in place, and the foreign
    // section with the lines after it comes last.
    EXPECT_EQ(ReadFile(UserFile()), "REGEDIT4\n"
                                    "garbage before any key\n"
                                    "\n"
                                    "[HKEY_CURRENT_USER\\Software\\T]\n"
                                    "\"Good\"=\"later wins\"\n"
                                    "\"Unterminated=\"x\n"
                                    "\"Binary\"=hex:01,02,03\n"
                                    "; a comment\n"
                                    "\"BadDword\"=dword:xyz\n"
                                    "\"Second\"=dword:00000002\n"
                                    "\"New\"=\"value\"\n"
                                    "\n"
                                    "[HKEY_USERS\\Other]\n"
                                    "\"Foreign\"=\"value\"\n"
                                    "[unclosed header\n"
                                    "\xFF\xFE\x01\x02\n"
                                    "\n");
}

TEST_F(Registry, ADwordOfOtherThanEightHexDigitsIsInvalid)
{
    // A store cut short inside a number must not read as a smaller number.
    const struct
    {
        const char* data;
        bool valid;
        int32_t value;
    } cases[] = {
        {"dword:00000003", true, 3},  {"dword:0000000A", true, 10}, {"dword:0000", false, 0},
        {"dword:", false, 0},         {"dword:3", false, 0},        {"dword:000000003", false, 0},
        {"dword:0000000g", false, 0}, {"dword:-0000001", false, 0},
    };
    fs::create_directories(home_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // No newline follows the value, so the value line ends at the end of the file.
        WriteFile(UserFile(), std::string("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\T]\n"
                                          "\"FiscalPrinterCom\"=") +
                                  c.data);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\T", false));
        EXPECT_TRUE(reg.ValueExists("FiscalPrinterCom"));
        if (c.valid)
            EXPECT_EQ(reg.ReadInteger("FiscalPrinterCom"), c.value);
        else
            EXPECT_THROW(reg.ReadInteger("FiscalPrinterCom"), ERegistryException);
    }
}

TEST_F(Registry, TwoObjectsSeeEachOthersWrites)
{
    TRegistry first;
    TRegistry second;
    ASSERT_TRUE(first.OpenKey("Software\\Shared", true));
    ASSERT_TRUE(second.OpenKey("Software\\Shared", false));
    first.WriteString("One", "1");
    second.WriteString("Two", "2");
    // Each object reads the file again, so it sees writes made through the other object after it
    // opened the key.
    EXPECT_EQ(second.ReadString("One"), "1");
    EXPECT_EQ(first.ReadString("Two"), "2");
    first.WriteString("One", "changed");
    EXPECT_EQ(second.ReadString("One"), "changed");
}

TEST_F(Registry, ProcessesWritingAtOnceLoseNothing)
{
    {
        // The key, and with it the file, is created before forking, so every child can open
        // without create.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Shared", true));
    }
    constexpr int kProcesses = 4;
    constexpr int kValues = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit status: 2 when it cannot open the key, 3 on an
        // exception. `_exit` keeps the test framework from running its exit code in the child.
        if (pid == 0) {
            int status = 0;
            try {
                TRegistry reg;
                if (!reg.OpenKey("Software\\Shared", false))
                    status = 2;
                for (int i = 0; i < kValues && status == 0; ++i)
                    reg.WriteInteger("P" + std::to_string(p) + "V" + std::to_string(i), i);
            } catch (...) {
                status = 3;
            }
            _exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Shared", false));
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(reg.ReadInteger("P" + std::to_string(p) + "V" + std::to_string(i)), i);
    }
}

TEST(RegistryHome, FollowsTheEnvironment)
{
    // Only the variables that were set beforehand are recorded, and they are put back at the end.
    const char* saved[] = {"REGISTRY_HOME", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::pair<std::string, std::string>> restore;
    for (const char* name : saved) {
        if (const char* v = std::getenv(name))
            restore.emplace_back(name, v);
    }
    setenv("REGISTRY_HOME", "/srv/reg", 1);
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    setenv("HOME", "/home/cassa", 1);
    // The order is: `REGISTRY_HOME` as given, then `XDG_CONFIG_HOME/registry`, then
    // `HOME/.config/registry`.
    EXPECT_EQ(RegistryHome(), "/srv/reg");
    unsetenv("REGISTRY_HOME");
    EXPECT_EQ(RegistryHome(), "/x/config/registry");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(RegistryHome(), "/home/cassa/.config/registry");
    for (const auto& [name, value] : restore)
        setenv(name.c_str(), value.c_str(), 1);
}

TEST(RegFile, ParsesEveryLineFormTheStoreWrites)
{
    // The root header alone makes the section with the empty path. The escapes `\\` and `\"` are
    // decoded, while `\x` is kept as written. Spaces around the name, the `=` and the value are
    // allowed.
    const RegDocument doc =
        ParseRegFile("REGEDIT4\n\n[HKEY_CURRENT_USER]\n\"Top\"=\"a\\\\b\\\"c\\x\"\n"
                     "[HKEY_CURRENT_USER\\K]\n  \"Spaced\" = dword:00000007  \n",
                     "HKEY_CURRENT_USER");
    ASSERT_EQ(doc.sections.size(), 2u);
    // Both section and value lookups ignore letter case, as `k` and `top` show.
    const RegSection* root = FindRegSection(doc, "");
    ASSERT_TRUE(root);
    const RegLine* top = FindRegValue(*root, "top");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->type, RegValueType::String);
    EXPECT_EQ(top->text, "a\\b\"c\\x"); // an unknown escape stays as written
    const RegSection* key = FindRegSection(doc, "k");
    ASSERT_TRUE(key);
    const RegLine* spaced = FindRegValue(*key, "Spaced");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->type, RegValueType::Dword);
    EXPECT_EQ(spaced->dword, 7u);
    EXPECT_TRUE(SameRegName("\x8A\xC0\x9F", "\x9A\xE0\xFF")); // Š À Ÿ
    // This pair of bytes differs by 0x20 like a case pair, but it is not folded.
    EXPECT_FALSE(SameRegName("\xD7", "\xF7"));                // × is no letter
}

TEST(RegFile, AnyBytesParseAndAWrittenFileReadsBackTheSame)
{
    // Pieces of real lines glued together at random, with raw bytes between
    // them: whatever comes of it, a second round trip changes nothing.
    const char* pieces[] = {"[HKEY_CURRENT_USER\\A]",
                            "[HKEY_CURRENT_USER]",
                            "[x",
                            "]",
                            "\"",
                            "\\",
                            "=",
                            "dword:",
                            "0000000a",
                            "@",
                            "hex:00",
                            "\r",
                            "\n",
                            "REGEDIT4",
                            " ",
                            "\"v\"=\"t\"",
                            "\xE8"};
    // The fixed seed makes every run build the same 500 inputs, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 500; ++round) {
        std::string bytes;
        // Each input has 0 to 39 pieces, and about one in four is a random raw byte.
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            if (random() % 4 == 0)
                bytes += static_cast<char>(random() % 256);
            else
                bytes += pieces[random() % std::size(pieces)];
        }
        const std::string once =
            SerializeRegFile(ParseRegFile(bytes, "HKEY_CURRENT_USER"), "HKEY_CURRENT_USER");
        const std::string twice =
            SerializeRegFile(ParseRegFile(once, "HKEY_CURRENT_USER"), "HKEY_CURRENT_USER");
        // Parsing and writing any bytes must give a form that a second parse and write leaves byte
        // for byte unchanged.
        ASSERT_EQ(once, twice) << "from: " << bytes;
    }
}

} // namespace
