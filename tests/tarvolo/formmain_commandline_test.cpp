// The command line: instance suffixes, the names they make, the escaping
// that keeps them inside the program directory, and the trace switch.

#include "tarvolo/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SuffixCase
{
    std::vector<std::string> Arguments;
    std::string AppName;
    std::string SettingsKey;
    std::string InstanceSuffix;
};

TEST(FormMainCommandLine, SuffixesNameTheInstance)
{
    const SuffixCase cases[] = {
        {{"tarvolo"}, "Tarvolo", "Software\\Orvel Brana\\Tarvolo", ""},
        {{"tarvolo", "/#2"}, "Tarvolo#2", "Software\\Orvel Brana\\Tarvolo#2", "#2"},
        // Every "/#" argument is appended; the last one is the suffix.
        {{"tarvolo", "/#2", "/#B"}, "Tarvolo#2#B", "Software\\Orvel Brana\\Tarvolo#2#B", "#B"},
        // Argument 0 counts like the others.
        {{"/#0"}, "Tarvolo#0", "Software\\Orvel Brana\\Tarvolo#0", "#0"},
        // Only the exact "/#" start counts.
        {{"tarvolo", " /#2", "#2", "/ #2"}, "Tarvolo", "Software\\Orvel Brana\\Tarvolo", ""},
        {{"tarvolo", "/#"}, "Tarvolo#", "Software\\Orvel Brana\\Tarvolo#", "#"},
    };
    for (const SuffixCase& c : cases) {
        TCommandLine line = ParseCommandLine(c.Arguments);
        EXPECT_EQ(line.AppName, c.AppName) << c.Arguments.back();
        EXPECT_EQ(line.SettingsKey, c.SettingsKey) << c.Arguments.back();
        EXPECT_EQ(line.InstanceSuffix, c.InstanceSuffix) << c.Arguments.back();
        EXPECT_FALSE(line.DdeTraceOn);
    }
}

TEST(FormMainCommandLine, SuffixIsKeptAsTypedAndEscapedOnlyInFileNames)
{
    struct Case
    {
        std::string Argument;
        std::string Suffix;   // in the title and the settings key
        std::string FileForm; // in the sales and lock file names
    };
    const Case cases[] = {
        {"/#a_b-C9", "#a_b-C9", "#a_b-C9"},
        {"/#Cassa 2", "#Cassa 2", "#Cassa 2"},
        {"/#a\\b.c", "#a\\b.c", "#a\\b.c"},
        {"/#Caff\xE8", "#Caff\xE8", "#Caff\xE8"},
        {"/#Caff\xC3\xA8", "#Caff\xC3\xA8", "#Caff\xC3\xA8"},
        // Nothing that could leave the program directory.
        {"/#../../etc/x", "#../../etc/x", "#..%2F..%2Fetc%2Fx"},
        // The escape character itself, so that no typed text takes the
        // name of another: "#a/b" and "#a%2Fb" keep files of their own.
        {"/#a/b", "#a/b", "#a%2Fb"},
        {"/#a%2Fb", "#a%2Fb", "#a%252Fb"},
        {"/#%41", "#%41", "#%2541"},
        // A control byte no line of the settings store could hold stays
        // escaped as in the key.
        {std::string("/#a\nb"), "#a%0Ab", "#a%250Ab"},
    };
    for (const Case& c : cases) {
        TCommandLine line = ParseCommandLine({"tarvolo", c.Argument});
        EXPECT_EQ(line.InstanceSuffix, c.Suffix) << c.Argument;
        EXPECT_EQ(line.AppName, "Tarvolo" + c.Suffix);
        EXPECT_EQ(line.SettingsKey, "Software\\Orvel Brana\\Tarvolo" + c.Suffix);
        const std::string fileForm = EscapeInstanceText(line.InstanceSuffix);
        EXPECT_EQ(fileForm, c.FileForm) << c.Argument;
        EXPECT_EQ(fileForm.find('/'), std::string::npos);
    }
    // Bytes that reach the suffix otherwise than from the command line.
    EXPECT_EQ(EscapeInstanceText(std::string("#a\0b\x7F", 5)), "#a%00b%7F");
}

TEST(FormMainCommandLine, LongSuffixesAreCutToTheLimit)
{
    TCommandLine line = ParseCommandLine({"tarvolo", "/#" + std::string(400, 'x')});
    EXPECT_EQ(line.SettingsKey.size(), kMaxInstanceText);
    EXPECT_EQ(line.SettingsKey.rfind("Software\\Orvel Brana\\Tarvolo#x", 0), 0u);
    EXPECT_LE(line.AppName.size(), kMaxInstanceText);
    EXPECT_LE(line.InstanceSuffix.size(), kMaxInstanceText);

    // A cut never splits an escape.
    line = ParseCommandLine({"tarvolo", "/#" + std::string(400, '\t')});
    EXPECT_LE(line.SettingsKey.size(), kMaxInstanceText);
    EXPECT_EQ((line.InstanceSuffix.size() - 1) % 3, 0u);

    // With no room left a further suffix is dropped, so it never becomes
    // empty and the files of the first instance are never shared.
    line = ParseCommandLine({"tarvolo", "/#" + std::string(400, 'x'), "/#2"});
    EXPECT_EQ(line.SettingsKey.size(), kMaxInstanceText);
    EXPECT_EQ(line.InstanceSuffix.rfind("#x", 0), 0u);
}

TEST(FormMainCommandLine, TraceSwitchInAnyCaseWithBlanksAround)
{
    struct Case
    {
        std::string Argument;
        bool On;
    };
    const Case cases[] = {
        {"/DDEDEBUG", true},
        {"/ddedebug", true},
        {"/DdeDebug", true},
        {"  /DDEDEBUG  ", true},
        {"\t/ddedebug\r\n", true},
        {std::string("\x01/DDEDEBUG\x7F"), true},
        {"/DDEDEBUGX", false},
        {"/DDE DEBUG", false},
        {"DDEDEBUG", false},
        {"-DDEDEBUG", false},
        {"", false},
    };
    for (const Case& c : cases) {
        TCommandLine line = ParseCommandLine({"tarvolo", c.Argument});
        EXPECT_EQ(line.DdeTraceOn, c.On) << '"' << c.Argument << '"';
        EXPECT_EQ(line.AppName, "Tarvolo");
    }
    EXPECT_TRUE(ParseCommandLine({"tarvolo", "/#2", "/ddedebug"}).DdeTraceOn);
}

} // namespace
