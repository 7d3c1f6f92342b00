/*
 * Checks that NormalizeDescription rewrites a text in place into the register's character set.
 * Small letters become capitals, and the listed accented vowels become plain letters. Every byte
 * comes out as a digit, a capital, a blank or one of "-+()/&%#!*.", and the comma is kept only
 * when keepCommas is set. The length never changes.
 */
#include "tarvolo/NormalizeDescription.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the text by value, so the in-place call works on a copy and the result can be returned.
std::string Normalized(std::string text, bool keepCommas)
{
    NormalizeDescription(text, keepCommas);
    return text;
}

TEST(NormalizeDescription, RegisterCharacterSet)
{
    EXPECT_EQ(Normalized("Caff\xE8 lungo", false), "CAFFE LUNGO");
    // 0xE2 is not among the vowels and becomes a blank, while 0xE9 becomes E. Four bytes in give
    // four characters out.
    EXPECT_EQ(Normalized("P\xE2t\xE9", false), "P TE");
    EXPECT_EQ(Normalized("50% off!", false), "50% OFF!");
    // '$' falls outside the set and turns into a blank whichever way commas are handled.
    EXPECT_EQ(Normalized("A,B$", true), "A,B ");
    EXPECT_EQ(Normalized("A,B$", false), "A B ");
    EXPECT_EQ(Normalized("-+()/&%#!*.", false), "-+()/&%#!*.");
}

// The Italian accented vowels, small and capital, become their letters; the
// other accented letters around them in Windows-1252 become blanks.
TEST(NormalizeDescription, AccentedLetters)
{
    const struct
    {
        unsigned char Byte;
        char Result;
    } cases[] = {
        {0xE0, 'A'}, {0xE8, 'E'}, {0xE9, 'E'}, {0xEC, 'I'}, {0xF2, 'O'}, {0xF9, 'U'}, {0xC0, 'A'},
        {0xC8, 'E'}, {0xC9, 'E'}, {0xCC, 'I'}, {0xD2, 'O'}, {0xD9, 'U'}, {0xBF, ' '}, {0xC1, ' '},
        {0xC7, ' '}, {0xCA, ' '}, {0xCB, ' '}, {0xCD, ' '}, {0xD1, ' '}, {0xD3, ' '}, {0xD8, ' '},
        {0xDA, ' '}, {0xE1, ' '}, {0xEA, ' '}, {0xED, ' '}, {0xF3, ' '}, {0xFA, ' '}, {0xFF, ' '},
    };
    for (const auto& c : cases) {
        // Each byte is tried alone and with commas kept, so the comma flag is shown not to change
        // any accented letter.
        const std::string one(1, static_cast<char>(c.Byte));
        EXPECT_EQ(Normalized(one, false), std::string(1, c.Result)) << static_cast<int>(c.Byte);
        EXPECT_EQ(Normalized(one, true), std::string(1, c.Result)) << static_cast<int>(c.Byte);
    }
    // The comma turns into a blank beside the existing blank, which leaves two blanks in a row.
    EXPECT_EQ(Normalized("CAFF\xC8 \xC0 LA CARTE, PER\xD9", false), "CAFFE A LA CARTE  PERU");
}

TEST(NormalizeDescription, EveryByteKeepsTheLength)
{
    std::string all;
    // All 256 byte values, NUL included, sit at their own index, so result[b] is what byte b
    // became.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string result = Normalized(all, false);
    ASSERT_EQ(result.size(), 256u);
    const std::string allowed = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ-+()/&%#!*.";
    for (char c : result)
        EXPECT_NE(allowed.find(c), std::string::npos) << static_cast<int>(c);
    EXPECT_EQ(result[0], ' ');
    // Indexing by a character reads the outcome for that byte value directly.
    EXPECT_EQ(result['a'], 'A');
    EXPECT_EQ(result[','], ' ');
    EXPECT_EQ(Normalized(all, true)[','], ',');
}

} // namespace
