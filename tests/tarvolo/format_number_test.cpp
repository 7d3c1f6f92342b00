/*
 * Checks FormatNumber's two printed forms and ReadNumber's leading-integer reading against case
 * tables. Each kNumberCases row pairs one input with its money form (comma, always two decimals)
 * and its quantity form (comma, decimals kept unless all zero). Each failing expectation names its
 * input, and the tests share no state.
 */
#include "tarvolo/DecimalText.h"
#include "tarvolo/FormatNumber.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// One table row: the same Input is formatted once as money and once as a quantity.
struct TNumberCase
{
    const char* Input;
    const char* Money;
    const char* Quantity;
};

// Trace "0.995" as money: the third decimal 5 rounds the cents up, so 99 cents become 100 and the
// integer part carries to "1,00". As a quantity it stays "0,995".
const TNumberCase kNumberCases[] = {
    {"12", "12,00", "12"},
    {"12.5", "12,50", "12,5"},
    {"12.50", "12,50", "12,50"},
    {"12.05", "12,05", "12,05"},
    {".5", "0,50", "0,5"},
    {"1", "1,00", "1"},
    {"1.0", "1,00", "1"},
    {"1a", "1,00", "1"},
    {"0", "0,00", "0"},
    {"", "0,00", "0"},
    {"-3", "0,00", "0"},
    {"+3", "0,00", "0"},
    {"3a", "0,00", "0"},
    {" 7 ", "7,00", "7"},
    {"7.5x", "7,50", "7,5"},
    {"7.x5", "7,00", "7"},
    {"1.2.3", "1,20", "1,2"},
    {"1..5", "1,50", "1,5"},
    {"2.000", "2,00", "2"},
    // Money is whole cents: a third decimal and those after it round the
    // amount half away from zero; a quantity keeps its decimals.
    {"2.500", "2,50", "2,500"},
    {"2.050", "2,05", "2,050"},
    {"0.050", "0,05", "0,050"},
    {"12.050", "12,05", "12,050"},
    {"1.005", "1,01", "1,005"},
    {"1.0050", "1,01", "1,0050"},
    {"1.0049", "1,00", "1,0049"},
    {"10.001", "10,00", "10,001"},
    {"1.123", "1,12", "1,123"},
    {"1.125", "1,13", "1,125"},
    {"1.999", "2,00", "1,999"},
    {"0.995", "1,00", "0,995"},
    {"0.004", "0,00", "0,004"},
    {"0.005", "0,01", "0,005"},
    {"99.9951", "100,00", "99,9951"},
    {"1.2345x", "1,23", "1,2345"},
    {" 3. 455", "3,46", "3,455"},
    {"007.25", "7,25", "7,25"},
    {"3. 5", "3,50", "3,5"},
    {"5.", "5,00", "5"},
    // Digit runs far beyond any machine integer keep their digits.
    {"123456789012345678901234567890", "123456789012345678901234567890,00",
     "123456789012345678901234567890"},
    {"1.0000000000000000000001", "1,00", "1,0000000000000000000001"},
    {"999999999999999999999.995", "1000000000000000000000,00", "999999999999999999999,995"},
};

TEST(FormatNumber, MoneyAndQuantityForms)
{
    for (const TNumberCase& c : kNumberCases) {
        // The flag picks the form: true gives Money, false gives Quantity.
        EXPECT_EQ(FormatNumber(c.Input, true), c.Money) << "input \"" << c.Input << "\"";
        EXPECT_EQ(FormatNumber(c.Input, false), c.Quantity) << "input \"" << c.Input << "\"";
    }
}

TEST(ReadNumber, LeadingIntegerWithSign)
{
    // Blanks before the number are skipped and one sign is taken, but only right before the
    // digits: "- 4" reads 0. Out-of-range values stick at the int32 limits: "2147483648" gives the
    // maximum.
    const struct
    {
        const char* Text;
        int32_t Value;
    } cases[] = {
        {"5", 5},
        {"  42abc", 42},
        {"-17", -17},
        {"+8", 8},
        {"abc", 0},
        {"", 0},
        {"- 4", 0},
        {"\t\n 3", 3},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", std::numeric_limits<int32_t>::max()},
        {"99999999999999999999999", std::numeric_limits<int32_t>::max()},
        {"-99999999999999999999999", std::numeric_limits<int32_t>::min()},
        {"000000000000000000000012", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadNumber(c.Text), c.Value) << "text \"" << c.Text << "\"";
}

} // namespace
