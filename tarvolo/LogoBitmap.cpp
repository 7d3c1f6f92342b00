/*
 * Parses a one-bit bitmap file held in memory into a TMonoBitmap, then turns that image into the
 * command texts that upload a logo. The reader takes both the 12-byte core header and info headers
 * of 40 bytes or more. It checks each size and offset against the file length before reading from
 * it, and it reorders bottom-up files so row 0 is the top. LogoWidth and IsLogoFor fix the image
 * size each model accepts. LogoByte converts each image byte, and BuildLogoCommands wraps the hex
 * of all bytes between fixed opening and closing commands.
 */
#include "tarvolo/LogoBitmap.h"

#include <cstdio>

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;

// Little-endian. The caller must already know that at + 1 lies inside the file.
uint16_t U16(std::string_view bytes, std::size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t U32(std::string_view bytes, std::size_t at)
{
    return static_cast<uint32_t>(U16(bytes, at)) | static_cast<uint32_t>(U16(bytes, at + 2)) << 16;
}

TBitmapRead Failed(TBitmapError error)
{
    TBitmapRead read;
    read.Error = error;
    return read;
}

} // namespace

TBitmapRead ReadMonochromeBitmap(std::string_view file)
{
    const uint64_t fileSize = file.size();
    if (fileSize < 2 || file[0] != 'B' || file[1] != 'M')
        return Failed(TBitmapError::NotABitmap);
    // 18 bytes are needed: the 14-byte file header plus the four-byte header size read at offset
    // 14.
    if (fileSize < kFileHeaderSize + 4)
        return Failed(TBitmapError::Damaged);
    const uint32_t declaredSize = U32(file, 2);
    const uint32_t bitsOffset = U32(file, 10);
    const uint32_t headerSize = U32(file, 14);
    // Some writers leave the file size 0; none that is sound claims more
    // than there is.
    if (declaredSize > fileSize)
        return Failed(TBitmapError::Damaged);
    // Sizes from 13 to 39 are rejected. Larger info headers pass, but only their first 40 bytes
    // are read.
    if (headerSize != kCoreHeaderSize && headerSize < kInfoHeaderSize)
        return Failed(TBitmapError::Damaged);
    // Once the header fits, every field read below lies inside the file: the info header's last
    // read, at h + 32, needs 50 bytes, and a header of at least 40 supplies 54.
    if (kFileHeaderSize + static_cast<uint64_t>(headerSize) > fileSize)
        return Failed(TBitmapError::Damaged);

    int64_t width = 0;
    int64_t height = 0;
    uint16_t planes = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    uint32_t coloursUsed = 0;
    uint64_t paletteEntrySize = 4;
    const std::size_t h = kFileHeaderSize;
    if (headerSize == kCoreHeaderSize) {
        width = U16(file, h + 4);
        height = U16(file, h + 6);
        planes = U16(file, h + 8);
        bitsPerPixel = U16(file, h + 10);
        paletteEntrySize = 3;
    } else {
        // The info header's width and height are signed, so a negative height survives the cast.
        // The core header's are unsigned 16-bit.
        width = static_cast<int32_t>(U32(file, h + 4));
        height = static_cast<int32_t>(U32(file, h + 8));
        planes = U16(file, h + 12);
        bitsPerPixel = U16(file, h + 14);
        compression = U32(file, h + 16);
        imageSize = U32(file, h + 20);
        coloursUsed = U32(file, h + 32);
    }
    if (planes != 1 || width <= 0 || height == 0)
        return Failed(TBitmapError::Damaged);
    if (bitsPerPixel != 1)
        return Failed(TBitmapError::NotMonochrome);
    if (compression != 0 || coloursUsed > 2)
        return Failed(TBitmapError::Damaged);

    // A negative height stores the top row first.
    const bool topDown = height < 0;
    const int64_t rows = topDown ? -height : height;
    // With no colour count, two palette entries are assumed. A 40-byte info header gives 14 + 40 +
    // 8 = 62; a core header gives 14 + 12 + 6 = 32.
    const uint64_t paletteEnd =
        kFileHeaderSize + headerSize + (coloursUsed ? coloursUsed : 2) * paletteEntrySize;
    if (bitsOffset < paletteEnd || paletteEnd > fileSize)
        return Failed(TBitmapError::Damaged);
    // Rows are padded to whole 32-bit words.
    const uint64_t stride = (static_cast<uint64_t>(width) + 31) / 32 * 4;
    // 64-bit arithmetic keeps the product of a large stride and a large row count from wrapping
    // past the size check.
    const uint64_t dataSize = stride * static_cast<uint64_t>(rows);
    if (bitsOffset + dataSize > fileSize)
        return Failed(TBitmapError::Damaged);
    if (imageSize != 0 && (imageSize < dataSize || bitsOffset + uint64_t{imageSize} > fileSize))
        return Failed(TBitmapError::Damaged);

    TBitmapRead read;
    TMonoBitmap& bitmap = read.Bitmap;
    bitmap.Width = static_cast<int>(width);
    bitmap.Height = static_cast<int>(rows);
    // Only the bytes that hold pixels are copied: 288 pixels give 36 bytes, 10 pixels give 2.
    // RowBytes never exceeds stride, so every substr below stays within the range checked above.
    bitmap.RowBytes = static_cast<int>((width + 7) / 8);
    bitmap.Bits.reserve(static_cast<std::size_t>(bitmap.RowBytes) * bitmap.Height);
    for (int64_t y = 0; y < rows; ++y) {
        // For a bottom-up file, output row 0 is taken from the last stored row.
        const int64_t stored = topDown ? y : rows - 1 - y;
        const std::string_view row =
            file.substr(bitsOffset + static_cast<uint64_t>(stored) * stride, bitmap.RowBytes);
        bitmap.Bits.insert(bitmap.Bits.end(), row.begin(), row.end());
    }
    return read;
}

std::optional<int> LogoWidth(TEcrModel model)
{
    switch (model) {
    // KR315DC falls through to no width, so IsLogoFor rejects every image for it.
    case TEcrModel::KR740_I_II:
        return 288;
    case TEcrModel::QUORRALITE:
    case TEcrModel::TAMBERLYEJ:
    case TEcrModel::TAMBERLY:
    case TEcrModel::VELUNA:
        return 256;
    case TEcrModel::KR315DC:
        break;
    }
    return std::nullopt;
}

bool IsLogoFor(const TMonoBitmap& bitmap, TEcrModel model)
{
    const std::optional<int> width = LogoWidth(model);
    return width && bitmap.Width == *width && bitmap.Height == kLogoHeight;
}

uint8_t LogoByte(uint8_t bitmapByte)
{
    // Worked example: 0x01 inverts to 0xFE, whose bits 7 to 1 move to bits 0 to 6, giving 0x7F.
    const uint8_t inverted = static_cast<uint8_t>(~bitmapByte);
    uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (inverted & (0x80 >> bit))
            reversed = static_cast<uint8_t>(reversed | (1 << bit));
    return reversed;
}

std::vector<std::string> BuildLogoCommands(const TMonoBitmap& bitmap)
{
    std::vector<std::string> commands = {"*LI", "*Sl", "*S65Q", "*WK0"};
    // Sixteen bytes to a command, running on from one row to the next.
    std::string pending = "*WK1";
    for (int y = 0; y < bitmap.Height; ++y) {
        const uint8_t* row = bitmap.Row(y);
        for (int x = 0; x < bitmap.RowBytes; ++x) {
            char digits[3];
            // Three characters hold the two hex digits and the terminating NUL.
            std::snprintf(digits, sizeof digits, "%02X", LogoByte(row[x]));
            pending += digits;
            if (pending.size() == 36) {
                commands.push_back(pending);
                pending = "*WK1";
            }
        }
    }
    // A length above the bare prefix means a partial command with fewer than sixteen bytes is
    // still pending.
    if (pending.size() > 4)
        commands.push_back(pending);
    for (const char* last : {"*WK2", "*SK", "*S40Q034K", "*Si", "*U"})
        commands.emplace_back(last);
    return commands;
}
