/*
 * Turns what a client sends into text the command handlers can use: the control connection's bytes
 * into lines, a line into an upper-case keyword and its parameters, a PORT argument into an
 * address and a port, and a decimal text into a 64-bit integer. SplitLines works in place on the
 * caller's buffer and hands each line to a callback, so the caller's held count is the only state
 * kept between calls. Each number reader walks a position through the text and stops or throws at
 * the first character it cannot take.
 */
#include "portavo/ftp/FtpSrvParse.h"

#include "portavo/ftp/FtpSrvException.h"
#include "portavo/ftp/FtpString.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace FtpSrvParse {

void SplitLines(char* buffer, int& held, int size,
                const std::function<void(const char* line, int length)>& onLine,
                const std::function<bool()>& stop)
{
    for (;;) {
        // Only the held bytes are searched, never the free rest of the buffer, so stale bytes past
        // held cannot look like a line end.
        void* lf = held > 0 ? std::memchr(buffer, '\n', static_cast<size_t>(held)) : nullptr;
        if (lf == nullptr) {
            // With size 512, up to 510 bytes without an LF wait for more; at 511 the buffer counts
            // as full.
            if (held < size - 1)
                return;
            // The buffer is full and holds no line end: the line is too long
            // for it, and the server is told so by a made-up command. The
            // command is not put into the buffer, which may be smaller.
            held = 0;
            onLine("OVER", 4);
            return;
        }
        // n is the LF's index, so it is the line's length including any CR before the LF.
        const int n = static_cast<int>(static_cast<char*>(lf) - buffer);
        // The n > 1 test keeps a line that is only "\r" as one byte instead of making it empty.
        if (n > 1 && buffer[n - 1] == '\r')
            onLine(buffer, n - 1);
        else
            onLine(buffer, n);
        // The LF was the last held byte, so nothing is left to move.
        if (n + 1 >= held) {
            held = 0;
            return;
        }
        // memmove, not memcpy, because the rest is moved onto the same buffer and the two ranges
        // overlap.
        std::memmove(buffer, buffer + n + 1, static_cast<size_t>(held - n - 1));
        held -= n + 1;
        // stop is asked only after the buffer is compacted, so a return here leaves the next lines
        // at the start of the buffer.
        if (stop && stop())
            return;
    }
}

TCommandLine SplitCommand(const char* line, int length)
{
    std::string text;
    text.reserve(TFtpString::MaxLength);
    // The cap counts characters kept after Telnet removal, so an IAC pair takes one place, not
    // two.
    for (int i = 0; i < length && text.size() < TFtpString::MaxLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // "AB\xFF\xF4C" gives "ABC"; a lone 255 as the last byte is dropped too.
        if (c == 255) {
            if (i + 1 < length && static_cast<unsigned char>(line[i + 1]) == 255)
                text += static_cast<char>(255);
            ++i;
            continue;
        }
        text += static_cast<char>(c);
    }
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    TCommandLine cmd;
    // The < 128 test keeps the keyword ASCII even where the locale's isalnum accepts high bytes. A
    // line starting with another character, such as "*x", gives an empty keyword and the whole
    // line as Params.
    while (pos < text.size() && std::isalnum(static_cast<unsigned char>(text[pos])) &&
           static_cast<unsigned char>(text[pos]) < 128) {
        cmd.Keyword += static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos])));
        ++pos;
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    cmd.Params = text.substr(pos);
    return cmd;
}

int64_t GetInteger(std::size_t& pos, const std::string& text)
{
    auto blank = [&] { return pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'); };
    while (blank())
        ++pos;
    int64_t value = 0;
    // Below the cap, value * 10 + 9 stays far under the maximum, so no step overflows; once the
    // cap is reached the remaining digits are consumed but no longer added, and the value stays
    // well above 255.
    constexpr int64_t cap = std::numeric_limits<int64_t>::max() / 16;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // A huge number stays huge (and is refused later) without overflowing.
        if (value < cap)
            value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    while (blank())
        ++pos;
    // Behind a number comes either the end or a comma; a missing number, as in "1,,3", reads as 0
    // rather than throwing.
    if (pos < text.size()) {
        if (text[pos] != ',')
            throw FtpServerException("GetInteger: unexpected char");
        ++pos;
    }
    return value;
}

bool TPortArgument::FitsAddressAndPort() const
{
    for (int64_t n : Numbers)
        if (n < 0 || n > 255)
            return false;
    return true;
}

TPortArgument ParsePortArgument(const std::string& params)
{
    TPortArgument arg;
    std::size_t pos = 0;
    // The six numbers are read in order; anything after the sixth number and its comma is not
    // read.
    for (auto& n : arg.Numbers)
        n = GetInteger(pos, params);
    arg.Addr = std::to_string(arg.Numbers[0]) + "." + std::to_string(arg.Numbers[1]) + "." +
               std::to_string(arg.Numbers[2]) + "." + std::to_string(arg.Numbers[3]);
    if (arg.FitsAddressAndPort())
        arg.Port = std::to_string(arg.Numbers[4] * 256 + arg.Numbers[5]);
    return arg;
}

int64_t StrToInt64(const std::string& text)
{
    // The lambda is declared to return int64_t so that "return fail()" fits this function's type,
    // although it always throws.
    auto fail = [&]() -> int64_t {
        throw std::runtime_error("'" + text + "' is not a valid integer value");
    };
    size_t pos = 0;
    // Only spaces are skipped, not tabs, and blanks after the digits throw.
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        negative = text[pos++] == '-';
    // An empty text, only blanks or a lone sign throws.
    if (pos >= text.size())
        return fail();
    // Checked before each step, so that no product can wrap round.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + negative;
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9')
            return fail();
        const auto digit = static_cast<uint64_t>(c - '0');
        // value * 10 + digit exceeds limit exactly when value > (limit - digit) / 10: for a
        // positive text ending in ...5808, value 922337203685477580 is above (limit - 8) / 10 =
        // 922337203685477579 and fails, while ...5807 passes.
        if (value > (limit - digit) / 10)
            return fail();
        value = value * 10 + digit;
    }
    if (negative)
        return value == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                   ? std::numeric_limits<int64_t>::min()
                   : -static_cast<int64_t>(value);
    return static_cast<int64_t>(value);
}

std::string Trim(const std::string& text)
{
    size_t b = 0, e = text.size();
    // Codes up to 32 cover space, tab, CR and LF; an all-blank or empty text gives an empty
    // string.
    while (b < e && static_cast<unsigned char>(text[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32)
        --e;
    return text.substr(b, e - b);
}

} // namespace FtpSrvParse
