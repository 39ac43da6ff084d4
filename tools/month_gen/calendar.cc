// The month generator's own calendar: days counted from 1950-01-01 (the Gregorian calendar,
// which for 1951-2050 agrees with the converter's every-fourth-year rule), the share of the
// year of a step and the length of the day. It is the generator's, not the converter's, so that
// the test data do not share the converter's faults.
#include "month_gen/calendar.h"

#include <algorithm>
#include <cmath>

#include "month_gen/records.h"

namespace convrt::gen {

namespace detail {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

int64_t day_number(int year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 - 7305;  // 7305 days from 1970 back to 1950
}

double year_phase(int64_t s) {
  const double days = static_cast<double>(s) / kSlots;
  const double p = days / 365.2425;
  return p - std::floor(p);
}

double day_length(double latitude, double phase) {
  const double decl = -23.44 * kPi / 180.0 * std::cos(2.0 * kPi * (phase + 10.0 / 365.2425));
  const double x = -std::tan(latitude * kPi / 180.0) * std::tan(decl);
  return 2.0 * std::acos(std::clamp(x, -1.0, 1.0)) * 180.0 / kPi / 15.0;
}

void civil_of(int64_t n, int& year, int& month, int& day) {
  const int64_t z = n + 7305 + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace detail

}  // namespace convrt::gen
