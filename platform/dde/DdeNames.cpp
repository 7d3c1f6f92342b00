/*
 * Maps a service name to its socket file name by folding case and percent-escaping every byte
 * outside a-z, 0-9, '.', '_' and '-'.
 */
#include "platform/dde/DdeNames.h"

#include "platform/text/AnsiCase.h"

namespace platform {

std::string DdeSocketName(std::string_view service)
{
    static const char kHex[] = "0123456789ABCDEF";
    // "." and ".." would name the folder itself or its parent.
    const bool onlyDots = service == "." || service == "..";
    std::string out;
    out.reserve(service.size());
    for (char raw : service) {
        // Case is folded before the test, so "Foo" and "FOO" both become "foo" and share one
        // socket.
        const unsigned char c = AnsiFoldCase(static_cast<unsigned char>(raw));
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        // With onlyDots every byte is escaped, so "." becomes "%2E" and ".." becomes "%2E%2E".
        if (plain && !onlyDots) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high nibble is written first, then the low one.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

} // namespace platform
