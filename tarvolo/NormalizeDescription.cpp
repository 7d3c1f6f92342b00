/*
 * Replaces each byte with one byte, so the output lines up position for position with the input.
 */
#include "tarvolo/NormalizeDescription.h"

#include <cstring>

void NormalizeDescription(std::string& text, bool keepCommas)
{
    static const char kPrintable[] = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ-+()/&%#!*.";
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        // These cases are single-byte codes, so an accented letter stored as two UTF-8 bytes
        // matches none of them, and both of its bytes become blanks.
        switch (static_cast<unsigned char>(c)) {
        case 0xE8: // è
        case 0xE9: // é
        case 0xC8: // È
        case 0xC9: // É
            c = 'E';
            break;
        case 0xF2: // ò
        case 0xD2: // Ò
            c = 'O';
            break;
        case 0xEC: // ì
        case 0xCC: // Ì
            c = 'I';
            break;
        case 0xE0: // à
        case 0xC0: // À
            c = 'A';
            break;
        case 0xF9: // ù
        case 0xD9: // Ù
            c = 'U';
            break;
        default:
            if (c == ',' && keepCommas)
                break;
            // NUL is tested apart because strchr also finds the string's terminator, which would
            // let a NUL count as printable.
            if (c == '\0' || !std::strchr(kPrintable, c))
                c = ' ';
        }
    }
}
