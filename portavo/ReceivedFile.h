#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A received file as the delivery reads it: 8-bit text whose lines end at
// CR LF, LF or CR, and which ends at its first NUL byte. Each line is one
// command group without its brackets; it is sent as "[" + line + "]" with
// its leading bytes of codes 0 to 32 removed and cut to its first 250
// bytes. Lines with nothing left are skipped.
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

} // namespace ReceivedFile
