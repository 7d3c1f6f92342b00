#include "pontex/NextDelimitedToken.h"
#include "pontex/ReceivedLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using L = std::vector<std::string>;

L Tokens(const std::string& text, const std::string& separator)
{
    TDelimitedScan scan(text);
    L tokens;
    while (std::optional<std::string_view> token = scan.NextDelimitedToken(separator))
        tokens.emplace_back(*token);
    // Once over, the scan stays over.
    EXPECT_FALSE(scan.NextDelimitedToken(separator));
    return tokens;
}

TEST(NextDelimitedToken, PiecesBeforeEachSeparatorTheRestDropped)
{
    struct Case
    {
        std::string Text;
        L Expected;
    };
    const Case cases[] = {
        {"[A][B]", {"[A", "[B"}},
        {"[A][B]tail", {"[A", "[B"}},
        {"]]", {"", ""}},
        {"no separator", {}},
        {"", {}},
        {"x]", {"x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.Text, "]"), c.Expected) << c.Text;
}

L Lines(const std::string& text)
{
    L lines;
    AppendLinesOfExecute(text, lines);
    return lines;
}

TEST(ReceivedLines, EachBracketedGroupIsOneLine)
{
    struct Case
    {
        std::string Text;
        L Expected;
    };
    const Case cases[] = {
        {"[OPENSF][PLU,PROVA,1,1,1][CASH]", {"OPENSF", "PLU,PROVA,1,1,1", "CASH"}},
        // Blanks after "[" skipped, those before "]" kept, text outside
        // the groups dropped.
        {"abc[ PLU,X,1,1,1 ]tail", {"PLU,X,1,1,1 "}},
        {"[ \t\n\v\f\rCASH]", {"CASH"}},
        {"[]", {}},
        {"[   ]", {}},
        {"[\r\n]", {}},
        {"]", {}},
        {"x]", {}},
        {"[A[B]", {"A[B"}},
        {"[A]][B]", {"A", "B"}},
        {"[CASH", {}},
        {"[XYZ]", {"XYZ"}},
        // A line break inside a group stays in its line.
        {"[PLU,A\r\nB]", {"PLU,A\r\nB"}},
        // Bytes above 127 are never skipped.
        {"[\xA0\xE8X]", {"\xA0\xE8X"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lines(c.Text), c.Expected) << c.Text;

    // Appended after what is there.
    L lines{"OLD"};
    AppendLinesOfExecute("[NEW]", lines);
    EXPECT_EQ(lines, (L{"OLD", "NEW"}));
}

TEST(ReceivedLines, OnlyTheFirst255BytesOfAnExecuteUpToANulCount)
{
    EXPECT_EQ(ExecuteText(std::string("[A]\0[B]", 7)), "[A]");
    // 300 bytes: the group that ends at byte 255 is whole, the one cut off
    // by the limit is lost with everything after it.
    std::string text = "[" + std::string(253, 'X') + "]" + "[" + std::string(40, 'Y') + "]";
    ASSERT_EQ(text.size(), 297u);
    text += "[Z]";
    EXPECT_EQ(ExecuteText(text).size(), 255u);
    EXPECT_EQ(Lines(std::string(ExecuteText(text))), (L{std::string(253, 'X')}));
    std::string cut = "[" + std::string(253, 'X') + "[B]";
    EXPECT_EQ(Lines(std::string(ExecuteText(cut))), L{});
}

// An execute is taken only when its lines lose nothing of its text but
// white space.
TEST(ReceivedLines, AnExecuteIsTakenWholeOnlyWithNothingButWhiteSpaceAfterItsLastGroup)
{
    const std::string longest = "[" + std::string(253, 'X') + "]";
    struct Case
    {
        const char* What;
        std::string Data;
        bool Whole;
    };
    const Case cases[] = {
        {"groups", "[A][B]", true},
        {"nothing", "", true},
        {"white space after them", "[A] \t\r\n\v\f", true},
        {"text before and between them", "abc[A]x[B]", true},
        {"the group ends at the 255th byte", longest + std::string(100, ' '), true},
        {"what follows the NUL", std::string("[A]\0tail", 8), true},
        {"text after the last group", "[A]tail", false},
        {"a last group without its ]", "[A][CASH", false},
        {"no group at all", "CASH", false},
        {"a group cut at the 255th byte",
         longest.substr(0, 250) + "][" + std::string(10, 'Y') + "]", false},
        {"a group beyond the 255th byte", longest + "[B]", false},
        {"text beyond the 255th byte", longest + "  x", false},
        {"a byte above 127", "[A]\xA0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExecuteTakenWhole(c.Data), c.Whole) << c.What;
}

TEST(ReceivedLines, UploadFileFormAndItsReading)
{
    const L lines{"OPENSF", "PLU,PROVA,1,1,1", "CASH"};
    EXPECT_EQ(UploadFileBytes(lines, 3), "OPENSF\r\nPLU,PROVA,1,1,1\r\nCASH\r\n");
    EXPECT_EQ(UploadFileBytes(lines, 1), "OPENSF\r\n");
    EXPECT_EQ(UploadFileBytes(lines, 0), "");
    EXPECT_EQ(UploadFileBytes({}, 5), "");
    EXPECT_EQ(LinesOfUploadFile(UploadFileBytes(lines, 3)), lines);
    // A line whose writing was cut short is dropped; a CR or LF of a line's
    // own comes back in bytes that upload the same.
    EXPECT_EQ(LinesOfUploadFile("A\r\nB\r\nHALF"), (L{"A", "B"}));
    EXPECT_EQ(LinesOfUploadFile("A\r\r\n\nB\r\n"), (L{"A\r", "\nB"}));
    const L inner{"X\r\nY", "Z"};
    EXPECT_EQ(UploadFileBytes(LinesOfUploadFile(UploadFileBytes(inner, 2)), 3),
              UploadFileBytes(inner, 2));
    EXPECT_EQ(LinesOfUploadFile(""), L{});
}

} // namespace
