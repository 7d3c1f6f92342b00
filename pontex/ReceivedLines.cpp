/*
 * Turns execute data into command lines and lines into upload bytes. Bracketed groups become
 * lines, each line becomes CR LF-terminated bytes of the upload file, and reading such a file back
 * yields lines that rebuild the same bytes.
 */
#include "pontex/ReceivedLines.h"

#include "pontex/NextDelimitedToken.h"

#include <algorithm>

namespace {

// The bytes skipped after a group's "[": those of the C locale's isspace.
// Bytes above 127 are never skipped.
bool Skipped(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string_view ExecuteText(std::string_view data)
{
    data = data.substr(0, kMaxExecuteBytes);
    // Example: 300 bytes with a NUL at offset 10 give the first 10; with no NUL, the first 255.
    return data.substr(0, data.find('\0'));
}

bool ExecuteTakenWhole(std::string_view data)
{
    const std::string_view text = data.substr(0, data.find('\0'));
    // Only "]" within the readable bytes counts, but the rest is checked up to the NUL. Example:
    // "[A] [B" has its last "]" at 2, and the rest " [B" is not all blanks, so the result is
    // false.
    const std::size_t lastEnd = text.substr(0, kMaxExecuteBytes).rfind(']');
    const std::string_view rest =
        lastEnd == std::string_view::npos ? text : text.substr(lastEnd + 1);
    return std::all_of(rest.begin(), rest.end(), Skipped);
}

void AppendLinesOfExecute(std::string_view text, std::vector<std::string>& lines)
{
    TDelimitedScan scan(text);
    while (std::optional<std::string_view> candidate = scan.NextDelimitedToken("]")) {
        const std::size_t open = candidate->find('[');
        if (open == std::string_view::npos)
            continue;
        std::size_t start = open + 1;
        // Example: the piece "x[  PLU" gives "PLU"; the piece "[ " gives nothing and is skipped.
        while (start < candidate->size() && Skipped((*candidate)[start]))
            ++start;
        if (start == candidate->size())
            continue;
        lines.emplace_back(candidate->substr(start));
    }
}

std::string UploadFileBytes(const std::vector<std::string>& lines, std::size_t count)
{
    if (count > lines.size())
        count = lines.size();
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i)
        size += lines[i].size() + 2;
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; i < count; ++i) {
        bytes += lines[i];
        bytes += "\r\n";
    }
    return bytes;
}

std::vector<std::string> LinesOfUploadFile(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string_view::npos)
            break;
        lines.emplace_back(bytes.substr(start, end - start));
        // Moves past the CR LF; a lone CR or LF stays inside its line.
        start = end + 2;
    }
    return lines;
}
