#include "platform/dde/DdeNames.h"

#include <algorithm>

namespace platform {

unsigned char DdeFoldCase(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 0x20);
    // Latin-1 capitals, but the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 0x20);
    switch (c) {
    case 0x8A: // S caron
    case 0x8C: // OE
    case 0x8E: // Z caron
        return static_cast<unsigned char>(c + 0x10);
    case 0x9F: // Y diaeresis
        return 0xFF;
    default:
        return c;
    }
}

int DdeCompareNoCase(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = DdeFoldCase(static_cast<unsigned char>(a[i]));
        const int cb = DdeFoldCase(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string DdeSocketName(std::string_view service)
{
    static const char kHex[] = "0123456789ABCDEF";
    // "." and ".." would name the folder itself or its parent.
    const bool onlyDots = service == "." || service == "..";
    std::string out;
    out.reserve(service.size());
    for (char raw : service) {
        const unsigned char c = DdeFoldCase(static_cast<unsigned char>(raw));
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (plain && !onlyDots) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

} // namespace platform
