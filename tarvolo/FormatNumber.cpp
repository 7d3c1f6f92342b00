#include "tarvolo/FormatNumber.h"

#include "tarvolo/DecimalText.h"

namespace {

// Adds one to a text of decimal digits in place.
void Increment(std::string& digits)
{
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

} // namespace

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
        // Money is whole cents: a third decimal or more rounds the amount to
        // the nearest cent, half away from zero («1.005» is 1,01, «1.999»
        // is 2,00), so the register is charged what was sent.
        std::string cents = result + std::string(fraction.substr(0, 2));
        if (fraction.size() > 2 && fraction[2] >= '5')
            Increment(cents);
        return cents.substr(0, cents.size() - 2) + "," + cents.substr(cents.size() - 2);
    }
    if (fraction.empty())
        return result;
    return result + "," + std::string(fraction);
}
