#pragma once

#include <cstdint>

// One frame of the register's serial protocol exactly as it goes over the
// wire: 0x03, LEN, SEQ, data, CK1, CK2, 0x04, together with the port it came
// from. A plain value, copied whole into and out of queues.
struct TFrame
{
    static constexpr int kMaxBytes = 64;
    static constexpr int kMaxData = kMaxBytes - 6;
    static constexpr uint8_t kStart = 0x03;
    static constexpr uint8_t kEnd = 0x04;

    int16_t SourcePort;
    uint8_t Bytes[kMaxBytes];
    int32_t Length;

    TFrame() { ClearFrame(); }
    // Builds the frame for n data bytes (0 to 58; data may be null for 0).
    TFrame(const void* data, int n, int seq);

    void ClearFrame();
    // Writes the wire frame from offset 0 and sets Length; the bytes behind it
    // and SourcePort stay as they are. Requires 0 <= n <= 58.
    void BuildFrame(const void* data, int n, int seq);
    bool IsFrameValid() const;
    // For a valid frame: out (64 bytes) gets the data followed by zeros, n
    // the data length and seq SEQ - 32. An invalid frame writes nothing.
    void DecodeFrame(uint8_t* out, int& n, int& seq) const;
    // Restamps a built frame (Length >= 6): SEQ and both checksum characters.
    void SetFrameSequence(int seq);
};

bool operator==(const TFrame& a, const TFrame& b);
