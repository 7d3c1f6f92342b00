// The logo reader and the logo commands, on bitmap files made here.

#include "tarvolo/LogoBitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Writes the low 16 bits little-endian, low byte first, as bitmap headers store them; higher bits
// of value are dropped.
void Put16(std::string& file, std::size_t at, uint32_t value)
{
    file[at] = static_cast<char>(value & 0xFF);
    file[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& file, std::size_t at, uint32_t value)
{
    Put16(file, at, value & 0xFFFF);
    // The low half goes first, so the whole 32-bit field is little-endian.
    Put16(file, at + 2, value >> 16);
}

// Offsets of the header fields in a file with the 40-byte header.
constexpr std::size_t kFileSize = 2, kBitsOffset = 10, kWidth = 18, kHeight = 22, kPlanes = 26,
                      kBitsPerPixel = 28, kCompression = 30, kImageSize = 34, kColoursUsed = 46;

// The byte of the image at column byte x of row y (counted from the top).
using PixelBytes = std::function<uint8_t(int x, int y)>;

// A bitmap file of one bit per pixel, black and white palette, rows padded
// to 4 bytes with a filler that no reader may take for a pixel.
std::string MakeBitmap(int width, int height, bool topDown, const PixelBytes& bytes,
                       int bitsPerPixel = 1)
{
    // Only the one-bit files get the two-entry palette; the deeper files built for the colour test
    // carry none.
    const int paletteEntries = bitsPerPixel == 1 ? 2 : 0;
    // Rows are padded to whole 32-bit words: 20 pixels at one bit need 3 bytes and take 4, and 288
    // pixels take exactly 36.
    const int stride = (width * bitsPerPixel + 31) / 32 * 4;
    // The 14-byte file header, the 40-byte info header and the palette come first, so one-bit
    // pixels start at 62.
    const std::size_t offset = 14 + 40 + paletteEntries * 4;
    std::string file(offset + static_cast<std::size_t>(stride) * height, '\0');
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, kFileSize, static_cast<uint32_t>(file.size()));
    Put32(file, kBitsOffset, static_cast<uint32_t>(offset));
    Put32(file, 14, 40);
    Put32(file, kWidth, static_cast<uint32_t>(width));
    // A negative height marks a top-down file; the cast keeps the two's-complement bits of
    // -height.
    Put32(file, kHeight, static_cast<uint32_t>(topDown ? -height : height));
    Put16(file, kPlanes, 1);
    Put16(file, kBitsPerPixel, static_cast<uint32_t>(bitsPerPixel));
    Put32(file, kImageSize, static_cast<uint32_t>(stride * height));
    if (paletteEntries) {
        // Palette index 0 is black and 1 is white, so a set bit is a white pixel and AllWhite
        // returns 0xFF.
        Put32(file, 54, 0x000000);
        Put32(file, 58, 0xFFFFFF);
    }
    const int rowBytes = (width * bitsPerPixel + 7) / 8;
    for (int y = 0; y < height; ++y) {
        // y counts from the top, so in a bottom-up file the top row is stored last: with 5 rows, y
        // 0 goes to stored row 4.
        const int stored = topDown ? y : height - 1 - y;
        const std::size_t row = offset + static_cast<std::size_t>(stored) * stride;
        // Bytes past rowBytes are padding and get 0x5A; a reader that took them for pixels would
        // show it in the expected digits.
        for (int x = 0; x < stride; ++x)
            file[row + x] = static_cast<char>(x < rowBytes ? bytes(x, y) : 0x5A);
    }
    return file;
}

uint8_t AllWhite(int, int)
{
    return 0xFF;
}

TEST(LogoBitmap, ByteConversion)
{
    const struct
    {
        uint8_t In, Out;
    } cases[] = {{0x80, 0xFE}, {0x01, 0x7F}, {0x00, 0xFF}, {0xFF, 0x00}, {0x7F, 0x01},
                 {0xF0, 0xF0}, {0x0F, 0x0F}, {0xC0, 0xFC}, {0xA5, 0x5A}};
    // The cases show each byte with its bit order reversed and then inverted: 0x80 reverses to
    // 0x01 and inverts to 0xFE, and 0xA5 stays 0xA5 reversed and inverts to 0x5A.
    for (const auto& c : cases)
        EXPECT_EQ(LogoByte(c.In), c.Out) << int(c.In);
}

TEST(LogoBitmap, ReadsBothRowOrdersTopRowFirst)
{
    // Each row carries its own number, so a flipped image shows.
    const PixelBytes numbered = [](int x, int y) { return static_cast<uint8_t>(y * 3 + x); };
    for (bool topDown : {false, true}) {
        const TBitmapRead read = ReadMonochromeBitmap(MakeBitmap(20, 5, topDown, numbered));
        ASSERT_EQ(read.Error, TBitmapError::None) << topDown;
        EXPECT_EQ(read.Bitmap.Width, 20);
        EXPECT_EQ(read.Bitmap.Height, 5);
        // 20 pixels need 3 bytes, so the reader keeps the pixel bytes of a row and not its 4-byte
        // padded stride.
        ASSERT_EQ(read.Bitmap.RowBytes, 3);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(read.Bitmap.Row(y)[x], y * 3 + x) << "topDown " << topDown << " y " << y;
    }
}

TEST(LogoBitmap, ReadsTheOldCoreHeader)
{
    // 12-byte header, three-byte palette entries, always bottom-up.
    std::string file(14 + 12 + 6 + 4 * 2, '\0');
    // The file holds 14 + 12 header bytes, two 3-byte palette entries and two padded 4-byte rows,
    // 40 bytes in all, with the pixels at 14 + 12 + 6 = 32.
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, kBitsOffset, 32);
    Put32(file, 14, 12);
    // The core header has 16-bit fields: width 8, height 2, one plane and one bit per pixel at
    // offsets 18 to 24.
    Put16(file, 18, 8);
    Put16(file, 20, 2);
    Put16(file, 22, 1);
    Put16(file, 24, 1);
    file[32] = '\x11'; // bottom row
    file[36] = '\x22'; // top row
    const TBitmapRead read = ReadMonochromeBitmap(file);
    ASSERT_EQ(read.Error, TBitmapError::None);
    EXPECT_EQ(read.Bitmap.Row(0)[0], 0x22);
    EXPECT_EQ(read.Bitmap.Row(1)[0], 0x11);
}

TEST(LogoBitmap, FilesThatAreNoBitmap)
{
    // An empty file, one byte, another signature, all zeros and the signature reversed must all
    // fail before any header is read.
    for (const std::string& file :
         {std::string(), std::string("B"), std::string("GIF89a"), std::string(200, '\0'),
          std::string("MB") + std::string(100, 'x')})
        EXPECT_EQ(ReadMonochromeBitmap(file).Error, TBitmapError::NotABitmap) << file.size();
}

TEST(LogoBitmap, ColourBitmapsAreNotMonochrome)
{
    for (int bits : {4, 8, 24}) {
        // The 256 by 144 size fits the narrow logo, so only the pixel depth can cause the
        // rejection.
        const std::string file = MakeBitmap(256, 144, false, AllWhite, bits);
        EXPECT_EQ(ReadMonochromeBitmap(file).Error, TBitmapError::NotMonochrome) << bits;
    }
}

TEST(LogoBitmap, TruncatedFilesAreDamaged)
{
    // This file is 62 header and palette bytes plus 144 rows of 36 bytes, 5246 bytes.
    const std::string whole = MakeBitmap(288, 144, false, AllWhite);
    ASSERT_EQ(ReadMonochromeBitmap(whole).Error, TBitmapError::None);
    // Every cut, from inside the headers to the last byte of the pixels.
    for (std::size_t size :
         {std::size_t{2}, std::size_t{10}, std::size_t{17}, std::size_t{20}, std::size_t{53},
          std::size_t{54}, std::size_t{61}, std::size_t{62}, std::size_t{1000}, whole.size() - 1}) {
        std::string cut = whole.substr(0, size);
        EXPECT_EQ(ReadMonochromeBitmap(cut).Error, TBitmapError::Damaged) << size;
        // Also when the file's own size field does not tell.
        if (cut.size() >= 6) {
            Put32(cut, kFileSize, 0);
            EXPECT_EQ(ReadMonochromeBitmap(cut).Error, TBitmapError::Damaged) << size;
        }
    }
}

TEST(LogoBitmap, HeaderFieldsThatLieAreDamaged)
{
    // A top-down 288 by 144 file; every lie below starts from a fresh copy of it.
    const std::string sound = MakeBitmap(288, 144, true, AllWhite);
    struct Lie
    {
        const char* What;
        std::size_t At;
        uint32_t Value;
        bool Wide;
    };
    const Lie lies[] = {
        {"file size beyond the end", kFileSize, static_cast<uint32_t>(sound.size() + 1), true},
        {"pixels start beyond the end", kBitsOffset, 0xFFFFFFF0u, true},
        {"pixels start one byte late", kBitsOffset, 63, true},
        {"pixels start inside the header", kBitsOffset, 20, true},
        {"header longer than the file", 14, 0x7FFFFFFFu, true},
        {"header of an unknown size", 14, 16, true},
        {"width of 2^31 - 1", kWidth, 0x7FFFFFFFu, true},
        {"negative width", kWidth, static_cast<uint32_t>(-288), true},
        {"zero width", kWidth, 0, true},
        {"zero height", kHeight, 0, true},
        {"more rows than there are", kHeight, static_cast<uint32_t>(-145), true},
        {"height of -2^31", kHeight, 0x80000000u, true},
        {"image size beyond the end", kImageSize, 0x10000000u, true},
        {"image size shorter than the rows", kImageSize, 100, true},
        {"two planes", kPlanes, 2, false},
        {"run-length compression", kCompression, 1, true},
        {"a palette of 3 colours", kColoursUsed, 3, true},
        {"a palette of 2^32 - 1 colours", kColoursUsed, 0xFFFFFFFFu, true},
    };
    for (const Lie& lie : lies) {
        std::string file = sound;
        // The plane count is a 16-bit field, so it is written with Put16; the rest are 32-bit.
        if (lie.Wide)
            Put32(file, lie.At, lie.Value);
        else
            Put16(file, lie.At, lie.Value);
        EXPECT_EQ(ReadMonochromeBitmap(file).Error, TBitmapError::Damaged) << lie.What;
    }
    // Values that sound files do carry.
    for (std::size_t at : {kFileSize, kImageSize}) {
        std::string file = sound;
        Put32(file, at, 0);
        EXPECT_EQ(ReadMonochromeBitmap(file).Error, TBitmapError::None) << at;
    }
}

TEST(LogoBitmap, ModelsAndTheirLogoSizes)
{
    const TMonoBitmap wide = ReadMonochromeBitmap(MakeBitmap(288, 144, false, AllWhite)).Bitmap;
    const TMonoBitmap narrow = ReadMonochromeBitmap(MakeBitmap(256, 144, false, AllWhite)).Bitmap;
    const TMonoBitmap low = ReadMonochromeBitmap(MakeBitmap(288, 143, false, AllWhite)).Bitmap;
    // The KR740_I_II logo is 288 by 144; one row fewer is rejected as well.
    EXPECT_TRUE(IsLogoFor(wide, TEcrModel::KR740_I_II));
    EXPECT_FALSE(IsLogoFor(narrow, TEcrModel::KR740_I_II));
    EXPECT_FALSE(IsLogoFor(low, TEcrModel::KR740_I_II));
    for (TEcrModel model :
         {TEcrModel::QUORRALITE, TEcrModel::TAMBERLYEJ, TEcrModel::TAMBERLY, TEcrModel::VELUNA}) {
        EXPECT_TRUE(IsLogoFor(narrow, model)) << static_cast<int>(model);
        EXPECT_FALSE(IsLogoFor(wide, model)) << static_cast<int>(model);
    }
    EXPECT_FALSE(IsLogoFor(wide, TEcrModel::KR315DC));
    EXPECT_FALSE(IsLogoFor(narrow, TEcrModel::KR315DC));
    // KR315DC has no logo width at all, so no bitmap fits it.
    EXPECT_FALSE(LogoWidth(TEcrModel::KR315DC));
}

std::vector<std::string> LogoCommands(const std::string& file)
{
    const TBitmapRead read = ReadMonochromeBitmap(file);
    // A read error fails the test here, but the commands are still built from whatever bitmap was
    // returned.
    EXPECT_EQ(read.Error, TBitmapError::None);
    return BuildLogoCommands(read.Bitmap);
}

// The hexadecimal digits of every data command, in order.
std::string DataDigits(const std::vector<std::string>& commands)
{
    std::string digits;
    for (const std::string& command : commands)
        if (command.rfind("*WK1", 0) == 0)
            digits += command.substr(4);
    return digits;
}

TEST(LogoBitmap, FullUploadOfA288By144Logo)
{
    // Row y holds the bytes y, y + 1, ... so the order of rows and bytes
    // shows in the digits.
    const PixelBytes pattern = [](int x, int y) { return static_cast<uint8_t>(x + y); };
    for (bool topDown : {false, true}) {
        const std::vector<std::string> commands =
            LogoCommands(MakeBitmap(288, 144, topDown, pattern));
        // 36 bytes by 144 rows make 5184 bytes, sent 16 bytes (32 digits) per command in 324
        // commands, plus 4 opening and 5 closing commands: 333.
        ASSERT_EQ(commands.size(), 333u);
        const std::vector<std::string> head(commands.begin(), commands.begin() + 4);
        const std::vector<std::string> tail(commands.end() - 5, commands.end());
        EXPECT_EQ(head, (std::vector<std::string>{"*LI", "*Sl", "*S65Q", "*WK0"}));
        EXPECT_EQ(tail, (std::vector<std::string>{"*WK2", "*SK", "*S40Q034K", "*Si", "*U"}));
        std::string expected;
        // Expected digits are the rows from the top, each byte through LogoByte as two uppercase
        // hexadecimal digits, whatever the row order in the file.
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 36; ++x) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02X", LogoByte(static_cast<uint8_t>(x + y)));
                expected += digits;
            }
        for (std::size_t i = 4; i < 328; ++i) {
            ASSERT_EQ(commands[i].size(), 36u) << i;
            ASSERT_EQ(commands[i].substr(0, 4), "*WK1") << i;
        }
        EXPECT_EQ(DataDigits(commands), expected) << topDown;
    }
}

TEST(LogoBitmap, AllWhiteAllBlackAndABlackFirstPixel)
{
    for (const std::string& command : LogoCommands(MakeBitmap(256, 144, false, AllWhite))) {
        if (command.rfind("*WK1", 0) == 0) {
            // White bytes 0xFF become 0x00, so every data command carries only zeros.
            EXPECT_EQ(command, "*WK1" + std::string(32, '0'));
        }
    }
    const std::vector<std::string> black =
        LogoCommands(MakeBitmap(256, 144, false, [](int, int) { return uint8_t{0}; }));
    // 256 pixels give 32 bytes a row, 4608 bytes in 288 data commands, plus the same 9 others:
    // 297.
    EXPECT_EQ(black.size(), 297u);
    EXPECT_EQ(DataDigits(black), std::string(4608 * 2, 'F'));

    // The top row begins with one black pixel, the rest white: only the
    // very first digit pair is set, in its lowest bit.
    const std::vector<std::string> dot = LogoCommands(MakeBitmap(
        288, 144, false, [](int x, int y) { return uint8_t(x == 0 && y == 0 ? 0x7F : 0xFF); }));
    // 0x7F becomes 0x01, so the first data command starts with "01", and the other 5183 bytes stay
    // 00.
    EXPECT_EQ(dot[4], "*WK101" + std::string(30, '0'));
    EXPECT_EQ(DataDigits(dot).substr(2), std::string(5183 * 2, '0'));

    // A white first pixel followed by seven black ones.
    const std::vector<std::string> row = LogoCommands(MakeBitmap(
        288, 144, true, [](int x, int y) { return uint8_t(x == 0 && y == 0 ? 0x80 : 0xFF); }));
    // 0x80 becomes 0xFE, and the file is top-down, so the top row is found either way.
    EXPECT_EQ(row[4].substr(0, 6), "*WK1FE");
}

} // namespace
