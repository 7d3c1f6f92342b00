/*
 * Parses a blank-separated list of key=value settings, such as "baud=9600 parity=n data=8 stop=1",
 * into a TDcb. BuildCommDCB cuts the text into parts, and ApplySetting sets fields from each part.
 * Keys and values are lowered first, so case does not matter. Changes go to a copy that replaces
 * dcb only when every part is accepted.
 */
#include "platform/serial/SerialPort.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace platform {

namespace {

constexpr std::array<int, 12> kBaudRates = {110,  300,   600,   1200,  2400,   4800,
                                            9600, 19200, 38400, 57600, 115200, 230400};

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ParseSmallNumber(const std::string& s, int& value)
{
    // Seven digits at most keep the value below 10000000, inside int. "baud=14400" parses but is
    // refused by the rate list.
    if (s.empty() || s.size() > 7)
        return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool ParseOnOff(const std::string& s, bool& value)
{
    if (s == "on")
        value = true;
    else if (s == "off")
        value = false;
    else
        return false;
    return true;
}

bool ApplySetting(const std::string& key, const std::string& value, TDcb& dcb)
{
    if (key == "baud") {
        int rate;
        if (!ParseSmallNumber(value, rate) ||
            std::find(kBaudRates.begin(), kBaudRates.end(), rate) == kBaudRates.end())
            return false;
        dcb.BaudRate = rate;
        return true;
    }
    if (key == "parity") {
        if (value != "n" && value != "e" && value != "o")
            return false;
        // Parity is stored as the upper-case letter N, E or O.
        dcb.Parity = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        return true;
    }
    if (key == "data") {
        int bits;
        if (!ParseSmallNumber(value, bits) || bits < 5 || bits > 8)
            return false;
        dcb.DataBits = bits;
        return true;
    }
    if (key == "stop") {
        if (value != "1" && value != "2")
            return false;
        dcb.StopBits = value[0] - '0';
        return true;
    }
    if (key == "xon") {
        bool on;
        if (!ParseOnOff(value, on))
            return false;
        // One xon setting turns output and input flow control on or off together.
        dcb.OutX = dcb.InX = on;
        return true;
    }
    if (key == "octs")
        return ParseOnOff(value, dcb.OutxCtsFlow);
    if (key == "odsr")
        return ParseOnOff(value, dcb.OutxDsrFlow);
    // An unknown key fails the whole text.
    return false;
}

} // namespace

bool BuildCommDCB(const std::string& text, TDcb& dcb)
{
    TDcb result = dcb;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ' || text[pos] == '\t') {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        const std::string_view part(text.data() + pos, end - pos);
        pos = end;
        const size_t eq = part.find('=');
        // A part without '=', or with nothing before it, fails. An empty value is refused by every
        // setting. A later part for the same key overrides an earlier one.
        if (eq == std::string_view::npos || eq == 0)
            return false;
        if (!ApplySetting(Lower(part.substr(0, eq)), Lower(part.substr(eq + 1)), result))
            return false;
    }
    // Empty or all-blank text returns true and leaves dcb as it was.
    dcb = result;
    return true;
}

} // namespace platform
