/*
 * Reads the FTP control connection's text and builds the client's command texts, with no sockets
 * or shared state. On the reading side it frames reply lines, tells final replies from
 * continuations, and parses integers, quoted strings and the PASV address. On the writing side it
 * builds PORT and proxy USER commands, a display form that masks PASS, and the transfer statistics
 * line. The transfer code calls these on each reply line and each chunk of data.
 */
#include "pontex/ftp/FtpCliReply.h"

#include "platform/fs/FileError.h"
#include "platform/socket/SocketError.h"

#include <chrono>
#include <climits>
#include <cstring>

const char* SkipBlanks(const char* p)
{
    if (!p)
        return p;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    return p;
}

const char* ParseInteger(const char* p, std::int64_t& value)
{
    value = 0;
    if (!p)
        return p;
    p = SkipBlanks(p);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
    while (*p >= '0' && *p <= '9') {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // The test is true when magnitude * 10 + digit would pass INT64_MAX, so the value sticks
        // at INT64_MAX. A negative value therefore stops at -INT64_MAX, not INT64_MIN, and the
        // negation on the result line cannot overflow.
        if (magnitude > (limit - digit) / 10)
            magnitude = limit;
        else
            magnitude = magnitude * 10 + digit;
        ++p;
    }
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return p;
}

const char* ParseQuotedString(const char* p, std::string& text)
{
    text.clear();
    if (!p)
        return p;
    p = SkipBlanks(p);
    if (*p != '"')
        return p;
    ++p;
    while (*p) {
        if (*p == '"') {
            // A doubled quote stands for one quote, so "a""b" gives a"b.
            if (p[1] == '"') {
                text += '"';
                p += 2;
                continue;
            }
            return p + 1;
        }
        // If a line end or the string's end comes before the closing quote, the result is the text
        // read so far and the position of that character.
        if (*p == '\r' || *p == '\n')
            break;
        text += *p++;
    }
    return p;
}

bool FindReplyLine(const char* buffer, int length, bool acceptLF, int& lineLength, int& consumed)
{
    for (int i = 0; i < length; ++i) {
        if (buffer[i] != '\n')
            continue;
        // Without acceptLF, a bare LF is skipped and the search goes on to a later LF. The i == 0
        // test keeps buffer[-1] from being read.
        if (!acceptLF && (i == 0 || buffer[i - 1] != '\r'))
            continue;
        int end = i;
        // A whole run of CR and LF is dropped. For "220 ok\r\r\n", lineLength is 6 and consumed is
        // 9.
        while (end > 0 && (buffer[end - 1] == '\r' || buffer[end - 1] == '\n'))
            --end;
        lineLength = end;
        consumed = i + 1;
        return true;
    }
    return false;
}

bool IsFinalReply(const std::string& line, int& code)
{
    if (line.empty() || line[0] < '0' || line[0] > '9')
        return false;
    std::int64_t value = 0;
    const char* end = ParseInteger(line.c_str(), value);
    // "230-Welcome" is a continuation line. "230 ok" and a bare "230" are final, with code 230.
    if (*end == '-')
        return false;
    code = value > INT_MAX ? INT_MAX : static_cast<int>(value);
    return true;
}

namespace {

// A decimal number of at most five digits between blanks, ending at stop.
bool ReadField(const char*& p, char stop, long& value)
{
    while (*p == ' ')
        ++p;
    int digits = 0;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        // Capping the digits keeps value small. Fields above 255 are rejected afterwards.
        if (++digits > 5)
            return false;
        value = value * 10 + (*p - '0');
        ++p;
    }
    while (*p == ' ')
        ++p;
    if (digits == 0 || *p != stop)
        return false;
    ++p;
    return true;
}

} // namespace

bool ReadPasvReply(const std::string& line, std::string& address, std::uint16_t& port)
{
    const size_t open = line.find('(');
    if (open == std::string::npos)
        return false;
    const char* p = line.c_str() + open + 1;
    long parts[6];
    for (int i = 0; i < 6; ++i) {
        // The first five fields end at a comma and the sixth at the closing parenthesis.
        if (!ReadField(p, i == 5 ? ')' : ',', parts[i]))
            return false;
    }
    for (int i = 0; i < 6; ++i)
        if (parts[i] > 255)
            return false;
    // For example, p1 19 and p2 137 give 19*256+137 = 5001. The most it can be is 65535, so it
    // fits 16 bits, and a port of 0 is refused.
    const long number = parts[4] * 256 + parts[5];
    if (number < 1)
        return false;
    address = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
              std::to_string(parts[2]) + "." + std::to_string(parts[3]);
    port = static_cast<std::uint16_t>(number);
    return true;
}

std::string PortCommand(std::uint32_t address, std::uint16_t port)
{
    // The address is in host order: 0x7F000001 with port 5001 gives "PORT 127,0,0,1,19,137".
    return "PORT " + std::to_string((address >> 24) & 255) + "," +
           std::to_string((address >> 16) & 255) + "," + std::to_string((address >> 8) & 255) +
           "," + std::to_string(address & 255) + "," + std::to_string(port >> 8) + "," +
           std::to_string(port & 255);
}

std::string ProxyUserCommand(const std::string& user, const std::string& host,
                             const std::string& port)
{
    std::string text = "USER " + user + "@" + host;
    std::string lower;
    for (char c : port)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The port is compared in lower case but appended as given.
    if (lower != "ftp" && lower != "21")
        text += ":" + port;
    return text;
}

std::string DisplayedCommand(const std::string& command)
{
    if (command.compare(0, 5, "PASS ") == 0)
        return "PASS ******";
    return command;
}

bool HasLineBreak(const std::string& text)
{
    // The explicit length 3 puts the NUL into the set. A plain literal would end before it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string TransferStatsText(std::int64_t byteCount, std::uint32_t milliseconds)
{
    std::string text = std::to_string(byteCount) + " bytes received/sent in " +
                       std::to_string(milliseconds / 1000) + " seconds";
    if (milliseconds != 0) {
        const std::int64_t d = milliseconds;
        // Small counts are multiplied first for precision, and large ones divided first so the
        // product stays small. For 1000000 bytes in 2500 ms, the rate is 400*1000 = 400000 and the
        // seconds shown are 2.
        const std::int64_t rate =
            byteCount <= 32767 ? byteCount * 1000 / d : (byteCount / d) * 1000;
        text += " (" + std::to_string(rate) + " Bytes/sec)";
    }
    return text;
}

void CutDisplayLines(const char* data, int length, const std::function<void(const std::string&)>& line)
{
    int i = 0;
    while (i < length) {
        int start = i;
        while (i < length && data[i] != '\r' && data[i] != '\n')
            ++i;
        line(std::string(data + start, static_cast<size_t>(i - start)));
        // Blank lines between pieces produce no calls, a last piece without a line end is still
        // passed on, and empty data gives no calls.
        while (i < length && (data[i] == '\r' || data[i] == '\n'))
            ++i;
    }
}

std::uint32_t FtpTickCount()
{
    using namespace std::chrono;
    // Truncation to 32 bits wraps, but unsigned subtraction of two ticks still gives the elapsed
    // time across one wrap.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string ExceptionClassName(const std::exception& e)
{
    // The first class that matches in this order names the exception. Any other type gives
    // "Exception".
    if (dynamic_cast<const platform::ESocketException*>(&e))
        return platform::ESocketException::ClassName;
    if (dynamic_cast<const FtpException*>(&e))
        return FtpException::ClassName;
    if (dynamic_cast<const platform::EFileError*>(&e))
        return "EFileError";
    return "Exception";
}
