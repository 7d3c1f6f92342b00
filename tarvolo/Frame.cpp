/*
 * Builds, checks and decodes the wire form of a frame. The checksum is the plain sum of the start
 * byte, LEN, SEQ and the data, split into two characters of six bits each, each offset by 32. LEN
 * is the data length plus 38 and SEQ is 32 plus seq modulo 16. All of these are derived from the
 * bytes, so ClearFrame, BuildFrame and SetFrameSequence keep Bytes and Length in step.
 */
#include "tarvolo/Frame.h"

#include <cstring>

namespace {

// The remainder keeps the sign of seq, so a register that sent a SEQ below
// 0x20 gets back the same byte it sent.
uint8_t SeqByte(int seq)
{
    return static_cast<uint8_t>(32 + seq % 16);
}

uint8_t Ck1(unsigned sum)
{
    // Only bits 6 to 11 of the sum are kept. Worked example: sum 4660 gives (4660 >> 6) & 63 = 8,
    // so CK1 is 40, and 4660 & 63 = 52, so CK2 is 84.
    return static_cast<uint8_t>(32 + ((sum >> 6) & 63));
}

uint8_t Ck2(unsigned sum)
{
    return static_cast<uint8_t>(32 + (sum & 63));
}

unsigned Sum(const uint8_t* bytes, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i)
        sum += bytes[i];
    return sum;
}

} // namespace

TFrame::TFrame(const void* data, int n, int seq)
{
    ClearFrame();
    BuildFrame(data, n, seq);
    SourcePort = 0;
}

void TFrame::ClearFrame()
{
    SourcePort = 0;
    std::memset(Bytes, 0, sizeof Bytes);
    Length = 0;
}

void TFrame::BuildFrame(const void* data, int n, int seq)
{
    if (n < 0)
        n = 0;
    if (n > kMaxData)
        n = kMaxData;
    Bytes[0] = kStart;
    Bytes[1] = static_cast<uint8_t>(n + 38);
    Bytes[2] = SeqByte(seq);
    if (n > 0 && data)
        std::memcpy(Bytes + 3, data, static_cast<size_t>(n));
    else if (n > 0)
        std::memset(Bytes + 3, 0, static_cast<size_t>(n));
    const unsigned sum = Sum(Bytes, n + 3);
    Bytes[n + 3] = Ck1(sum);
    Bytes[n + 4] = Ck2(sum);
    Bytes[n + 5] = kEnd;
    // The frame is the three header bytes, the data and three trailing bytes, so 58 data bytes
    // give the full 64.
    Length = n + 6;
}

bool TFrame::IsFrameValid() const
{
    // n comes from the LEN byte, not from Length. Bounding it by kMaxData keeps every index up to
    // n + 5, at most 63, inside Bytes before anything is read.
    const int n = Bytes[1] - 38;
    if (n < 0 || n > kMaxData)
        return false;
    const unsigned sum = Sum(Bytes, n + 3);
    return Bytes[0] == kStart && Bytes[n + 3] == Ck1(sum) && Bytes[n + 4] == Ck2(sum) &&
           Bytes[n + 5] == kEnd;
}

void TFrame::DecodeFrame(uint8_t* out, int& n, int& seq) const
{
    if (!IsFrameValid())
        return;
    n = Bytes[1] - 38;
    seq = Bytes[2] - 32;
    // The whole 64-byte buffer is cleared first, so out never holds leftovers past the data.
    std::memset(out, 0, kMaxBytes);
    std::memcpy(out, Bytes + 3, static_cast<size_t>(n));
}

void TFrame::SetFrameSequence(int seq)
{
    if (Length < 6 || Length > kMaxBytes)
        return;
    Bytes[2] = SeqByte(seq);
    // Here the frame's extent comes from Length: every byte except CK1, CK2 and the end byte is
    // summed again after the new SEQ is written.
    const unsigned sum = Sum(Bytes, Length - 3);
    Bytes[Length - 3] = Ck1(sum);
    Bytes[Length - 2] = Ck2(sum);
}

bool operator==(const TFrame& a, const TFrame& b)
{
    // All 64 bytes are compared, including those past Length. Two frames with the same wire bytes
    // are equal only if their tails match too, which the zeroing in ClearFrame provides.
    return a.SourcePort == b.SourcePort && a.Length == b.Length &&
           std::memcmp(a.Bytes, b.Bytes, sizeof a.Bytes) == 0;
}
