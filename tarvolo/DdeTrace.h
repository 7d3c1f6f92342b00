#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The DDE trace "DDEDebug.txt": lines stamped with the local time, each ended
// by CR LF and written out at once. Every instance appends to the same file,
// so each line goes out in one append, and the lines of a further instance
// carry its suffix after the stamp. The file holds every receipt and fiscal
// code: it is made readable by its owner alone.
class TDdeTrace
{
  public:
    TDdeTrace() = default;
    TDdeTrace(const TDdeTrace&) = delete;
    TDdeTrace& operator=(const TDdeTrace&) = delete;

    // Opens the file for appending, creating it (mode 0600) when missing and
    // taking from an existing one every permission beyond 0600; every line of this instance then
    // names instanceSuffix, as its file names write it (nothing for the first instance). False when
    // it cannot be opened or narrowed; the trace then stays closed.
    bool Open(const std::string& path, const std::string& instanceSuffix = {});
    bool IsOpen() const { return !path_.empty(); }
    // Writes the time stamp, the suffix, the text and CR LF; nothing when
    // closed. False when the line could not be written whole (nothing of it
    // is left in the file then).
    bool WriteLine(const std::string& text);
    // The line of one execute: "->" and its text, escaped.
    bool WriteExecute(std::string_view text);
    void Close();

    // "yyyy-mm-dd hh.nn.ss " for the given local time.
    static std::string TimeStamp(std::time_t when);
    // An execute's text on one line: a CR is written "\r", an LF "\n" and
    // the backslash itself "\\"; every other byte stays as received.
    static std::string EscapeExecute(std::string_view text);

  private:
    std::string path_;
    // What follows the stamp on every line: the suffix and a blank, or
    // nothing.
    std::string prefix_;
};
