// Feeds arbitrary settings files to the reader of the REGEDIT4 form. Whatever
// a file holds, what is read from it must be written back so that reading
// the written file gives the same keys, values and kept lines, and writing
// that again gives the same bytes; within what was read, every key of the
// root is one section and every value name one line, found by the lookups.
// The first byte picks the root the file belongs to.
#include "platform/registry/RegFile.h"
#include "tests/fuzz/FuzzStream.h"

#include <cstdlib>
#include <string_view>

namespace {

bool SameLine(const platform::RegLine& a, const platform::RegLine& b)
{
    if (a.isValue != b.isValue)
        return false;
    if (!a.isValue)
        return a.raw == b.raw;
    // A name compares without regard to letter case: a later line of the
    // same value, kept as it was written, may spell it otherwise.
    if (!platform::SameRegName(a.name, b.name) || a.type != b.type)
        return false;
    switch (a.type) {
    case platform::RegValueType::String:
        return a.text == b.text;
    case platform::RegValueType::Dword:
        return a.dword == b.dword;
    case platform::RegValueType::Other:
        return a.raw == b.raw;
    }
    return false;
}

bool SameSection(const platform::RegSection& a, const platform::RegSection& b)
{
    if (a.ours != b.ours || (a.ours ? a.keyPath != b.keyPath : a.header != b.header) ||
        a.lines.size() != b.lines.size())
        return false;
    for (size_t i = 0; i < a.lines.size(); ++i)
        if (!SameLine(a.lines[i], b.lines[i]))
            return false;
    return true;
}

bool SameDocument(const platform::RegDocument& a, const platform::RegDocument& b)
{
    if (a.crlf != b.crlf || a.preamble != b.preamble || a.sections.size() != b.sections.size())
        return false;
    for (size_t i = 0; i < a.sections.size(); ++i)
        if (!SameSection(a.sections[i], b.sections[i]))
            return false;
    return true;
}

void CheckLookups(const platform::RegDocument& doc)
{
    for (const platform::RegSection& section : doc.sections) {
        if (!section.ours)
            continue;
        Check(platform::FindRegSection(doc, section.keyPath) == &section);
        Check(platform::RegKeyExists(doc, section.keyPath));
        for (const platform::RegLine& line : section.lines)
            if (line.isValue)
                Check(platform::FindRegValue(section, line.name) == &line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view root = data[0] & 1 ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

    const platform::RegDocument read = platform::ParseRegFile(file, root);
    CheckLookups(read);
    const std::string written = platform::SerializeRegFile(read, root);
    const platform::RegDocument reread = platform::ParseRegFile(written, root);
    Check(SameDocument(read, reread));
    Check(platform::SerializeRegFile(reread, root) == written);
    return 0;
}
