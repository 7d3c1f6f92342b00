#pragma once

#include "platform/fs/Stream.h"

#include <string>

namespace platform {

// How a file is opened.
enum class TFileMode
{
    Read,      // existing file, reading
    Write,     // existing file, writing, not truncated
    ReadWrite, // existing file, reading and writing, not truncated
    Create,    // new or truncated file, reading and writing
};

// What other openers may do while this one holds the file. Writers and
// deny modes take an exclusive advisory lock (flock), so two writers that
// both deny writing exclude each other; readers that deny nothing take no
// lock and never block a writer.
enum class TFileShare
{
    DenyNone,
    DenyWrite,
    DenyAll
};

// A file on the host, opened by host path (see TDriveMap for the Windows
// form). Errors throw EFileError with the system's message.
class TFileStream : public TStream
{
  public:
    TFileStream(const std::string& hostPath, TFileMode mode, TFileShare share);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

} // namespace platform
