// What an export reads from the archive database: the stations and months of a selection,
// and, per station, its synoptic hours and its days streamed in time order, one query per
// table and station, with every hour and day of the station's period present (empty where the
// archive holds nothing).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/selection.h"
#include "common/value_text.h"
#include "store/store.h"

namespace convrt::exporter {

// The `station` table's facts of a station; nullopt or empty where the table has none (or
// has no row for the station).
struct StationInfo {
  int station = 0;
  std::string name;  // as stored (UTF-8)
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> elevation_m;
  std::string wind_speed_unit;               // "m/s", "kn", or "" when unknown
  std::optional<archive::YearMonth> opened;  // the first month of its record, when known
  std::optional<archive::YearMonth> closed;  // the last
};

// Which values an export reads: the final ones (corrections applied, values that are not used
// missing) or the loaded ones, with or without the quality state of each value, and whether a
// value whose state is `wrong` or `suspect` is written as missing.
struct ReadMode {
  bool original = false;  // the loaded values (observation, daily, soil), not the final views
  bool states = false;    // the quality state of each value (the *_qc views)
  bool mask = false;      // states `wrong` and `suspect` read as missing (needs `states`)
};

// One station as an export writes it: every month of its period (see plan_export()), each
// with the status its rows carry ("absent" for a month the archive does not hold).
struct StationPlan {
  StationInfo info;
  archive::YearMonth first;
  archive::YearMonth last;
  std::vector<std::string> status;  // per month from `first` to `last`: see month_status()
  int64_t first_day = 0;            // day number of the first day of `first`
  int64_t day_count = 0;            // days from the first day of `first` to the end of `last`
  ReadMode mode;
};

struct ExportPlan {
  std::vector<StationPlan> stations;  // ascending by station
  std::vector<std::string> problems;  // each station asked for by number that has nothing
  std::vector<std::string> warnings;  // month rows left out: see plan_export()
};

// The status of a month for the export's `status` column: "converted", "empty", "error", or
// for a cancelled month "cancelled:" with the number that starts its cancellation message
// ("114 PROGRAM CANCELED" gives "cancelled:114", " PROGRAM CANCELED" gives "cancelled"). An
// outcome outside these is passed on with its bytes escaped.
std::string month_status(std::string_view outcome, std::string_view message);
// The status of a month the archive does not hold.
inline constexpr std::string_view kAbsentStatus = "absent";

// Reads the stations and months of `selection`: one StationPlan per station with at least one
// month row in the selection. A station's period runs from its opened (the station table; not
// before selection.from) where known, else from the selection's first month (selection.from,
// or the first month of any selected station); and to its closed (not after selection.to),
// else to the selection's last month; always widened to the months it has. A station named in
// selection.stations without any gives a problem text ("station 745: the archive holds no month of
// it from 2001-01 to 2001-12"). Month rows whose station, year or month is not a whole number, or
// lies outside station 0 to INT_MAX, year 1 to 9999, month 1 to 12, are left out with one warning
// text counting them. A station row with impossible
// values (see store::StationFacts) gives a warning, and the station is exported without
// coordinates. False with `error` when the archive cannot be read.
bool plan_export(store::ReadSession& session, const archive::Selection& selection, ExportPlan& plan,
                 std::string& error);

// The quality state of what an export of `plan` writes: the open quality flags and the
// corrections that stand on its stations within their periods.
using store::QualityCounts;
// Counts them into `counts`; false with `error` when the archive cannot be read.
bool count_quality_state(store::ReadSession& session, const ExportPlan& plan, QualityCounts& counts,
                         std::string& error);

// `plan` over the months `first` to `last` (first <= last): the months it had keep their
// status, the others are absent; first_day and day_count follow.
StationPlan with_period(const StationPlan& plan, archive::YearMonth first, archive::YearMonth last);

// "S745": the stem of a station's file names.
std::string station_stem(int station);

// One synoptic hour of a station.
struct HourRow {
  int64_t slot = 0;  // day number * 8 + hour / 3
  CivilDate date{};
  int hour = 0;
  std::size_t month_index = 0;  // index into StationPlan::status
  // The hourly elements in catalogue order (catalogue::hourly()); nullopt where the archive
  // holds no value (NULL, no row, or a bad value: see BadValues).
  std::vector<std::optional<double>> values;
  // The quality state of each value ("", "suspect", "wrong", "corrected", "accepted"); empty
  // when the plan's mode has no states.
  std::vector<std::string> states;
};

// One day of a station.
struct DayRow {
  int64_t day = 0;  // day number
  CivilDate date{};
  std::size_t month_index = 0;
  std::vector<std::optional<double>> values;  // the daily elements (catalogue::daily())
  // Soil temperatures: [hour index of catalogue::kSoilHours * 6 + depth index of
  // catalogue::kSoilDepthsCm]; all nullopt when the cursor was opened without soil.
  std::vector<std::optional<double>> soil;
  // The quality states of `values` and `soil`, as HourRow::states.
  std::vector<std::string> states;
  std::vector<std::string> soil_states;
};

// The rows of a station that the cursors pass over: a time that is not a synoptic hour
// ("2000-01-01T01:00:00Z") or not a time at all, a date that is not a date, a soil reading at
// another hour than 03, 09, 15 UTC or at another depth than the six. A key that holds no date
// at all ('2020/01/01 00:00', '') is counted wherever it sorts, inside the period or outside.
struct SkippedRows {
  int64_t count = 0;
  std::string first;  // the time text of the first one (escaped)
};

// The stored values that the cursors give as missing although the column is not NULL: a text
// or a blob in a number column, an infinity, or a number far larger than any field of the day
// table holds (|v| >= kLargestValue). None of them is a value the day table printed.
struct BadValues {
  int64_t count = 0;
  std::string first;  // "tt at 2000-01-01T03:00:00Z" (the key escaped)
};
inline constexpr double kLargestValue = store::kLargestValue;

// "N stored value(s) that are not numbers of the day table written as missing (the first: tt
// at 2000-01-01T03:00:00Z)", for a warning; `bad` has a count above 0.
std::string bad_values_text(const BadValues& bad);

// Every synoptic hour of a station's period in time order, 00 UTC of the first day to 21 UTC
// of the last, merged with the station's observation rows (one cursor of the store, in time
// order).
class HourCursor {
 public:
  using Row = HourRow;

  // Opens the store's cursor. False with `error` when it cannot be opened.
  bool open(store::ReadSession& session, const StationPlan& plan, std::string& error);
  // Fills `row` with the next hour; false after the last one or when the archive fails to
  // read (then error() is not empty).
  bool next(HourRow& row);
  const std::string& error() const { return error_; }
  // The rows passed over so far.
  const SkippedRows& skipped() const { return skipped_; }
  // The values given as missing so far.
  const BadValues& bad_values() const { return bad_; }

 private:
  bool fetch();  // moves to the next row of the query that lies on the grid

  ReadMode mode_;
  std::unique_ptr<store::RowCursor> rows_;
  int64_t end_slot_ = 0;
  int64_t slot_ = 0;
  CivilDate date_{};
  std::size_t month_index_ = 0;
  bool have_row_ = false;  // the cursor stands on a row at pending_slot_
  bool done_ = false;      // the query has no more rows
  int64_t pending_slot_ = 0;
  std::string error_;
  SkippedRows skipped_;
  BadValues bad_;
};

// Every day of a station's period in date order, merged with its daily rows and, when asked
// for, its soil rows (one cursor of the store each, in time order).
class DayCursor {
 public:
  using Row = DayRow;

  // Opens the store's cursors (the soil cursor only `with_soil`). False with `error` when one
  // cannot be opened.
  bool open(store::ReadSession& session, const StationPlan& plan, bool with_soil,
            std::string& error);
  // Fills `row` with the next day; false after the last one or when the archive fails to read
  // (then error() is not empty).
  bool next(DayRow& row);
  const std::string& error() const { return error_; }
  // The rows passed over so far.
  const SkippedRows& skipped() const { return skipped_; }
  // The values given as missing so far.
  const BadValues& bad_values() const { return bad_; }

 private:
  bool fetch_daily();
  bool fetch_soil();

  ReadMode mode_;
  std::unique_ptr<store::RowCursor> daily_;
  std::unique_ptr<store::RowCursor> soil_;
  bool with_soil_ = false;
  int64_t day_ = 0;
  int64_t end_day_ = 0;
  CivilDate date_{};
  std::size_t month_index_ = 0;
  bool daily_row_ = false;
  bool daily_done_ = false;
  int64_t daily_day_ = 0;
  bool soil_row_ = false;
  bool soil_done_ = false;
  int64_t soil_day_ = 0;
  std::size_t soil_index_ = 0;
  std::string error_;
  SkippedRows skipped_;
  BadValues bad_;
};

}  // namespace convrt::exporter
