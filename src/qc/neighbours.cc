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

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

double distance_km(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = std::numbers::pi / 180.0;
  const double dlat = (lat2 - lat1) * kRad, dlon = (lon2 - lon1) * kRad;
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) *
                       std::sin(dlon / 2);
  return 2 * 6371.0 * std::asin(std::min(1.0, std::sqrt(a)));
}

std::vector<Flag> neighbour_flags(int station, const DailySeries& own,
                                  const std::vector<DailySeries>& neighbours) {
  static constexpr std::array<std::string_view, kNeighbourElements> kNames = {"txtx", "tntn",
                                                                             "qff"};
  static constexpr std::array<std::string_view, kNeighbourElements> kUnits = {"degC", "degC",
                                                                             "hPa"};
  std::vector<Flag> flags;
  if (neighbours.empty()) return flags;
  const auto mine = anomalies(own);
  std::vector<std::map<int64_t, std::array<std::optional<double>, kNeighbourElements>>> theirs;
  for (const DailySeries& n : neighbours) theirs.push_back(anomalies(n));

  for (size_t e = 0; e < kNeighbourElements; ++e) {
    // The station's anomaly less the neighbours' median, day by day.
    std::vector<int64_t> days;
    std::vector<double> diff;
    std::map<int64_t, double> value_of;
    for (const auto& [day, row] : mine) {
      if (!row[e]) continue;
      std::vector<double> around;
      for (const auto& t : theirs) {
        const auto it = t.find(day);
        if (it != t.end() && it->second[e]) around.push_back(*it->second[e]);
      }
      if (around.empty()) continue;
      days.push_back(day);
      diff.push_back(*row[e] - median(std::move(around)));
    }
    for (size_t i = 0; i < own.days.size(); ++i) {
      if (own.values[i][e]) value_of[own.days[i]] = *own.values[i][e];
    }
    // Day by day, by calendar month: the difference against its median, in robust deviations.
    for (int m = 1; m <= 12; ++m) {
      std::vector<double> of_month;
      for (size_t i = 0; i < days.size(); ++i) {
        if (civil_date(days[i]).month == m) of_month.push_back(diff[i]);
      }
      if (static_cast<double>(of_month.size()) < kNeighbourMinDays) continue;
      const double centre = median(of_month);
      const double sd = std::max(robust_sd(of_month, centre), kNeighbourMinDeviation);
      for (size_t i = 0; i < days.size(); ++i) {
        if (civil_date(days[i]).month != m) continue;
        const double z = (diff[i] - centre) / sd;
        if (std::abs(z) <= kChecks[kAnomaly].threshold) continue;
        Flag f;
        f.station = station;
        f.time = time_text(civil_date(days[i]));
        f.element = kNames[e];
        f.check = kAnomaly;
        f.value = std::round(value_of[days[i]] * 100) / 100;
        f.detail = std::string(kNames[e]) + " departs from the neighbours' median anomaly by " +
                   fixed(diff[i] - centre, 1) + " " + std::string(kUnits[e]) + ", " +
                   fixed(std::abs(z), 1) + " robust deviations";
        flags.push_back(std::move(f));
      }
    }
    // Month by month: the mean difference, and steps in it between the half-years either side.
    std::vector<std::pair<int, double>> months;  // (year * 12 + month - 1, mean difference)
    {
      std::map<int, std::pair<double, int>> by_month;
      for (size_t i = 0; i < days.size(); ++i) {
        const CivilDate d = civil_date(days[i]);
        auto& [sum, n] = by_month[d.year * 12 + d.month - 1];
        sum += diff[i];
        ++n;
      }
      for (const auto& [index, sn] : by_month) {
        if (sn.second >= kNeighbourMinDaysOfMonth) months.push_back({index, sn.first / sn.second});
      }
    }
    constexpr size_t kHalf = kBreakWindowMonths;
    if (months.size() < 2 * kHalf + 1) continue;
    std::vector<double> means;
    for (const auto& [index, mean] : months) means.push_back(mean);
    const double sd_month =
        std::max(robust_sd(means, median(means)), kNeighbourMinDeviation / 4);
    std::vector<double> step(months.size(), 0.0);
    for (size_t i = kHalf; i + kHalf <= months.size(); ++i) {
      double before = 0, after = 0;
      for (size_t k = 0; k < kHalf; ++k) {
        before += means[i - 1 - k];
        after += means[i + k];
      }
      step[i] = (after - before) / static_cast<double>(kHalf);
    }
    for (size_t i = kHalf; i + kHalf <= months.size(); ++i) {
      if (std::abs(step[i]) <= kChecks[kBreak].threshold * sd_month) continue;
      // The month where the step is largest among those around it.
      bool largest = true;
      for (size_t k = i >= kHalf ? i - kHalf : 0; k < std::min(months.size(), i + kHalf + 1); ++k) {
        if (k != i && (std::abs(step[k]) > std::abs(step[i]) ||
                       (std::abs(step[k]) == std::abs(step[i]) && k < i))) {
          largest = false;
        }
      }
      if (!largest) continue;
      const int index = months[i].first;
      Flag f;
      f.station = station;
      f.time = time_text(CivilDate{index / 12, index % 12 + 1, 1});
      f.element = kNames[e];
      f.check = kBreak;
      f.value = std::round(step[i] * 100) / 100;
      f.detail = std::string(kNames[e]) + ": the difference from the neighbours changes by " +
                 fixed(step[i], 1) + " " + std::string(kUnits[e]) +
                 " from the half-year before this month to the half-year from it";
      flags.push_back(std::move(f));
    }
  }
  return flags;
}

}  // namespace convrt::qc
