#pragma once

#include "tarvolo/ProgramState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A one-bit-per-pixel image as a bitmap file holds it: each pixel is the
// palette index 0 or 1, eight to a byte, the leftmost pixel in the most
// significant bit. Rows are kept top row first, whatever order the file
// stores them in, without the file's padding.
struct TMonoBitmap
{
    int Width = 0;
    int Height = 0;
    int RowBytes = 0;
    std::vector<uint8_t> Bits;

    const uint8_t* Row(int y) const { return Bits.data() + static_cast<std::size_t>(y) * RowBytes; }
};

enum class TBitmapError
{
    None,
    // Not a bitmap file at all.
    NotABitmap,
    // A bitmap, but not of one bit per pixel.
    NotMonochrome,
    // A header that does not fit the file: it claims more than is there, or
    // values no bitmap has.
    Damaged
};

struct TBitmapRead
{
    TBitmapError Error = TBitmapError::None;
    TMonoBitmap Bitmap;
};

// Reads a bitmap file held in memory. Every size and offset of the headers
// is checked against the bytes at hand before it is used, so a damaged file
// is reported, never read past its end.
TBitmapRead ReadMonochromeBitmap(std::string_view file);

// The logo width of a model; none for a model that takes no logo.
std::optional<int> LogoWidth(TEcrModel model);
constexpr int kLogoHeight = 144;
// The image fits the model's logo.
bool IsLogoFor(const TMonoBitmap& bitmap, TEcrModel model);

// A byte of the image as the register takes it: its pixels in the other bit
// order (leftmost pixel in bit 0), and a set bit for a pixel of index 0.
uint8_t LogoByte(uint8_t bitmapByte);

// The whole upload of a logo, from the keyboard lock to its release.
std::vector<std::string> BuildLogoCommands(const TMonoBitmap& bitmap);
