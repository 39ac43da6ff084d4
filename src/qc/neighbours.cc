// Neighbour checks: anomalies against the neighbours' median, and breaks in the difference.
#include "qc/neighbours.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include "common/value_text.h"
#include "qc/checks.h"

namespace convrt::qc {

namespace {

constexpr size_t kAnomaly = *check_index("neighbour_anomaly");
constexpr size_t kBreak = *check_index("neighbour_break");

double median(std::vector<double> v) {
  const size_t n = v.size();
  std::nth_element(v.begin(), v.begin() + static_cast<long>(n / 2), v.end());
  const double hi = v[n / 2];
  if (n % 2 == 1) return hi;
  return (*std::max_element(v.begin(), v.begin() + static_cast<long>(n / 2)) + hi) / 2;
}

// The robust standard deviation: 1.4826 times the median absolute deviation from `centre`.
double robust_sd(const std::vector<double>& v, double centre) {
  std::vector<double> dev;
  dev.reserve(v.size());
  for (double x : v) dev.push_back(std::abs(x - centre));
  return 1.4826 * median(std::move(dev));
}

// The anomalies of a series: each value less its mean of that calendar month and element.
std::map<int64_t, std::array<std::optional<double>, kNeighbourElements>> anomalies(
    const DailySeries& s) {
  std::array<std::array<double, 13>, kNeighbourElements> sum{}, count{};
  for (size_t i = 0; i < s.days.size(); ++i) {
    const int m = civil_date(s.days[i]).month;
    for (size_t e = 0; e < kNeighbourElements; ++e) {
      if (!s.values[i][e]) continue;
      sum[e][static_cast<size_t>(m)] += *s.values[i][e];
      count[e][static_cast<size_t>(m)] += 1;
    }
  }
  std::map<int64_t, std::array<std::optional<double>, kNeighbourElements>> a;
  for (size_t i = 0; i < s.days.size(); ++i) {
    const auto m = static_cast<size_t>(civil_date(s.days[i]).month);
    auto& row = a[s.days[i]];
    for (size_t e = 0; e < kNeighbourElements; ++e) {
      if (s.values[i][e]) row[e] = *s.values[i][e] - sum[e][m] / count[e][m];
    }
  }
  return a;
}

}  // namespace

double distance_km(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = std::numbers::pi / 180.0;
  const double dlat = (lat2 - lat1) * kRad, dlon = (lon2 - lon1) * kRad;
  const double a =
      std::sin(dlat / 2) * std::sin(dlat / 2) +
      std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 2 * 6371.0 * std::asin(std::min(1.0, std::sqrt(a)));
}

namespace {

using Anomalies = std::map<int64_t, std::array<std::optional<double>, kNeighbourElements>>;

// A station's anomalies of one element less those of a reference, day by day, with the
// robust centre and deviation of each calendar month, and the steps of the monthly means.
struct Difference {
  std::map<int64_t, double> by_day;
  std::array<std::optional<std::pair<double, double>>, 13> month_stats{};  // centre, deviation
  std::map<int, double> steps;  // by year * 12 + month - 1: the step into that month
  double month_deviation = 0;   // robust deviation of the monthly means

  // The day's difference in robust deviations from its calendar month's centre; nullopt when
  // the day or its month has too few days compared.
  std::optional<double> z(int64_t day) const {
    const auto it = by_day.find(day);
    if (it == by_day.end()) return std::nullopt;
    const auto& st = month_stats[static_cast<size_t>(civil_date(day).month)];
    if (!st) return std::nullopt;
    return (it->second - st->first) / st->second;
  }
};

template <typename Reference>
Difference difference(const Anomalies& mine, size_t e, Reference reference) {
  Difference d;
  for (const auto& [day, row] : mine) {
    if (!row[e]) continue;
    if (const std::optional<double> r = reference(day)) d.by_day[day] = *row[e] - *r;
  }
  std::array<std::vector<double>, 13> of_month;
  std::map<int, std::pair<double, int>> sums;
  for (const auto& [day, x] : d.by_day) {
    const CivilDate c = civil_date(day);
    of_month[static_cast<size_t>(c.month)].push_back(x);
    auto& [sum, n] = sums[month_number(YearMonth{c.year, c.month})];
    sum += x;
    ++n;
  }
  for (size_t m = 1; m <= 12; ++m) {
    if (static_cast<double>(of_month[m].size()) < kNeighbourMinDays) continue;
    const double centre = median(of_month[m]);
    d.month_stats[m] = {{centre, std::max(robust_sd(of_month[m], centre), kNeighbourMinDeviation)}};
  }
  std::vector<std::pair<int, double>> months;
  for (const auto& [index, sn] : sums) {
    if (sn.second >= kNeighbourMinDaysOfMonth) months.push_back({index, sn.first / sn.second});
  }
  constexpr size_t kHalf = kBreakWindowMonths;
  if (months.size() < 2 * kHalf + 1) return d;
  std::vector<double> means;
  means.reserve(months.size());
  for (const auto& [index, mean] : months) means.push_back(mean);
  // The noise of the monthly means from their changes month to month, which a long step leaves
  // alone where it would widen the spread of the means themselves.
  std::vector<double> changes;
  for (size_t i = 1; i < means.size(); ++i) changes.push_back(means[i] - means[i - 1]);
  d.month_deviation =
      std::max(robust_sd(changes, median(changes)) / std::sqrt(2.0), kNeighbourMinDeviation / 4);
  for (size_t i = kHalf; i + kHalf <= months.size(); ++i) {
    double before = 0, after = 0;
    for (size_t k = 0; k < kHalf; ++k) {
      before += means[i - 1 - k];
      after += means[i + k];
    }
    d.steps[months[i].first] = (after - before) / static_cast<double>(kHalf);
  }
  return d;
}

}  // namespace

std::vector<Flag> neighbour_flags(int station, const DailySeries& own,
                                  const std::vector<DailySeries>& neighbours) {
  static constexpr std::array<std::string_view, kNeighbourElements> kNames = {"txtx", "tntn",
                                                                              "qff"};
  static constexpr std::array<std::string_view, kNeighbourElements> kUnits = {"degC", "degC",
                                                                              "hPa"};
  std::vector<Flag> flags;
  if (neighbours.empty()) return flags;
  const Anomalies mine = anomalies(own);
  std::vector<Anomalies> theirs;
  theirs.reserve(neighbours.size());
  for (const DailySeries& n : neighbours) theirs.push_back(anomalies(n));
  const double k_day = kChecks[kAnomaly].threshold, k_break = kChecks[kBreak].threshold;
  // The deviation of a step between two means of kBreakWindowMonths monthly means, in
  // deviations of one monthly mean.
  const double kStepDeviation = std::sqrt(2.0 / static_cast<double>(kBreakWindowMonths));

  for (size_t e = 0; e < kNeighbourElements; ++e) {
    std::map<int64_t, double> value_of;
    for (size_t i = 0; i < own.days.size(); ++i) {
      if (own.values[i][e]) value_of[own.days[i]] = *own.values[i][e];
    }
    // Against the neighbours' median, and against each neighbour: a value is flagged when it
    // departs from the median and from every neighbour that has one, so that the odd one out is
    // named, not the stations beside it.
    const Difference to_median = difference(mine, e, [&](int64_t day) -> std::optional<double> {
      std::vector<double> around;
      for (const Anomalies& t : theirs) {
        const auto it = t.find(day);
        if (it != t.end() && it->second[e]) around.push_back(*it->second[e]);
      }
      if (around.empty()) return std::nullopt;
      return median(std::move(around));
    });
    std::vector<Difference> to_each;
    to_each.reserve(theirs.size());
    for (const Anomalies& t : theirs) {
      to_each.push_back(difference(mine, e, [&](int64_t day) -> std::optional<double> {
        const auto it = t.find(day);
        if (it == t.end()) return std::nullopt;
        return it->second[e];
      }));
    }
    for (const auto& [day, x] : to_median.by_day) {
      const std::optional<double> z = to_median.z(day);
      if (!z || std::abs(*z) <= k_day) continue;
      bool every = true;
      for (const Difference& p : to_each) {
        const std::optional<double> zp = p.z(day);
        if (zp && std::abs(*zp) <= k_day) every = false;
      }
      if (!every) continue;
      const double centre =
          to_median.month_stats[static_cast<size_t>(civil_date(day).month)]->first;
      Flag f;
      f.station = station;
      f.time = time_text(civil_date(day));
      f.element = kNames[e];
      f.check = kAnomaly;
      f.value = std::round(value_of[day] * 100) / 100;
      f.detail = std::string(kNames[e]) + " departs from the neighbours' median anomaly by " +
                 fixed_text(x - centre, 1) + " " + std::string(kUnits[e]) + ", " +
                 fixed_text(std::abs(*z), 1) + " robust deviations";
      flags.push_back(std::move(f));
    }
    // Breaks: a step beyond the threshold, the largest within the window either side.
    const auto& steps = to_median.steps;
    for (auto it = steps.begin(); it != steps.end(); ++it) {
      const auto [index, step] = *it;
      if (std::abs(step) <= k_break * kStepDeviation * to_median.month_deviation) continue;
      bool largest = true;
      for (const auto& [other, s] : steps) {
        if (other == index || std::abs(other - index) > static_cast<int>(kBreakWindowMonths)) {
          continue;
        }
        if (std::abs(s) > std::abs(step) || (std::abs(s) == std::abs(step) && other < index)) {
          largest = false;
        }
      }
      bool every = largest;
      for (const Difference& p : to_each) {
        const auto ps = p.steps.find(index);
        if (ps != p.steps.end() &&
            std::abs(ps->second) <= k_break * kStepDeviation * p.month_deviation) {
          every = false;
        }
      }
      if (!every) continue;
      Flag f;
      f.station = station;
      const YearMonth ym = year_month_of(index);
      f.time = time_text(CivilDate{ym.year, ym.month, 1});
      f.element = kNames[e];
      f.check = kBreak;
      f.value = std::round(step * 100) / 100;
      f.detail = std::string(kNames[e]) + ": the difference from the neighbours changes by " +
                 fixed_text(step, 1) + " " + std::string(kUnits[e]) +
                 " from the half-year before this month to the half-year from it";
      flags.push_back(std::move(f));
    }
  }
  return flags;
}

}  // namespace convrt::qc
