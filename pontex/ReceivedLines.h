#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The command lines Pontex collects from its DDE clients and the bytes of
// the file it uploads them in. Lines are Windows-1252 bytes, exactly as they
// arrived.

// How much of one execute's data is read.
inline constexpr std::size_t kMaxExecuteBytes = 255;

// The text of an execute: its first kMaxExecuteBytes bytes, up to the first
// NUL among them.
std::string_view ExecuteText(std::string_view data);

// Whether the lines of the execute hold all its text does: false when, up to
// its first NUL, anything but white space (blanks, tabs, line ends) follows the last
// "]" within its first kMaxExecuteBytes bytes (a group cut there, groups
// beyond them, a last group without its "]"), which the lines would lose.
bool ExecuteTakenWhole(std::string_view data);

// Appends to lines one line per bracketed group of the text, in order: the
// text is cut at every "]" (what follows the last one is dropped); of each
// piece, what follows its first "[" and the blanks and control characters
// after it (blank, tab, LF, VT, FF, CR) is the line. A piece without "[" or
// with nothing left is dropped. Further "[" and blanks before the "]" stay.
void AppendLinesOfExecute(std::string_view text, std::vector<std::string>& lines);

// The upload file: the first count lines, each followed by CR LF; no header,
// no trailer; an empty file for no lines.
std::string UploadFileBytes(const std::vector<std::string>& lines, std::size_t count);

// The lines of a file in the upload file's form, cut at every CR LF. Bytes
// after the last CR LF (a line whose writing was cut short) are dropped.
// A line that held a CR LF of its own comes back as two lines, which make
// the same bytes in the next upload file.
std::vector<std::string> LinesOfUploadFile(std::string_view bytes);
