// The relay's pure rules: who may log in, which commands pass, and how a
// received file becomes the executes sent to Tarvolo.
#include "common/PasswordHash.h"
#include "portavo/ReceivedFile.h"
#include "portavo/RelayRules.h"

#include "platform/fs/FileError.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

namespace {

using L = std::vector<std::string>;

TEST(RelayRulesTest, LoginRule)
{
    RelayRules::TRelayLogin login{"Qelvarint",
                                  PasswordHash::Parse(PasswordHash::Make("segreto", 100))};
    struct Case
    {
        const char* User;
        const char* Password;
        bool Accepted;
    };
    const Case cases[] = {
        {"anonymous", "", true},           {"anonymous", "anything", true},
        {"Anonymous", "x", false},         {"ANONYMOUS", "x", false},
        {"Qelvarint", "segreto", true},    {"Qelvarint", "Segreto", false},
        {"Qelvarint", "", false},          {"qelvarint", "segreto", false},
        {"Qelvarint", "Qelvarint", false}, {"", "segreto", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RelayRules::LoginAccepted(login, c.User, c.Password), c.Accepted)
            << c.User << " / " << c.Password;
    // A stored password that could not be read accepts no password, but
    // "anonymous" stays open.
    login.Password.reset();
    EXPECT_FALSE(RelayRules::LoginAccepted(login, "Qelvarint", "segreto"));
    EXPECT_TRUE(RelayRules::LoginAccepted(login, "anonymous", "segreto"));
}

TEST(RelayRulesTest, CommandFilter)
{
    for (const char* allowed : {"STOR", "PORT", "USER", "TYPE", "SYST", "LIST", "NLST", "PWD",
                                "XPWD", "QUIT", "PASV", "PASS"})
        EXPECT_TRUE(RelayRules::CommandAllowed(allowed)) << allowed;
    for (const char* refused : {"", "RETR", "CWD", "DELE", "RNFR", "MKD", "APPE", "STOU", "OVER",
                                "stor", "STOR ", "NOOP"})
        EXPECT_FALSE(RelayRules::CommandAllowed(refused)) << refused;
    EXPECT_EQ(RelayRules::NotSupportedAnswer("CWD"), "502 Command CWD not supported !!");
    EXPECT_EQ(RelayRules::NotSupportedAnswer(""), "502 Command  not supported !!");
}

TEST(ReceivedFileTest, LinesBecomeBracketedExecutes)
{
    const std::string longLine(300, 'A');
    struct Case
    {
        std::string File;
        L Executes;
    };
    const Case cases[] = {
        {"OPENSF\r\nPLU,PROVA,1,1,1\r\nCASH\r\n", {"[OPENSF]", "[PLU,PROVA,1,1,1]", "[CASH]"}},
        {"A\nB\rC\r\nD", {"[A]", "[B]", "[C]", "[D]"}},
        // Leading bytes of codes 0 to 32 go; trailing ones stay.
        {"  PLU,X \r\n", {"[PLU,X ]"}},
        {"\t\x01\x1f"
         "CASH\t\r\n",
         {"[CASH\t]"}},
        {longLine + "\r\n", {"[" + longLine.substr(0, 250) + "]"}},
        {"  " + longLine, {"[" + longLine.substr(0, 250) + "]"}},
        {"\r\n\r\n  \r\n\t\t\n \r", {}},
        {"", {}},
        // A NUL ends the text.
        {std::string("SBT\r\nCA\0SH\r\nDRW\r\n", 17), {"[SBT]", "[CA]"}},
        {std::string("\0SBT", 4), {}},
        // CR CR is two line ends, LF CR too.
        {"A\r\rB\n\rC", {"[A]", "[B]", "[C]"}},
        // Bytes above 127 stay as they are.
        {"PLU,CAFF\xC8,1\n", {"[PLU,CAFF\xC8,1]"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReceivedFile::BracketedLines(c.File), c.Executes) << c.File;
        // Fed one byte at a time, the file gives the same executes: a piece
        // boundary may fall anywhere, also between CR and LF.
        L pieces;
        ReceivedFile::TLineSplitter splitter(
            [&pieces](const std::string& execute) { pieces.push_back(execute); });
        for (char byte : c.File)
            splitter.Feed(std::string_view(&byte, 1));
        splitter.Finish();
        EXPECT_EQ(pieces, c.Executes) << c.File;
    }
}

TEST(ReceivedFileTest, AFileOnDiskIsReadIntoTheSameExecutesForTheCountAndTheDelivery)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.path().toStdString() + "/FTP1.TMP";
    // Lines across the reader's blocks, a CR LF split between two of them,
    // and a NUL far past the first.
    std::string text;
    for (int i = 0; text.size() < 200 * 1024; ++i)
        text += "PLU," + std::to_string(i) + ",1,1,1\r\n" + (i % 7 == 0 ? "\r\n  \r\n" : "");
    text += std::string("CASH\0NOT\r\n", 10);
    std::ofstream(path, std::ios::binary) << text;
    const L expected = ReceivedFile::BracketedLines(text);
    L read;
    ReceivedFile::TExecuteReader reader(path);
    for (std::string execute; reader.Next(execute);)
        read.push_back(execute);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(read.back(), "[CASH]");
    EXPECT_EQ(ReceivedFile::CountExecutes(path), expected.size());
    EXPECT_THROW(ReceivedFile::CountExecutes(path + ".missing"), platform::EFileError);
}

} // namespace
