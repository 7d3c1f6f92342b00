#pragma once

#include "platform/fs/Stream.h"

#include <string>

namespace platform {

// A stream over a string held in memory; writing past the end grows it.
class TMemoryStream : public TStream
{
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string data) : data_(std::move(data)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }

    const std::string& Data() const { return data_; }

  private:
    std::string data_;
    int64_t pos_ = 0;
};

} // namespace platform
