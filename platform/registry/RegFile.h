#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One root's settings file in the REGEDIT4 text form, as bytes in memory.
// Lines that are not understood are kept in place and written back as they
// were, so a damaged or hand-edited file loses nothing on a write.

enum class RegValueType
{
    String,
    Dword,
    Other
};

struct RegLine
{
    bool isValue = false;
    std::string name; // value name, as first written
    RegValueType type = RegValueType::Other;
    std::string text;   // String
    uint32_t dword = 0; // Dword
    std::string raw;    // the line as read (Other values and unknown lines)
};

struct RegSection
{
    std::string header; // the text between the brackets, as read
    bool ours = false;  // the header names a key of this file's root
    std::string keyPath;
    std::vector<RegLine> lines;
};

struct RegDocument
{
    std::vector<std::string> preamble; // unknown lines before the first key
    std::vector<RegSection> sections;
    bool crlf = false; // the file's lines end with CR LF
};

// Parses the bytes of the file of the root named rootName
// ("HKEY_CURRENT_USER"). Never fails: what is not understood is kept.
RegDocument ParseRegFile(std::string_view bytes, std::string_view rootName);
std::string SerializeRegFile(const RegDocument& doc, std::string_view rootName);

// Key and value names compare without regard to letter case, the letters of
// Windows-1252 included.
bool SameRegName(std::string_view a, std::string_view b);

RegSection* FindRegSection(RegDocument& doc, std::string_view keyPath);
const RegSection* FindRegSection(const RegDocument& doc, std::string_view keyPath);
RegLine* FindRegValue(RegSection& section, std::string_view name);
const RegLine* FindRegValue(const RegSection& section, std::string_view name);
// A key exists when it has a section or any key below it has one.
bool RegKeyExists(const RegDocument& doc, std::string_view keyPath);

} // namespace platform
