#pragma once

#include <cstdint>

namespace platform {

enum class TSeekOrigin
{
    Begin,
    Current,
    End
};

// A byte stream with a position: a file or a block of memory. Sizes and
// offsets are 64-bit. Errors throw EFileError.
class TStream
{
  public:
    virtual ~TStream() = default;
    // Reads at most count bytes; returns the count read, 0 at the end.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes the bytes; returns the count written (all of them, or throws).
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size() = 0;
    int64_t Position() { return Seek(0, TSeekOrigin::Current); }
};

} // namespace platform
