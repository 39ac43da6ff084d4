// The selection's stations and months, and the hour and day cursors over one station.
#include "export/station_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "common/catalogue.h"
#include "common/text.h"

namespace convrt::exporter {

namespace cat = convrt::catalogue;

namespace {

// Division rounded down, where C++ rounds toward zero: floor_div(-1, 8) is -1, not 0. The
// correction applies only when there is a remainder and the signs differ, so -8 / 8 stays -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// `b` must not lie before `a`: a negative distance would turn into a huge index in the unsigned
// result. Equal months give 0, hence the + 1 where a period is sized.
std::size_t months_between(const archive::YearMonth& a, const archive::YearMonth& b) {
  return static_cast<std::size_t>(months_from(a, b));
}

// Each non-empty text starts with a blank, so it can be appended directly to a sentence.
std::string period_text(const archive::Selection& s) {
  if (s.from && s.to) {
    return " from " + archive::year_month_text(*s.from) + " to " + archive::year_month_text(*s.to);
  }
  if (s.from) return " from " + archive::year_month_text(*s.from) + " on";
  if (s.to) return " up to " + archive::year_month_text(*s.to);
  return "";
}

// How the store reads the series of `mode`.
store::SeriesRead series_read(const ReadMode& mode) {
  return {mode.original ? store::Values::kOriginal : store::Values::kFinal, mode.states};
}

// The state at index `i` of `row`; a masked state makes `value` missing.
std::string state(const store::ValueRow& row, std::size_t i, const ReadMode& mode,
                  std::optional<double>& value) {
  std::string s = row.text(i);
  // Only the value is dropped; the state text is still returned, so a row can show "wrong" beside
  // a missing value.
  if (mode.mask && (s == "wrong" || s == "suspect")) value.reset();
  return s;
}

// The value at index `i` of `row`: nullopt for NULL, and for a bad value (a text or a blob, or
// a number beyond any reading), which `bad` counts (the first named by `column` and the key).
std::optional<double> value(const store::ValueRow& row, std::size_t i, std::string_view column,
                            BadValues& bad) {
  const store::StoredValue v = row.value(i);
  // A NULL leaves here as nullopt without being counted; only what the store marks as no number
  // goes on to the count.
  if (!v.no_number) return v.number;
  if (bad.count++ == 0) bad.first = std::string(column) + " at " + escape_bytes(row.key());
  return std::nullopt;
}

void note_skipped(SkippedRows& s, const std::string& key) {
  // The old count is tested, so only the first skipped row sets the text while later ones just add
  // to the count.
  if (s.count++ == 0) s.first = escape_bytes(key);
}

// Advances `date` and `month_index` by one day.
void advance_day(CivilDate& date, std::size_t& month_index) {
  // Example: 2000-02-28 becomes 02-29 and returns here; the next step makes it 2000-03-01 and
  // raises `month_index` by one, in line with StationPlan::status.
  if (++date.day <= days_in_month(date.year, date.month)) return;
  date.day = 1;
  ++month_index;
  if (++date.month > 12) {
    date.month = 1;
    ++date.year;
  }
}

// Steps `rows` on to its next row that `take` accepts (`take` notes a row it refuses and
// remembers what it needs of one it accepts); `done` once the cursor has no more rows. False
// with `error` when the archive fails to read (then `done` too).
template <typename Take>
bool step_to_taken_row(store::RowCursor& rows, bool& done, std::string& error, Take take) {
  // True does not promise a row: it also reports the plain end of the cursor. Callers tell the two
  // apart by the flag that `take` sets. Once `done` is set, further calls return true at once.
  while (!done) {
    store::Outcome outcome;
    if (!rows.next(outcome)) {
      done = true;
      if (outcome.ok()) return true;
      error = outcome.message;
      return false;
    }
    if (take()) return true;
  }
  return true;
}

// Takes the row of `rows` whose key `parse` reads as a value in [lower, upper) into `key`;
// notes any other row as skipped.
bool take_keyed_row(const store::RowCursor& rows, bool (*parse)(std::string_view, int64_t&),
                    int64_t lower, int64_t upper, SkippedRows& skipped, int64_t& key) {
  const std::string text = rows.row().key();
  int64_t value = 0;
  // The cursors pass their present position as `lower`, not the start of the period. A second row
  // for a slot or day already delivered therefore counts as skipped and cannot hold up the merge.
  if (!parse(text, value) || value < lower || value >= upper) {
    note_skipped(skipped, text);
    return false;
  }
  key = value;
  return true;
}

// Notes in `skipped` the rows of `series` of the plan's station outside its period whose key
// holds no date at all ('2020/01/01 00:00', ''): the cursor of the period passes over them as
// over the rows of other months, though they belong to no month. False with `error` when the
// archive cannot be read.
bool note_malformed_outside(store::ReadSession& session, store::Series series,
                            const StationPlan& plan, SkippedRows& skipped, std::string& error) {
  // Uses the same limits as open_series(), with the month after `last` as the upper one, so this
  // looks at the keys which that cursor does not deliver.
  const store::Outcome o = session.keys_outside(
      series, plan.info.station, plan.first, next_month(plan.last), [&](const std::string& text) {
        if (!parse_date(text)) note_skipped(skipped, text);
      });
  if (!o.ok()) error = o.message;
  return o.ok();
}

// The cursor of `series` over the plan's period; null with `error` when it cannot be opened.
std::unique_ptr<store::RowCursor> open_series(store::ReadSession& session, store::Series series,
                                              const StationPlan& plan, std::string& error) {
  store::Outcome o;
  std::unique_ptr<store::RowCursor> rows = session.series(
      series, plan.info.station, plan.first, next_month(plan.last), o, series_read(plan.mode));
  if (!rows) error = o.message;
  return rows;
}

}  // namespace

// For a cancelled month, blanks are skipped and the digits that follow are taken: "114 PROGRAM
// CANCELED" has digits from 0 to 3 and gives "cancelled:114". With " PROGRAM CANCELED" both
// positions stay at 1, so no number is added.
std::string month_status(std::string_view outcome, std::string_view message) {
  if (outcome == "cancelled") {
    std::size_t i = 0;
    while (i < message.size() && message[i] == ' ') ++i;
    const std::size_t digits = i;
    while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
    if (i == digits) return "cancelled";
    return "cancelled:" + std::string(message.substr(digits, i - digits));
  }
  return escape_bytes(outcome);
}

// `bad.first` had its key escaped in value(), so it is not escaped again here.
std::string bad_values_text(const BadValues& bad) {
  return std::to_string(bad.count) +
         " stored value(s) that are not numbers of the day table written as missing (the "
         "first: " +
         bad.first + ")";
}

// Works on a copy, which keeps the station's facts and read mode. The new period may be wider or
// narrower than the old one, or only overlap it.
StationPlan with_period(const StationPlan& plan, archive::YearMonth first,
                        archive::YearMonth last) {
  StationPlan p = plan;
  p.first = first;
  p.last = last;
  p.status.assign(months_between(first, last) + 1, std::string(kAbsentStatus));
  // Carries over the months common to both periods. From 2000-01..2000-03 to 2000-03..2000-05,
  // only March is copied, from index 2 to index 0; April and May stay absent.
  for (archive::YearMonth ym = plan.first; ym <= plan.last; ym = next_month(ym)) {
    if (ym < first || last < ym) continue;
    p.status[months_between(first, ym)] = plan.status[months_between(plan.first, ym)];
  }
  p.first_day = day_number(first.year, first.month, 1);
  const archive::YearMonth after = next_month(last);
  // The first day after the period less its first day, so month lengths and leap years need no
  // special case: February 2000 alone gives 29.
  p.day_count = day_number(after.year, after.month, 1) - p.first_day;
  return p;
}

std::string station_stem(int station) {
  std::string s = "S";
  const std::string digits = std::to_string(station);
  // Pads to three digits: 7 gives "S007", while 1234 stays "S1234". The test also keeps the
  // unsigned subtraction from wrapping for longer numbers.
  if (digits.size() < 3) s.append(3 - digits.size(), '0');
  return s + digits;
}

bool count_quality_state(store::ReadSession& session, const ExportPlan& plan, QualityCounts& counts,
                         std::string& error) {
  // Cleared once, then handed to the store for each station in turn, so the totals rely on each
  // call adding to `counts`. After a failure they do not cover the whole plan.
  counts = QualityCounts{};
  for (const StationPlan& p : plan.stations) {
    const store::Outcome o =
        session.count_quality(p.info.station, p.first, next_month(p.last), counts);
    if (!o.ok()) {
      error = o.message;
      return false;
    }
  }
  return true;
}

// Collects the station facts and the selected months first, derives the common period from those
// months, then builds one plan per station. The facts alone create no plan: a station without a
// selected month is left out, and is a problem only if it was asked for by number.
bool plan_export(store::ReadSession& session, const archive::Selection& selection, ExportPlan& plan,
                 std::string& error) {
  plan = ExportPlan{};
  std::map<int, StationInfo> infos;
  {
    store::LeftOutRows left_out;  // rows that no month row can name
    const store::Outcome o =
        session.stations(store::Order::kAsStored, left_out, [&](const store::StationFacts& f) {
          if (!f.problem.empty()) {
            plan.warnings.push_back(f.problem + "; the station is exported without coordinates");
          }
          StationInfo info;
          info.station = f.station;
          info.name = f.name;
          info.latitude = f.latitude;
          info.longitude = f.longitude;
          info.elevation_m = f.elevation_m;
          info.wind_speed_unit = f.wind_speed_unit;
          info.opened = archive::parse_year_month(f.opened);
          info.closed = archive::parse_year_month(f.closed);
          infos[info.station] = info;
        });
    if (!o.ok()) {
      error = o.message;
      return false;
    }
    if (left_out.count() > 0) plan.warnings.push_back(left_out.station_text());
  }

  struct Month {
    archive::YearMonth ym;
    std::string status;
  };
  // The map's order makes ExportPlan::stations ascend by number. Within a station, front() and
  // back() are taken below as its first and last month, so the months must arrive in ascending
  // order.
  std::map<int, std::vector<Month>> months;
  store::LeftOutRows impossible;
  const store::Outcome read =
      session.months(store::Order::kByKey, [&](const store::MonthRecord& m) {
        if (!m.ym) {
          impossible.note(m.key_text);
          return;
        }
        // Tested before `months` is touched, so a station gets an entry only together with a month
        // and no list is ever empty.
        if (!selection.includes(m.station, m.ym->year, m.ym->month)) return;
        months[m.station].push_back({*m.ym, month_status(m.outcome, m.message)});
      });
  if (!read.ok()) {
    error = read.message;
    return false;
  }
  if (impossible.count() > 0) plan.warnings.push_back(impossible.month_text());

  // The selection's period: its --from and --to, else the first and last month the archive
  // holds of any selected station.
  archive::YearMonth period_first{static_cast<int>(store::kLastYear) + 1, 1};
  // The two start values lie beyond the valid years on either side, so the first station replaces
  // both. Without any station they are not used, since the loop that builds the plans does not
  // run.
  archive::YearMonth period_last{0, 1};
  for (const auto& [station, list] : months) {
    period_first = std::min(period_first, list.front().ym);
    period_last = std::max(period_last, list.back().ym);
  }
  if (selection.from) period_first = *selection.from;
  if (selection.to) period_last = *selection.to;

  for (auto& [station, list] : months) {
    StationPlan p;
    const auto info = infos.find(station);
    if (info != infos.end()) {
      p.info = info->second;
    } else {
      // Months without a station row are still exported; only the number is known then.
      p.info.station = station;
    }
    // The station's opened..closed within the selection where known, else the selection's
    // period; never less than the months it has.
    p.first = !p.info.opened   ? period_first
              : selection.from ? std::max(*p.info.opened, *selection.from)
                               : *p.info.opened;
    p.last = !p.info.closed ? period_last
             : selection.to ? std::min(*p.info.closed, *selection.to)
                            : *p.info.closed;
    // Widening keeps the indexes into `status` valid and the period in order. Example: a record
    // closed 1995-12, a selection from 2000-01 and a held month 2000-02 give `first` 2000-01 but
    // `last` 1995-12, until the next line moves `last` to 2000-02.
    p.first = std::min(p.first, list.front().ym);
    p.last = std::max(p.last, list.back().ym);
    p.status.assign(months_between(p.first, p.last) + 1, std::string(kAbsentStatus));
    // Months not in the list keep the absent status assigned above.
    for (const Month& m : list) p.status[months_between(p.first, m.ym)] = m.status;
    p.first_day = day_number(p.first.year, p.first.month, 1);
    const archive::YearMonth after = next_month(p.last);
    p.day_count = day_number(after.year, after.month, 1) - p.first_day;
    plan.stations.push_back(std::move(p));
  }

  // The set drops repeated numbers, so a station asked for twice gives one problem, and the
  // problems come in ascending order.
  const std::set<int> asked(selection.stations.begin(), selection.stations.end());
  for (const int station : asked) {
    if (months.count(station) != 0) continue;
    plan.problems.push_back("station " + std::to_string(station) +
                            ": the archive holds no month of it" + period_text(selection));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

bool HourCursor::open(store::ReadSession& session, const StationPlan& plan, std::string& error) {
  mode_ = plan.mode;
  rows_ = open_series(session, store::Series::kHours, plan, error);
  if (!rows_) return false;
  // Slots count three-hour steps, eight to a day: a period of the single day 10 runs from slot 80
  // up to but not including 88.
  slot_ = plan.first_day * cat::kHourSlots;
  end_slot_ = (plan.first_day + plan.day_count) * cat::kHourSlots;
  date_ = CivilDate{plan.first.year, plan.first.month, 1};
  month_index_ = 0;
  have_row_ = false;
  done_ = false;
  error_.clear();
  skipped_ = SkippedRows{};
  bad_ = BadValues{};
  // Must follow the reset of `skipped_`, which it adds to. The count can thus be above zero before
  // the first next().
  return note_malformed_outside(session, store::Series::kHours, plan, skipped_, error);
}

bool HourCursor::fetch() {
  // Leaves either a row waiting at `pending_slot_` or `have_row_` false at the end of the query.
  return step_to_taken_row(*rows_, done_, error_, [this] {
    have_row_ = take_keyed_row(*rows_, parse_slot, slot_, end_slot_, skipped_, pending_slot_);
    return have_row_;
  });
}

// Merges the full grid of hours with the sparse rows. A fetched row waits until the grid reaches
// it: with rows at slots 80 and 83, the calls for 81 and 82 return empty hours and leave the
// second row pending.
bool HourCursor::next(HourRow& row) {
  if (slot_ >= end_slot_ || !error_.empty()) return false;
  if (!have_row_ && !done_ && !fetch()) return false;
  const std::size_t n = cat::hourly().size();
  // Callers reuse one row object, so the values of the hour before must be cleared.
  row.values.assign(n, std::nullopt);
  row.states.assign(mode_.states ? n : 0, std::string());
  row.slot = slot_;
  row.date = date_;
  // Slot 83 is 3 past a multiple of 8, which gives 09 UTC.
  row.hour = static_cast<int>(slot_ % cat::kHourSlots) * 3;
  row.month_index = month_index_;
  if (have_row_ && pending_slot_ == slot_) {
    const std::span<const cat::Element> hourly = cat::hourly();
    const store::ValueRow& r = rows_->row();
    for (std::size_t i = 0; i < n; ++i) {
      // The store's row holds the n values first and then their n states, hence n + i. The value
      // must be read before its state, because masking resets it.
      row.values[i] = value(r, i, hourly[i].name, bad_);
      if (mode_.states) row.states[i] = state(r, n + i, mode_, row.values[i]);
    }
    have_row_ = false;
  }
  ++slot_;
  // The date moves on only when a new day begins, for example from slot 87 to 88.
  if (slot_ % cat::kHourSlots == 0) advance_day(date_, month_index_);
  return true;
}

// ---------------------------------------------------------------------------------------------

bool DayCursor::open(store::ReadSession& session, const StationPlan& plan, bool with_soil,
                     std::string& error) {
  with_soil_ = with_soil;
  mode_ = plan.mode;
  daily_ = open_series(session, store::Series::kDays, plan, error);
  if (!daily_) return false;
  // Drops the soil cursor of an earlier open(); fetch_soil() takes a null cursor to mean that no
  // soil was asked for.
  soil_.reset();
  if (with_soil) {
    soil_ = open_series(session, store::Series::kSoil, plan, error);
    if (!soil_) return false;
  }
  day_ = plan.first_day;
  end_day_ = plan.first_day + plan.day_count;
  date_ = CivilDate{plan.first.year, plan.first.month, 1};
  month_index_ = 0;
  daily_row_ = daily_done_ = false;
  soil_row_ = false;
  soil_done_ = !with_soil;
  error_.clear();
  skipped_ = SkippedRows{};
  bad_ = BadValues{};
  // Both tables count into the same `skipped_`, daily rows first. The soil keys are looked through
  // only with soil and only if the daily pass succeeded.
  return note_malformed_outside(session, store::Series::kDays, plan, skipped_, error) &&
         (!with_soil ||
          note_malformed_outside(session, store::Series::kSoil, plan, skipped_, error));
}

bool DayCursor::fetch_daily() {
  // As HourCursor::fetch(), with day numbers in place of slots.
  return step_to_taken_row(*daily_, daily_done_, error_, [this] {
    daily_row_ = take_keyed_row(*daily_, parse_day, day_, end_day_, skipped_, daily_day_);
    return daily_row_;
  });
}

bool DayCursor::fetch_soil() {
  if (!soil_) return true;  // opened without soil: done from the start
  return step_to_taken_row(*soil_, soil_done_, error_, [this] {
    const store::ValueRow& r = soil_->row();
    const std::string time = r.key();
    const int64_t depth = r.integer(0);
    // Starts at 0 so that the arithmetic below has a defined input for an unreadable time too;
    // `on_grid` rejects that row afterwards.
    int64_t slot = 0;
    const bool on_grid = parse_slot(time, slot);
    // Rounding down keeps the hour between 0 and 21 for slots before day 0: slot -1 is day -1 at
    // 21 UTC, where plain division would give day 0 and hour -3.
    const int64_t day = floor_div(slot, cat::kHourSlots);
    const int hour = static_cast<int>(slot - day * cat::kHourSlots) * 3;
    const auto h = std::find(cat::kSoilHours.begin(), cat::kSoilHours.end(), hour);
    const auto d = std::find(cat::kSoilDepthsCm.begin(), cat::kSoilDepthsCm.end(), depth);
    if (!on_grid || h == cat::kSoilHours.end() || d == cat::kSoilDepthsCm.end() || day < day_ ||
        day >= end_day_) {
      note_skipped(skipped_, time + " at " + std::to_string(depth) + " cm");
      return false;
    }
    soil_row_ = true;
    soil_day_ = day;
    // Hour by hour, with the depths in sequence inside each: the second hour and the third of six
    // depths give 1 * 6 + 2 = 8. This must match the layout of DayRow::soil.
    soil_index_ =
        static_cast<std::size_t>(h - cat::kSoilHours.begin()) * cat::kSoilDepthsCm.size() +
        static_cast<std::size_t>(d - cat::kSoilDepthsCm.begin());
    return true;
  });
}

bool DayCursor::next(DayRow& row) {
  if (day_ >= end_day_ || !error_.empty()) return false;
  row.values.assign(cat::daily().size(), std::nullopt);
  row.soil.assign(cat::kSoilHours.size() * cat::kSoilDepthsCm.size(), std::nullopt);
  row.states.assign(mode_.states ? row.values.size() : 0, std::string());
  row.soil_states.assign(mode_.states ? row.soil.size() : 0, std::string());
  row.day = day_;
  row.date = date_;
  row.month_index = month_index_;
  // Needs no test of `daily_done_`: at the end of the query the fetch returns true without a row,
  // and the day stays empty. False here means a read error, with `row` only partly filled.
  if (!daily_row_ && !fetch_daily()) return false;
  // A row of a later day stays pending, as in HourCursor::next().
  if (daily_row_ && daily_day_ == day_) {
    const std::span<const cat::Element> daily = cat::daily();
    const store::ValueRow& r = daily_->row();
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      row.values[i] = value(r, i, daily[i].name, bad_);
      if (mode_.states) row.states[i] = state(r, row.values.size() + i, mode_, row.values[i]);
    }
    daily_row_ = false;
  }
  // A day can have several soil rows, one per hour and depth, so rows are taken until one belongs
  // to a later day or none is left. That later row stays pending for its own day.
  for (;;) {
    if (!soil_row_ && !fetch_soil()) return false;
    if (!soil_row_ || soil_day_ != day_) break;
    const store::ValueRow& r = soil_->row();
    // Column 0 is the depth read in fetch_soil(), 1 the temperature and 2 its state. As above, the
    // value comes before the state that may mask it.
    row.soil[soil_index_] = value(r, 1, cat::soil().name, bad_);
    if (mode_.states) row.soil_states[soil_index_] = state(r, 2, mode_, row.soil[soil_index_]);
    soil_row_ = false;
  }
  // Moved on only after both tables are merged, since the fetches use `day_` as their lower limit.
  ++day_;
  advance_day(date_, month_index_);
  return true;
}

}  // namespace convrt::exporter
