// Number and date texts of the archive tools.
#include "common/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace convrt {

void append_value(std::string& out, double value, int decimals) {
  if (!std::isfinite(value)) return;
  char buf[kFixedTextMax];
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return;
  const char* begin = buf;
  if (*begin == '-') {
    bool all_zero = true;
    for (const char* p = begin + 1; p != r.ptr; ++p) {
      if (*p >= '1' && *p <= '9') all_zero = false;
    }
    if (all_zero) ++begin;
  }
  out.append(begin, static_cast<std::size_t>(r.ptr - begin));
}

std::string fixed_text(double value, int decimals) {
  char buf[kFixedTextMax + 1];  // the longest text and its terminating zero
  (void)std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 17), value);
  return buf;
}

// Days from civil and back: H. Hinnant's algorithms, eras of 400 years from 0000-03-01.
int64_t day_number(int year, int month, int day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy =
      (153 * (static_cast<int64_t>(month) + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_date(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

namespace {

void append_digits(std::string& out, int value, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

// The number in `text` at [pos, pos + width) when all are digits; -1 otherwise.
int digits_at(std::string_view text, std::size_t pos, std::size_t width) {
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

void append_date(std::string& out, const CivilDate& d) {
  append_digits(out, d.year, 4);
  out += '-';
  append_digits(out, d.month, 2);
  out += '-';
  append_digits(out, d.day, 2);
}

void append_time(std::string& out, const CivilDate& d, int hour) {
  append_date(out, d);
  out += 'T';
  append_digits(out, hour, 2);
  out += ":00:00Z";
}

std::string time_text(const CivilDate& d, int hour) {
  std::string s;
  if (hour < 0) {
    append_date(s, d);
  } else {
    append_time(s, d, hour);
  }
  return s;
}

std::optional<CivilDate> parse_date(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int y = digits_at(text, 0, 4);
  const int m = digits_at(text, 5, 2);
  const int d = digits_at(text, 8, 2);
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return CivilDate{y, m, d};
}

bool parse_slot(std::string_view time, int64_t& slot) {
  if (time.size() != 20) return false;
  const std::optional<CivilDate> date = parse_date(time);
  if (!date) return false;
  if (time[10] != 'T' || time[13] != ':' || time[16] != ':' || time[19] != 'Z') return false;
  const int hour = digits_at(time, 11, 2);
  if (hour < 0 || hour > 21 || hour % 3 != 0) return false;
  if (digits_at(time, 14, 2) != 0 || digits_at(time, 17, 2) != 0) return false;
  slot = day_number(*date) * 8 + hour / 3;
  return true;
}

bool parse_day(std::string_view date, int64_t& day) {
  if (date.size() != 10) return false;
  const std::optional<CivilDate> d = parse_date(date);
  if (!d) return false;
  day = day_number(*d);
  return true;
}

}  // namespace convrt
