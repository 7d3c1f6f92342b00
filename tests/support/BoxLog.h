#pragma once

// The message boxes a program showed, as the scripted back end logged them
// (MSGBOX_LOG: one JSON line a box, UTF-8).

#include "platform/text/Ansi.h"
#include "tests/support/FileText.h"

#include <sstream>
#include <string>
#include <vector>

// One message box as the scripted back end logged it (UTF-8 texts).
struct TLoggedBox
{
    std::string Caption;
    std::string Text;
    std::string Icon;
    std::string Buttons;
    // "yes" for a box kept above every other window.
    std::string Top;
};

// The string of field name in one JSON line of the box log.
inline std::string JsonField(const std::string& line, const std::string& name)
{
    std::string key = "\"" + name + "\":\"";
    std::size_t at = line.find(key);
    if (at == std::string::npos)
        return {};
    std::string value;
    for (std::size_t i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            value += line[i];
            continue;
        }
        char escaped = line[++i];
        switch (escaped) {
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'u':
            value += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
            i += 4;
            break;
        default:
            value += escaped;
        }
    }
    return value;
}

inline std::vector<TLoggedBox> ReadBoxLog(const std::string& path)
{
    std::vector<TLoggedBox> boxes;
    std::istringstream lines(ReadWholeFile(path));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            boxes.push_back({JsonField(line, "caption"), JsonField(line, "text"),
                             JsonField(line, "icon"), JsonField(line, "buttons"),
                             JsonField(line, "top")});
    return boxes;
}

// The texts the program shows, as the box log holds them.
inline std::string Utf8(const std::string& ansi)
{
    return platform::AnsiToUtf8(ansi);
}
