// Numbers and dates as the archive tools print and read them: a stored value with the decimals
// of its element, days of the proleptic Gregorian calendar, and the ISO 8601 texts of days and
// synoptic hours that the archive stores.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/calendar.h"

namespace convrt {

// Appends `value` with exactly `decimals` decimals (0 to 6), rounded correctly from the double:
// the archive stores the printed decimal as the nearest double, so the text is that decimal
// ("-0.5", "0.01", "1013.2", "270" for 0 decimals). A negative value that rounds to zero is
// written without its sign ("0.0"). A value that is not finite appends nothing.
void append_value(std::string& out, double value, int decimals);

// The most characters a double takes in fixed notation with at most 17 decimals: a sign, 309
// digits before the point, the point and the decimals (no terminating zero).
inline constexpr std::size_t kFixedTextMax =
    1 + (std::numeric_limits<double>::max_exponent10 + 1) + 1 + 17;

// `value` as printf's "%.*f" writes it with `decimals` decimals (0 to 17; one outside is taken
// as the nearer end), whole however large (1e300 gives its 301 digits); "inf", "-inf", "nan"
// or "-nan" for a value that is not finite. Never fails.
std::string fixed_text(double value, int decimals);

// A calendar day; ordered by year, month, day.
struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
  auto operator<=>(const CivilDate&) const = default;
};

// A calendar day as a count of days since 1970-01-01 (proleptic Gregorian calendar), and back.
// Meant for valid dates; other integers give some day number, never undefined behaviour.
int64_t day_number(int year, int month, int day);
inline int64_t day_number(const CivilDate& d) { return day_number(d.year, d.month, d.day); }
CivilDate civil_date(int64_t day_number);

// days_in_month(year, month): common/calendar.h.

// Appends "YYYY-MM-DD" of `d` (years 0 to 9999, months and days 0 to 99).
void append_date(std::string& out, const CivilDate& d);
// Appends "YYYY-MM-DDTHH:00:00Z" of `d` at `hour` (0..23), the form of the archive's times.
void append_time(std::string& out, const CivilDate& d, int hour);
// "YYYY-MM-DD" of `d`, or with `hour` >= 0 "YYYY-MM-DDTHH:00:00Z" (the same ranges).
std::string time_text(const CivilDate& d, int hour = -1);

// The date "YYYY-MM-DD" at the start of `text` (anything may follow); nullopt unless the ten
// characters are four digits, '-', two digits, '-', two digits giving a month 1..12 and a day
// of that month.
std::optional<CivilDate> parse_date(std::string_view text);
// The synoptic slot of an archive time "YYYY-MM-DDTHH:00:00Z" with HH one of 00, 03, ..., 21:
// day_number * 8 + HH / 3. False for any other text (another hour, minutes or seconds that are
// not zero, a malformed or impossible date, anything before or after).
bool parse_slot(std::string_view time, int64_t& slot);
// The day number of an archive date "YYYY-MM-DD"; false for any other text.
bool parse_day(std::string_view date, int64_t& day);

}  // namespace convrt
