// Reading a station's whole years of daily values from the archive.
#include "products/series.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "common/value_text.h"

namespace convrt::products {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTrace = 0.01;
// A knot is 1852 m per hour.
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

// A value read from the store: NaN where it is missing or no number.
double number(const std::optional<double>& v) { return v ? *v : kNaN; }

}  // namespace

double precipitation_amount(double stored) {
  if (std::fabs(stored - kTrace) < 1e-9) return 0.0;
  return stored;
}

int64_t DaySeries::index(int year, int month, int day) const {
  return day_number(year, month, day) - day_number(first_year, 1, 1);
}

DaySeries DaySeries::empty(int first_year, int last_year, bool with_hours) {
  DaySeries s;
  s.first_year = first_year;
  s.last_year = last_year;
  const std::size_t n = last_year < first_year
                            ? 0
                            : static_cast<std::size_t>(day_number(last_year + 1, 1, 1) -
                                                       day_number(first_year, 1, 1));
  s.tx.assign(n, kNaN);
  s.tn.assign(n, kNaN);
  s.rain.assign(n, kNaN);
  if (with_hours) {
    for (std::vector<double>* v : {&s.sun, &s.qfe, &s.qff, &s.e, &s.u, &s.ff}) v->assign(n, kNaN);
  }
  return s;
}

bool list_stations(store::ProductsReader& reader, const archive::Selection& selection,
                   std::vector<StationSpan>& out, std::vector<int>& missing, std::string& error) {
  out.clear();
  missing.clear();
  std::map<int, StationSpan> spans;
  store::Outcome o = reader.months([&](const store::MonthKey& k) {
    if (!selection.includes(k.station, k.year, k.month)) return;
    auto [it, fresh] = spans.try_emplace(k.station);
    if (fresh) {
      it->second.station = k.station;
      it->second.first_year = k.year;
    }
    it->second.last_year = k.year;
  });
  if (o.ok()) {
    o = reader.stations([&](const store::ProductStation& st) {
      if (st.station < 0 || st.station > std::numeric_limits<int>::max()) return;
      const auto it = spans.find(static_cast<int>(st.station));
      if (it == spans.end()) return;
      if (st.latitude) it->second.latitude = st.latitude;
      it->second.wind_speed_unit = st.wind_speed_unit;
    });
  }
  if (!o.ok()) {
    error = o.message;
    return false;
  }
  for (auto& [station, span] : spans) out.push_back(span);
  for (const int st : std::set<int>(selection.stations.begin(), selection.stations.end())) {
    if (spans.count(st) == 0) missing.push_back(st);
  }
  return true;
}

double synoptic_daily_mean(const double (&hours)[8]) {
  double sum = 0;
  bool all = true;
  for (const double v : hours) {
    if (std::isnan(v)) all = false;
    sum += v;
  }
  if (all) return sum / 8;
  double main = 0;
  for (const int slot : {0, 2, 4, 6}) {
    if (std::isnan(hours[slot])) return kNaN;
    main += hours[slot];
  }
  return main / 4;
}

bool read_series(store::ProductsReader& reader, const StationSpan& span, bool with_hours,
                 Source source, DaySeries& out, std::string& error) {
  out = DaySeries::empty(span.first_year, span.last_year, with_hours);
  out.station = span.station;
  out.latitude = span.latitude;
  const int64_t origin = day_number(span.first_year, 1, 1);
  const int64_t days = static_cast<int64_t>(out.days());
  store::Outcome o = reader.days(
      span.station, source, span.first_year, span.last_year, [&](const store::ProductDay& d) {
        int64_t day = 0;
        if (!parse_day(d.date, day) || day < origin || day >= origin + days) return;
        const auto i = static_cast<std::size_t>(day - origin);
        out.tx[i] = number(d.tx);
        out.tn[i] = number(d.tn);
        const double rain = number(d.rain);
        out.rain[i] = std::isnan(rain) ? rain : precipitation_amount(rain);
        if (with_hours) out.sun[i] = number(d.sun);
      });
  if (!o.ok()) {
    error = o.message;
    return false;
  }
  if (!with_hours) return true;

  // The synoptic hours, gathered day by day (they come in time order).
  double factor = kNaN;
  if (span.wind_speed_unit == "m/s") factor = 1.0;
  if (span.wind_speed_unit == "kn") factor = kMetresPerSecondPerKnot;
  std::vector<double>* targets[5] = {&out.qfe, &out.qff, &out.e, &out.u, &out.ff};
  double hours[5][8];
  int64_t current = -1;
  const auto clear = [&] {
    for (auto& element : hours)
      for (double& v : element) v = kNaN;
  };
  const auto flush = [&] {
    if (current < 0) return;
    for (int k = 0; k < 5; ++k)
      (*targets[k])[static_cast<std::size_t>(current)] = synoptic_daily_mean(hours[k]);
  };
  clear();
  o = reader.hours(span.station, source, span.first_year, span.last_year,
                   [&](const store::ProductHour& h) {
                     int64_t slot = 0;
                     if (!parse_slot(h.time, slot)) return;
                     const int64_t day = slot / 8 - (slot % 8 < 0 ? 1 : 0);
                     if (day < origin || day >= origin + days) return;
                     if (day - origin != current) {
                       flush();
                       clear();
                       current = day - origin;
                     }
                     const auto hour = static_cast<std::size_t>(slot - day * 8);
                     const std::optional<double>* values[5] = {&h.qfe, &h.qff, &h.e, &h.u, &h.ff};
                     for (int k = 0; k < 5; ++k) hours[k][hour] = number(*values[k]);
                     hours[4][hour] *= factor;
                   });
  flush();
  if (!o.ok()) {
    error = o.message;
    return false;
  }
  return true;
}

}  // namespace convrt::products
