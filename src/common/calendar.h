// Calendar helpers: four-digit years of two-digit years and the length of a month.
#pragma once

#include <cstdint>

namespace convrt {

// Four-digit year of a two-digit year: 51..99 give 1951..1999, 00..50 give 2000..2050.
// Other values follow the same two steps (add 1900 from 51 on, then 2000 when 50 or less),
// so a negative year such as -5 gives 1995.
constexpr int32_t FULLYR(int32_t yy) {
  int32_t y = yy;
  if (y >= 51) y += 1900;
  if (y <= 50) y += 2000;
  return y;
}

// Days of month `month` of `year`; a year is a leap year exactly when it is divisible by 4
// (true of the Gregorian calendar for every accepted year). 0 for a month outside 1..12.
int32_t MONLEN(int32_t month, int32_t year);

}  // namespace convrt
