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

// What other openers may do while this one holds the file. Within the
// process the modes hold as on Windows: an open is refused (EBUSY) when it
// asks for an access that a stream already open on the same file denies,
// or denies an access that one of them has; a file held open for writing
// cannot be deleted or renamed meanwhile (FileHeldForWriting). Between
// processes, writers and deny modes take an exclusive advisory lock
// (flock), so two writers that both deny writing exclude each other;
// readers that deny nothing take no lock.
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
    // shownName, when given, names the file in error messages in place of
    // its host path.
    TFileStream(const std::string& hostPath, TFileMode mode, TFileShare share,
                const std::string& shownName = {});
    // Opens relativePath under the folder open as folderFd in one step: the
    // path is resolved beneath that folder (no "..", absolute or symbolic
    // link leads out of it) and a symbolic link as its last part is not
    // followed (ELOOP).
    TFileStream(int folderFd, const std::string& relativePath, TFileMode mode, TFileShare share,
                const std::string& shownName);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    const std::string& Path() const { return path_; }

  private:
    void Finish(TFileMode mode, TFileShare share, const std::string& shown);

    std::string path_;
    int fd_ = -1;
    bool registered_ = false;
};

// Opens relative (no "..") beneath the folder open as folderFd: the folders
// on the way may be links that stay beneath it, the last part is not
// followed. Returns the descriptor, or -1 with errno (EXDEV: it would lead
// out, ELOOP: the last part is a link).
int OpenBeneath(int folderFd, const std::string& relative, int flags);

// A stream of this process holds the file (the very file, whatever name
// it is reached by; a symbolic link is not followed) open for writing.
bool FileHeldForWriting(const std::string& hostPath);
bool FileHeldForWriting(int folderFd, const std::string& relativePath);

} // namespace platform
