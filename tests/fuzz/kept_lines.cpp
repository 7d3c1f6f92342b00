// Feeds arbitrary bytes, as a crash or a hand may leave them, to the reader
// of the file of kept lines. Whatever the file holds:
// - each line taken is a whole record of the file, in order, never a "]"
//   record and never one after the last CR LF;
// - a file without "]" records is taken whole, as the earlier form was;
// - the sound form that a start writes back reads back as the same lines,
//   and so does the form that marks them all ended;
// - a later run, numbering its conversations from 1 once the file is in
//   sound form, adds to the same lines.
#include "pontex/KeptLinesFile.h"
#include "pontex/ReceivedLines.h"
#include "tests/fuzz/FuzzStream.h"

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
    std::size_t at = 0;
    for (const std::string& line : file.Lines) {
        Check(line.empty() || line[0] != ']');
        while (at < records.size() && records[at] != line)
            ++at;
        Check(at < records.size());
        ++at;
    }
    if (!marked)
        Check(file.Lines.size() == records.size());

    const std::string sound = UploadFileBytes(file.Lines, file.Lines.size());
    Check(sound.size() <= bytes.size());
    Check(ReadKeptFile(sound).Lines == file.Lines);
    const std::vector<std::uint64_t> ended(file.Lines.size(), 0);
    Check(KeptFileBytes(file.Lines, ended) == sound);
    // A run after this file, which names no conversation once it is in
    // sound form, numbers its own from 1.
    const std::uint64_t next = 1;
    const std::string later = sound + KeptBlockBytes(next, {"X"}) + ConversationEndBytes(next);
    std::vector<std::string> expected = file.Lines;
    expected.push_back("X");
    Check(ReadKeptFile(later).Lines == expected);
    return 0;
}
