// Base-period percentiles and the bootstrap of in-base exceedance.
#include "products/percentiles.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "common/value_text.h"

namespace convrt::products {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Day of the year (from 0) of 28 February.
constexpr int kFeb28 = 58;

bool leap(int year) { return days_in_month(year, 2) == 29; }
int year_length(int year) { return leap(year) ? 366 : 365; }

// Type 8 on n order statistics read through `at` (0-based, ascending).
template <typename At>
double type8(std::size_t n, double p, At at) {
  if (n == 0) return kNaN;
  constexpr double a = 1.0 / 3.0;
  constexpr double fuzz = 4 * DBL_EPSILON;
  const double nppm = a + p * (static_cast<double>(n) + 1 - 2 * a);
  const double j = std::floor(nppm + fuzz);
  double h = nppm - j;
  if (std::fabs(h) < fuzz) h = 0;
  if (j < 1) return at(0);
  if (j >= static_cast<double>(n)) return at(n - 1);
  const auto lo = static_cast<std::size_t>(j) - 1;
  const double x = at(lo);
  if (h == 0) return x;
  return x + h * (at(lo + 1) - x);
}

// The k-th smallest (from 0) of the union of the ascending `s` and the short ascending `w`.
double kth_of_union(const std::vector<double>& s, const double* w, int wn, std::size_t k) {
  const std::size_t taken = k + 1;
  for (int t = 0; t <= wn; ++t) {
    const auto ut = static_cast<std::size_t>(t);
    if (ut > taken || taken - ut > s.size()) continue;
    const std::size_t from_s = taken - ut;
    if (t > 0 && from_s < s.size() && w[t - 1] > s[from_s]) continue;
    if (t < wn && from_s > 0 && s[from_s - 1] > w[t]) continue;
    double v = -std::numeric_limits<double>::infinity();
    if (t > 0) v = w[t - 1];
    if (from_s > 0) v = std::max(v, s[from_s - 1]);
    return v;
  }
  return kNaN;  // not reached for k below the size of the union
}

// The base years of a series in a 365-day calendar: values[year * 365 + calendar day].
struct Base {
  int first = 0;  // the first base year
  int years = 0;
  std::vector<double> values;
  double at(int pos, int day) const {
    return values[static_cast<std::size_t>(pos) * kCalendarDays + static_cast<std::size_t>(day)];
  }
};

int series_last_year(const BaseInput& in) {
  int year = in.first_year;
  std::size_t days = 0;
  while (days + static_cast<std::size_t>(year_length(year)) <= in.values.size()) {
    days += static_cast<std::size_t>(year_length(year));
    ++year;
  }
  return year - 1;
}

std::size_t year_start(int first_year, int year) {
  return static_cast<std::size_t>(day_number(year, 1, 1) - day_number(first_year, 1, 1));
}

Base base_of(const BaseInput& in) {
  Base b;
  b.first = std::max(in.base_first, in.first_year);
  const int last = std::min(in.base_last, series_last_year(in));
  b.years = std::max(0, last - b.first + 1);
  b.values.assign(static_cast<std::size_t>(b.years) * kCalendarDays, kNaN);
  for (int pos = 0; pos < b.years; ++pos) {
    const int year = b.first + pos;
    const std::size_t start = year_start(in.first_year, year);
    for (int d = 0; d < kCalendarDays; ++d) {
      const std::size_t i = start + static_cast<std::size_t>(d) + (leap(year) && d > kFeb28);
      b.values[static_cast<std::size_t>(pos) * kCalendarDays + static_cast<std::size_t>(d)] =
          in.values[i];
    }
  }
  return b;
}

// The days of one base year that lie in the window of calendar day `d`: the window runs into
// the next year only for a year that has a successor in the base, into the one before only
// for a year that has a predecessor. Seen from the year that holds the days: days before 1
// January of year q+1 are days of q at the year's end, reachable when q+1 exists, and days
// after 31 December of year q-1 are days of q at its start, reachable when q-1 exists.
int window_days(int d, bool has_before, bool has_after, int (&out)[2 * kWindowHalf + 1]) {
  int n = 0;
  for (int k = -kWindowHalf; k <= kWindowHalf; ++k) {
    const int raw = d + k;
    if (raw < 0) {
      if (has_after) out[n++] = raw + kCalendarDays;
    } else if (raw >= kCalendarDays) {
      if (has_before) out[n++] = raw - kCalendarDays;
    } else {
      out[n++] = raw;
    }
  }
  return n;
}

// Passes each value (not missing) that the window of calendar day `d` holds in every base year
// to `take`, with the year's position in the base; returns how many days the windows hold,
// missing values included.
template <typename Take>
int window_values(const Base& base, int d, const Take& take) {
  int days[2 * kWindowHalf + 1];
  int cells = 0;
  for (int q = 0; q < base.years; ++q) {
    const int n = window_days(d, q > 0, q + 1 < base.years, days);
    cells += n;
    for (int k = 0; k < n; ++k) {
      const double v = base.at(q, days[k]);
      if (!std::isnan(v)) take(v, q);
    }
  }
  return cells;
}

// The series day indices of calendar day `d` in `year`: one, or two for 28 February of a
// leap year (29 February shares its thresholds).
int days_of(int first_year, int year, int d, std::size_t (&out)[2]) {
  const std::size_t start = year_start(first_year, year);
  const bool is_leap = leap(year);
  out[0] = start + static_cast<std::size_t>(d) + (is_leap && d > kFeb28);
  if (is_leap && d == kFeb28) {
    out[1] = start + kFeb28 + 1;
    return 2;
  }
  return 1;
}

}  // namespace

double quantile_type8(std::span<const double> sorted, double p) {
  return type8(sorted.size(), p, [&](std::size_t i) { return sorted[i]; });
}

int calendar_day(int year, int month, int day) {
  const int doy = static_cast<int>(day_number(year, month, day) - day_number(year, 1, 1));
  if (!leap(year) || doy <= kFeb28) return doy;
  return doy - 1;
}

Exceedance exceedance(const BaseInput& in, double p_low, double p_high) {
  Exceedance out;
  out.low_threshold.assign(kCalendarDays, kNaN);
  out.high_threshold.assign(kCalendarDays, kNaN);
  out.below.assign(in.values.size(), kNaN);
  out.above.assign(in.values.size(), kNaN);
  const Base base = base_of(in);
  const int n_years = base.years;
  const int last_year = series_last_year(in);

  std::vector<double> pool;
  int days[2 * kWindowHalf + 1];
  // The thresholds of the whole base.
  for (int d = 0; d < kCalendarDays && n_years > 0; ++d) {
    pool.clear();
    const int cells = window_values(base, d, [&](double v, int) { pool.push_back(v); });
    if (pool.empty() || static_cast<double>(pool.size()) < kMinBaseFraction * cells) continue;
    std::sort(pool.begin(), pool.end());
    out.low_threshold[static_cast<std::size_t>(d)] = quantile_type8(pool, p_low);
    out.high_threshold[static_cast<std::size_t>(d)] = quantile_type8(pool, p_high);
  }

  const auto compare = [&](std::size_t i, double low, double high) {
    const double v = in.values[i];
    if (std::isnan(v) || std::isnan(low) || std::isnan(high)) return;
    out.below[i] = v < low ? 1.0 : 0.0;
    out.above[i] = v > high ? 1.0 : 0.0;
  };
  const bool bootstrap = n_years >= 2;
  for (int year = in.first_year; year <= last_year; ++year) {
    if (bootstrap && year >= base.first && year < base.first + n_years) continue;
    std::size_t idx[2];
    for (int d = 0; d < kCalendarDays; ++d) {
      const int n = days_of(in.first_year, year, d, idx);
      for (int k = 0; k < n; ++k) {
        compare(idx[k], out.low_threshold[static_cast<std::size_t>(d)],
                out.high_threshold[static_cast<std::size_t>(d)]);
      }
    }
  }
  if (!bootstrap) return out;

  // Each base year in turn: the window's values of the other years stay; the year's own
  // days are taken from each other year in turn. The window's values of every year are
  // sorted once per calendar day, each with the base year it comes from; the pool without
  // one year is these with that year's left out.
  std::vector<std::pair<double, int>> tagged;
  for (int d = 0; d < kCalendarDays; ++d) {
    tagged.clear();
    const int cells = window_values(base, d, [&](double v, int q) { tagged.emplace_back(v, q); });
    std::sort(tagged.begin(), tagged.end());
    for (int y = 0; y < n_years; ++y) {
      const int year = base.first + y;
      pool.clear();
      for (const auto& [v, q] : tagged)
        if (q != y) pool.push_back(v);
      const int own = window_days(d, y > 0, y + 1 < n_years, days);
      std::size_t idx[2];
      const int targets = days_of(in.first_year, year, d, idx);
      double below[2] = {0, 0}, above[2] = {0, 0};
      int replicates = 0;
      for (int r = 0; r < n_years; ++r) {
        if (r == y) continue;
        double w[2 * kWindowHalf + 1];
        int wn = 0;
        for (int k = 0; k < own; ++k) {
          const double v = base.at(r, days[k]);
          if (std::isnan(v)) continue;
          int at = wn++;  // insertion keeps the few values in order
          for (; at > 0 && w[at - 1] > v; --at) w[at] = w[at - 1];
          w[at] = v;
        }
        const std::size_t n = pool.size() + static_cast<std::size_t>(wn);
        if (n == 0 || static_cast<double>(n) < kMinBaseFraction * cells) continue;
        const auto at = [&](std::size_t k) { return kth_of_union(pool, w, wn, k); };
        const double low = type8(n, p_low, at);
        const double high = type8(n, p_high, at);
        ++replicates;
        for (int t = 0; t < targets; ++t) {
          const double v = in.values[idx[t]];
          below[t] += v < low ? 1.0 : 0.0;
          above[t] += v > high ? 1.0 : 0.0;
        }
      }
      if (replicates == 0) continue;
      for (int t = 0; t < targets; ++t) {
        if (std::isnan(in.values[idx[t]])) continue;
        out.below[idx[t]] = below[t] / replicates;
        out.above[idx[t]] = above[t] / replicates;
      }
    }
  }
  return out;
}

double wet_day_percentile(const BaseInput& in, double p) {
  const int first = std::max(in.base_first, in.first_year);
  const int last = std::min(in.base_last, series_last_year(in));
  if (last < first) return kNaN;
  const std::size_t from = year_start(in.first_year, first);
  const std::size_t to = year_start(in.first_year, last + 1);
  std::vector<double> wet;
  std::size_t present = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double v = in.values[i];
    if (std::isnan(v)) continue;
    ++present;
    if (v >= 1.0) wet.push_back(v);
  }
  if (wet.empty() ||
      static_cast<double>(present) < kMinBaseFraction * static_cast<double>(to - from))
    return kNaN;
  std::sort(wet.begin(), wet.end());
  return quantile_type8(wet, p);
}

}  // namespace convrt::products
