// The evaluators that judge a station's values against its whole record, at the end of its
// data: climatological outliers, precipitation far above the station's wet days, and months
// whose mean wind speed is far from the station's usual one of that month.
#include <algorithm>
#include <cmath>

#include "qc/evaluator.h"

namespace convrt::qc {

namespace cat = convrt::catalogue;

namespace {

// A daily value kept for the end, which judges it against the whole record.
struct Kept {
  int64_t day = 0;  // day number
  float value = 0;
};

// The quantile `q` (0..1) of `v`, interpolated between the order statistics (the R default);
// `v` is reordered. `v` must not be empty.
double quantile(std::vector<float>& v, double q) {
  std::sort(v.begin(), v.end());
  const double h = (static_cast<double>(v.size()) - 1) * q;
  const auto lo = static_cast<size_t>(std::floor(h));
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (h - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

// "1 year", "9 years".
std::string years_text(int n) { return std::to_string(n) + (n == 1 ? " year" : " years"); }

int distinct_years(const std::vector<std::pair<int, float>>& v) {
  std::vector<int> years;
  years.reserve(v.size());
  for (const auto& [y, x] : v) years.push_back(y);
  std::sort(years.begin(), years.end());
  return static_cast<int>(std::unique(years.begin(), years.end()) - years.begin());
}

// Daily values beyond the quartiles +- threshold IQR of the station's values of the same
// window of days around the day of the year, all years together.
class ClimateOutlier : public OneCheck {
 public:
  ClimateOutlier(CheckContext& context, size_t check)
      : OneCheck(kAfterDay | kFinish, context, check) {}

  void after_day(const DayData& day) override {
    if (!day.has_daily) return;
    const int64_t n = day_number(day.date);
    for (size_t k = 0; k < 5; ++k) {
      const auto col = daily(k);
      if (col && day.daily[*col]) kept_[k].push_back({n, static_cast<float>(*day.daily[*col])});
    }
  }

  void finish() override {
    int most_years = 0;
    bool any = false;
    for (size_t k = 0; k < 5; ++k) {
      const auto col = daily(k);
      if (!col) continue;
      const cat::Element& e = cat::daily()[*col];
      std::vector<Kept>& kept = kept_[k];
      // The values by day of the year (1..366), with their years.
      std::vector<std::vector<std::pair<int, float>>> by_day(367);
      for (const Kept& x : kept) {
        const Date d = civil_date(x.day);
        by_day[static_cast<size_t>(day_of_year(d))].push_back({d.year, x.value});
      }
      constexpr int kHalf = kClimateWindowDays / 2;
      std::array<std::optional<std::pair<double, double>>, 367> quartiles{};
      for (int doy = 1; doy <= 366; ++doy) {
        if (by_day[static_cast<size_t>(doy)].empty()) continue;
        std::vector<std::pair<int, float>> window;
        for (int off = -kHalf; off <= kHalf; ++off) {
          const int w = (doy - 1 + off + 366) % 366 + 1;
          const auto& b = by_day[static_cast<size_t>(w)];
          window.insert(window.end(), b.begin(), b.end());
        }
        const int years = distinct_years(window);
        most_years = std::max(most_years, years);
        if (years < kClimateMinYears) continue;
        std::vector<float> values;
        values.reserve(window.size());
        for (const auto& [y, x] : window) values.push_back(x);
        const double q1 = quantile(values, 0.25), q3 = quantile(values, 0.75);
        quartiles[static_cast<size_t>(doy)] = {q1, q3};
        any = true;
      }
      for (const Kept& x : kept) {
        const Date d = civil_date(x.day);
        const auto& q = quartiles[static_cast<size_t>(day_of_year(d))];
        if (!q) continue;
        const double iqr = q->second - q->first;
        const double lo = q->first - check_.threshold * iqr;
        const double hi = q->second + check_.threshold * iqr;
        const double value = std::round(static_cast<double>(x.value) * 100) / 100;
        if (!exceeds(lo, value) && !exceeds(value, hi)) continue;
        ctx_.emit(c_, time_text(d), e.name, value,
                  std::string(e.name) + " " + number(value, e.decimals) + " outside " +
                      number(lo, 1) + " to " + number(hi, 1) + ", the quartiles " +
                      number(q->first, 1) + " and " + number(q->second, 1) +
                      " of the 11 days around it in every year +- 3 IQR");
      }
      kept = {};
    }
    if (!any) {
      ctx_.not_run(c_, years_text(most_years) + " of record, at least " +
                           std::to_string(kClimateMinYears) + " needed");
    }
  }

 private:
  std::array<std::vector<Kept>, 5> kept_;
};

// Precipitation above threshold times the 99th percentile of the station's wet days of the
// calendar month and the months either side.
class ClimateRain : public OneCheck {
 public:
  ClimateRain(CheckContext& context, size_t check)
      : OneCheck(kAfterDay | kFinish, context, check) {}

  void after_day(const DayData& day) override {
    if (!day.has_daily) return;
    if (const auto col = daily(0); col && day.daily[*col]) {
      rain_.push_back({day_number(day.date), static_cast<float>(*day.daily[*col])});
    }
  }

  void finish() override {
    const auto col = daily(0);
    if (!col) return;
    const cat::Element& e = cat::daily()[*col];
    // Wet days by calendar month.
    std::array<std::vector<std::pair<int, float>>, 13> wet;
    for (const Kept& x : rain_) {
      if (x.value < kWetDayMm - 0.005) continue;
      const Date d = civil_date(x.day);
      wet[static_cast<size_t>(d.month)].push_back({d.year, x.value});
    }
    std::array<std::optional<double>, 13> p99{};
    int most_years = 0;
    bool any = false;
    for (int m = 1; m <= 12; ++m) {
      std::vector<std::pair<int, float>> season;
      for (int off : {-1, 0, 1}) {
        const auto& b = wet[static_cast<size_t>((m - 1 + off + 12) % 12 + 1)];
        season.insert(season.end(), b.begin(), b.end());
      }
      const int years = distinct_years(season);
      most_years = std::max(most_years, years);
      if (years < kClimateMinYears) continue;
      std::vector<float> values;
      values.reserve(season.size());
      for (const auto& [y, x] : season) values.push_back(x);
      p99[static_cast<size_t>(m)] = quantile(values, 0.99);
      any = true;
    }
    for (const Kept& x : rain_) {
      const Date d = civil_date(x.day);
      const auto& p = p99[static_cast<size_t>(d.month)];
      const double value = std::round(static_cast<double>(x.value) * 100) / 100;
      if (!p || !exceeds(value, check_.threshold * *p)) continue;
      ctx_.emit(c_, time_text(d), e.name, value,
                std::string(e.name) + " " + number(value, e.decimals) + " mm, more than " +
                    number(check_.threshold, 0) + " times " + number(*p, 1) +
                    " mm, the 99th percentile of the station's wet days of the season");
    }
    rain_ = {};
    if (!any) {
      ctx_.not_run(c_, years_text(most_years) + " of wet days, at least " +
                           std::to_string(kClimateMinYears) + " needed");
    }
  }

 private:
  std::vector<Kept> rain_;
};

// Months whose mean wind speed is threshold times above or below the median of the station's
// monthly means of that calendar month (another unit).
class WindUnit : public OneCheck {
 public:
  WindUnit(CheckContext& context, size_t check)
      : OneCheck(kObservation | kFinish, context, check) {}

  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto f = hourly(0);
    if (!f || !v[*f]) return;
    if (months_.empty() || months_.back().year != day.date.year ||
        months_.back().month != day.date.month) {
      months_.push_back({day.date.year, day.date.month, 0.0, 0, time_text(day.date, 3 * slot)});
    }
    months_.back().sum += *v[*f];
    ++months_.back().count;
  }

  void finish() override {
    const double ratio = check_.threshold;
    std::array<std::vector<double>, 13> means;  // by calendar month, one per year
    for (const Month& w : months_) {
      if (w.count >= kWindUnitMinValues) {
        means[static_cast<size_t>(w.month)].push_back(w.sum / w.count);
      }
    }
    std::array<std::optional<double>, 13> usual{};
    int most_years = 0;
    for (size_t m = 1; m <= 12; ++m) {
      std::vector<double>& v = means[m];
      most_years = std::max(most_years, static_cast<int>(v.size()));
      if (static_cast<int>(v.size()) < kClimateMinYears) continue;
      std::sort(v.begin(), v.end());
      const size_t h = v.size() / 2;
      usual[m] = v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2;
    }
    bool any = false;
    for (const Month& w : months_) {
      const auto& u = usual[static_cast<size_t>(w.month)];
      if (!u || w.count < kWindUnitMinValues) continue;
      any = true;
      const double mean = w.sum / w.count;
      if (*u <= 0 || (!exceeds(mean, ratio * *u) && !exceeds(*u, ratio * mean))) continue;
      ctx_.emit(c_, w.first, "ff", std::round(mean * 100) / 100,
                std::string("ff: the mean speed of ") + month_text(w.year, w.month) + ", " +
                    number(mean, 1) + ", is " + number(mean / *u, 2) + " times " + number(*u, 1) +
                    ", the median of the station's monthly means of that month (another unit?)");
    }
    if (!any && !months_.empty()) {
      ctx_.not_run(c_, std::to_string(most_years) + (most_years == 1 ? " year" : " years") +
                           " of months with " + std::to_string(kWindUnitMinValues) +
                           " wind speeds, at least " + std::to_string(kClimateMinYears) +
                           " needed");
    }
    months_ = {};
  }

 private:
  // The wind speeds of a month: their sum and number, and the time of the first.
  struct Month {
    int year = 0;
    int month = 0;
    double sum = 0;
    int count = 0;
    std::string first;
  };
  std::vector<Month> months_;
};

}  // namespace

std::unique_ptr<Evaluator> make_climate_outlier(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<ClimateOutlier>(context, check);
}
std::unique_ptr<Evaluator> make_climate_rain(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<ClimateRain>(context, check);
}
std::unique_ptr<Evaluator> make_wind_unit(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<WindUnit>(context, check);
}

}  // namespace convrt::qc
