#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A received file as the delivery reads it: 8-bit text whose lines end at
// CR LF, LF or CR, and which ends at its first NUL byte. Each line is one
// command group without its brackets; it is sent as "[" + line + "]" with
// its leading bytes of codes 0 to 32 removed and cut to its first 250
// bytes. Lines with nothing left are skipped.
namespace platform {
class TFileStream;
}

namespace ReceivedFile {

// The longest part of a line that is sent.
inline constexpr std::size_t kMaxCommandLength = 250;

// Splits a file fed in pieces of any size, holding no more than one cut
// line, so a file of any size is read in bounded memory.
class TLineSplitter
{
  public:
    using TEmit = std::function<void(const std::string& execute)>;

    explicit TLineSplitter(TEmit onExecute) : Emit(std::move(onExecute)) {}

    void Feed(std::string_view bytes);
    // The end of the file: a last line without its line end is sent.
    void Finish();
    // A NUL byte was met: what follows it is not read.
    bool Ended() const { return ended_; }

  private:
    void EndLine();

    TEmit Emit;
    std::string line_;
    bool blank_ = true;
    bool afterCr_ = false;
    bool ended_ = false;
};

// The executes of a whole file, in file order.
std::vector<std::string> BracketedLines(std::string_view text);

// Reads a received file on disk into its executes, one at a time, in
// bounded memory. The delivery and the count of a file's lines both read
// it so, so that the lines counted are the lines sent and a delivery cut
// after k of them goes on at the right one.
class TExecuteReader
{
  public:
    // Opens the file; throws EFileError when it cannot.
    explicit TExecuteReader(const std::string& path);
    ~TExecuteReader();
    TExecuteReader(const TExecuteReader&) = delete;
    TExecuteReader& operator=(const TExecuteReader&) = delete;

    // The next execute; false at the end of the file. Throws EFileError
    // when the file cannot be read.
    bool Next(std::string& execute);

  private:
    std::unique_ptr<platform::TFileStream> file_;
    TLineSplitter splitter_;
    std::deque<std::string> ready_;
    bool finished_ = false;
};

// The executes of a received file on disk; throws EFileError when it cannot
// be read.
std::size_t CountExecutes(const std::string& path);

} // namespace ReceivedFile
