// Feeds arbitrary bytes, as a crash or a hand may leave them, to the reader
// of the file of kept lines. Whatever the file holds:
// - each line taken is a whole record of the file, taken once, never a "]"
//   record and never one after the last CR LF (the order is that of the
//   conversations' ends);
// - a file without "]" records is taken whole and in order, as the earlier
//   form was;
// - the sound form that a start writes back reads back as the same lines;
// - a later run, numbering its conversations from 1 once the file is in
//   sound form, adds to the same lines.
#include "pontex/KeptLinesFile.h"
#include "pontex/ReceivedLines.h"
#include "tests/fuzz/FuzzStream.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> records;
    bool marked = false;
    for (std::size_t start = 0;;) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string_view::npos)
            break;
        records.push_back(bytes.substr(start, end - start));
        marked = marked || bytes[start] == ']';
        start = end + 2;
    }
    const TKeptFile file = ReadKeptFile(bytes);
    std::map<std::string_view, std::size_t> unused;
    for (const std::string_view record : records)
        ++unused[record];
    for (const std::string& line : file.Lines) {
        Check(line.empty() || line[0] != ']');
        const auto record = unused.find(line);
        Check(record != unused.end() && record->second > 0);
        --record->second;
    }
    if (!marked)
        Check(std::equal(file.Lines.begin(), file.Lines.end(), records.begin(), records.end()));

    const std::string sound = UploadFileBytes(file.Lines, file.Lines.size());
    Check(sound.size() <= bytes.size());
    Check(ReadKeptFile(sound).Lines == file.Lines);
    // A run after this file, which names no conversation once it is in
    // sound form, numbers its own from 1.
    const std::uint64_t next = 1;
    const std::string later = sound + KeptBlockBytes(next, {"X"}) + ConversationEndBytes(next);
    std::vector<std::string> expected = file.Lines;
    expected.push_back("X");
    Check(ReadKeptFile(later).Lines == expected);
    return 0;
}
