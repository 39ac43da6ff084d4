// The month generator's own calendar: days counted from 1950-01-01 (the Gregorian calendar,
// which for 1951-2050 agrees with the converter's every-fourth-year rule) and back to dates,
// the share of the year of a three-hourly step and the length of the day. The test data do not
// take their days from the converter's calendar that they test (only a month's length, MONLEN).
#pragma once

#include <cstdint>

namespace convrt::gen::detail {

constexpr int kSlots = 8;  // observations per day, 00 to 21 UTC

// The day number of a date (0: 1950-01-01), for any year, month 1 to 12 and day of the month.
int64_t day_number(int year, int month, int day);

// Share of the tropical year since about 1 January, 0 <= phase < 1, of step `s` (3 hours).
double year_phase(int64_t s);

// Hours from sunrise to sunset (the sun's centre on the horizon) at `latitude` on the day of
// `phase`; 0 or 24 beyond the polar circles.
double day_length(double latitude, double phase);

// The date of a day number (day_number backwards).
void civil_of(int64_t n, int& year, int& month, int& day);

}  // namespace convrt::gen::detail
