/*
 * Reads and writes the REGEDIT4 text of one root's settings file as a RegDocument. ParseRegFile
 * splits the bytes into lines. It sends bracketed headers through MakeSection and every other line
 * through ParseLine and AddLine into the current section, or into the preamble before any header.
 * SerializeRegFile rebuilds the text from that document: sections of rootName are matched by
 * keyPath and merged when repeated, while other sections and unparsed lines keep their text. The
 * Find helpers and RegKeyExists compare names with SameRegName, so each lookup ignores letter
 * case.
 */
#include "platform/registry/RegFile.h"

#include "platform/text/AnsiCase.h"
#include "platform/text/HexDigit.h"

#include <cstdio>

namespace platform {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Only spaces and tabs are stripped; ParseRegFile has already cut any CR from the line end.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Compares the first prefix.size() characters with SameRegName, so "DWORD:" matches "dword:"; a
// shorter s never matches.
bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && SameRegName(s.substr(0, prefix.size()), prefix);
}

// A quoted text with the \\ and \" escapes, starting at s[pos] == '"'. Any
// other backslash is taken literally, as hand-written files have them.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out)
{
    // On success pos is one past the closing quote; an unterminated text returns false with out
    // holding what was read so far. For the input "a\\b\"c" out becomes a\b"c.
    if (pos >= s.size() || s[pos] != '"')
        return false;
    ++pos;
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
            out += s[pos + 1];
            pos += 2;
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
            ++pos;
        }
    }
    return false;
}

// Writes exactly the escapes ParseQuoted reads back, so a\b"c becomes "a\\b\"c" and parses to the
// same text again.
void AppendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

// raw always keeps the untrimmed line, and isValue is set only when a quoted name, or @ for the
// default value (which leaves name empty), is followed by '='. The type stays Other, so the line
// is written back from raw, unless the data is a well-formed string or dword.
RegLine ParseLine(std::string_view line)
{
    RegLine result;
    result.raw = std::string(line);
    std::string_view s = TrimBlanks(line);
    size_t pos = 0;
    std::string name;
    if (!s.empty() && s[0] == '@') {
        pos = 1;
    } else if (!ParseQuoted(s, pos, name)) {
        return result;
    }
    while (pos < s.size() && IsBlank(s[pos]))
        ++pos;
    if (pos >= s.size() || s[pos] != '=')
        return result;
    ++pos;
    while (pos < s.size() && IsBlank(s[pos]))
        ++pos;
    result.isValue = true;
    result.name = std::move(name);
    std::string_view data = s.substr(pos);
    // The closing quote may be followed only by blanks; data such as "x" y leaves an Other value.
    if (!data.empty() && data[0] == '"') {
        size_t end = 0;
        std::string text;
        if (ParseQuoted(data, end, text) && TrimBlanks(data.substr(end)).empty()) {
            result.type = RegValueType::String;
            result.text = std::move(text);
        }
        return result;
    }
    if (StartsWithNoCase(data, "dword:")) {
        // Always eight digits, as the store writes them: fewer are a line cut
        // short (a damaged file), not a small number.
        std::string_view digits = TrimBlanks(data.substr(6));
        if (digits.size() != 8)
            return result;
        uint32_t value = 0;
        for (char c : digits) {
            // A negative result marks a character that is not a hex digit, and the line stays an
            // Other value.
            const int d = HexDigit(c);
            if (d < 0)
                return result;
            // Each digit shifts the value four bits left: "0000001A" gives 26 and "FFFFFFFF" gives
            // 4294967295.
            value = value << 4 | static_cast<uint32_t>(d);
        }
        result.type = RegValueType::Dword;
        result.dword = value;
    }
    return result;
}

void AddLine(RegSection& section, RegLine line)
{
    // The same value twice in one key: the later one counts, as when the
    // file is imported, and takes the place of the first.
    if (line.isValue) {
        if (RegLine* existing = FindRegValue(section, line.name)) {
            // The first spelling of the name is kept, so Size followed by SIZE stays Size, in the
            // place where the first line stood.
            std::string name = std::move(existing->name);
            *existing = std::move(line);
            existing->name = std::move(name);
            return;
        }
    }
    section.lines.push_back(std::move(line));
}

// A header equal to rootName is the root itself, with an empty keyPath. rootName followed by a
// backslash gives the rest as keyPath, so HKEY_CURRENT_USER\Software\X yields Software\X. Any
// other header, HKEY_CURRENT_USERX included, is not ours and is written back from header.
RegSection MakeSection(std::string_view header, std::string_view rootName)
{
    RegSection section;
    section.header = std::string(header);
    if (SameRegName(header, rootName)) {
        section.ours = true;
    } else if (header.size() > rootName.size() && StartsWithNoCase(header, rootName) &&
               header[rootName.size()] == '\\') {
        section.ours = true;
        section.keyPath = std::string(header.substr(rootName.size() + 1));
    }
    return section;
}

} // namespace

// Folds each byte with AnsiFoldCase; names of different byte lengths never match.
bool SameRegName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AnsiFoldCase(static_cast<unsigned char>(a[i])) !=
            AnsiFoldCase(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

RegDocument ParseRegFile(std::string_view bytes, std::string_view rootName)
{
    RegDocument doc;
    size_t start = 0;
    bool firstLine = true;
    RegSection* current = nullptr;
    // Each pass takes one LF-terminated line; a last line without LF runs to the end of the bytes.
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        const size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        // Every CR before the LF belongs to the line end: one left in the
        // line would end it at the next reading of the file as written back.
        if (!line.empty() && line.back() == '\r') {
            while (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // Only the first line decides which line ending the whole file is written back with.
            if (firstLine)
                doc.crlf = true;
        }
        firstLine = false;
        start = next;

        const std::string_view trimmed = TrimBlanks(line);
        // Blank lines and the signature are dropped because SerializeRegFile writes the signature
        // and the blank lines itself.
        if (trimmed.empty() || trimmed == "REGEDIT4")
            continue;
        if (trimmed.front() == '[' && trimmed.back() == ']' && trimmed.size() >= 2) {
            RegSection section = MakeSection(trimmed.substr(1, trimmed.size() - 2), rootName);
            // A repeated header of our root joins the section read earlier, so its values go
            // through AddLine's replacement; a foreign header always starts a new section.
            current = section.ours ? FindRegSection(doc, section.keyPath) : nullptr;
            if (!current) {
                doc.sections.push_back(std::move(section));
                current = &doc.sections.back();
            }
            continue;
        }
        // Lines before the first header, value lines included, go to the preamble as read.
        if (current)
            AddLine(*current, ParseLine(line));
        else
            doc.preamble.emplace_back(line);
    }
    return doc;
}

std::string SerializeRegFile(const RegDocument& doc, std::string_view rootName)
{
    const char* eol = doc.crlf ? "\r\n" : "\n";
    std::string out = "REGEDIT4";
    out += eol;
    for (const std::string& line : doc.preamble) {
        out += line;
        out += eol;
    }
    for (const RegSection& section : doc.sections) {
        out += eol;
        out += '[';
        // Our headers are rebuilt from rootName and keyPath, so hkey_current_user\software is
        // written back as HKEY_CURRENT_USER\software.
        if (section.ours) {
            out += rootName;
            if (!section.keyPath.empty()) {
                out += '\\';
                out += section.keyPath;
            }
        } else {
            out += section.header;
        }
        out += ']';
        out += eol;
        for (const RegLine& line : section.lines) {
            // Non-value lines and Other values are written from raw, as read; known values are
            // rebuilt, so their original spacing is not kept.
            if (!line.isValue || line.type == RegValueType::Other) {
                out += line.raw;
            } else {
                if (line.name.empty())
                    out += '@';
                else
                    AppendQuoted(out, line.name);
                out += '=';
                if (line.type == RegValueType::String) {
                    AppendQuoted(out, line.text);
                } else {
                    char digits[16];
                    // The buffer holds "dword:", eight hex digits and the NUL; 255 is written as
                    // dword:000000ff.
                    std::snprintf(digits, sizeof digits, "dword:%08x", line.dword);
                    out += digits;
                }
            }
            out += eol;
        }
    }
    out += eol;
    return out;
}

// Only our sections are searched and the first match is returned; foreign sections never match,
// whatever their header.
RegSection* FindRegSection(RegDocument& doc, std::string_view keyPath)
{
    for (RegSection& section : doc.sections) {
        if (section.ours && SameRegName(section.keyPath, keyPath))
            return &section;
    }
    return nullptr;
}

const RegSection* FindRegSection(const RegDocument& doc, std::string_view keyPath)
{
    return FindRegSection(const_cast<RegDocument&>(doc), keyPath);
}

RegLine* FindRegValue(RegSection& section, std::string_view name)
{
    for (RegLine& line : section.lines) {
        if (line.isValue && SameRegName(line.name, name))
            return &line;
    }
    return nullptr;
}

const RegLine* FindRegValue(const RegSection& section, std::string_view name)
{
    return FindRegValue(const_cast<RegSection&>(section), name);
}

// The empty path is the root and always exists. A section Software\X\Y makes Software and
// Software\X exist, but not Soft, because the character after the prefix must be a backslash.
bool RegKeyExists(const RegDocument& doc, std::string_view keyPath)
{
    if (keyPath.empty())
        return true;
    for (const RegSection& section : doc.sections) {
        if (!section.ours)
            continue;
        const std::string_view path = section.keyPath;
        if (SameRegName(path, keyPath))
            return true;
        if (path.size() > keyPath.size() && path[keyPath.size()] == '\\' &&
            SameRegName(path.substr(0, keyPath.size()), keyPath))
            return true;
    }
    return false;
}

} // namespace platform
