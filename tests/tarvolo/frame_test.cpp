/*
 * Tests the fiscal-register wire frame held in TFrame: building it from data and a sequence
 * number, checking it, decoding it, restamping its sequence and clearing it. WireBytes turns a
 * frame into the Length bytes that go on the wire, and Received puts given bytes into a frame as
 * if they had arrived, so the tests can compare and tamper with raw bytes. The known frames show
 * the layout as start 0x03, LEN as 0x20 plus the total length, SEQ as 0x20 plus the sequence, the
 * data, two checksum bytes and end 0x04.
 */
#include "tarvolo/Frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> WireBytes(const TFrame& frame)
{
    return std::vector<uint8_t>(frame.Bytes, frame.Bytes + frame.Length);
}

TFrame Received(const std::vector<uint8_t>& bytes)
{
    TFrame frame;
    std::memcpy(frame.Bytes, bytes.data(), bytes.size());
    // Length is set to the number of bytes given, not taken from the LEN byte, so frames whose LEN
    // disagrees can be built.
    frame.Length = static_cast<int32_t>(bytes.size());
    return frame;
}

TEST(Frame, ClearedFrameIsAllZeroAndInvalid)
{
    TFrame frame("*P", 2, 5);
    frame.SourcePort = 3;
    frame.ClearFrame();
    EXPECT_EQ(frame.Length, 0);
    EXPECT_EQ(frame.SourcePort, 0);
    for (uint8_t b : frame.Bytes)
        ASSERT_EQ(b, 0);
    EXPECT_FALSE(frame.IsFrameValid());
}

struct BuildCase
{
    std::string data;
    int seq;
    std::vector<uint8_t> wire;
};

TEST(Frame, BuildsTheKnownWireFrames)
{
    // Checksum for "*P", 5: the sum 0x03+0x28+0x25+0x2A+0x50 is 202, and 32 + (202 >> 6) gives
    // 0x23 and 32 + (202 & 63) gives 0x2A.
    const BuildCase cases[] = {
        {"*P", 5, {0x03, 0x28, 0x25, 0x2A, 0x50, 0x23, 0x2A, 0x04}},
        {"", 0, {0x03, 0x26, 0x20, 0x21, 0x29, 0x04}},
        // 16 wraps to SEQ 0x20 again.
        {"", 16, {0x03, 0x26, 0x20, 0x21, 0x29, 0x04}},
        // A negative sequence keeps its sign in the remainder: 32 + (-3).
        {"", -3, {0x03, 0x26, 0x1D, 0x21, 0x26, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("data \"" + c.data + "\" seq " + std::to_string(c.seq));
        TFrame frame(c.data.data(), static_cast<int>(c.data.size()), c.seq);
        EXPECT_EQ(WireBytes(frame), c.wire);
        EXPECT_EQ(frame.SourcePort, 0);
        EXPECT_TRUE(frame.IsFrameValid());
        // The constructor leaves every byte after the frame at zero.
        for (int i = frame.Length; i < TFrame::kMaxBytes; ++i)
            ASSERT_EQ(frame.Bytes[i], 0) << "byte behind the frame at " << i;
    }
}

TEST(Frame, BuildLeavesSourcePortAndTrailingBytesAlone)
{
    TFrame frame;
    frame.SourcePort = 2;
    frame.Bytes[40] = 0x55;
    // Unlike the constructor, BuildFrame writes only the frame's own 8 bytes and keeps the source
    // port.
    frame.BuildFrame("*P", 2, 1);
    EXPECT_EQ(frame.SourcePort, 2);
    EXPECT_EQ(frame.Bytes[40], 0x55);
    EXPECT_EQ(frame.Length, 8);
}

TEST(Frame, EmptyFrameDecodesToNoDataAndZeros)
{
    TFrame frame(nullptr, 0, 7);
    uint8_t out[TFrame::kMaxBytes];
    std::memset(out, 0xAA, sizeof out);
    int n = -1;
    int seq = -1;
    // Decoding zeroes the whole output buffer, even where no data byte is written.
    frame.DecodeFrame(out, n, seq);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(seq, 7);
    for (uint8_t b : out)
        ASSERT_EQ(b, 0);
}

TEST(Frame, FullFrameHolds58DataBytes)
{
    const std::string data(58, 'x');
    TFrame frame(data.data(), 58, 0);
    // 58 data bytes plus 6 framing bytes give 64, so LEN is 0x20 + 64 = 0x60, the largest valid
    // LEN.
    EXPECT_EQ(frame.Length, 64);
    EXPECT_EQ(frame.Bytes[1], 0x60);
    EXPECT_EQ(frame.Bytes[63], 0x04);
    EXPECT_TRUE(frame.IsFrameValid());
    uint8_t out[TFrame::kMaxBytes];
    int n = 0;
    int seq = 0;
    frame.DecodeFrame(out, n, seq);
    EXPECT_EQ(n, 58);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 58), data);
    EXPECT_EQ(out[58], 0);
}

TEST(Frame, OutOfRangeLengthsAreInvalid)
{
    const std::vector<std::vector<uint8_t>> cases = {
        // LEN 37: the positions would otherwise check out.
        {0x03, 0x25, 0x20, 0x48, 0x04},
        // LEN 0x61 and above are invalid whatever follows.
        {0x03, 0x61, 0x20},
        {0x03, 0xFF, 0x20},
        {0x03, 0x00},
    };
    for (const auto& bytes : cases) {
        TFrame frame = Received(bytes);
        EXPECT_FALSE(frame.IsFrameValid()) << "LEN " << int(bytes[1]);
    }
}

TEST(Frame, DecodeOfInvalidFrameWritesNothing)
{
    // This is the empty frame with sequence 0 and its last checksum byte raised from 0x29 to 0x2A.
    TFrame frame = Received({0x03, 0x26, 0x20, 0x21, 0x2A, 0x04});
    uint8_t out[TFrame::kMaxBytes];
    std::memset(out, 0xAA, sizeof out);
    int n = -1;
    int seq = -1;
    frame.DecodeFrame(out, n, seq);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(seq, -1);
    EXPECT_EQ(out[0], 0xAA);
}

TEST(Frame, SequenceIsReadWholeAndRestampedModulo16)
{
    // A register frame with SEQ 0x3A, made by hand with its checksum.
    const unsigned sum = 0x03 + 0x26 + 0x3A;
    TFrame raw = Received({0x03, 0x26, 0x3A, static_cast<uint8_t>(32 + ((sum >> 6) & 63)),
                           static_cast<uint8_t>(32 + (sum & 63)), 0x04});
    ASSERT_TRUE(raw.IsFrameValid());
    uint8_t out[TFrame::kMaxBytes];
    int n = 0;
    int seq = 0;
    raw.DecodeFrame(out, n, seq);
    // The full SEQ is returned, 0x3A - 0x20 = 26, with no wrap applied on reading.
    EXPECT_EQ(seq, 26);
    TFrame reply(nullptr, 0, 0);
    reply.SetFrameSequence(seq);
    // Restamping wraps it: 26 modulo 16 is 10, so SEQ becomes 0x20 + 10 = 0x2A, and the checksum
    // is recomputed so the frame stays valid.
    EXPECT_EQ(reply.Bytes[2], 0x2A);
    EXPECT_TRUE(reply.IsFrameValid());
}

TEST(Frame, RestampChangesOnlySequenceAndChecksum)
{
    TFrame queued("*P", 2, 0);
    queued.SourcePort = 4;
    queued.SetFrameSequence(5);
    TFrame built("*P", 2, 5);
    // Restamping sequence 0 to 5 gives the same bytes as building with 5, and it changes neither
    // Length nor SourcePort.
    EXPECT_EQ(WireBytes(queued), WireBytes(built));
    EXPECT_EQ(queued.Length, 8);
    EXPECT_EQ(queued.SourcePort, 4);
}

TEST(Frame, RestampOfClearedFrameDoesNothing)
{
    TFrame frame;
    frame.SetFrameSequence(5);
    // A cleared frame has Length 0, so there is no SEQ byte to restamp and the frame stays equal
    // to a default one.
    EXPECT_EQ(frame, TFrame());
}

// Every single-byte change of a built frame, at every position and to every
// other value, must make it invalid.
TEST(Frame, EverySingleByteChangeIsDetected)
{
    const std::string full(58, 'Z');
    const struct
    {
        const char* name;
        std::string data;
        int seq;
    } frames[] = {
        {"empty reply", "", 0},
        {"*P", "*P", 5},
        {"article reply", "DESCRIZIONE       0000001250AA0000", 9},
        {"full frame", full, 15},
    };
    for (const auto& f : frames) {
        const TFrame built(f.data.data(), static_cast<int>(f.data.size()), f.seq);
        ASSERT_TRUE(built.IsFrameValid()) << f.name;
        for (int pos = 0; pos < built.Length; ++pos) {
            for (int value = 0; value < 256; ++value) {
                // Only real changes count; the unchanged value would still be valid.
                if (value == built.Bytes[pos])
                    continue;
                // Each change is made on a copy, so the next one starts from the built frame
                // again.
                TFrame changed = built;
                changed.Bytes[pos] = static_cast<uint8_t>(value);
                ASSERT_FALSE(changed.IsFrameValid())
                    << f.name << ": byte " << pos << " set to " << value;
            }
        }
    }
}

} // namespace
