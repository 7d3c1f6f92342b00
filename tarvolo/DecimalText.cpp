/*
 * Reads the number at the start of a register text: ReadDecimalText skips white space, takes a
 * sign and drops leading zeros, leaving the digits as a view into the text, which ReadNumber folds
 * into a 32-bit value.
 */
#include "tarvolo/DecimalText.h"

#include <limits>

TDecimalText ReadDecimalText(std::string_view text)
{
    TDecimalText number;
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        number.Negative = text[i++] == '-';
    while (i < text.size() && text[i] == '0')
        ++i;
    std::size_t first = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    number.Digits = text.substr(first, i - first);
    return number;
}

int32_t ReadNumber(std::string_view text)
{
    const TDecimalText number = ReadDecimalText(text);
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (char digit : number.Digits) {
        value = value * 10 + (digit - '0');
        // Stopping just past 2147483648 keeps the sum from overflowing, and "-2147483648" still
        // yields the 32-bit minimum.
        if (value > kMax + 1)
            break;
    }
    if (number.Negative)
        return value > kMax ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(-value);
    return value > kMax ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(value);
}
