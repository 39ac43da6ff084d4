// The `check` command: streams the archive station by station in time order through the
// checks, finds duplicate station-months, and replaces the selection's flags in one transaction.
// Every station's whole record is read whatever the selection, so that a flat line running in
// from before the period or on past it, and a twin month anywhere in the archive, are told as a
// check of the whole archive tells them; only the flags inside the selection are written.
// Stations are read and checked on worker threads, each with its own read-only connection, and
// their flags written on the calling thread in station order, as one thread writes them.
#include "qc/check.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive/reading.h"
#include "archive/schema.h"
#include "archive/sqlite.h"
#include "archive/who.h"
#include "common/atomic_file.h"
#include "common/catalogue.h"
#include "common/ordered_pool.h"
#include "common/progress.h"
#include "common/text.h"
#include "qc/check_results.h"
#include "qc/checks.h"
#include "qc/flag_csv.h"
#include "qc/neighbours.h"
#include "qc/station_checker.h"

namespace convrt::qc {

namespace {

namespace cat = convrt::catalogue;
using archive::YearMonth;

// The lowest and the bound above every time of a selection's period, as text that compares
// with the stored times ("2019-03" is below every time of March 2019, "2019-05" above every time
// of April).
struct TimeBounds {
  std::string lower;
  std::string upper;
};

TimeBounds bounds(const archive::Selection& s) {
  TimeBounds b{"", "~"};  // "~" sorts after every digit
  if (s.from) b.lower = archive::year_month_text(*s.from);
  if (s.to) b.upper = archive::year_month_text(add_months(*s.to, 1));
  return b;
}

// True when `text` is the stored form of a synoptic time ("2000-01-31T21:00:00Z", `with_hour`)
// or of a date ("2000-01-31"): the rule by which every reader of the archive places a row
// (parse_slot, parse_day); a row of any other key cannot be placed.
bool placed(std::string_view text, bool with_hour) {
  int64_t number = 0;
  return with_hour ? parse_slot(text, number) : parse_day(text, number);
}

struct Counts {
  std::vector<long> by_check = std::vector<long>(kChecks.size(), 0);
  long wrong = 0;
  long suspect = 0;
};

// What the check of one station's whole record found, for the run to write.
struct StationResult {
  std::vector<Flag> flags;  // in the order found, inside the selection or not
  std::vector<MonthPrint> prints;
  std::array<std::string, kChecks.size()> not_run;  // the reason per check, empty when it ran
  long malformed = 0;                               // rows whose time could not be placed
  std::string error;  // SQLite's message when the rows could not be read, else empty
};

// The queries of a station's observations, days and soil temperatures in time order on one
// connection, and the checks of a station's rows read through them. Used by one thread at a
// time.
class StationReader {
 public:
  // Prepares the queries on `db`, which must outlive the reader. False with `error` set to
  // SQLite's message when one cannot be prepared (a table or a column missing).
  bool prepare(db::Database& db, std::string& error);

  // Reads every row of `info.station` and runs the checks over them. A failed read leaves
  // SQLite's message in the result's `error`; what was found before it is then not to be used.
  StationResult check(const StationInfo& info);

 private:
  bool read_days(int station, StationChecker& checker, StationResult& r);
  // The daily series of the neighbour checks of `station`; false when it could not be read.
  bool read_series(int station, DailySeries& out);

  db::Database* db_ = nullptr;
  db::Statement obs_, daily_, soil_, series_daily_, series_qff_;
};

bool StationReader::prepare(db::Database& db, std::string& error) {
  db_ = &db;
  // Each statement gives the key, then the values in catalogue order.
  const auto columns = [](std::span<const cat::Element> elements) {
    std::string sql;
    for (const cat::Element& e : elements) sql += ", " + std::string(e.name);
    return sql;
  };
  obs_ = db.prepare(
      "SELECT time" + columns(cat::hourly()) + " FROM observation WHERE station = ?1 ORDER BY time",
      error);
  if (!obs_.valid()) return false;
  daily_ = db.prepare(
      "SELECT date" + columns(cat::daily()) + " FROM daily WHERE station = ?1 ORDER BY date",
      error);
  if (!daily_.valid()) return false;
  soil_ = db.prepare("SELECT time, depth_cm" + columns({&cat::soil(), 1}) +
                         " FROM soil WHERE station = ?1 ORDER BY time, depth_cm",
                     error);
  if (!soil_.valid()) return false;
  series_daily_ = db.prepare(
      "SELECT date, txtx, tntn FROM daily WHERE station = ?1 AND (typeof(txtx) IN ('real', "
      "'integer') OR typeof(tntn) IN ('real', 'integer')) ORDER BY date",
      error);
  if (!series_daily_.valid()) return false;
  series_qff_ = db.prepare(
      "SELECT substr(time, 1, 10), avg(qff) FROM observation WHERE station = ?1 AND typeof(qff) "
      "IN ('real', 'integer') GROUP BY substr(time, 1, 10) ORDER BY 1",
      error);
  return series_qff_.valid();
}

bool StationReader::read_series(int station, DailySeries& out) {
  std::map<int64_t, std::array<std::optional<float>, kNeighbourElements>> days;
  const auto read = [&](db::Statement& s, size_t first, int columns) {
    s.reset();
    s.bind(1, station);
    for (;;) {
      switch (s.step()) {
        case db::Statement::Step::kRow: {
          if (!placed(s.column_text(0), false)) continue;
          const std::optional<Date> d = parse_date(s.column_text(0));
          auto& row = days[day_number(*d)];
          for (int c = 0; c < columns; ++c) {
            if (const std::optional<double> v = s.column_number(c + 1)) {
              row[first + static_cast<size_t>(c)] = static_cast<float>(*v);
            }
          }
          continue;
        }
        case db::Statement::Step::kDone:
          s.reset();
          return true;
        case db::Statement::Step::kError:
          s.reset();
          return false;
      }
    }
  };
  if (!read(series_daily_, 0, 2) || !read(series_qff_, 2, 1)) return false;
  for (const auto& [day, row] : days) {
    out.days.push_back(day);
    out.values.push_back(row);
  }
  return true;
}

// A cursor over the rows of one of the three statements of a station, each row parsed into its
// date and hour.
struct Cursor {
  db::Statement* st = nullptr;
  bool row = false;
  Date date;
  int hour = -1;
};

// The value in `column` of the current row of `s`: missing for NULL. What is no reading
// (archive::stored_value(): text or bytes, an infinity, a number beyond any reading) is flagged
// into `flags` (at the row's `date` and `hour`, -1 for a daily value; element `e`, `depth_cm`
// for a soil value) and read as missing.
std::optional<double> value_of(const db::Statement& s, int column, int station, const Date& date,
                               int hour, const cat::Element& e, std::vector<Flag>& flags,
                               int depth_cm = -1) {
  const archive::StoredValue v = archive::stored_value(s, column);
  if (!v.no_number) return v.number;
  const std::string text = s.column_text(column);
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

bool StationReader::read_days(int station, StationChecker& checker, StationResult& r) {
  Cursor obs, daily, soil;
  obs.st = &obs_;
  daily.st = &daily_;
  soil.st = &soil_;
  bool failed = false;
  const auto advance = [&](Cursor& c, bool with_hour) {
    for (;;) {
      switch (c.st->step()) {
        case db::Statement::Step::kRow: {
          const std::string text = c.st->column_text(0);
          // A time of another form, or an hour that is not a synoptic one, cannot be placed.
          if (!placed(text, with_hour)) {
            ++r.malformed;
            continue;
          }
          const std::optional<Date> d = parse_date(text);
          const std::optional<int> h = with_hour ? parse_hour(text) : std::optional<int>(-1);
          c.row = true;
          c.date = *d;
          c.hour = *h;
          return;
        }
        case db::Statement::Step::kDone:
          c.row = false;
          return;
        case db::Statement::Step::kError:
          c.row = false;
          failed = true;
          return;
      }
    }
  };
  advance(obs, true);
  advance(daily, false);
  advance(soil, true);
  DayData day;
  const auto hourly = cat::hourly(), daily_elements = cat::daily();
  const int hourly_count = static_cast<int>(hourly.size());
  const int daily_count = static_cast<int>(daily_elements.size());
  while (!failed && (obs.row || daily.row || soil.row)) {
    Date d{9999, 12, 31};
    for (const Cursor* c : {&obs, &daily, &soil}) {
      if (c->row) d = std::min(d, c->date);
    }
    day.clear(d);
    while (obs.row && obs.date == d && !failed) {
      const auto slot = static_cast<size_t>(obs.hour / 3);
      day.has_obs[slot] = true;
      for (int i = 0; i < hourly_count; ++i) {
        day.obs[slot][static_cast<size_t>(i)] = value_of(obs_, i + 1, station, obs.date, obs.hour,
                                                         hourly[static_cast<size_t>(i)], r.flags);
      }
      advance(obs, true);
    }
    while (daily.row && daily.date == d && !failed) {
      day.has_daily = true;
      for (int i = 0; i < daily_count; ++i) {
        day.daily[static_cast<size_t>(i)] =
            value_of(daily_, i + 1, station, daily.date, -1, daily_elements[static_cast<size_t>(i)],
                     r.flags);
      }
      advance(daily, false);
    }
    while (soil.row && soil.date == d && !failed) {
      const int depth = static_cast<int>(soil_.column_int(1));
      day.soil.push_back(SoilValue{
          soil.hour, depth,
          value_of(soil_, 2, station, soil.date, soil.hour, cat::soil(), r.flags, depth)});
      advance(soil, true);
    }
    if (!failed) checker.add_day(day);
  }
  if (failed) {
    r.error = db_->last_error();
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
  for (db::Statement* s : {&obs_, &daily_, &soil_}) {
    s->reset();
    s->bind(1, info.station);
  }
  const bool read = read_days(info.station, checker, r);
  if (read) r.not_run = checker.not_run();
  // Done with the station: its statements let go of the database.
  for (db::Statement* s : {&obs_, &daily_, &soil_}) s->reset();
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
  bool ok = read_series(info.station, own);
  for (size_t k = 0; ok && k < info.neighbours.size(); ++k) {
    ok = read_series(info.neighbours[k], around[k]);
  }
  if (!ok) {
    r.error = db_->last_error();
    return r;
  }
  for (Flag& f : neighbour_flags(info.station, own, around)) r.flags.push_back(std::move(f));
  return r;
}

// The page cache of a worker's connection, in KiB.
constexpr int kReaderCacheKiB = 512;

// A worker's own read-only connection to the archive, with its queries.
struct Reader {
  db::Database db;
  StationReader queries;
};

// A reader of the archive at `path`; null when the connection or a query cannot be had (the
// check then goes on with the readers it has).
std::unique_ptr<Reader> open_reader(const std::string& path) {
  auto r = std::make_unique<Reader>();
  std::string error;
  if (!archive::open_archive(path, archive::Access::kRead, r->db, error)) return nullptr;
  // A station's rows are read once, in key order: beyond the inner pages of the tables a cache
  // keeps little that is read again, and every worker has one.
  if (!r->db.exec("PRAGMA cache_size = -" + std::to_string(kReaderCacheKiB), error)) return nullptr;
  // The worker's snapshot for the whole run, taken now, while the run's write transaction keeps
  // every other writer out: the state committed when the run began (see start_pool()).
  if (!r->db.exec("BEGIN", error) ||
      !r->db.query_int("SELECT count(*) FROM sqlite_master", error)) {
    return nullptr;
  }
  if (!r->queries.prepare(r->db, error)) return nullptr;
  return r;
}

// Worker threads, one per reader, that check whole stations in the order given and hand the
// results back in that order. A worker runs at most `window` stations ahead of the results
// taken, so the results held stay few whatever the size of the archive. The readers outlive
// the threads that use them.
struct StationPool {
  StationPool(const std::vector<StationInfo>& stations, std::vector<std::unique_ptr<Reader>> owned,
              size_t window)
      : readers(std::move(owned)),
        pool(stations.size(), window, [this, &stations](size_t worker, size_t k) {
          return readers[worker]->queries.check(stations[k]);
        }) {}
  std::vector<std::unique_ptr<Reader>> readers;
  OrderedPool<StationResult> pool;
};

class CheckRun {
 public:
  CheckRun(const CheckOptions& o, std::ostream& err)
      : o_(o), err_(err), progress_(o.progress ? &err : nullptr, "stations") {}

  int run(std::ostream& out);

 private:
  bool fail(const std::string& what) {
    progress_.erase();
    err_ << "convrt-archive: " << escape_bytes(what) << "\n";
    return false;
  }
  bool read_stations();
  bool read_months();
  bool delete_flags();
  bool prepare();
  bool write_ahead_log();
  std::unique_ptr<StationPool> start_pool(const std::vector<StationInfo>& stations);
  bool merge(int station, StationResult&& r);
  void insert(Flag&& f);
  bool write_runs();
  bool csv_text(std::string& text);

  const CheckOptions& o_;
  std::ostream& err_;
  ProgressLine progress_;
  db::Database db_;
  std::map<int, StationInfo> stations_;
  std::map<int, std::vector<YearMonth>> months_;  // every month of the archive, by station
  long selected_months_ = 0;
  StationReader reader_;  // on db_, for a check on one thread
  db::Statement insert_;
  std::string insert_error_;
  long malformed_ = 0;
  std::vector<std::string> warnings_;  // rows left out or not taken whole
  Counts counts_;
  std::vector<MonthPrint> prints_;
  std::set<int> selected_stations_;  // stations with a month in the selection
  std::vector<NotRun> not_run_;      // the checks that could not run at a selected station
  std::vector<int> checked_;         // the selected stations checked, in order
};

bool CheckRun::read_stations() {
  std::string error;
  db::Statement s = db_.prepare(
      std::string("SELECT ") + archive::kStationColumns + " FROM station ORDER BY station", error);
  if (!s.valid()) return fail("cannot read the stations of " + o_.db + ": " + error);
  archive::LeftOutRows left_out;  // rows that no month row can name
  const bool read = db::for_each_row(db_, s, error, [&](const db::Statement& r) {
    const std::optional<archive::StationFacts> f = archive::read_station(r, left_out);
    if (!f) return;
    if (!f->problem.empty()) {
      warnings_.push_back(f->problem + "; the checks that need them not run");
    }
    StationInfo info;
    info.station = f->station;
    info.latitude = f->latitude;
    info.elevation_m = f->elevation_m;
    info.wind_speed_unit = f->wind_speed_unit;
    info.longitude = f->longitude;
    stations_[info.station] = info;
  });
  if (!read) return fail("cannot read the stations of " + o_.db + ": " + error);
  if (left_out.count() > 0) warnings_.push_back(left_out.station_text());
  return true;
}

bool CheckRun::read_months() {
  std::string error;
  db::Statement s =
      db_.prepare("SELECT station, year, month FROM month ORDER BY station, year, month", error);
  if (!s.valid()) return fail("cannot read the months of " + o_.db + ": " + error);
  archive::LeftOutRows left_out;
  const bool read = db::for_each_row(db_, s, error, [&](const db::Statement& r) {
    const std::optional<archive::MonthKey> key = archive::month_key(r, 0);
    if (!key) {
      left_out.note(archive::month_key_text(r, 0));
      return;
    }
    months_[key->station].push_back(key->ym);
    if (o_.selection.includes(key->station, key->ym.year, key->ym.month)) {
      ++selected_months_;
      selected_stations_.insert(key->station);
    }
  });
  if (!read) return fail("cannot read the months of " + o_.db + ": " + error);
  if (left_out.count() > 0) warnings_.push_back(left_out.month_text());
  return true;
}

// Removes the selection's open flags. A reviewed flag stays until the check finds its flag again:
// a trigger of this connection then hands the review on to the new flag when the value is the
// same, and writes a reopening to the audit (the new flag staying open) when it changed; either
// way the old row goes. Reviewed flags not found again are kept.
bool CheckRun::delete_flags() {
  const TimeBounds b = bounds(o_.selection);
  std::string error;
  const std::string same =
      "o.station = NEW.station AND o.time = NEW.time AND o.element = "
      "NEW.element AND o.\"check\" = NEW.\"check\" AND o.status <> 'open' "
      "AND o.rowid <= (SELECT last_old FROM temp.check_review)";
  const std::string setup =
      "CREATE TEMP TABLE IF NOT EXISTS check_review(by TEXT NOT NULL, last_old INTEGER NOT NULL);"
      "DELETE FROM temp.check_review;"
      "CREATE TEMP TRIGGER IF NOT EXISTS qc_keep_review AFTER INSERT ON main.qc_flag WHEN "
      "EXISTS (SELECT 1 FROM main.qc_flag o WHERE " +
      same +
      ") BEGIN "
      "UPDATE qc_flag SET (status, reviewed_by, reviewed_at, note) = (SELECT o.status, "
      "o.reviewed_by, o.reviewed_at, o.note FROM main.qc_flag o WHERE " +
      same +
      " AND o.value IS NEW.value LIMIT 1) WHERE rowid = NEW.rowid AND EXISTS (SELECT 1 FROM "
      "main.qc_flag o WHERE " +
      same +
      " AND o.value IS NEW.value);"
      "INSERT INTO audit(at, by, action, station, time, element, old, new, reason) SELECT "
      "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), (SELECT by FROM temp.check_review), 'reopen', "
      "NEW.station, NEW.time, NEW.element, o.value, NEW.value, 'check ' || NEW.\"check\" || "
      "' found another value; the flag ' || o.status || ' by ' || coalesce(o.reviewed_by, '') "
      "|| ' is open again' FROM main.qc_flag o WHERE " +
      same +
      " AND NOT EXISTS (SELECT 1 FROM "
      "main.qc_flag o WHERE " +
      same +
      " AND o.value IS NEW.value) LIMIT 1;"
      "DELETE FROM qc_flag WHERE rowid = (SELECT o.rowid FROM main.qc_flag o WHERE " +
      same + " ORDER BY o.value IS NEW.value DESC LIMIT 1); END;";
  if (!db_.exec(setup, error)) return fail("cannot replace the flags in " + o_.db + ": " + error);
  db::Statement run = db_.prepare(
      "INSERT INTO temp.check_review(by, last_old) SELECT ?1, coalesce(max(rowid), 0) FROM "
      "main.qc_flag",
      error);
  if (!run.valid()) return fail("cannot replace the flags in " + o_.db + ": " + error);
  run.bind_text(1, archive::login_name());
  if (!run.run()) return fail("cannot replace the flags in " + o_.db + ": " + db_.last_error());
  const bool by_station = !o_.selection.stations.empty();
  db::Statement s = db_.prepare(by_station ? "DELETE FROM qc_flag WHERE station = ?3 AND time >= "
                                             "?1 AND time < ?2 AND status = 'open'"
                                           : "DELETE FROM qc_flag WHERE time >= ?1 AND time < ?2 "
                                             "AND status = 'open'",
                                error);
  if (!s.valid()) return fail("cannot replace the flags in " + o_.db + ": " + error);
  const std::set<int> stations(o_.selection.stations.begin(), o_.selection.stations.end());
  const std::vector<int> each =
      by_station ? std::vector<int>(stations.begin(), stations.end()) : std::vector<int>{0};
  for (int station : each) {
    s.reset();
    s.bind_text(1, b.lower).bind_text(2, b.upper);
    if (by_station) s.bind(3, station);
    if (!s.run()) return fail("cannot replace the flags in " + o_.db + ": " + db_.last_error());
  }
  return true;
}

bool CheckRun::prepare() {
  std::string error;
  if (reader_.prepare(db_, error)) {
    insert_ = db_.prepare(
        "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        error);
  }
  if (!insert_.valid()) return fail("cannot read " + o_.db + ": " + error);
  return true;
}

// True when the database keeps a write-ahead log: then other connections read the last
// committed state while this one holds its write transaction, neither waiting for the other.
bool CheckRun::write_ahead_log() {
  std::string error;
  db::Statement s = db_.prepare("PRAGMA journal_mode", error);
  return s.valid() && s.step() == db::Statement::Step::kRow && s.column_text(0) == "wal";
}

// Workers for the stations when the options allow more than one thread, there is more than
// one station and the database keeps a write-ahead log; null when the check runs on this thread.
// The snapshot rule of the check: the run's connection takes the write lock (BEGIN IMMEDIATE)
// before it reads anything, so no load can commit until the flags are committed; each worker
// opens its connection and its read transaction while that lock is held, so every worker reads
// the state the run's connection read, committed before the run began (the run changes only
// the flags, which the workers do not read). A load waits for the lock up to kBusyTimeoutMs.
std::unique_ptr<StationPool> CheckRun::start_pool(const std::vector<StationInfo>& stations) {
  const unsigned jobs = o_.jobs > 0 ? o_.jobs : std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>(jobs, stations.size());
  if (threads < 2 || !write_ahead_log()) return nullptr;
  std::vector<std::unique_ptr<Reader>> readers;
  for (size_t i = 0; i < threads; ++i) {
    std::unique_ptr<Reader> r = open_reader(o_.db);
    if (!r) break;  // the readers opened share the work
    readers.push_back(std::move(r));
  }
  if (readers.empty()) return nullptr;
  const size_t window = 2 * readers.size();
  auto pool = std::make_unique<StationPool>(stations, std::move(readers), window);
  if (pool->pool.start(pool->readers.size()) == 0) return nullptr;
  return pool;
}

// Writes what the check of a station found, as the stations come in their order; false (the
// reason on err) when its rows could not be read or a flag could not be written.
bool CheckRun::merge(int station, StationResult&& r) {
  if (!r.error.empty()) return fail("cannot read " + o_.db + ": " + r.error);
  if (selected_stations_.contains(station)) {
    checked_.push_back(station);
    for (size_t c = 0; c < kChecks.size(); ++c) {
      if (!r.not_run[c].empty()) not_run_.push_back({c, station, std::move(r.not_run[c])});
    }
  }
  for (Flag& f : r.flags) insert(std::move(f));
  prints_.insert(prints_.end(), r.prints.begin(), r.prints.end());
  malformed_ += r.malformed;
  if (!insert_error_.empty())
    return fail("cannot write the flags to " + o_.db + ": " + insert_error_);
  return true;
}

void CheckRun::insert(Flag&& f) {
  if (!insert_error_.empty()) return;
  const std::optional<Date> date = parse_date(f.time);
  if (!date || !o_.selection.includes(f.station, date->year, date->month)) return;
  const Check& check = kChecks[f.check];
  insert_.reset();
  insert_.bind(1, f.station)
      .bind_text(2, f.time)
      .bind_text(3, f.element)
      .bind_text(4, check.id)
      .bind_text(5, severity_name(check.severity))
      .bind(6, f.value)
      .bind_text(7, f.detail);
  if (!insert_.run()) {
    insert_error_ = db_.last_error();
    return;
  }
  ++counts_.by_check[f.check];
  ++(check.severity == Severity::kWrong ? counts_.wrong : counts_.suspect);
}

// Which checks ran at each selected station, replacing what an earlier check said of it.
bool CheckRun::write_runs() {
  std::string error;
  db::Statement del = db_.prepare("DELETE FROM qc_run WHERE station = ?1", error);
  db::Statement ins;
  if (del.valid()) {
    ins = db_.prepare(
        "INSERT INTO qc_run(\"check\", station, status, reason, run_at) VALUES (?1, ?2, ?3, ?4, "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))",
        error);
  }
  if (!ins.valid()) return fail("cannot write the checks run to " + o_.db + ": " + error);
  size_t next = 0;  // not_run_ is in station order, as checked_
  for (int station : checked_) {
    del.reset();
    del.bind(1, station);
    if (!del.run())
      return fail("cannot write the checks run to " + o_.db + ": " + db_.last_error());
    for (size_t c = 0; c < kChecks.size(); ++c) {
      std::string reason;
      if (next < not_run_.size() && not_run_[next].station == station &&
          not_run_[next].check == c) {
        reason = not_run_[next++].reason;
      }
      ins.reset();
      ins.bind_text(1, kChecks[c].id)
          .bind(2, station)
          .bind_text(3, reason.empty() ? "run" : "not run")
          .bind_text(4, reason);
      if (!ins.run()) {
        return fail("cannot write the checks run to " + o_.db + ": " + db_.last_error());
      }
    }
  }
  return true;
}

bool CheckRun::csv_text(std::string& text) {
  const TimeBounds b = bounds(o_.selection);
  std::string error;
  db::Statement s = db_.prepare(
      "SELECT station, time, element, \"check\", severity, value, detail FROM qc_flag "
      "WHERE time >= ?1 AND time < ?2 ORDER BY station, time, element, \"check\", detail",
      error);
  if (!s.valid()) return fail("cannot read the flags of " + o_.db + ": " + error);
  s.bind_text(1, b.lower).bind_text(2, b.upper);
  text = kFlagCsvHeader;
  const std::set<int> stations(o_.selection.stations.begin(), o_.selection.stations.end());
  const bool read = db::for_each_row(db_, s, error, [&](const db::Statement& r) {
    const int station = static_cast<int>(r.column_int(0));
    if (!stations.empty() && !stations.contains(station)) return;
    text += flag_csv_row(station, r.column_text(1), r.column_text(2), r.column_text(3),
                         r.column_text(4), r.column_optional_double(5), r.column_text(6));
  });
  if (!read) return fail("cannot read the flags of " + o_.db + ": " + error);
  for (const NotRun& n : not_run_) {
    text += flag_csv_row(n.station, "", "", kChecks[n.check].id, kNotRunSeverity, std::nullopt,
                         n.reason);
  }
  return true;
}

int CheckRun::run(std::ostream& out) {
  if (o_.selection.from && o_.selection.to && *o_.selection.to < *o_.selection.from) {
    err_ << "convrt-archive: --to " << archive::year_month_text(*o_.selection.to)
         << " lies before --from " << archive::year_month_text(*o_.selection.from) << "\n";
    return archive::kExitUsage;
  }
  // SQLite's accounting of memory takes a lock that every thread's allocations would queue on.
  if (o_.jobs != 1) db::disable_memory_statistics();
  // A write beyond the file-size limit fails as on a full disk instead of ending the process.
  const IgnoreFileSizeSignal ignore_file_size;
  // Before the database is opened for writing: the flags file must not take the place of the
  // database or of one of its side files.
  if (const auto which = database_file_named(o_.csv, o_.db)) {
    fail("--csv " + escape_bytes(o_.csv) + " names " +
         (*which == "the database" ? std::string("the database itself")
                                   : *which + " " + escape_bytes(o_.db)) +
         "; nothing written");
    return archive::kExitFailure;
  }
  std::string error;
  if (!archive::open_archive(o_.db, archive::Access::kWrite, db_, error)) {
    fail(error + file_size_limit_note({o_.db, o_.db + "-wal", o_.db + "-shm"}));
    return archive::kExitFailure;
  }
  // One transaction: the data read is one consistent state, and the old flags give way to the
  // new ones at once or not at all.
  db::Transaction t(db_);
  if (!t.begun()) {
    fail("cannot check " + o_.db + ": " + t.error());
    return archive::kExitFailure;
  }
  if (!archive::quick_check(db_, o_.db, error)) {
    fail(error);
    return archive::kExitFailure;
  }
  if (!read_stations() || !read_months() || !delete_flags() || !prepare()) {
    return archive::kExitFailure;
  }
  archive::pause_point("check");
  // Every station with months, in station order: checked one by one on this thread, or by
  // workers whose results are written here in that same order, as this thread would write them.
  std::vector<StationInfo> order;
  for (const auto& [station, months] : months_) {
    StationInfo info;
    if (const auto it = stations_.find(station); it != stations_.end()) info = it->second;
    info.station = station;
    order.push_back(info);
  }
  find_neighbours(order, o_.radius_km);
  const std::unique_ptr<StationPool> pool = start_pool(order);
  progress_.update(0, order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    if (!merge(order[k].station, pool ? pool->pool.take(k) : reader_.check(order[k]))) {
      return archive::kExitFailure;
    }
    progress_.update(k + 1, order.size());
  }
  progress_.erase();
  for (Flag& f : duplicate_month_flags(prints_)) insert(std::move(f));
  if (!insert_error_.empty()) {
    fail("cannot write the flags to " + o_.db + ": " + insert_error_);
    return archive::kExitFailure;
  }
  if (!write_runs()) return archive::kExitFailure;
  PendingFile csv;
  if (!o_.csv.empty()) {
    // Temporary files of the flags file that killed runs left beside it go first.
    const std::filesystem::path csv_path(o_.csv);
    remove_abandoned_temporary_files(
        csv_path.has_parent_path() ? csv_path.parent_path().string() : ".",
        {csv_path.filename().string()});
    std::string text;
    if (!csv_text(text)) return archive::kExitFailure;
    if (!csv.write(o_.csv, text, error)) {
      fail(error);
      return archive::kExitFailure;
    }
  }
  if (!t.commit()) {
    fail("cannot write the flags to " + o_.db + ": " + t.error());
    return archive::kExitFailure;
  }
  if (!o_.csv.empty() && !csv.commit(error)) {
    fail(error + " (the flags are in the database)");
    return archive::kExitFailure;
  }

  for (const std::string& w : warnings_)
    err_ << "convrt-archive: warning: " << escape_bytes(w) << "\n";
  if (malformed_ > 0) {
    err_ << "convrt-archive: " << malformed_
         << " rows with a time that is not a synoptic hour or a date were not checked\n";
  }
  out << "station-months checked: " << selected_months_ << "\n";
  out << "flags: " << (counts_.wrong + counts_.suspect) << " (wrong: " << counts_.wrong
      << ", suspect: " << counts_.suspect << ")\n";
  for (size_t c = 0; c < kChecks.size(); ++c) {
    char line[96];
    std::snprintf(line, sizeof line, "  %-22s %-8s %7ld\n", std::string(kChecks[c].id).c_str(),
                  std::string(severity_name(kChecks[c].severity)).c_str(), counts_.by_check[c]);
    out << line;
  }
  write_not_run_summary(out, not_run_);
  out.flush();
  return archive::kExitOk;
}

}  // namespace

int run_check(const CheckOptions& o, std::ostream& out, std::ostream& err) {
  if (o.list) {
    print_check_table(out);
    return archive::kExitOk;
  }
  CheckRun r(o, err);
  return r.run(out);
}

}  // namespace convrt::qc
