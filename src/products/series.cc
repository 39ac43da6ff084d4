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
// Values beyond these are no reading (a damaged row); the cursors of the exports agree.
constexpr double kLargestValue = 1e9;

double number(const db::Statement& s, int col) {
  const std::optional<double> v = s.column_number(col);
  if (!v || !std::isfinite(*v) || std::fabs(*v) >= kLargestValue) return kNaN;
  return *v;
}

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

bool list_stations(db::Database& db, const archive::Selection& selection,
                   std::vector<StationSpan>& out, std::vector<int>& missing, std::string& error) {
  out.clear();
  missing.clear();
  std::map<int, StationSpan> spans;
  {
    db::Statement s = db.prepare(
        "SELECT station, year, month FROM month WHERE typeof(station) = 'integer' AND "
        "typeof(year) = 'integer' AND typeof(month) = 'integer' ORDER BY station, year, month",
        error);
    if (!s.valid()) return false;
    const bool read = db::for_each_row(db, s, error, [&](const db::Statement& r) {
      const int64_t station = r.column_int(0), year = r.column_int(1), month = r.column_int(2);
      if (station < 0 || station > std::numeric_limits<int>::max() || year < 1 || year > 9999 ||
          month < 1 || month > 12)
        return;
      const int st = static_cast<int>(station), y = static_cast<int>(year);
      if (!selection.includes(st, y, static_cast<int>(month))) return;
      auto [it, fresh] = spans.try_emplace(st);
      if (fresh) {
        it->second.station = st;
        it->second.first_year = y;
      }
      it->second.last_year = y;
    });
    if (!read) return false;
  }
  {
    db::Statement s = db.prepare("SELECT station, latitude, wind_speed_unit FROM station", error);
    if (!s.valid()) return false;
    const bool read = db::for_each_row(db, s, error, [&](const db::Statement& r) {
      const auto it = spans.find(static_cast<int>(r.column_int(0)));
      if (it == spans.end() || r.column_int(0) != it->first) return;
      const std::optional<double> lat = r.column_number(1);
      if (lat && std::isfinite(*lat)) it->second.latitude = lat;
      it->second.wind_speed_unit = r.column_text(2);
    });
    if (!read) return false;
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

bool read_series(db::Database& db, const StationSpan& span, bool with_hours, Source source,
                 DaySeries& out, std::string& error) {
  const bool final_values = source == Source::kFinal;
  out = DaySeries::empty(span.first_year, span.last_year, with_hours);
  out.station = span.station;
  out.latitude = span.latitude;
  const std::string from = std::to_string(span.first_year) + "-01-01";
  const std::string to = std::to_string(span.last_year + 1) + "-01-01";
  const int64_t origin = day_number(span.first_year, 1, 1);
  const int64_t days = static_cast<int64_t>(out.days());
  db::Statement s = db.prepare(std::string("SELECT date, txtx, tntn, rain, sun FROM ") +
                                   (final_values ? "daily_final" : "daily") +
                                   " WHERE station = ?1 AND date >= ?2 AND date < ?3",
                               error);
  if (!s.valid()) return false;
  s.bind(1, span.station).bind_text(2, from).bind_text(3, to);
  const bool read = db::for_each_row(db, s, error, [&](const db::Statement& r) {
    int64_t day = 0;
    if (!parse_day(r.column_text(0), day) || day < origin || day >= origin + days) return;
    const auto i = static_cast<std::size_t>(day - origin);
    out.tx[i] = number(r, 1);
    out.tn[i] = number(r, 2);
    const double rain = number(r, 3);
    out.rain[i] = std::isnan(rain) ? rain : precipitation_amount(rain);
    if (with_hours) out.sun[i] = number(r, 4);
  });
  if (!read || !with_hours) return read;

  // The synoptic hours, gathered day by day (the query is in time order).
  double factor = kNaN;
  if (span.wind_speed_unit == "m/s") factor = 1.0;
  if (span.wind_speed_unit == "kn") factor = kMetresPerSecondPerKnot;
  db::Statement h = db.prepare(std::string("SELECT time, qfe, qff, e, u, ff FROM ") +
                                   (final_values ? "observation_final" : "observation") +
                                   " WHERE station = ?1 AND time >= ?2 AND time < ?3 ORDER BY time",
                               error);
  if (!h.valid()) return false;
  h.bind(1, span.station).bind_text(2, from).bind_text(3, to);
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
  const bool hourly = db::for_each_row(db, h, error, [&](const db::Statement& r) {
    int64_t slot = 0;
    if (!parse_slot(r.column_text(0), slot)) return;
    const int64_t day = slot / 8 - (slot % 8 < 0 ? 1 : 0);
    if (day < origin || day >= origin + days) return;
    if (day - origin != current) {
      flush();
      clear();
      current = day - origin;
    }
    const auto hour = static_cast<std::size_t>(slot - day * 8);
    for (int k = 0; k < 5; ++k) hours[k][hour] = number(r, k + 1);
    hours[4][hour] *= factor;
  });
  flush();
  return hourly;
}

}  // namespace convrt::products
