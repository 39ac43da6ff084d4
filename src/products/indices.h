// The 27 core indices of the ETCCDI, annual and (eleven of them) monthly, computed from a
// station's daily maximum and minimum temperature and precipitation.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "products/series.h"

namespace convrt::products {

// The annual indices in the order of the annual CSV's columns.
inline constexpr std::array<std::string_view, 27> kAnnualIndices = {
    "fd",    "su",    "id",    "tr",    "gsl",  "txx",  "tnx",     "txn",     "tnn",
    "tn10p", "tx10p", "tn90p", "tx90p", "wsdi", "csdi", "dtr",     "rx1day",  "rx5day",
    "sdii",  "r10mm", "r20mm", "rnnmm", "cdd",  "cwd",  "r95ptot", "r99ptot", "prcptot"};
// The monthly indices in the order of the monthly CSV's columns.
inline constexpr std::array<std::string_view, 11> kMonthlyIndices = {
    "txx", "tnx", "txn", "tnn", "tn10p", "tx10p", "tn90p", "tx90p", "dtr", "rx1day", "rx5day"};

// Units of an index (annual or monthly by name): "degC", "days", "%", "mm", "mm/day".
std::string_view index_unit(std::string_view index);
// One line on what an index is.
std::string_view index_meaning(std::string_view index);

struct IndexSettings {
  int base_first = 1961;  // the base period of the percentiles, clipped to the series
  int base_last = 1990;
  double rnnmm = 25.0;  // the threshold of rnnmm, mm
};

// Annual and monthly values of one station, NaN where missing.
struct IndexSeries {
  int first_year = 0;
  int last_year = -1;
  std::vector<std::array<double, 27>> annual;   // per year from first_year
  std::vector<std::array<double, 11>> monthly;  // per month from January of first_year
};

// Monthly values from more than 3 missing days are missing, annual ones from more than 15 or
// from any missing month; what counts as missing is the index's own variable (both
// temperatures for dtr and gsl, whose daily mean is (TX + TN) / 2).
inline constexpr int kMonthMissingDays = 3;
inline constexpr int kYearMissingDays = 15;

// The indices of `s`, every year from s.first_year to s.last_year:
// - fd TN < 0, su TX > 25, id TX < 0, tr TN > 20 (days);
// - gsl: northern hemisphere (latitude >= 0 or unknown) from 1 January, the days from the
//   first day of the first span of at least 6 days with a mean above 5 degC that starts in the
//   first half of the year to the first day of the first span of at least 6 days below 5 degC
//   from 1 July on (or to the year's end); 0 without a warm span. Southern: the same over the
//   year from 1 July (labelled with the year it starts in), the cold span from 1 January on;
// - txx, tnx, txn, tnn: extremes; dtr: mean of TX - TN;
// - tn10p, tx10p, tn90p, tx90p: percentage of the days with a value that lie beyond the base
//   period's 10th or 90th percentile of the calendar day (see exceedance());
// - wsdi, csdi: days in spells of at least 6 days with TX above the 90th (TN below the 10th)
//   percentile of the whole base, spells cut at the year's end;
// - rx1day; rx5day: the largest total of the 5 days ending on a day (missing days and days
//   before the series as 0), in the month and year of its last day;
// - sdii: total of wet days (>= 1 mm) over their number (0 without one); r10mm, r20mm, rnnmm:
//   days with at least that much; prcptot: total of wet days;
// - cdd, cwd: the longest spell of days below (at or above) 1 mm, counted in the year it ends
//   (a missing day ends a spell); missing for a year that lies wholly inside a longer spell;
// - r95ptot, r99ptot: total of wet days above the base period's 95th (99th) wet-day percentile.
IndexSeries compute_indices(const DaySeries& s, const IndexSettings& settings);

}  // namespace convrt::products
