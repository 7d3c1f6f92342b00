/*
 * A seekable byte stream over an owned string: Read and Write copy at pos_ and advance it, Write
 * grows the string when it reaches past its end, and Seek may move pos_ anywhere from zero up.
 */
#include "platform/fs/MemoryStream.h"

#include "platform/fs/FileError.h"

#include <algorithm>
#include <cstring>

namespace platform {

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    const int64_t size = Size();
    if (count <= 0 || pos_ >= size)
        return 0;
    const int64_t n = std::min(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // A position past the end leaves a gap that resize fills with zero bytes: pos_ 10 on 4 bytes,
    // writing 2, gives 12 bytes.
    const auto end = static_cast<size_t>(pos_ + count);
    if (end > data_.size())
        data_.resize(end);
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = 0;
    if (origin == TSeekOrigin::Current)
        base = pos_;
    else if (origin == TSeekOrigin::End)
        base = Size();
    const int64_t target = base + offset;
    if (target < 0)
        throw EFileError("Invalid stream position");
    pos_ = target;
    return pos_;
}

} // namespace platform
