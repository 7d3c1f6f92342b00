#pragma once

#include <cstdint>

// One article of the article table and of the article reply; a plain record
// copied whole. The zeroed record ({}) is what a lookup starts from.
struct TPluData
{
    // 15 characters as they stand in "PLU.TXT" (blanks kept) and a NUL.
    char Code[16] = {};
    // The 18-character description, normalised, and a NUL.
    char Description[19] = {};
    // The price at price levels 0 to 4. Read from 8-digit fields, but 64 bits
    // wide: a weighed article's price (price times weight) reaches ten digits.
    int64_t Price[5] = {};
    // Upper case; the article reply is sent for 'A', 'J' and 'M'. 0 when a
    // lookup found nothing.
    char Type = 0;
    // Sent in the article reply as the characters 64 + value.
    int16_t Attribute1 = 0;
    int16_t Attribute2 = 0;
    // Carried with the article, read by nothing else.
    int16_t Extra1 = 0;
    int16_t Extra2 = 0;
    char ExtraText[16] = {};
};
