#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Parsing of what a client sends: the control connection's byte stream into
// lines, a line into keyword and parameters, the numbers of PORT and REST.
// Every function works on explicit bounds and throws on bad input.
namespace FtpSrvParse {

// The line splitter of the control connection. buffer holds held bytes
// (held of them) in a buffer of size bytes; it is called after new bytes
// were appended. Every complete line (ended by LF; a CR before the LF is
// removed when the line has more than that CR) is passed to onLine, in
// order. A buffer that fills up (size - 1 bytes) without an LF is dropped
// and replaced by the line "OVER". On return held counts what is left of an
// incomplete line, moved to the start of buffer. When stop is given and
// says so after a line, the splitter returns at once: the lines after it
// stay in the buffer, ahead of any incomplete one, for a later call.
void SplitLines(char* buffer, int& held, int size,
                const std::function<void(const char* line, int length)>& onLine,
                const std::function<bool()>& stop = {});

struct TCommandLine
{
    std::string Keyword; // upper case, letters and digits only
    std::string Params;  // rest of the line after blanks, trailing blanks kept
};

// Removes Telnet commands (IAC and the byte after it; IAC IAC gives one
// 255), keeps the first 255 characters, and splits off the keyword.
TCommandLine SplitCommand(const char* line, int length);

// Reads the next number of a PORT argument from text at pos (0-based),
// moving pos past it and past the comma behind it. Throws
// FtpServerException "GetInteger: unexpected char".
int64_t GetInteger(std::size_t& pos, const std::string& text);

struct TPortArgument
{
    int64_t Numbers[6] = {0, 0, 0, 0, 0, 0};
    std::string Addr; // the first four numbers joined by "."
    std::string Port; // fifth * 256 + sixth, decimal
    // Every number is a byte, so the address is an address and the port a port.
    bool FitsAddressAndPort() const;
};
TPortArgument ParsePortArgument(const std::string& params);

// The class library's conversion of a text to an integer (64-bit here):
// optional blanks, an optional sign, decimal digits; anything else throws
// std::runtime_error "'<text>' is not a valid integer value".
int64_t StrToInt64(const std::string& text);

// Leading and trailing characters of codes 0 to 32 removed.
std::string Trim(const std::string& text);

} // namespace FtpSrvParse
