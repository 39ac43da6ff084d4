// The `check` command: streams the archive station by station in time order through the
// checks, finds duplicate station-months, and replaces the selection's flags in one transaction
// of a store check session. Every station's whole record is read whatever the selection, so that
// a flat line running in from before the period or on past it, and a twin month anywhere in the
// archive, are told as a check of the whole archive tells them; only the flags inside the
// selection are written. Stations are read and checked on worker threads, each with its own
// reader (check_workers.h), and their flags written on the calling thread in station order, as
// one thread writes them. The reading of a station is station_read.h, the writing of the flags
// check_flags.h, what the run tells at its end check_summary.h.
#include "qc/check.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/progress.h"
#include "common/text.h"
#include "qc/check_flags.h"
#include "qc/check_results.h"
#include "qc/check_summary.h"
#include "qc/check_workers.h"
#include "qc/checks.h"
#include "qc/flag_csv.h"
#include "qc/station_checker.h"
#include "qc/station_read.h"
#include "store/store.h"
#include "store/who.h"

namespace convrt::qc {

namespace {

using archive::YearMonth;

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
  bool open();
  bool read_stations();
  bool read_months();
  bool prepare();
  bool merge(int station, StationResult&& r);
  bool write_csv(PendingFile& csv);

  const CheckOptions& o_;
  std::ostream& err_;
  ProgressLine progress_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<store::CheckSession> session_;
  std::optional<FlagWriter> flags_;  // on session_
  StationReader reader_;             // on session_, for a check on one thread
  std::map<int, StationInfo> stations_;
  std::map<int, std::vector<YearMonth>> months_;  // every month of the archive, by station
  long selected_months_ = 0;
  long malformed_ = 0;
  std::vector<std::string> warnings_;  // rows left out or not taken whole
  std::vector<MonthPrint> prints_;
  std::set<int> selected_stations_;  // stations with a month in the selection
  std::vector<NotRun> not_run_;      // the checks that could not run at a selected station
  std::vector<int> checked_;         // the selected stations checked, in order
};

// Opens the archive for the check and takes it for writing, then checks it for damage: from
// here on nothing else commits until the session ends, so everything read is one state.
bool CheckRun::open() {
  store::Outcome o;
  store_ = store::open_store(o_.db, o);
  if (store_) session_ = store_->check(o);
  if (!session_) {
    return fail(o.message + file_size_limit_note({o_.db, o_.db + "-wal", o_.db + "-shm"}));
  }
  if (const store::Outcome b = session_->begin(); !b.ok()) {
    return fail("cannot check " + o_.db + ": " + b.message);
  }
  if (const store::Outcome v = session_->verify(); !v.ok()) return fail(v.message);
  flags_.emplace(*session_, o_.db, o_.selection);
  return true;
}

bool CheckRun::read_stations() {
  store::LeftOutRows left_out;  // rows that no month row can name
  const store::Outcome o =
      session_->stations(store::Order::kByKey, left_out, [&](const store::StationFacts& f) {
        if (!f.problem.empty()) {
          warnings_.push_back(f.problem + "; the checks that need them not run");
        }
        StationInfo info;
        info.station = f.station;
        info.latitude = f.latitude;
        info.elevation_m = f.elevation_m;
        info.wind_speed_unit = f.wind_speed_unit;
        info.longitude = f.longitude;
        stations_[info.station] = info;
      });
  if (!o.ok()) return fail("cannot read the stations of " + o_.db + ": " + o.message);
  if (left_out.count() > 0) warnings_.push_back(left_out.station_text());
  return true;
}

bool CheckRun::read_months() {
  store::LeftOutRows left_out;
  const store::Outcome o = session_->months(store::Order::kByKey, [&](const store::MonthRecord& m) {
    if (!m.ym) {
      left_out.note(m.key_text);
      return;
    }
    months_[m.station].push_back(*m.ym);
    if (o_.selection.includes(m.station, m.ym->year, m.ym->month)) {
      ++selected_months_;
      selected_stations_.insert(m.station);
    }
  });
  if (!o.ok()) return fail("cannot read the months of " + o_.db + ": " + o.message);
  if (left_out.count() > 0) warnings_.push_back(left_out.month_text());
  return true;
}

// The selection's open flags go (reviews kept for the flags found again), and the reads of the
// stations and the writing of the flags are made ready before anything is checked.
bool CheckRun::prepare() {
  std::string error;
  if (!flags_->replace_open(archive::login_name(), error)) return fail(error);
  if (const store::Outcome o = reader_.prepare(*session_); !o.ok()) {
    return fail("cannot read " + o_.db + ": " + o.message);
  }
  if (!flags_->prepare(error)) return fail(error);
  return true;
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
  for (Flag& f : r.flags) flags_->add(std::move(f));
  prints_.insert(prints_.end(), r.prints.begin(), r.prints.end());
  malformed_ += r.malformed;
  if (!flags_->error().empty()) return fail(flags_->error());
  return true;
}

// The flags file under its temporary name, before the flags are committed.
bool CheckRun::write_csv(PendingFile& csv) {
  // Temporary files of the flags file that killed runs left beside it go first.
  const std::filesystem::path csv_path(o_.csv);
  remove_abandoned_temporary_files(
      csv_path.has_parent_path() ? csv_path.parent_path().string() : ".",
      {csv_path.filename().string()});
  std::string text, error;
  if (!flags_->csv_text(not_run_, text, error)) return fail(error);
  if (!csv.write(o_.csv, text, error)) return fail(error);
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
  // Before the archive is opened for writing: the flags file must not take the place of the
  // database or of one of its side files.
  if (const auto which = database_file_named(o_.csv, o_.db)) {
    fail("--csv " + escape_bytes(o_.csv) + " names " +
         (*which == "the database" ? std::string("the database itself")
                                   : *which + " " + escape_bytes(o_.db)) +
         "; nothing written");
    return archive::kExitFailure;
  }
  if (!open() || !read_stations() || !read_months() || !prepare()) return archive::kExitFailure;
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
  const std::unique_ptr<StationPool> pool = start_pool(*session_, order, o_.jobs);
  progress_.update(0, order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    if (!merge(order[k].station, pool ? pool->take(k) : reader_.check(order[k]))) {
      return archive::kExitFailure;
    }
    progress_.update(k + 1, order.size());
  }
  progress_.erase();
  for (Flag& f : duplicate_month_flags(prints_)) flags_->add(std::move(f));
  if (!flags_->error().empty()) {
    fail(flags_->error());
    return archive::kExitFailure;
  }
  std::string error;
  if (!flags_->record_runs(checked_, not_run_, error)) {
    fail(error);
    return archive::kExitFailure;
  }
  PendingFile csv;
  if (!o_.csv.empty() && !write_csv(csv)) return archive::kExitFailure;
  if (const store::Outcome c = session_->commit(); !c.ok()) {
    fail("cannot write the flags to " + o_.db + ": " + c.message);
    return archive::kExitFailure;
  }
  if (!o_.csv.empty() && !csv.commit(error)) {
    fail(error + " (the flags are in the database)");
    return archive::kExitFailure;
  }
  write_check_warnings(err_, warnings_, malformed_);
  write_check_summary(out, selected_months_, flags_->counts(), not_run_);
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
