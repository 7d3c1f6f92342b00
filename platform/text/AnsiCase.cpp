/*
 * Folds Windows-1252 capitals to small letters and compares text byte by byte on the folded
 * values, so names that differ only in case compare equal.
 */
#include "platform/text/AnsiCase.h"

#include <algorithm>

namespace platform {

unsigned char AnsiFoldCase(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 0x20);
    // Latin-1 capitals, but the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 0x20);
    // These capitals in 0x80 to 0x9F sit 0x10 below their small letters, so 0x8A folds to 0x9A;
    // 0x9F's small letter is 0xFF.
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

int AnsiCompareText(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = AnsiFoldCase(static_cast<unsigned char>(a[i]));
        const int cb = AnsiFoldCase(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
    }
    if (a.size() == b.size())
        return 0;
    // When the shared head is equal, the shorter string sorts first.
    return a.size() < b.size() ? -1 : 1;
}

} // namespace platform
