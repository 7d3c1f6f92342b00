// Feeds an arbitrary byte stream from a server to the FTP client's readers
// of replies: the reply splitter, as the control connection drives it over
// its receive buffer, and, on every line it gives, the final-reply test, the
// 227 reader, the number and quoted-text readers of the 213 and 257 replies,
// and the cutting of a listing into display lines. Whatever the server
// sends:
// - the lines are those of the stream: ended by CR LF (or by a lone LF when
//   the client accepts it), without the CRs and LFs before the line end,
//   each taken once and in order, and a line that does not fit the buffer
//   ends the connection;
// - a line is final exactly when it begins with a digit and its code is not
//   followed by "-", its code being that number (saturated);
// - a 227 reply gives an address of four numbers 0 to 255 and a port 1 to
//   65535, exactly those of its "(h1,h2,h3,h4,p1,p2)", or nothing;
// - numbers saturate instead of wrapping, a quoted text holds no line end,
//   and every reader stays within its text.
// The first byte picks the receive buffer's size and whether a lone LF ends
// a line, the second how the stream is cut into receives.
#include "pontex/ftp/FtpCliReply.h"
#include "tests/fuzz/FuzzStream.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Blanks (space, tab, CR, LF), a sign, digits; the magnitude saturates at
// the largest 64-bit value. Returns the number of characters read.
size_t ExpectedInteger(const std::string& text, int64_t& value)
{
    size_t i = text.find_first_not_of(" \t\r\n");
    i = i == std::string::npos ? text.size() : i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    unsigned __int128 magnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
        if (magnitude > INT64_MAX)
            magnitude = INT64_MAX;
    }
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return i;
}

struct TPasv
{
    std::string Address;
    uint16_t Port;
};

// "(" and six numbers of one to five digits, blanks around each, "," between
// them and ")" after the last; each at most 255, the port not 0.
std::optional<TPasv> ExpectedPasv(const std::string& line)
{
    const size_t open = line.find('(');
    if (open == std::string::npos)
        return std::nullopt;
    // The reader reads the line as a C string.
    const std::string text = line.substr(open + 1).c_str();
    size_t i = 0;
    long parts[6];
    for (int n = 0; n < 6; ++n) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const size_t first = i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        if (i == first || i - first > 5)
            return std::nullopt;
        parts[n] = std::stol(text.substr(first, i - first));
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size() || text[i] != (n == 5 ? ')' : ','))
            return std::nullopt;
        ++i;
    }
    for (long part : parts)
        if (part > 255)
            return std::nullopt;
    const long port = parts[4] * 256 + parts[5];
    if (port < 1)
        return std::nullopt;
    return TPasv{std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                     std::to_string(parts[2]) + "." + std::to_string(parts[3]),
                 static_cast<uint16_t>(port)};
}

void CheckLine(const std::string& line)
{
    Check(line.empty() || (line.back() != '\r' && line.back() != '\n'));

    int code = -1;
    const bool final = IsFinalReply(line, code);
    int64_t number = 0;
    const size_t end = ExpectedInteger(line, number);
    const bool expectFinal =
        !line.empty() && IsDigit(line[0]) && (end >= line.size() || line[end] != '-');
    Check(final == expectFinal);
    if (final)
        Check(code == (number > INT_MAX ? INT_MAX : static_cast<int>(number)));

    // The readers work on the line as a C string, as the client hands it.
    const std::string text = line.c_str();
    int64_t value = 0;
    const char* after = ParseInteger(text.c_str(), value);
    Check(after == text.c_str() + ExpectedInteger(text, number) && value == number);
    std::string quoted;
    const char* behind = ParseQuotedString(after, quoted);
    Check(behind >= after && behind <= text.c_str() + text.size());
    Check(quoted.find_first_of("\r\n") == std::string::npos);

    std::string address = "unchanged";
    uint16_t port = 0;
    const bool read = ReadPasvReply(line, address, port);
    const std::optional<TPasv> expected = ExpectedPasv(line);
    Check(read == expected.has_value());
    if (read)
        Check(address == expected->Address && port == expected->Port && port != 0);
}

void CheckDisplayLines(std::string_view data)
{
    std::string joined;
    bool first = true;
    CutDisplayLines(data.data(), static_cast<int>(data.size()), [&](const std::string& piece) {
        Check(piece.find_first_of("\r\n") == std::string::npos);
        Check(first || !piece.empty());
        first = false;
        joined += piece;
    });
    std::string expected;
    for (char c : data)
        if (c != '\r' && c != '\n')
            expected += c;
    Check(joined == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool acceptLF = data[0] & 0x80;
    const int bufferSize = data[0] & 0x40 ? 4096 : 2 + (data[0] & 0x3F);
    TPieceSizes pieces(data[1], 80);
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
    CheckDisplayLines(stream);

    // The control connection's receive buffer, and the lines it must give.
    TReceiveBuffer buffer(bufferSize);
    std::string& pending = buffer.Pending;
    for (size_t at = 0; at < stream.size();) {
        if (buffer.Room() == 0) {
            // No line end in a full buffer: the connection is closed.
            Check(pending.size() == static_cast<size_t>(buffer.Held));
            const size_t lf = pending.find('\n');
            Check(lf == std::string::npos ||
                  (!acceptLF && pending.find("\r\n") == std::string::npos));
            return 0;
        }
        const size_t n = std::min({buffer.Room(), pieces.Next(), stream.size() - at});
        buffer.Receive(stream.substr(at, n));
        at += n;
        char* const bytes = buffer.Bytes.data();
        int& held = buffer.Held;
        while (held > 0) {
            int lineLength = -1, consumed = -1;
            const bool found = FindReplyLine(bytes, held, acceptLF, lineLength, consumed);
            const size_t lf = acceptLF ? pending.find('\n') : pending.find("\r\n");
            Check(found == (lf != std::string::npos));
            if (!found)
                break;
            const size_t lineEnd = acceptLF ? lf : lf + 1;
            size_t length = lineEnd;
            while (length > 0 && (pending[length - 1] == '\r' || pending[length - 1] == '\n'))
                --length;
            Check(consumed == static_cast<int>(lineEnd) + 1 &&
                  lineLength == static_cast<int>(length));
            const std::string line(bytes, static_cast<size_t>(lineLength));
            Check(line == pending.substr(0, length));
            std::memmove(bytes, bytes + consumed, static_cast<size_t>(held - consumed + 1));
            held -= consumed;
            pending.erase(0, lineEnd + 1);
            CheckLine(line);
        }
        Check(buffer.HoldsPending());
    }
    return 0;
}
