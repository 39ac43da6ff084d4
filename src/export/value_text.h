// Numbers and dates as the export files print them: a stored value with the decimals of its
// element, and the ISO 8601 texts of days and synoptic hours.
#pragma once

#include <cstdint>
#include <string>

namespace convrt::exporter {

// Appends `value` with exactly `decimals` decimals (0 to 6), rounded correctly from the double:
// the archive stores the printed decimal as the nearest double, so the text is that decimal
// ("-0.5", "0.01", "1013.2", "270" for 0 decimals). A negative value that rounds to zero is
// written without its sign ("0.0"). A value that is not finite appends nothing.
void append_value(std::string& out, double value, int decimals);

// A calendar day as a count of days since 1970-01-01 (proleptic Gregorian calendar), and back.
int64_t day_number(int year, int month, int day);
struct CivilDate {
  int year;
  int month;
  int day;
};
CivilDate civil_date(int64_t day_number);

// Days of `month` (1..12) of `year` in the Gregorian calendar.
int days_in_month(int year, int month);

// Appends "YYYY-MM-DD" of `d` (years 0 to 9999).
void append_date(std::string& out, const CivilDate& d);
// Appends "YYYY-MM-DDTHH:00:00Z" of `d` at `hour` (0..23), the form of the archive's times.
void append_time(std::string& out, const CivilDate& d, int hour);

// The synoptic slot of an archive time "YYYY-MM-DDTHH:00:00Z" with HH one of 00, 03, ..., 21:
// day_number * 8 + HH / 3. False for any other text (another hour, minutes or seconds that are
// not zero, a malformed or impossible date).
bool parse_slot(const std::string& time, int64_t& slot);
// The day number of an archive date "YYYY-MM-DD"; false for any other text.
bool parse_day(const std::string& date, int64_t& day);

}  // namespace convrt::exporter
