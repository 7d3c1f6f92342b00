#include "tarvolo/CommandLine.h"

#include <algorithm>
#include <cstdio>

namespace {

// A control byte: no line of the settings store can hold it, and NUL no
// file name.
bool IsControlByte(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool IsKeptInFileName(unsigned char c)
{
    return !IsControlByte(c) && c != '/' && c != '%';
}

// Blanks and control characters, as the switch test drops them around the text.
bool IsTrimmedByte(unsigned char c)
{
    return c <= ' ' || c == 0x7F;
}

std::string TrimmedUpper(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsTrimmedByte(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && IsTrimmedByte(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::string result = text.substr(begin, end - begin);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// The text with every byte that keep refuses written as "%XX".
template <typename Keep> std::string EscapeBytes(const std::string& text, Keep keep)
{
    std::string result;
    result.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            result += ch;
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        result += hex;
    }
    return result;
}

// The text as typed, but for the control bytes that no line of the settings
// store can hold.
std::string EscapeControlBytes(const std::string& text)
{
    return EscapeBytes(text, [](unsigned char c) { return !IsControlByte(c); });
}

// The escaped text cut to at most room bytes without splitting a "%XX".
std::string CutEscaped(const std::string& escaped, std::size_t room)
{
    if (escaped.size() <= room)
        return escaped;
    std::size_t cut = 0;
    while (cut < escaped.size()) {
        std::size_t step = escaped[cut] == '%' ? 3 : 1;
        if (cut + step > room)
            break;
        cut += step;
    }
    return escaped.substr(0, cut);
}

} // namespace

std::string EscapeInstanceText(const std::string& text)
{
    return EscapeBytes(text, IsKeptInFileName);
}

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    TCommandLine line;
    for (const std::string& argument : arguments) {
        if (argument.size() >= 2 && argument[0] == '/' && argument[1] == '#') {
            // The settings key is the longest of the three texts that grow.
            std::size_t room = kMaxInstanceText - line.SettingsKey.size();
            std::string piece = CutEscaped(EscapeControlBytes(argument.substr(1)), room);
            // No room left even for the '#': the argument is dropped, so the
            // suffix in force never becomes empty.
            if (piece.empty())
                continue;
            line.SettingsKey += piece;
            line.AppName += piece;
            line.InstanceSuffix = piece;
        }
        if (TrimmedUpper(argument) == "/DDEDEBUG")
            line.DdeTraceOn = true;
    }
    return line;
}
