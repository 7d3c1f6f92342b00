/*
 * Checks the conversions between Windows-1252 bytes and QString or UTF-8: every byte survives a
 * round trip, chosen bytes map to set code points and back, characters outside the page become
 * "?", and command-line text is taken as UTF-8 when it decodes as such and as typed bytes
 * otherwise.
 */
#include "platform/text/Ansi.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace {

TEST(Ansi, EveryByteSurvivesTheRoundTrip)
{
    std::string all;
    // All 256 byte values, NUL included, so a size of 256 shows that no byte was dropped or merged
    // with another.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const QString text = AnsiToQString(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(QStringToAnsi(text), all);
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

TEST(Ansi, MapsTheCodePage)
{
    struct Case
    {
        unsigned char byte;
        char16_t codePoint;
    };
    // Bytes the page leaves unassigned, such as 0x81 and 0x9D, must come back as the same-numbered
    // code point, or the 256-byte round trip above could not hold.
    const Case cases[] = {
        {0x41, u'A'},   {0x00, 0x0000}, {0x80, 0x20AC}, // euro sign
        {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090},
        {0x9D, 0x009D}, {0x8A, 0x0160}, {0x92, 0x2019}, {0x96, 0x2013},
        {0x99, 0x2122}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE8, 0x00E8}, // è
        {0xC8, 0x00C8}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        const QString text = AnsiToQString(byte);
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text[0].unicode(), c.codePoint) << int(c.byte);
        EXPECT_EQ(QStringToAnsi(QString(QChar(c.codePoint))), byte) << int(c.byte);
    }
}

TEST(Ansi, UnmappableCharactersBecomeAQuestionMark)
{
    EXPECT_EQ(QStringToAnsi(QString::fromUtf8("\xCE\xA9")), "?"); // Ω
    EXPECT_EQ(QStringToAnsi(QString::fromUtf8("a\xF0\x9F\x98\x80"
                                              "b")),
              "a?b");                                      // one emoji
    EXPECT_EQ(QStringToAnsi(QString(QChar(0x0080))), "?"); // a C1 control the page reuses
    EXPECT_EQ(QStringToAnsi(QString(QChar(0xD800))), "?"); // a lone surrogate
}

TEST(Ansi, Utf8)
{
    EXPECT_EQ(AnsiToUtf8("Perch\xE8 \x80 5"), "Perch\xC3\xA8 \xE2\x82\xAC 5");
    // The three-byte string keeps its NUL, so the conversion must go by length and not stop at the
    // NUL.
    EXPECT_EQ(AnsiToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(Utf8ToAnsi("citt\xC3\xA0"), "citt\xE0");
}

TEST(Ansi, CommandLineArguments)
{
    const struct
    {
        std::string Typed;
        std::string Ansi;
    } cases[] = {
        {"#Cassa 2", "#Cassa 2"},
        {"#Caff\xC3\xA8 \xC3\x80", "#Caff\xE8 \xC0"},
        {"#\xE2\x82\xAC", "#\x80"},
        {"#\xCE\xA9", "#?"},
        // Not UTF-8: taken as typed in Windows-1252.
        {"#Caff\xE8", "#Caff\xE8"},
        {"#\xC3\xA8\xE8", "#\xC3\xA8\xE8"},
        {"#%0A", "#%0A"},
        {"", ""},
    };
    // A text that fails as UTF-8 anywhere, as in the case with a valid sequence followed by a lone
    // 0xE8, is kept byte for byte.
    for (const auto& c : cases)
        EXPECT_EQ(CommandLineToAnsi(c.Typed), c.Ansi) << c.Typed;
}

} // namespace
