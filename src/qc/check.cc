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

#include "archive/commands.h"
#include "archive/selection.h"
#include "common/atomic_file.h"
#include "common/catalogue.h"
#include "common/ordered_pool.h"
#include "common/progress.h"
#include "common/text.h"
#include "qc/checks.h"
#include "qc/flag_csv.h"
#include "qc/station_checker.h"
#include "store/store.h"

namespace convrt::qc {

namespace {

namespace cat = convrt::catalogue;
using archive::YearMonth;

// The period of a selection's flags.
store::FlagPeriod flag_period(const archive::Selection& s) { return {s.from, s.to}; }

// True when `text`, whose date reads, is in the stored form of a time at a synoptic `hour`
// ("2000-01-31T21:00:00Z", `with_hour`) or of a date ("2000-01-31").
bool synoptic_form(std::string_view text, bool with_hour, int hour) {
  if (!with_hour) return text.size() == 10;
  return text.size() == 20 && hour % 3 == 0 && text.substr(13) == ":00:00Z";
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
  long malformed = 0;  // rows whose time could not be placed
  std::string error;   // SQLite's message when the rows could not be read, else empty
};

// The queries of a station's observations, days and soil temperatures in time order on one
// connection, and the checks of a station's rows read through them. Used by one thread at a
// time.
class StationReader {
 public:
  // Prepares the queries on `archive`, which must outlive the reader. False with `error` set
  // to the store's reason when one cannot be prepared (a table or a column missing).
  bool prepare(store::ReadSession& archive, std::string& error);

  // Reads every row of `info.station` and runs the checks over them. A failed read leaves
  // the store's reason in the result's `error`; what was found before it is then not to be used.
  StationResult check(const StationInfo& info);

 private:
  bool read_days(int station, StationChecker& checker, StationResult& r);

  std::unique_ptr<store::SeriesCursor> obs_, daily_, soil_;
};

bool StationReader::prepare(store::ReadSession& archive, std::string& error) {
  // Each cursor gives the key, then the values in catalogue order (the soil: depth and value).
  store::Outcome o;
  obs_ = archive.station_series(store::Series::kHours, o);
  if (obs_) daily_ = archive.station_series(store::Series::kDays, o);
  if (daily_) soil_ = archive.station_series(store::Series::kSoil, o);
  if (!soil_) error = o.message;
  return soil_ != nullptr;
}

// A cursor over the rows of one of the three statements of a station, each row parsed into its
// date and hour.
struct Cursor {
  store::SeriesCursor* st = nullptr;
  bool row = false;
  Date date;
  int hour = -1;
};

// The value `i` of the current row `s`: missing for NULL. What is no reading
// (archive::stored_value(): text or bytes, an infinity, a number beyond any reading) is flagged
// into `flags` (at the row's `date` and `hour`, -1 for a daily value; element `e`, `depth_cm`
// for a soil value) and read as missing.
std::optional<double> value_of(const store::ValueRow& s, size_t i, int station, const Date& date,
                               int hour, const cat::Element& e, std::vector<Flag>& flags,
                               int depth_cm = -1) {
  const store::StoredValue v = s.value(i);
  if (!v.no_number) return v.number;
  const std::string text = s.text(i);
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
  obs.st = obs_.get();
  daily.st = daily_.get();
  soil.st = soil_.get();
  bool failed = false;
  std::string why;
  const auto advance = [&](Cursor& c, bool with_hour) {
    for (;;) {
      store::Outcome o;
      if (c.st->next(o)) {
        {
          const std::string text = c.st->row().key();
          const std::optional<Date> d = parse_date(text);
          const std::optional<int> h = with_hour ? parse_hour(text) : std::optional<int>(-1);
          // A time of another form, or an hour that is not a synoptic one, cannot be placed.
          if (!d || !h || !synoptic_form(text, with_hour, *h)) {
            ++r.malformed;
            continue;
          }
          c.row = true;
          c.date = *d;
          c.hour = *h;
          return;
        }
      }
      c.row = false;
      if (!o.ok()) {
        failed = true;
        why = o.message;
      }
      return;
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
        day.obs[slot][static_cast<size_t>(i)] =
            value_of(obs_->row(), static_cast<size_t>(i), station, obs.date, obs.hour,
                     hourly[static_cast<size_t>(i)], r.flags);
      }
      advance(obs, true);
    }
    while (daily.row && daily.date == d && !failed) {
      day.has_daily = true;
      for (int i = 0; i < daily_count; ++i) {
        day.daily[static_cast<size_t>(i)] =
            value_of(daily_->row(), static_cast<size_t>(i), station, daily.date, -1,
                     daily_elements[static_cast<size_t>(i)], r.flags);
      }
      advance(daily, false);
    }
    while (soil.row && soil.date == d && !failed) {
      const int depth = static_cast<int>(soil_->row().integer(0));
      day.soil.push_back(SoilValue{
          soil.hour, depth,
          value_of(soil_->row(), 1, station, soil.date, soil.hour, cat::soil(), r.flags, depth)});
      advance(soil, true);
    }
    if (!failed) checker.add_day(day);
  }
  if (failed) {
    r.error = why;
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
  for (store::SeriesCursor* s : {obs_.get(), daily_.get(), soil_.get()}) s->start(info.station);
  read_days(info.station, checker, r);
  // Done with the station: its statements let go of the database.
  for (store::SeriesCursor* s : {obs_.get(), daily_.get(), soil_.get()}) s->stop();
  return r;
}

// A worker's own reader of the archive, with its queries.
struct Reader {
  std::unique_ptr<store::ReadSession> archive;
  StationReader queries;
};

// A reader over the state `check` reads; null when the reader or a query cannot be had (the
// check then goes on with the readers it has).
std::unique_ptr<Reader> open_reader(store::CheckSession& check) {
  auto r = std::make_unique<Reader>();
  r->archive = check.worker();
  std::string error;
  if (!r->archive || !r->queries.prepare(*r->archive, error)) return nullptr;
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
  std::unique_ptr<StationPool> start_pool(const std::vector<StationInfo>& stations);
  bool merge(StationResult&& r);
  void insert(Flag&& f);
  void duplicates();
  bool csv_text(std::string& text);

  const CheckOptions& o_;
  std::ostream& err_;
  ProgressLine progress_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<store::CheckSession> archive_;
  std::map<int, StationInfo> stations_;
  std::map<int, std::vector<YearMonth>> months_;  // every month of the archive, by station
  long selected_months_ = 0;
  StationReader reader_;  // on archive_, for a check on one thread
  std::string insert_error_;
  long malformed_ = 0;
  std::vector<std::string> warnings_;  // rows left out or not taken whole
  Counts counts_;
  std::vector<MonthPrint> prints_;
};

bool CheckRun::read_stations() {
  store::LeftOutRows left_out;  // rows that no month row can name
  const store::Outcome o =
      archive_->stations(store::Order::kByKey, left_out, [&](const store::StationFacts& f) {
        if (!f.problem.empty()) {
          warnings_.push_back(f.problem + "; the checks that need them not run");
        }
        StationInfo info;
        info.station = f.station;
        info.latitude = f.latitude;
        info.elevation_m = f.elevation_m;
        info.wind_speed_unit = f.wind_speed_unit;
        stations_[info.station] = info;
      });
  if (!o.ok()) return fail("cannot read the stations of " + o_.db + ": " + o.message);
  if (left_out.count() > 0) warnings_.push_back(left_out.station_text());
  return true;
}

bool CheckRun::read_months() {
  store::LeftOutRows left_out;
  const store::Outcome o = archive_->months(store::Order::kByKey, [&](const store::MonthRecord& m) {
    if (!m.ym) {
      left_out.note(m.key_text);
      return;
    }
    months_[m.station].push_back(*m.ym);
    if (o_.selection.includes(m.station, m.ym->year, m.ym->month)) ++selected_months_;
  });
  if (!o.ok()) return fail("cannot read the months of " + o_.db + ": " + o.message);
  if (left_out.count() > 0) warnings_.push_back(left_out.month_text());
  return true;
}

bool CheckRun::delete_flags() {
  const std::set<int> stations(o_.selection.stations.begin(), o_.selection.stations.end());
  std::vector<std::optional<int>> each(stations.begin(), stations.end());
  if (each.empty()) each.push_back(std::nullopt);
  for (const std::optional<int>& station : each) {
    const store::Outcome o = archive_->delete_flags(flag_period(o_.selection), station);
    if (!o.ok()) return fail("cannot replace the flags in " + o_.db + ": " + o.message);
  }
  return true;
}

bool CheckRun::prepare() {
  std::string error;
  if (!reader_.prepare(*archive_, error)) return fail("cannot read " + o_.db + ": " + error);
  const store::Outcome o = archive_->prepare_flags();
  if (!o.ok()) return fail("cannot read " + o_.db + ": " + o.message);
  return true;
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
  if (threads < 2 || !archive_->shares_snapshot()) return nullptr;
  std::vector<std::unique_ptr<Reader>> readers;
  for (size_t i = 0; i < threads; ++i) {
    std::unique_ptr<Reader> r = open_reader(*archive_);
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
bool CheckRun::merge(StationResult&& r) {
  if (!r.error.empty()) return fail("cannot read " + o_.db + ": " + r.error);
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
  store::FlagRow row;
  row.station = f.station;
  row.time = f.time;
  row.element = f.element;
  row.check = check.id;
  row.severity = severity_name(check.severity);
  row.value = f.value;
  row.detail = f.detail;
  const store::Outcome o = archive_->add_flag(row);
  if (!o.ok()) {
    insert_error_ = o.message;
    return;
  }
  ++counts_.by_check[f.check];
  ++(check.severity == Severity::kWrong ? counts_.wrong : counts_.suspect);
}

void CheckRun::duplicates() {
  constexpr size_t kDuplicate = *check_index("duplicate_month");
  const double min_values = kChecks[kDuplicate].threshold;
  std::vector<MonthPrint> p;
  for (const MonthPrint& m : prints_) {
    if (m.values >= min_values) p.push_back(m);
  }
  const auto key = [](const MonthPrint& m) {
    return std::tie(m.hash, m.values, m.station, m.year, m.month);
  };
  std::sort(p.begin(), p.end(),
            [&](const MonthPrint& a, const MonthPrint& b) { return key(a) < key(b); });
  for (size_t i = 0; i < p.size();) {
    size_t j = i + 1;
    while (j < p.size() && p[j].hash == p[i].hash && p[j].values == p[i].values) ++j;
    for (size_t k = i; j - i > 1 && k < j; ++k) {
      std::string others;
      int listed = 0;
      for (size_t m = i; m < j; ++m) {
        if (m == k) continue;
        if (listed == 3) {
          others += " and " + std::to_string(j - i - 1 - 3) + " more";
          break;
        }
        char buf[80];
        std::snprintf(buf, sizeof buf, "%sstation %03d in %04d-%02d", listed ? ", " : "",
                      p[m].station, p[m].year, p[m].month);
        others += buf;
        ++listed;
      }
      Flag f;
      f.station = p[k].station;
      f.time = time_text(Date{p[k].year, p[k].month, 1});
      f.element = "";
      f.check = kDuplicate;
      f.detail = "the same " + std::to_string(p[k].values) + " measured values as " + others;
      insert(std::move(f));
    }
    i = j;
  }
}

bool CheckRun::csv_text(std::string& text) {
  text = kFlagCsvHeader;
  const std::set<int> stations(o_.selection.stations.begin(), o_.selection.stations.end());
  const store::Outcome o = archive_->flags(flag_period(o_.selection), [&](const store::FlagRow& f) {
    if (!stations.empty() && !stations.contains(f.station)) return;
    text += flag_csv_row(f.station, f.time, f.element, f.check, f.severity, f.value, f.detail);
  });
  if (!o.ok()) return fail("cannot read the flags of " + o_.db + ": " + o.message);
  return true;
}

int CheckRun::run(std::ostream& out) {
  if (o_.selection.from && o_.selection.to && *o_.selection.to < *o_.selection.from) {
    err_ << "convrt-archive: --to " << archive::year_month_text(*o_.selection.to)
         << " lies before --from " << archive::year_month_text(*o_.selection.from) << "\n";
    return archive::kExitUsage;
  }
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
  store::Outcome opened;
  store_ = store::open_store(o_.db, opened);
  if (store_) archive_ = store_->check(opened);
  if (!archive_) {
    fail(opened.message + file_size_limit_note({o_.db, o_.db + "-wal", o_.db + "-shm"}));
    return archive::kExitFailure;
  }
  // One transaction: the data read is one consistent state, and the old flags give way to the
  // new ones at once or not at all.
  if (const store::Outcome begun = archive_->begin(); !begun.ok()) {
    fail("cannot check " + o_.db + ": " + begun.message);
    return archive::kExitFailure;
  }
  if (const store::Outcome sound = archive_->verify(); !sound.ok()) {
    fail(sound.message);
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
  const std::unique_ptr<StationPool> pool = start_pool(order);
  progress_.update(0, order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    if (!merge(pool ? pool->pool.take(k) : reader_.check(order[k]))) return archive::kExitFailure;
    progress_.update(k + 1, order.size());
  }
  progress_.erase();
  duplicates();
  if (!insert_error_.empty()) {
    fail("cannot write the flags to " + o_.db + ": " + insert_error_);
    return archive::kExitFailure;
  }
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
  if (const store::Outcome committed = archive_->commit(); !committed.ok()) {
    fail("cannot write the flags to " + o_.db + ": " + committed.message);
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
  out.flush();
  return archive::kExitOk;
}

}  // namespace

int run_check(const CheckOptions& o, std::ostream& out, std::ostream& err) {
  CheckRun r(o, err);
  return r.run(out);
}

}  // namespace convrt::qc
