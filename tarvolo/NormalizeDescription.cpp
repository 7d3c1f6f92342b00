#include "tarvolo/NormalizeDescription.h"

#include <cstring>

void NormalizeDescription(std::string& text, bool keepCommas)
{
    static const char kPrintable[] = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ-+()/&%#!*.";
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        switch (static_cast<unsigned char>(c)) {
        case 0xE8: // è
        case 0xE9: // é
            c = 'E';
            break;
        case 0xF2: // ò
            c = 'O';
            break;
        case 0xEC: // ì
            c = 'I';
            break;
        case 0xE0: // à
            c = 'A';
            break;
        case 0xF9: // ù
            c = 'U';
            break;
        default:
            if (c == ',' && keepCommas)
                break;
            if (c == '\0' || !std::strchr(kPrintable, c))
                c = ' ';
        }
    }
}
