// Reading a station's record into the checks: see station_read.h.
#include "qc/station_read.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/catalogue.h"
#include "common/text.h"
#include "common/value_text.h"
#include "qc/neighbours.h"

namespace convrt::qc {

namespace {

namespace cat = convrt::catalogue;

// The elements of the neighbour checks (see neighbours.h), as the store reads them: the daily
// extremes as stored, the sea-level pressure as the mean of the day's observations.
constexpr std::string_view kComparedDays[] = {"TXTX", "TNTN"};
constexpr std::string_view kComparedHours[] = {"QFF"};
static_assert(std::size(kComparedDays) + std::size(kComparedHours) == kNeighbourElements);

// True when `text` is the stored form of a synoptic time ("2000-01-31T21:00:00Z", `with_hour`)
// or of a date ("2000-01-31"): the rule by which every reader of the archive places a row
// (parse_slot, parse_day); a row of any other key cannot be placed.
bool placed(std::string_view text, bool with_hour) {
  int64_t number = 0;
  return with_hour ? parse_slot(text, number) : parse_day(text, number);
}

// The daily series of the neighbour checks of `station`; a failure gives the store's reason.
store::Outcome read_series(store::ComparisonCursor& cursor, int station, DailySeries& out) {
  std::map<int64_t, std::array<std::optional<float>, kNeighbourElements>> days;
  store::Outcome o = cursor.days(station, [&](std::string_view date, size_t element, double value) {
    if (!placed(date, false)) return;
    const std::optional<Date> d = parse_date(date);
    days[day_number(*d)][element] = static_cast<float>(value);
  });
  if (!o.ok()) return o;
  for (const auto& [day, row] : days) {
    out.days.push_back(day);
    out.values.push_back(row);
  }
  return {};
}

// A cursor over the rows of one series of a station, each row parsed into its date and hour.
struct Cursor {
  store::SeriesCursor* rows = nullptr;
  bool row = false;
  Date date;
  int hour = -1;
};

// The value `i` of `row`: missing for NULL. What is no reading (store::StoredValue: text or
// bytes, an infinity, a number beyond any reading) is flagged into `flags` (at the row's `date`
// and `hour`, -1 for a daily value; element `e`, `depth_cm` for a soil value) and read as
// missing.
std::optional<double> value_of(const store::ValueRow& row, size_t i, int station, const Date& date,
                               int hour, const cat::Element& e, std::vector<Flag>& flags,
                               int depth_cm = -1) {
  const store::StoredValue v = row.value(i);
  if (!v.no_number) return v.number;
  const std::string text = row.text(i);
  constexpr size_t kGross = *check_index("gross_limit");
  Flag f;
  f.station = station;
  f.time = time_text(date, hour);
  f.element = e.name;
  f.check = kGross;
  f.detail = std::string(e.name) +
             (depth_cm >= 0 ? " at " + std::to_string(depth_cm) + " cm" : std::string()) +
             " holds \"" + escape_bytes(text) + "\", not a number";
  flags.push_back(std::move(f));
  return std::nullopt;
}

}  // namespace

store::Outcome StationReader::prepare(store::ReadSession& session) {
  store::Outcome o;
  hours_ = session.station_series(store::Series::kHours, o);
  if (hours_) days_ = session.station_series(store::Series::kDays, o);
  if (days_) soil_ = session.station_series(store::Series::kSoil, o);
  if (soil_) compare_ = session.comparison_cursor(kComparedDays, kComparedHours, o);
  return o;
}

bool StationReader::read_days(int station, StationChecker& checker, StationResult& r) {
  Cursor obs, daily, soil;
  obs.rows = hours_.get();
  daily.rows = days_.get();
  soil.rows = soil_.get();
  store::Outcome failed;
  const auto advance = [&](Cursor& c, bool with_hour) {
    store::Outcome o;
    while (c.rows->next(o)) {
      const std::string text = c.rows->row().key();
      // A time of another form, or an hour that is not a synoptic one, cannot be placed.
      if (!placed(text, with_hour)) {
        ++r.malformed;
        continue;
      }
      c.row = true;
      c.date = *parse_date(text);
      c.hour = with_hour ? *parse_hour(text) : -1;
      return;
    }
    c.row = false;
    if (!o.ok()) failed = o;
  };
  advance(obs, true);
  advance(daily, false);
  advance(soil, true);
  DayData day;
  const auto hourly = cat::hourly(), daily_elements = cat::daily();
  while (failed.ok() && (obs.row || daily.row || soil.row)) {
    Date d{9999, 12, 31};
    for (const Cursor* c : {&obs, &daily, &soil}) {
      if (c->row) d = std::min(d, c->date);
    }
    day.clear(d);
    while (obs.row && obs.date == d && failed.ok()) {
      const auto slot = static_cast<size_t>(obs.hour / 3);
      day.has_obs[slot] = true;
      for (size_t i = 0; i < hourly.size(); ++i) {
        day.obs[slot][i] =
            value_of(hours_->row(), i, station, obs.date, obs.hour, hourly[i], r.flags);
      }
      advance(obs, true);
    }
    while (daily.row && daily.date == d && failed.ok()) {
      day.has_daily = true;
      for (size_t i = 0; i < daily_elements.size(); ++i) {
        day.daily[i] =
            value_of(days_->row(), i, station, daily.date, -1, daily_elements[i], r.flags);
      }
      advance(daily, false);
    }
    while (soil.row && soil.date == d && failed.ok()) {
      // After the depth, the soil temperature.
      const int depth = static_cast<int>(soil_->row().integer(0));
      day.soil.push_back(SoilValue{
          soil.hour, depth,
          value_of(soil_->row(), 1, station, soil.date, soil.hour, cat::soil(), r.flags, depth)});
      advance(soil, true);
    }
    if (failed.ok()) checker.add_day(day);
  }
  if (!failed.ok()) {
    r.error = failed.message;
    return false;
  }
  checker.finish();
  return true;
}

StationResult StationReader::check(const StationInfo& info) {
  StationResult r;
  StationChecker checker(
      info, [&r](Flag&& f) { r.flags.push_back(std::move(f)); },
      [&r](const MonthPrint& p) { r.prints.push_back(p); });
  for (store::SeriesCursor* s : {hours_.get(), days_.get(), soil_.get()}) s->start(info.station);
  const bool read = read_days(info.station, checker, r);
  if (read) r.not_run = checker.not_run();
  // Done with the station: its reads let go of the archive.
  for (store::SeriesCursor* s : {hours_.get(), days_.get(), soil_.get()}) s->stop();
  if (!read) return r;
  constexpr size_t kAnomaly = *check_index("neighbour_anomaly");
  constexpr size_t kBreak = *check_index("neighbour_break");
  if (!info.no_neighbours.empty()) {
    r.not_run[kAnomaly] = r.not_run[kBreak] = info.no_neighbours;
    return r;
  }
  // The station's series and its neighbours', held only while they are compared.
  DailySeries own;
  std::vector<DailySeries> around(info.neighbours.size());
  store::Outcome o = read_series(*compare_, info.station, own);
  for (size_t k = 0; o.ok() && k < info.neighbours.size(); ++k) {
    o = read_series(*compare_, info.neighbours[k], around[k]);
  }
  if (!o.ok()) {
    r.error = o.message;
    return r;
  }
  for (Flag& f : neighbour_flags(info.station, own, around)) r.flags.push_back(std::move(f));
  return r;
}

}  // namespace convrt::qc
