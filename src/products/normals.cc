// WMO climate normals of a day series.
#include "products/normals.h"

#include <cmath>
#include <limits>

#include "common/catalogue.h"
#include "common/value_text.h"

namespace convrt::products {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Kind { kMean, kTotal, kWetDays, kHighest, kLowest };

std::string unit_of(std::string_view name) {
  for (const catalogue::Element& e : catalogue::elements())
    if (e.name == name) return std::string(e.unit);
  return std::string();
}

// A year's value of one month from its days, or NaN when incomplete.
double month_value(std::span<const double> days, Kind kind) {
  switch (kind) {
    case Kind::kMean: {
      if (!mean_month_complete(days)) return kNaN;
      double sum = 0;
      int n = 0;
      for (const double v : days) {
        if (std::isnan(v)) continue;
        sum += v;
        ++n;
      }
      return sum / n;
    }
    case Kind::kTotal:
    case Kind::kWetDays: {
      double sum = 0;
      for (const double v : days) {
        if (std::isnan(v)) return kNaN;
        sum += kind == Kind::kTotal ? v : (v >= 1.0 ? 1.0 : 0.0);
      }
      return sum;
    }
    case Kind::kHighest:
    case Kind::kLowest:
      return kNaN;  // extremes are taken over the days, not per year
  }
  return kNaN;
}

}  // namespace

bool mean_month_complete(std::span<const double> days) {
  int missing = 0;
  int run = 0;
  for (const double v : days) {
    if (!std::isnan(v)) {
      run = 0;
      continue;
    }
    ++missing;
    if (++run > kMeanMissingRun) return false;
  }
  return missing <= kMeanMissingDays;
}

int years_needed(int period_years) {
  return static_cast<int>(std::ceil(kNormalYearsFraction * period_years - 1e-9));
}

std::vector<NormalRow> compute_normals(const DaySeries& s, const NormalSettings& settings) {
  struct Statistic {  // one normal: an element, what is taken of it, its series and unit
    const char* element;
    Kind kind;
    const std::vector<double>* values;
    std::string unit;
  };
  std::vector<double> tmean(s.days());
  for (std::size_t i = 0; i < s.days(); ++i) tmean[i] = (s.tx[i] + s.tn[i]) / 2;
  std::vector<Statistic> statistics = {
      {"tmean", Kind::kMean, &tmean, "degC"},
      {"txtx", Kind::kMean, &s.tx, unit_of("txtx")},
      {"tntn", Kind::kMean, &s.tn, unit_of("tntn")},
  };
  const bool hours = s.qfe.size() == s.days();
  if (hours) {
    statistics.push_back({"qfe", Kind::kMean, &s.qfe, unit_of("qfe")});
    statistics.push_back({"qff", Kind::kMean, &s.qff, unit_of("qff")});
    statistics.push_back({"e", Kind::kMean, &s.e, unit_of("e")});
    statistics.push_back({"u", Kind::kMean, &s.u, unit_of("u")});
  }
  statistics.push_back({"rain", Kind::kTotal, &s.rain, unit_of("rain")});
  statistics.push_back({"rain", Kind::kWetDays, &s.rain, "days"});
  if (hours) {
    statistics.push_back({"sun", Kind::kTotal, &s.sun, unit_of("sun")});
    statistics.push_back({"ff", Kind::kMean, &s.ff, "m/s"});
  }
  statistics.push_back({"txtx", Kind::kHighest, &s.tx, unit_of("txtx")});
  statistics.push_back({"tntn", Kind::kLowest, &s.tn, unit_of("tntn")});

  const int period_years = settings.last - settings.first + 1;
  const int needed = years_needed(period_years);
  std::vector<NormalRow> rows;
  for (const Statistic& wanted : statistics) {
    NormalRow row;
    row.element = wanted.element;
    row.unit = wanted.unit;
    row.value.fill(kNaN);
    row.years.fill(0);
    switch (wanted.kind) {
      case Kind::kMean:
        row.statistic = "mean";
        break;
      case Kind::kTotal:
        row.statistic = "total";
        break;
      case Kind::kWetDays:
        row.statistic = "days_ge_1mm";
        break;
      case Kind::kHighest:
        row.statistic = "highest";
        break;
      case Kind::kLowest:
        row.statistic = "lowest";
        break;
    }
    const bool extreme = wanted.kind == Kind::kHighest || wanted.kind == Kind::kLowest;
    std::array<double, 12> sums{};
    std::vector<char> any_in_year(static_cast<std::size_t>(std::max(period_years, 0)), 0);
    for (int year = settings.first; year <= settings.last; ++year) {
      if (year < s.first_year || year > s.last_year) continue;
      for (int m = 1; m <= 12; ++m) {
        const auto from = static_cast<std::size_t>(s.index(year, m, 1));
        const std::span<const double> days(wanted.values->data() + from,
                                           static_cast<std::size_t>(days_in_month(year, m)));
        const auto um = static_cast<std::size_t>(m - 1);
        if (!extreme) {
          const double v = month_value(days, wanted.kind);
          if (std::isnan(v)) continue;
          sums[um] += v;
          ++row.years[um];
          continue;
        }
        bool any = false;
        for (std::size_t d = 0; d < days.size(); ++d) {
          const double v = days[d];
          if (std::isnan(v)) continue;
          any = true;
          double& best = row.value[um];
          const bool better =
              std::isnan(best) || (wanted.kind == Kind::kHighest ? v > best : v < best);
          if (!better) continue;
          best = v;
          row.date[um] = time_text(CivilDate{year, m, static_cast<int>(d) + 1});
        }
        if (any) {
          ++row.years[um];
          any_in_year[static_cast<std::size_t>(year - settings.first)] = 1;
        }
      }
    }
    if (extreme) {
      for (std::size_t m = 0; m < 12; ++m) {
        const double v = row.value[m];
        if (std::isnan(v)) continue;
        double& best = row.value[12];
        // The months are in calendar order, so a tie keeps the earlier month, not the
        // earlier year; the first date over the whole period is the earliest of the ties.
        const bool better = std::isnan(best) ||
                            (wanted.kind == Kind::kHighest ? v > best : v < best) ||
                            (v == best && row.date[m] < row.date[12]);
        if (!better) continue;
        best = v;
        row.date[12] = row.date[m];
      }
      for (const char y : any_in_year) row.years[12] += y;
      rows.push_back(std::move(row));
      continue;
    }
    bool all = true;
    double annual = 0;
    int fewest = std::numeric_limits<int>::max();
    for (std::size_t m = 0; m < 12; ++m) {
      fewest = std::min(fewest, row.years[m]);
      if (row.years[m] < needed || row.years[m] == 0) {
        all = false;
        continue;
      }
      row.value[m] = sums[m] / row.years[m];
      annual += row.value[m];
    }
    row.years[12] = fewest;
    if (all) row.value[12] = wanted.kind == Kind::kMean ? annual / 12 : annual;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace convrt::products
