// The `report` command: reads the archive once, station by station, and writes the site:
// index.html (the inventory) and station-III.html per station. The reading stays on one thread
// (one connection, one snapshot); the pages are rendered and written, each with its fsync, by
// worker threads while the next stations are read.
#include "report/report.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/manifest.h"
#include "common/progress.h"
#include "common/text.h"
#include "common/version.h"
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
  std::size_t position = 0;  // in station order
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
  PageWriters(std::string dir, std::size_t window)
      : dir_(std::move(dir)), window_(std::max<std::size_t>(window, 1)) {}
  PageWriters(const PageWriters&) = delete;
  PageWriters& operator=(const PageWriters&) = delete;
  ~PageWriters() { stop(); }

  // Starts up to `threads` workers; fewer when the system cannot start more (the ones started
  // share the work), none when it starts none.
  void start(std::size_t threads) {
    for (std::size_t t = 0; t < threads; ++t) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  // Queues the page at the next position (0, 1, ... in the order of the calls). Waits while
  // `window` pages are in flight, calling `waiting(written())` about ten times a second. False,
  // with nothing queued, once a page has failed (inline: this one).
  template <typename Waiting>
  bool submit(PageTask task, Waiting&& waiting) {
    std::unique_lock<std::mutex> lock(m_);
    task.position = outcomes_.size();
    if (threads_.empty()) {
      if (failed_at_) return false;
      outcomes_.push_back(Outcome::kPending);
      ++in_flight_;
      lock.unlock();
      std::string error;
      const bool ok = write_page(dir_, station_page_name(task.info.station), render(task), error);
      lock.lock();
      record(task.position, ok, std::move(error));
      return ok;
    }
    while (!failed_at_ && in_flight_ >= window_) {
      done_.wait_for(lock, std::chrono::milliseconds(100));
      const std::size_t written = written_;
      lock.unlock();
      waiting(written);
      lock.lock();
    }
    if (failed_at_) return false;
    outcomes_.push_back(Outcome::kPending);
    queue_.push_back(std::move(task));
    ++in_flight_;
    lock.unlock();
    queued_.notify_one();
    return true;
  }

  // Pages written so far without a gap from position 0.
  std::size_t written() {
    const std::lock_guard<std::mutex> lock(m_);
    return written_;
  }

  // Waits for every queued page, calling `waiting(written())` about ten times a second, and
  // stops the workers. The error of the first failing page in station order; none when every
  // queued page was written.
  template <typename Waiting>
  std::optional<std::string> finish(Waiting&& waiting) {
    std::unique_lock<std::mutex> lock(m_);
    while (in_flight_ > 0) {
      done_.wait_for(lock, std::chrono::milliseconds(100));
      const std::size_t written = written_;
      lock.unlock();
      waiting(written);
      lock.lock();
    }
    lock.unlock();
    stop();
    if (!failed_at_) return std::nullopt;
    return first_error_;
  }

 private:
  enum class Outcome { kPending, kWritten, kFailed, kSkipped };

  void work() {
    for (;;) {
      PageTask task;
      {
        std::unique_lock<std::mutex> lock(m_);
        queued_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
        if (failed_before(task.position)) {
          skip(task.position);
          continue;
        }
      }
      const std::string page = render(task);
      {
        const std::lock_guard<std::mutex> lock(m_);
        if (failed_before(task.position)) {
          skip(task.position);
          continue;
        }
      }
      std::string error;
      const bool ok = write_page(dir_, station_page_name(task.info.station), page, error);
      const std::lock_guard<std::mutex> lock(m_);
      record(task.position, ok, std::move(error));
    }
  }

  // With the lock held: whether a page before `position` has failed.
  bool failed_before(std::size_t position) const { return failed_at_ && *failed_at_ < position; }

  // With the lock held: the page at `position` is not written because an earlier one failed.
  void skip(std::size_t position) {
    outcomes_[position] = Outcome::kSkipped;
    --in_flight_;
    done_.notify_all();
  }

  // With the lock held: the outcome of the page at `position`.
  void record(std::size_t position, bool ok, std::string error) {
    outcomes_[position] = ok ? Outcome::kWritten : Outcome::kFailed;
    if (!ok && (!failed_at_ || position < *failed_at_)) {
      failed_at_ = position;
      first_error_ = std::move(error);
    }
    while (written_ < outcomes_.size() && outcomes_[written_] == Outcome::kWritten) ++written_;
    --in_flight_;
    done_.notify_all();
  }

  // Stops the workers after the page each is on and waits for them; pages still queued are
  // dropped.
  void stop() {
    {
      const std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      for (const PageTask& task : queue_) {
        outcomes_[task.position] = Outcome::kSkipped;
        --in_flight_;
      }
      queue_.clear();
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  const std::string dir_;
  const std::size_t window_;
  std::mutex m_;
  std::condition_variable queued_, done_;
  std::deque<PageTask> queue_;
  std::vector<Outcome> outcomes_;  // by position
  std::size_t in_flight_ = 0;      // queued or being rendered and written
  std::size_t written_ = 0;
  std::optional<std::size_t> failed_at_;
  std::string first_error_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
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
  PageWriters writers(o.out, kPagesPerJob * jobs);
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
