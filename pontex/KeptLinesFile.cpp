/*
 * Builds the records appended to the file of kept lines and reads that file back at a start.
 * ReadKeptFile walks it one CR LF record at a time and tracks the conversation named by the last
 * "]<n>" record. It holds the lines of conversations not yet ended in a table and moves them into
 * the result, in one piece, where their "]-<n>" record stands. Whatever is still held at the end,
 * and any bytes after the last CR LF, are dropped.
 */
#include "pontex/KeptLinesFile.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kMark = ']';
constexpr char kEndMark = '-';
// Numbers beyond these digits are no numbers of this program's.
constexpr std::size_t kMaxDigits = 18;

// A conversation's number in a record: decimal digits only.
std::optional<std::uint64_t> Number(std::string_view digits)
{
    // At most 18 digits keeps the value below 10^18, so value * 10 + digit never overflows 64
    // bits; "42" gives 4, then 42.
    if (digits.empty() || digits.size() > kMaxDigits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

void AppendHeader(std::string& bytes, std::uint64_t conversation)
{
    bytes += kMark;
    // Number 0 writes a bare "]", which the reader takes as ended lines.
    if (conversation != 0)
        bytes += std::to_string(conversation);
    bytes += kLineEnd;
}

} // namespace

std::string KeptBlockBytes(std::uint64_t conversation, const std::vector<std::string>& lines)
{
    std::string bytes;
    AppendHeader(bytes, conversation);
    for (const std::string& line : lines) {
        bytes += line;
        bytes += kLineEnd;
    }
    return bytes;
}

std::string ConversationEndBytes(std::uint64_t conversation)
{
    // Conversation 7 gives "]-7" followed by CR LF.
    return std::string(1, kMark) + kEndMark + std::to_string(conversation) + std::string(kLineEnd);
}

TKeptFile ReadKeptFile(std::string_view bytes)
{
    // The lines of each conversation not seen ending yet, oldest first.
    std::unordered_map<std::uint64_t, std::vector<std::string_view>> open;
    std::unordered_set<std::uint64_t> ended;
    TKeptFile file;
    std::uint64_t current = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = bytes.find(kLineEnd, start);
        if (end == std::string_view::npos)
            break;
        const std::string_view record = bytes.substr(start, end - start);
        start = end + kLineEnd.size();
        if (record.empty() || record[0] != kMark) {
            // A line goes straight out when no conversation is current, or when the current one
            // has already ended.
            if (current == 0 || ended.count(current) != 0)
                file.Lines.emplace_back(record);
            else
                open[current].push_back(record);
            continue;
        }
        std::string_view rest = record.substr(1);
        if (rest.empty()) {
            current = 0;
            continue;
        }
        const bool endRecord = rest[0] == kEndMark;
        if (endRecord)
            rest.remove_prefix(1);
        const std::optional<std::uint64_t> number = Number(rest);
        if (!number) {
            current = 0;
            continue;
        }
        if (!endRecord) {
            current = *number;
            continue;
        }
        // Noted even without held lines, so later lines under that number go straight out too.
        ended.insert(*number);
        const auto lines = open.find(*number);
        if (lines == open.end())
            continue;
        file.Lines.insert(file.Lines.end(), lines->second.begin(), lines->second.end());
        open.erase(lines);
    }
    return file;
}
