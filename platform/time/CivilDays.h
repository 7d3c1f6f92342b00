#pragma once

#include <cstdint>

namespace platform {

// Days from 1 January 1970 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day);
// The date of a day count from 1 January 1970.
void CivilFromDays(int64_t days, int& year, int& month, int& day);

} // namespace platform
