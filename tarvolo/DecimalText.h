#pragma once

#include <cstdint>
#include <string_view>

// A number as the register's texts carry it: leading white space skipped, an
// optional sign, then decimal digits up to the first other character.
struct TDecimalText
{
    bool Negative = false;
    // The digits without leading zeros; empty for the value 0 (also when
    // there are no digits at all).
    std::string_view Digits;

    bool IsZero() const { return Digits.empty(); }
    bool IsOne() const { return !Negative && Digits == "1"; }
    // The digits as text, "0" for zero; the sign is not included.
    std::string_view Magnitude() const { return IsZero() ? std::string_view("0") : Digits; }
};

TDecimalText ReadDecimalText(std::string_view text);

// The value of the number at the start of a text, 0 without digits. A digit
// run beyond the 32-bit range gives the nearest bound instead of wrapping.
int32_t ReadNumber(std::string_view text);

// C's white space: blank, tab, line feed, vertical tab, form feed, return.
inline bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
