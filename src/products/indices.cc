// The ETCCDI indices of a station's day series.
#include "products/indices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "common/value_text.h"
#include "products/percentiles.h"

namespace convrt::products {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kWet = 1.0;      // mm: a wet day
constexpr int kSpell = 6;         // days of a warm or cold spell, and of gsl's spans
constexpr double kGrowing = 5.0;  // degC of gsl
constexpr int kRx5 = 5;           // days of rx5day

// Where the days of each month and year of the series start.
struct Calendar {
  int first_year = 0;
  int years = 0;
  std::vector<std::size_t> month_start;  // years * 12 + 1 entries
  std::size_t month_begin(int y, int m) const {
    return month_start[static_cast<std::size_t>(y * 12 + m)];
  }
  std::size_t month_end(int y, int m) const {
    return month_start[static_cast<std::size_t>(y * 12 + m + 1)];
  }
  std::size_t year_begin(int y) const { return month_start[static_cast<std::size_t>(y * 12)]; }
  std::size_t year_end(int y) const { return month_start[static_cast<std::size_t>((y + 1) * 12)]; }
};

Calendar calendar_of(const DaySeries& s) {
  Calendar c;
  c.first_year = s.first_year;
  c.years = std::max(0, s.years());
  std::size_t at = 0;
  for (int y = 0; y < c.years; ++y) {
    for (int m = 1; m <= 12; ++m) {
      c.month_start.push_back(at);
      at += static_cast<std::size_t>(days_in_month(s.first_year + y, m));
    }
  }
  c.month_start.push_back(at);
  return c;
}

// Which months and years of a variable have their value (not too many days missing).
struct Mask {
  std::vector<char> month;  // per month of the series
  std::vector<char> year;
};

std::size_t missing_in(const std::vector<double>& v, std::size_t a, std::size_t b) {
  std::size_t n = 0;
  for (std::size_t i = a; i < b; ++i) n += std::isnan(v[i]) ? 1u : 0u;
  return n;
}

Mask mask_of(const std::vector<double>& v, const Calendar& c) {
  Mask m;
  m.month.assign(static_cast<std::size_t>(c.years) * 12, 0);
  m.year.assign(static_cast<std::size_t>(c.years), 0);
  for (int y = 0; y < c.years; ++y) {
    bool months = true;
    for (int mo = 0; mo < 12; ++mo) {
      const bool ok = missing_in(v, c.month_begin(y, mo), c.month_end(y, mo)) <= kMonthMissingDays;
      m.month[static_cast<std::size_t>(y * 12 + mo)] = ok;
      months = months && ok;
    }
    m.year[static_cast<std::size_t>(y)] =
        months && missing_in(v, c.year_begin(y), c.year_end(y)) <= kYearMissingDays;
  }
  return m;
}

template <typename Pred>
double count_if(const std::vector<double>& v, std::size_t a, std::size_t b, Pred pred) {
  double n = 0;
  for (std::size_t i = a; i < b; ++i)
    if (!std::isnan(v[i]) && pred(v[i])) ++n;
  return n;
}

double max_of(const std::vector<double>& v, std::size_t a, std::size_t b) {
  double m = kNaN;
  for (std::size_t i = a; i < b; ++i)
    if (!std::isnan(v[i]) && !(v[i] <= m)) m = v[i];
  return m;
}

double min_of(const std::vector<double>& v, std::size_t a, std::size_t b) {
  double m = kNaN;
  for (std::size_t i = a; i < b; ++i)
    if (!std::isnan(v[i]) && !(v[i] >= m)) m = v[i];
  return m;
}

double mean_of(const std::vector<double>& v, std::size_t a, std::size_t b) {
  double sum = 0;
  double n = 0;
  for (std::size_t i = a; i < b; ++i) {
    if (std::isnan(v[i])) continue;
    sum += v[i];
    ++n;
  }
  return n > 0 ? sum / n : kNaN;
}

// Percentage of the days with a comparison that it holds on (the comparisons are 0 to 1).
double percent_of(const std::vector<double>& v, std::size_t a, std::size_t b) {
  return mean_of(v, a, b) * 100.0;
}

// Days in spells of at least kSpell days of `hit` within [a, b).
template <typename Hit>
double spell_days(std::size_t a, std::size_t b, Hit hit) {
  double days = 0;
  std::size_t run = 0;
  for (std::size_t i = a; i <= b; ++i) {
    if (i < b && hit(i)) {
      ++run;
      continue;
    }
    if (run >= kSpell) days += static_cast<double>(run);
    run = 0;
  }
  return days;
}

// The first day in [a, b) that starts kSpell days of `hit` lying within [a, b).
template <typename Hit>
std::optional<std::size_t> first_span(std::size_t a, std::size_t b, Hit hit) {
  std::size_t run = 0;
  for (std::size_t i = a; i < b; ++i) {
    run = hit(i) ? run + 1 : 0;
    if (run == kSpell) return i + 1 - kSpell;
  }
  return std::nullopt;
}

// gsl over the season [a, b) whose second half starts at `mid`.
double growing_season(const std::vector<double>& tg, std::size_t a, std::size_t mid,
                      std::size_t b) {
  const auto begin = first_span(a, mid, [&](std::size_t i) { return tg[i] > kGrowing; });
  if (!begin) return 0;
  const auto end = first_span(mid, b, [&](std::size_t i) { return tg[i] < kGrowing; });
  if (!end) return static_cast<double>(b - *begin);
  return static_cast<double>(*end - *begin);
}

// The longest spell of `hit` per year, each spell counted in the year of its last day; NaN
// for a year that a spell covers wholly without ending in it.
template <typename Hit>
std::vector<double> longest_spells(const Calendar& c, std::size_t days, Hit hit) {
  std::vector<double> longest(static_cast<std::size_t>(c.years), 0.0);
  std::vector<char> all(static_cast<std::size_t>(c.years), 1);
  std::size_t run = 0;
  int year = 0;
  for (std::size_t i = 0; i < days; ++i) {
    while (i >= c.year_end(year)) ++year;
    const bool h = hit(i);
    if (!h) all[static_cast<std::size_t>(year)] = 0;
    run = h ? run + 1 : 0;
    const bool ends = h && (i + 1 == days || !hit(i + 1));
    if (ends) {
      longest[static_cast<std::size_t>(year)] =
          std::max(longest[static_cast<std::size_t>(year)], static_cast<double>(run));
    }
  }
  for (std::size_t y = 0; y < longest.size(); ++y)
    if (all[y] && longest[y] == 0) longest[y] = kNaN;
  return longest;
}

bool any_number(const std::vector<double>& v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return !std::isnan(x); });
}

std::size_t annual_slot(std::string_view name) {
  return static_cast<std::size_t>(std::find(kAnnualIndices.begin(), kAnnualIndices.end(), name) -
                                  kAnnualIndices.begin());
}
std::size_t monthly_slot(std::string_view name) {
  return static_cast<std::size_t>(std::find(kMonthlyIndices.begin(), kMonthlyIndices.end(), name) -
                                  kMonthlyIndices.begin());
}

}  // namespace

std::string_view index_unit(std::string_view index) {
  if (index == "txx" || index == "tnx" || index == "txn" || index == "tnn" || index == "dtr")
    return "degC";
  if (index.size() > 1 && index.back() == 'p' && index.front() == 't') return "%";
  if (index == "rx1day" || index == "rx5day" || index == "r95ptot" || index == "r99ptot" ||
      index == "prcptot")
    return "mm";
  if (index == "sdii") return "mm/day";
  return "days";
}

std::string_view index_meaning(std::string_view index) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kMeanings = {{
      {"fd", "frost days: TN below 0 degC"},
      {"su", "summer days: TX above 25 degC"},
      {"id", "icing days: TX below 0 degC"},
      {"tr", "tropical nights: TN above 20 degC"},
      {"gsl", "growing season length"},
      {"txx", "highest TX"},
      {"tnx", "highest TN"},
      {"txn", "lowest TX"},
      {"tnn", "lowest TN"},
      {"tn10p", "cool nights: days with TN below the base period's 10th percentile"},
      {"tx10p", "cool days: days with TX below the base period's 10th percentile"},
      {"tn90p", "warm nights: days with TN above the base period's 90th percentile"},
      {"tx90p", "warm days: days with TX above the base period's 90th percentile"},
      {"wsdi", "warm spell duration: days in spells of 6 days with TX above the 90th percentile"},
      {"csdi", "cold spell duration: days in spells of 6 days with TN below the 10th percentile"},
      {"dtr", "mean diurnal temperature range TX - TN"},
      {"rx1day", "highest 1-day precipitation"},
      {"rx5day", "highest 5-day precipitation"},
      {"sdii", "simple daily intensity: precipitation per wet day"},
      {"r10mm", "days with at least 10 mm"},
      {"r20mm", "days with at least 20 mm"},
      {"rnnmm", "days with at least the user's threshold"},
      {"cdd", "longest spell of dry days (below 1 mm)"},
      {"cwd", "longest spell of wet days (at least 1 mm)"},
      {"r95ptot", "precipitation of wet days above the base period's 95th wet-day percentile"},
      {"r99ptot", "precipitation of wet days above the base period's 99th wet-day percentile"},
      {"prcptot", "precipitation of wet days"},
  }};
  for (const auto& [name, meaning] : kMeanings)
    if (name == index) return meaning;
  return "";
}

IndexSeries compute_indices(const DaySeries& s, const IndexSettings& settings) {
  IndexSeries out;
  out.first_year = s.first_year;
  out.last_year = s.last_year;
  const Calendar c = calendar_of(s);
  const std::size_t days = s.days();
  out.annual.assign(static_cast<std::size_t>(c.years), {});
  out.monthly.assign(static_cast<std::size_t>(c.years) * 12, {});
  for (auto& a : out.annual) a.fill(kNaN);
  for (auto& m : out.monthly) m.fill(kNaN);
  if (c.years == 0) return out;

  std::vector<double> tg(days), dtr(days), wet0(days), rx5(days);
  for (std::size_t i = 0; i < days; ++i) {
    tg[i] = (s.tx[i] + s.tn[i]) / 2;  // NaN when either is
    dtr[i] = s.tx[i] - s.tn[i];
    wet0[i] = std::isnan(s.rain[i]) ? 0.0 : s.rain[i];
  }
  for (std::size_t i = 0; i < days; ++i) {
    rx5[i] = 0;
    for (std::size_t k = 0; k < kRx5 && k <= i; ++k) rx5[i] += wet0[i - k];
  }

  const Mask mx = mask_of(s.tx, c), mn = mask_of(s.tn, c), mg = mask_of(tg, c),
             mp = mask_of(s.rain, c);

  const BaseInput tx_in{s.tx, s.first_year, settings.base_first, settings.base_last};
  const BaseInput tn_in{s.tn, s.first_year, settings.base_first, settings.base_last};
  const BaseInput pr_in{s.rain, s.first_year, settings.base_first, settings.base_last};
  const Exceedance ex = exceedance(tx_in, 0.1, 0.9);
  const Exceedance en = exceedance(tn_in, 0.1, 0.9);
  const double q95 = wet_day_percentile(pr_in, 0.95);
  const double q99 = wet_day_percentile(pr_in, 0.99);
  std::vector<int> cday(days);
  for (int y = 0; y < c.years; ++y) {
    for (int m = 0; m < 12; ++m) {
      for (std::size_t i = c.month_begin(y, m); i < c.month_end(y, m); ++i) {
        cday[i] =
            calendar_day(s.first_year + y, m + 1, static_cast<int>(i - c.month_begin(y, m)) + 1);
      }
    }
  }

  const std::vector<double> cdd =
      longest_spells(c, days, [&](std::size_t i) { return s.rain[i] < kWet; });
  const std::vector<double> cwd =
      longest_spells(c, days, [&](std::size_t i) { return s.rain[i] >= kWet; });
  const bool north = !s.latitude || *s.latitude >= 0;
  // The indices of both a year and each of its months, over the days [from, to): each passed to
  // `put` with the mask of its series.
  const auto span_indices = [&](std::size_t from, std::size_t to, const auto& put) {
    put("txx", max_of(s.tx, from, to), mx);
    put("tnx", max_of(s.tn, from, to), mn);
    put("txn", min_of(s.tx, from, to), mx);
    put("tnn", min_of(s.tn, from, to), mn);
    put("tn10p", percent_of(en.below, from, to), mn);
    put("tx10p", percent_of(ex.below, from, to), mx);
    put("tn90p", percent_of(en.above, from, to), mn);
    put("tx90p", percent_of(ex.above, from, to), mx);
    put("dtr", mean_of(dtr, from, to), mg);
    put("rx1day", max_of(s.rain, from, to), mp);
    put("rx5day", max_of(rx5, from, to), mp);
  };

  for (int y = 0; y < c.years; ++y) {
    const std::size_t a = c.year_begin(y), b = c.year_end(y);
    const auto uy = static_cast<std::size_t>(y);
    std::array<double, 27>& v = out.annual[uy];
    const auto set = [&](std::string_view name, double value, const Mask& mask) {
      v[annual_slot(name)] = mask.year[uy] ? value : kNaN;
    };
    set("fd", count_if(s.tn, a, b, [](double t) { return t < 0; }), mn);
    set("su", count_if(s.tx, a, b, [](double t) { return t > 25; }), mx);
    set("id", count_if(s.tx, a, b, [](double t) { return t < 0; }), mx);
    set("tr", count_if(s.tn, a, b, [](double t) { return t > 20; }), mn);
    if (north) {
      set("gsl", growing_season(tg, a, c.month_begin(y, 6), b), mg);
    } else if (y + 1 < c.years) {
      const std::size_t sa = c.month_begin(y, 6), smid = c.year_begin(y + 1),
                        sb = c.month_begin(y + 1, 6);
      bool ok = missing_in(tg, sa, sb) <= kYearMissingDays;
      for (int k = 0; k < 12; ++k) {
        ok = ok && mg.month[static_cast<std::size_t>(y * 12 + 6 + k)];
      }
      v[annual_slot("gsl")] = ok ? growing_season(tg, sa, smid, sb) : kNaN;
    }
    span_indices(a, b, set);
    set("wsdi",
        spell_days(a, b,
                   [&](std::size_t i) {
                     return s.tx[i] > ex.high_threshold[static_cast<std::size_t>(cday[i])];
                   }),
        mx);
    set("csdi",
        spell_days(a, b,
                   [&](std::size_t i) {
                     return s.tn[i] < en.low_threshold[static_cast<std::size_t>(cday[i])];
                   }),
        mn);
    if (!any_number(ex.high_threshold)) v[annual_slot("wsdi")] = kNaN;
    if (!any_number(en.low_threshold)) v[annual_slot("csdi")] = kNaN;
    const double wet_days = count_if(s.rain, a, b, [](double r) { return r >= kWet; });
    double wet_total = 0, above95 = 0, above99 = 0;
    for (std::size_t i = a; i < b; ++i) {
      const double r = s.rain[i];
      if (std::isnan(r) || r < kWet) continue;
      wet_total += r;
      if (r > q95) above95 += r;
      if (r > q99) above99 += r;
    }
    set("sdii", wet_days > 0 ? wet_total / wet_days : 0.0, mp);
    set("r10mm", count_if(s.rain, a, b, [](double r) { return r >= 10; }), mp);
    set("r20mm", count_if(s.rain, a, b, [](double r) { return r >= 20; }), mp);
    const double nn = settings.rnnmm;
    set("rnnmm", count_if(s.rain, a, b, [nn](double r) { return r >= nn; }), mp);
    set("cdd", cdd[uy], mp);
    set("cwd", cwd[uy], mp);
    set("r95ptot", std::isnan(q95) ? kNaN : above95, mp);
    set("r99ptot", std::isnan(q99) ? kNaN : above99, mp);
    set("prcptot", wet_total, mp);

    for (int m = 0; m < 12; ++m) {
      const std::size_t ma = c.month_begin(y, m), mb = c.month_end(y, m);
      const auto um = static_cast<std::size_t>(y * 12 + m);
      std::array<double, 11>& w = out.monthly[um];
      const auto put = [&](std::string_view name, double value, const Mask& mask) {
        w[monthly_slot(name)] = mask.month[um] ? value : kNaN;
      };
      span_indices(ma, mb, put);
    }
  }
  return out;
}

}  // namespace convrt::products
