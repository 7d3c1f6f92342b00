/*
 * Converts Windows-1252 bytes to and from Qt strings, UTF-8 and the locale's encoding. The whole
 * mapping is one table for the bytes 0x80 to 0x9F; every other byte equals its code point.
 * Decoding goes byte by byte through CodePointOf. Encoding goes code point by code point through
 * ToByte, and ByteOf puts '?' where ToByte finds no byte. The UTF-8, command-line and locale
 * conversions each decode their input first, then encode it one code point at a time.
 */
#include "platform/text/Ansi.h"

#include <QStringDecoder>

#include <array>
#include <cstdio>
#include <cwchar>
#include <langinfo.h>

namespace platform {

namespace {

// Code points of the bytes 0x80 to 0x9F. The five bytes the code page leaves
// undefined keep their own value, so that every byte survives a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80 to 0x9F go through the table, so byte 0x85 gives kHighControls[5]; any other byte is
// its own code point.
char32_t CodePointOf(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kHighControls[byte - 0x80];
    return byte;
}

// The code page's byte for a code point; false when it has none.
bool ToByte(char32_t codePoint, char& byte)
{
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        byte = static_cast<char>(codePoint);
        return true;
    }
    // A linear search of the 32 entries. A code point in 0x80 to 0x9F that is not in the table,
    // such as U+0080, has no byte.
    for (size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == codePoint) {
            byte = static_cast<char>(0x80 + i);
            return true;
        }
    }
    return false;
}

char ByteOf(char32_t codePoint)
{
    char byte;
    return ToByte(codePoint, byte) ? byte : '?';
}

// Three bytes at most are enough, since CodePointOf never gives a code point above U+FFFF. For
// example, 0xE9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

QString AnsiToQString(std::string_view ansi)
{
    QString text;
    // Each byte becomes exactly one UTF-16 unit, so the input size is the final size.
    text.reserve(static_cast<qsizetype>(ansi.size()));
    for (char c : ansi)
        text += QChar(static_cast<char16_t>(CodePointOf(static_cast<unsigned char>(c))));
    return text;
}

std::string QStringToAnsi(const QString& text)
{
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    // Walk by code point, so that a character outside the basic plane becomes
    // one '?' and not two.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += '?';
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate, with no partner, also becomes one '?'.
            out += '?';
        } else {
            // Any other unit is a code point of the basic plane and is looked up directly.
            out += ByteOf(unit);
        }
    }
    return out;
}

std::string AnsiToUtf8(std::string_view ansi)
{
    std::string out;
    // Only an estimate: bytes from 0x80 up take two or three UTF-8 bytes each.
    out.reserve(ansi.size() + ansi.size() / 4);
    for (char c : ansi)
        AppendUtf8(out, CodePointOf(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8)
{
    // fromUtf8 turns invalid UTF-8 into replacement characters, which have no byte and so end up
    // as '?'.
    return QStringToAnsi(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

std::string CommandLineToAnsi(std::string_view argument)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text =
        decoder(QByteArrayView(argument.data(), static_cast<qsizetype>(argument.size())));
    if (decoder.hasError())
        return std::string(argument);
    return QStringToAnsi(text);
}

bool LocaleToAnsi(std::string_view text, std::string& ansi, std::string& problem)
{
    // The wide character from mbrtowc is used directly as the code point.
    static_assert(sizeof(wchar_t) == 4, "a wide character holds a code point");
    ansi.clear();
    std::mbstate_t state{};
    std::size_t at = 0;
    while (at < text.size()) {
        wchar_t wide = 0;
        // state carries a partial multibyte sequence between calls, and each call gets all of the
        // bytes still left.
        const std::size_t n = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        // -1 means an invalid sequence and -2 an incomplete one cut off by the end of the text.
        // Both stop the conversion, and the message gives the 1-based position of the byte.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            char what[160];
            std::snprintf(what, sizeof what,
                          "byte 0x%02X at position %zu is no character in the locale's "
                          "encoding (%s)",
                          static_cast<unsigned char>(text[at]), at + 1, nl_langinfo(CODESET));
            problem = what;
            return false;
        }
        const auto codePoint = static_cast<char32_t>(wide);
        char byte;
        // A character the locale holds but the code page lacks, such as U+0100, stops the
        // conversion. The message quotes that character's own n bytes.
        if (!ToByte(codePoint, byte)) {
            char what[96];
            std::snprintf(what, sizeof what, "%.*s (U+%04X) is not in Windows-1252",
                          static_cast<int>(n), text.data() + at, static_cast<unsigned>(codePoint));
            problem = what;
            return false;
        }
        ansi += byte;
        // A NUL takes no bytes of its own in the count mbrtowc gives.
        at += n == 0 ? 1 : n;
    }
    return true;
}

} // namespace platform
