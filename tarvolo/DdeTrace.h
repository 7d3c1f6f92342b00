#pragma once

#include <cstdio>
#include <ctime>
#include <string>

// The DDE trace "DDEDebug.txt": lines stamped with the local time, each ended
// by CR LF and written out at once. Every instance appends to the same file,
// so each line goes out in one append.
class TDdeTrace
{
  public:
    TDdeTrace() = default;
    ~TDdeTrace();
    TDdeTrace(const TDdeTrace&) = delete;
    TDdeTrace& operator=(const TDdeTrace&) = delete;

    // Opens the file for appending, creating it when missing. False when it
    // cannot be opened; the trace then stays closed.
    bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    // Writes the time stamp, the text and CR LF; nothing when closed.
    void WriteLine(const std::string& text);
    void Close();

    // "yyyy-mm-dd hh.nn.ss " for the given local time.
    static std::string TimeStamp(std::time_t when);

  private:
    std::FILE* file_ = nullptr;
};
