// Calendar helpers: four-digit years of two-digit years and the length of a month.
#include "common/calendar.h"

#include <array>
#include <cstddef>
#include <cstdio>

namespace convrt {

namespace {
constexpr std::array<int32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}  // namespace

int32_t MONLEN(int32_t month, int32_t year) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && year % 4 == 0) return 29;
  return kDays[static_cast<size_t>(month - 1)];
}

int days_in_month(int year, int month) {
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[static_cast<size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
}

std::string year_month_text(const YearMonth& ym) {
  char buf[24];  // two ints of at most 11 characters and the dash
  (void)std::snprintf(buf, sizeof buf, "%04d-%02d", ym.year, ym.month);
  return buf;
}

}  // namespace convrt
