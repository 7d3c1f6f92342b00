#pragma once

#include <string>
#include <string_view>

// A decimal text with "." as decimal point («12.5», "3», «0.250») in the
// register's number form, with "," as decimal point. The money form is whole
// cents, two decimals («12,50»; «2.050» gives «2,05», and further decimals
// round half away from zero: «1.005» gives «1,01»), the quantity form keeps
// the decimals as written («0,250»). Text that is not a plain unsigned number gives
// "0,00" or "0"; an empty text reads as 0. Digit runs of any length keep
// their digits.
std::string FormatNumber(std::string_view text, bool money);
