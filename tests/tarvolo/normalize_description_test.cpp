#include "tarvolo/NormalizeDescription.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Normalized(std::string text, bool keepCommas)
{
    NormalizeDescription(text, keepCommas);
    return text;
}

TEST(NormalizeDescription, RegisterCharacterSet)
{
    EXPECT_EQ(Normalized("Caff\xE8 lungo", false), "CAFFE LUNGO");
    EXPECT_EQ(Normalized("P\xE2t\xE9", false), "P TE");
    EXPECT_EQ(Normalized("50% off!", false), "50% OFF!");
    EXPECT_EQ(Normalized("A,B$", true), "A,B ");
    EXPECT_EQ(Normalized("A,B$", false), "A B ");
    EXPECT_EQ(Normalized("\xE0\xE8\xE9\xEC\xF2\xF9", false), "AEEIOU");
    // Upper-case accented letters are not folded.
    EXPECT_EQ(Normalized("\xC8\xC0", false), "  ");
    EXPECT_EQ(Normalized("-+()/&%#!*.", false), "-+()/&%#!*.");
}

TEST(NormalizeDescription, EveryByteKeepsTheLength)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string result = Normalized(all, false);
    ASSERT_EQ(result.size(), 256u);
    const std::string allowed = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ-+()/&%#!*.";
    for (char c : result)
        EXPECT_NE(allowed.find(c), std::string::npos) << static_cast<int>(c);
    EXPECT_EQ(result[0], ' ');
    EXPECT_EQ(result['a'], 'A');
    EXPECT_EQ(result[','], ' ');
    EXPECT_EQ(Normalized(all, true)[','], ',');
}

} // namespace
