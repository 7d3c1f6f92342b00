#include "tarvolo/FormatNumber.h"

#include "tarvolo/DecimalText.h"

std::string FormatNumber(std::string_view text, bool money)
{
    // The integer part ends at the first point; the fraction follows the
    // first run of points, up to the next point.
    const std::size_t point = text.find('.');
    std::string_view integer = text.substr(0, point);
    std::string_view fraction;
    if (point != std::string_view::npos) {
        std::size_t start = text.find_first_not_of('.', point);
        if (start != std::string_view::npos) {
            fraction = text.substr(start);
            fraction = fraction.substr(0, fraction.find('.'));
        }
    }

    const std::string zero = money ? "0,00" : "0";
    const TDecimalText whole = ReadDecimalText(integer);
    if (whole.IsOne() && ReadDecimalText(fraction).IsZero())
        return money ? "1,00" : "1";
    if (ReadDecimalText(fraction).IsZero())
        fraction = {};

    for (char c : integer)
        if (!IsDigit(c) && !IsBlank(c))
            return zero;

    // What is left of the fraction: its leading blanks dropped, cut at its
    // first character that is not a digit.
    std::size_t start = 0;
    while (start < fraction.size() && IsBlank(fraction[start]))
        ++start;
    fraction = fraction.substr(start);
    std::size_t end = 0;
    while (end < fraction.size() && IsDigit(fraction[end]))
        ++end;
    fraction = fraction.substr(0, end);
    const TDecimalText decimals = ReadDecimalText(fraction);
    if (decimals.IsZero())
        fraction = {};

    std::string result(whole.Magnitude());
    if (money) {
        if (fraction.empty())
            return result + ",00";
        if (fraction.size() == 1)
            return result + "," + std::string(fraction) + "0";
        std::string value(decimals.Magnitude());
        if (value.size() < 2)
            value.insert(0, 2 - value.size(), '0');
        return result + "," + value;
    }
    if (fraction.empty())
        return result;
    return result + "," + std::string(fraction);
}
