// Calendar helpers: four-digit years of two-digit years, the length of a month, and the
// arithmetic of year-months (the one set of it every room uses).
#pragma once

#include <compare>
#include <cstdint>
#include <string>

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

// Days of `month` (1..12) of `year` in the Gregorian calendar (1900 has 28 in February, 2000
// has 29); 0 for a month outside 1..12.
int days_in_month(int year, int month);

// A month of a year: year four digits, month 1..12.
struct YearMonth {
  int year = 0;
  int month = 0;
  auto operator<=>(const YearMonth&) const = default;
};

// The months from January of year 0 to `ym`: year * 12 + month - 1. Consecutive months have
// consecutive numbers, so the number indexes months.
constexpr int month_number(const YearMonth& ym) { return ym.year * 12 + (ym.month - 1); }

// The year-month of a month_number (which must not be negative).
constexpr YearMonth year_month_of(int number) { return {number / 12, number % 12 + 1}; }

// `ym` moved by `n` months (n may be negative; the result must not lie before year 0).
constexpr YearMonth add_months(const YearMonth& ym, int n) {
  return year_month_of(month_number(ym) + n);
}

// The month after `ym`.
constexpr YearMonth next_month(const YearMonth& ym) { return add_months(ym, 1); }

// How many months `b` lies after `a`: 0 for the same month, negative when `b` is earlier.
constexpr int months_from(const YearMonth& a, const YearMonth& b) {
  return month_number(b) - month_number(a);
}

// "YYYY-MM" of `ym` (the year with at least four digits, the month with two): compared as bytes,
// it sorts below every time and date of the month and above every one of the months before.
std::string year_month_text(const YearMonth& ym);

}  // namespace convrt
