// The `report` command: reads the archive once, station by station, and writes the site:
// index.html (the inventory) and station-III.html per station. The reading stays on one thread
// (one connection, one snapshot); the pages are rendered and written, each with its fsync, by
// worker threads while the next stations are read.
#include "report/report.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/manifest.h"
#include "common/progress.h"
#include "common/text.h"
#include "common/version.h"
#include "common/work_pool.h"
#include "report/archive_reader.h"
#include "report/inventory.h"
#include "report/station_page.h"
#include "store/store.h"

namespace convrt::report {

namespace {

constexpr const char* kPrefix = "convrt-archive report: ";

// Station pages queued or being written at a time, per thread: enough to keep every thread busy
// while the reader runs ahead, few enough that memory stays small on any archive.
constexpr std::size_t kPagesPerJob = 4;

int fail(std::ostream& err, const std::string& message) {
  err << kPrefix << message << "\n";
  return archive::kExitFailure;
}

// Writes `bytes` to DIR/NAME under a temporary name, renamed over NAME when complete. False
// with `error` ("cannot write DIR/NAME: reason", or "...: renaming the temporary file: reason"
// when only the rename failed) when anything fails; an existing NAME is left as it was then.
bool write_page(const std::string& dir, const std::string& name, std::string_view bytes,
                std::string& error) {
  const std::string path = dir + "/" + name;
  AtomicFile file;
  if (file.open(path, error)) {
    file.text() = bytes;
    if (file.commit(error)) return true;
  }
  const bool renaming = file.failed_stage() == AtomicFile::Stage::kRename;
  error = "cannot write " + escape_bytes(path) + ": " +
          (renaming ? "renaming the temporary file: " : "") + file.failure_reason();
  return false;
}

// A station's page to render and write: from its summary, or from its description alone when
// the station has no month row.
struct PageTask {
  StationInfo info;
  std::optional<StationSummary> summary;
  StationProducts products;  // the station's climate indices and normals, if computed
  std::vector<store::CheckNotRunRecord> not_run;  // the checks that did not run at the station
};

// What the manifest says of this run, without its files: the site is always of the whole
// archive.
Manifest manifest_header(const store::Store& archive) {
  Manifest m;
  m.tool = "convrt-archive report";
  m.version = kVersion;
  m.database = archive.name();
  const std::optional<std::string> file = archive.file();
  struct stat st {};
  if (file && ::stat(file->c_str(), &st) == 0) {
    m.database_size = static_cast<uint64_t>(st.st_size);
    m.database_modified = utc_text(st.st_mtime);
  }
  m.selection.emplace_back("stations", "all");
  m.run_at = utc_text(std::time(nullptr));
  return m;
}

std::string render(const PageTask& task) {
  return task.summary ? station_page(*task.summary, task.products, task.not_run)
                      : station_page_without_months(task.info, task.not_run);
}

// The station pages, rendered and written by worker threads in the order they were queued, with
// at most `window` pages queued or in progress at a time. Without threads (one job, or none
// could be started) each page is rendered and written as it is queued. Outcomes are kept by
// position, so the first failure in station order is known whichever thread ends first; once a
// page has failed, no page after it is started or, when rendered already, written.
class PageWriters {
 public:
  // For `count` pages at most.
  PageWriters(std::string dir, std::size_t count, std::size_t window)
      : dir_(std::move(dir)),
        tasks_(count),
        errors_(count),
        pool_(count, WorkPool::Flow::kAdded, window,
              [this](std::size_t, std::size_t k) { return write(k); }) {}

  // Starts up to `threads` workers; fewer when the system cannot start more (the ones started
  // share the work), none when it starts none.
  void start(std::size_t threads) { pool_.start(threads); }

  // Queues the page at the next position (0, 1, ... in the order of the calls). Waits while
  // `window` pages are in flight, calling `waiting(written())` about ten times a second. False,
  // with nothing queued, once a page has failed (inline: this one).
  template <typename Waiting>
  bool submit(PageTask task, Waiting&& waiting) {
    // No worker reads this slot before the page is added; the pool hands it over.
    tasks_[submitted_] = std::make_unique<PageTask>(std::move(task));
    if (!pool_.add([&] { waiting(written()); })) {
      tasks_[submitted_].reset();
      return false;
    }
    ++submitted_;
    return true;
  }

  // Pages written so far without a gap from position 0.
  std::size_t written() {
    const std::size_t frontier = pool_.progress().frontier;
    const std::optional<std::size_t> failed = pool_.failed();
    return failed ? std::min(*failed, frontier) : frontier;
  }

  // Waits for every queued page, calling `waiting(written())` about ten times a second, and
  // stops the workers. The error of the first failing page in station order; none when every
  // queued page was written.
  template <typename Waiting>
  std::optional<std::string> finish(Waiting&& waiting) {
    while (
        pool_.wait(submitted_, WorkPool::Clock::now() + std::chrono::milliseconds(100)).frontier <
        submitted_) {
      waiting(written());
    }
    pool_.stop();
    const std::optional<std::size_t> failed = pool_.failed();
    if (!failed) return std::nullopt;
    return errors_[*failed];
  }

 private:
  // Renders and writes the page at `position`, on a worker (or, without workers, the thread
  // that queued it); the pages before it are written or in progress.
  WorkPool::Done write(std::size_t position) {
    const std::unique_ptr<PageTask> task = std::move(tasks_[position]);
    const std::string page = render(*task);
    if (pool_.failed_before(position)) return WorkPool::Done::kQuiet;  // not written
    std::string& error = errors_[position];
    if (write_page(dir_, station_page_name(task->info.station), page, error)) {
      return WorkPool::Done::kQuiet;
    }
    return WorkPool::Done::kFailed;
  }

  const std::string dir_;
  std::size_t submitted_ = 0;
  // By position: the page to write until a worker takes it, the error when it failed.
  std::vector<std::unique_ptr<PageTask>> tasks_;
  std::vector<std::string> errors_;
  WorkPool pool_;  // last: its workers stop before the pages and errors go
};

}  // namespace

int run_report(const ReportOptions& o, std::ostream& out, std::ostream& err) {
  if (o.out.empty()) {
    err << kPrefix << "no output folder (--out DIR)\n";
    return archive::kExitUsage;
  }
  // A write beyond the file-size limit fails as on a full disk instead of ending the process.
  const IgnoreFileSizeSignal ignore_file_size;
  std::string error;
  // One snapshot for the whole report, even while a load is writing; the page writers read
  // nothing of the database.
  store::Outcome opened;
  const std::unique_ptr<store::Store> archive_store = store::open_store(o.db, opened);
  const std::unique_ptr<store::ReadSession> session =
      archive_store ? archive_store->read(opened) : nullptr;
  if (!session) return fail(err, escape_bytes(opened.message));
  const std::string db = archive_store->name();  // a server's without password
  const std::optional<std::string> db_file = archive_store->file();
  ArchiveIndex index;
  std::vector<store::CheckNotRunRecord> inv_not_run;
  if (!read_index(*session, index, error)) {
    return fail(err, "cannot read " + escape_bytes(db) + ": " + error);
  }
  for (const std::string& w : index.warnings)
    err << kPrefix << "warning: " << escape_bytes(w) << "\n";
  std::map<int, std::vector<store::CheckNotRunRecord>> not_run_at;
  const store::Outcome not_run = session->checks_not_run([&](const store::CheckNotRunRecord& r) {
    inv_not_run.push_back(r);
    not_run_at[r.station].push_back(r);
  });
  if (!not_run.ok()) {
    return fail(err, "cannot read " + escape_bytes(db) + ": " + escape_bytes(not_run.message));
  }
  archive::pause_point("report");
  StationReader reader(*session);
  if (!reader.prepare(error)) return fail(err, "cannot read " + escape_bytes(db) + ": " + error);
  // The folder and the names this run writes, none of them a file of the database's.
  std::string named;
  if (const auto which =
          db_file ? database_file_in_folder_path(o.out, *db_file, named) : std::nullopt) {
    return fail(err, "the output folder " + escape_bytes(named) + " is " + *which + " " +
                         escape_bytes(db) + "; nothing written");
  }
  std::vector<std::string> names = {"index.html"};
  for (const StationInfo& info : index.stations) names.push_back(station_page_name(info.station));
  names.push_back(kManifestName);
  for (const std::string& name : names) {
    const std::string path = o.out + "/" + name;
    if (const auto which = db_file ? database_file_named(path, *db_file) : std::nullopt) {
      return fail(err, "the output file " + escape_bytes(path) + " is " + *which + " " +
                           escape_bytes(db) + "; nothing written");
    }
  }
  names.pop_back();
  if (!make_folders(o.out, error)) {
    return fail(err, "cannot create " + escape_bytes(o.out) + ": " + error);
  }
  const Manifest header = manifest_header(*archive_store);
  OutputFolder folder(o.out, header.tool);
  if (!folder.claim(names, header, error)) return fail(err, error);

  Inventory inv;
  inv.first = index.first;
  inv.last = index.last;
  inv.checks_not_run = std::move(inv_not_run);
  const std::size_t total = index.stations.size();
  ProgressLine progress(o.progress ? &err : nullptr, "stations");
  std::size_t shown = 0;
  const auto show = [&](std::size_t written) {
    progress.update(written, total);
    shown = written;
  };
  const unsigned jobs = o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  PageWriters writers(o.out, total, kPagesPerJob * jobs);
  if (jobs > 1) writers.start(std::min<std::size_t>(jobs, total));
  progress.update(0, total);
  std::optional<std::string> read_error;
  for (const StationInfo& info : index.stations) {
    PageTask task;
    task.info = info;
    if (const auto found = not_run_at.find(info.station); found != not_run_at.end()) {
      task.not_run = found->second;
    }
    const auto months = index.months.find(info.station);
    if (months == index.months.end()) {
      add_station_without_months(inv, info);
    } else {
      StationAccumulator acc(info, months->second);
      if (!reader.read(info.station, acc, error)) {
        read_error = "cannot read " + escape_bytes(db) + ": " + error;
        break;
      }
      if (!read_products(*session, info.station, task.products, error)) {
        read_error = "cannot read " + escape_bytes(db) + ": " + error;
        break;
      }
      StationSummary summary = acc.finish();
      add_station(inv, summary);
      task.summary = std::move(summary);
    }
    if (!writers.submit(std::move(task), show)) break;
    show(writers.written());
  }
  // A page that failed before the station that could not be read is the first failure.
  const std::optional<std::string> page_error = writers.finish(show);
  // The last pages may have been written after the last draw.
  if (writers.written() != shown) show(writers.written());
  progress.erase();
  if (page_error) return fail(err, *page_error);
  if (read_error) return fail(err, *read_error);
  if (!write_page(o.out, "index.html", inventory_page(inv), error)) return fail(err, error);
  // Every page of the earlier site that this run did not write goes; nothing else does.
  int removed = 0;
  std::vector<std::string> kept;
  if (!folder.complete(names, header, removed, kept, error)) return fail(err, error);
  for (const std::string& note : kept) err << kPrefix << "warning: " << note << "\n";
  out << "report: index.html and " << index.stations.size()
      << (index.stations.size() == 1 ? " station page" : " station pages") << " written to "
      << escape_bytes(o.out);
  if (removed > 0) {
    out << ", " << removed << (removed == 1 ? " station page" : " station pages")
        << " of an earlier run removed";
  }
  out << "\n";
  if (reader.unplaced() > 0) {
    err << kPrefix << "warning: " << reader.unplaced()
        << " row(s) with a time or date that is no date left out (the first: "
        << escape_bytes(reader.first_unplaced()) << ")\n";
  }
  if (index.left_out > 0) {
    // The site shows everything else; the rows left out make the database a faulty input.
    return fail(err,
                escape_bytes(db) + ": " + std::to_string(index.left_out) +
                    (index.left_out == 1 ? " row left out, the report cannot place it: "
                                         : " rows left out, the report cannot place them: ") +
                    index.left_out_first +
                    (index.left_out > 1 ? ", and " + std::to_string(index.left_out - 1) + " more"
                                        : std::string()));
  }
  return archive::kExitOk;
}

}  // namespace convrt::report
