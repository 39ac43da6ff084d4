// convrt-archive load: month files found under the given paths, converted in parallel in
// memory, written by one writer in groups of whole station-months (one transaction a group,
// the log checkpointed beside it); files unchanged since the last load are not read again.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>

#include "archive/checkpointer.h"
#include "archive/commands.h"
#include "archive/month_file.h"
#include "archive/month_group.h"
#include "archive/schema.h"
#include "archive/stations_file.h"
#include "archive/writer.h"
#include "batch/batch.h"
#include "common/ordered_pool.h"
#include "common/progress.h"
#include "common/text.h"

namespace convrt::archive {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "convrt-archive";
// The environment variable that shortens (or lengthens) the wait for another connection's
// write lock, in milliseconds; kBusyTimeoutMs when it is not set.
constexpr const char* kBusyTimeoutVariable = "CONVRT_ARCHIVE_BUSY_TIMEOUT_MS";
// Converted months waiting for the writer, per converter thread: enough to keep both sides
// busy, few enough that memory does not depend on the size of the archive.
constexpr size_t kQueuedPerJob = 2;
// The length of the write-ahead log at which a checkpoint starts beside the writer.
constexpr int64_t kCheckpointLogBytes = 16 << 20;
// The writer's page cache, in KiB: it holds the pages of a whole group of months, so that none
// is written to the log before the group's commit.
constexpr int kWriterCacheKiB = 16384;

// What the database says about a month already loaded.
struct StoredMonth {
  std::string path;  // exact bytes
  int64_t size = 0;
  int64_t mtime_ns = 0;
  std::string sha256;
};

// One input that is to be looked at by a converter.
struct Task {
  size_t input = 0;  // index into the inputs
  MonthKey key;
  const StoredMonth* stored = nullptr;  // nullptr: a month not loaded before
};

// What a converter hands to the writer.
struct Item {
  enum class Kind {
    kUnchanged,   // size and modification time as recorded: not read
    kTouched,     // read, but its bytes are those recorded: only the file facts change
    kConverted,   // read and converted: the month is (re)written
    kUnreadable,  // the file could not be opened or read: nothing is written
  };
  Kind kind = Kind::kUnreadable;
  FileFacts file;
  ConvertedMonth month;
  std::string error;
};

// An open file read through its descriptor, keeping the reason of a failed read.
class FdInput : public InFile {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  long read(char* buf, size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<long>(got);
      if (errno == EINTR) continue;
      errno_ = errno;
      return -1;
    }
  }
  int error_number() const { return errno_; }

 private:
  int fd_;
  int errno_ = 0;
};

int64_t mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Looks at one input: skips it when its size and time are as recorded, else reads it once,
// hashes it and converts it.
Item examine(const std::string& path, const Task& task) {
  Item item;
  item.file.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    item.error = std::string("cannot look at the file: ") + std::strerror(errno);
    return item;
  }
  const StoredMonth* stored = task.stored;
  if (stored != nullptr && stored->path == path && stored->size == st.st_size &&
      stored->mtime_ns == mtime_ns(st)) {
    item.kind = Item::Kind::kUnchanged;
    return item;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    item.error = std::string("cannot open the file: ") + std::strerror(errno);
    return item;
  }
  if (::fstat(fd, &st) != 0) {
    item.error = std::string("cannot look at the file: ") + std::strerror(errno);
    ::close(fd);
    return item;
  }
  FdInput input(fd);
  ReadFacts facts;
  item.month = convert_month_file(input, task.key, facts);
  ::close(fd);
  if (facts.read_error) {
    item.error = std::string("cannot read the file: ") + std::strerror(input.error_number());
    item.month = {};
    return item;
  }
  item.file.size = st.st_size;
  item.file.mtime_ns = mtime_ns(st);
  item.file.sha256 = facts.sha256;
  if (stored != nullptr && stored->sha256 == facts.sha256) {
    item.kind = Item::Kind::kTouched;
    item.month = {};
    return item;
  }
  item.kind = Item::Kind::kConverted;
  return item;
}

struct Counts {
  int added = 0, replaced = 0, unchanged = 0, cancelled = 0, empty = 0, errors = 0, conflicts = 0,
      pruned = 0;
  std::map<std::string, int> by_message;  // cancelled months by cancellation message
};

std::string summary_text(const Counts& c, bool prune, double seconds) {
  std::string t = "new: " + std::to_string(c.added) + "\n";
  t += "replaced: " + std::to_string(c.replaced) + "\n";
  t += "unchanged: " + std::to_string(c.unchanged) + "\n";
  t += "cancelled: " + std::to_string(c.cancelled) + "\n";
  for (const auto& [message, n] : c.by_message) {
    t += "  \"" + message + "\": " + std::to_string(n) + "\n";
  }
  t += "empty: " + std::to_string(c.empty) + "\n";
  t += "errors: " + std::to_string(c.errors) + "\n";
  t += "conflicts: " + std::to_string(c.conflicts) + "\n";
  if (prune) t += "pruned: " + std::to_string(c.pruned) + "\n";
  char buf[64];
  std::snprintf(buf, sizeof buf, "elapsed: %.2f s\n", seconds);
  return t + buf;
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

int busy_timeout_ms() {
  const char* text = std::getenv(kBusyTimeoutVariable);
  if (text == nullptr || *text == '\0') return kBusyTimeoutMs;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 0 || v > 24L * 3600 * 1000) return kBusyTimeoutMs;
  return static_cast<int>(v);
}

bool read_file(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return false;
  }
  bytes = std::move(s).str();
  return true;
}

// The months already in the database among `keys`.
bool stored_months(db::Database& db, const std::map<MonthKey, size_t>& keys,
                   std::map<MonthKey, StoredMonth>& out, std::string& error) {
  db::Statement s =
      db.prepare("SELECT station, year, month, path_bytes, size, mtime, sha256 FROM month", error);
  if (!s.valid()) return false;
  return db::for_each_row(db, s, error, [&](const db::Statement& r) {
    const MonthKey key{static_cast<int>(r.column_int(0)), static_cast<int>(r.column_int(1)),
                       static_cast<int>(r.column_int(2))};
    if (keys.count(key) == 0) return;
    out[key] = {r.column_text(3), r.column_int(4), r.column_int(5), r.column_text(6)};
  });
}

// The components of a path made absolute against the current folder, without "." and "..".
std::vector<std::string> components(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) p = fs::path(path);
  std::vector<std::string> out;
  for (const fs::path& c : p.lexically_normal()) {
    if (!c.empty()) out.push_back(c.string());
  }
  return out;
}

bool lies_under(const std::vector<std::string>& file, const std::vector<std::string>& base) {
  return base.size() <= file.size() && std::equal(base.begin(), base.end(), file.begin());
}

// True when nothing exists at `path` any more (not when it merely cannot be looked at).
bool is_gone(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// Deletes the months whose file lay under one of `paths` and is gone. False (with the reason
// in `failure`) when a deletion fails; `pruned` counts those done.
bool prune(db::Database& db, ArchiveWriter& writer, const std::vector<std::string>& paths,
           int& pruned, WriteFailure& failure) {
  std::vector<std::vector<std::string>> bases;
  for (const std::string& p : paths) bases.push_back(components(p));
  std::vector<MonthKey> gone;
  {
    std::string error;
    db::Statement s = db.prepare("SELECT station, year, month, path_bytes FROM month", error);
    if (!s.valid()) {
      failure.reason = error;
      return false;
    }
    // A failed read of the month rows fails the prune: nothing is deleted on a partial list.
    const bool read = db::for_each_row(db, s, error, [&](const db::Statement& row) {
      const std::string path = row.column_text(3);
      const std::vector<std::string> file = components(path);
      const bool under = std::any_of(bases.begin(), bases.end(),
                                     [&](const auto& base) { return lies_under(file, base); });
      if (under && is_gone(path)) {
        gone.push_back({static_cast<int>(row.column_int(0)), static_cast<int>(row.column_int(1)),
                        static_cast<int>(row.column_int(2))});
      }
    });
    if (!read) {
      failure.reason = error;
      return false;
    }
  }
  for (const MonthKey& key : gone) {
    if (!writer.delete_month(key, failure)) return false;
    ++pruned;
  }
  return true;
}

std::string month_name(const MonthKey& k) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "station %03d, %04d-%02d", k.station, k.year, k.month);
  return buf;
}

// Why a write of the database at `db_path` failed, where the system can tell: SQLite reports a
// write beyond the file-size limit or onto a full disk as a plain write error.
std::string write_error_cause(const std::string& db_path, int code) {
  if ((code & 0xFF) != SQLITE_IOERR && (code & 0xFF) != SQLITE_FULL) return {};
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // A write that would have crossed the limit leaves the file within a page or two of it.
    constexpr uint64_t kNear = 1 << 20;
    for (const std::string& f : {db_path, db_path + "-wal", db_path + "-shm"}) {
      struct stat st {};
      if (::stat(f.c_str(), &st) == 0 &&
          static_cast<uint64_t>(st.st_size) + kNear >= limit.rlim_cur) {
        return "the file-size limit of " + std::to_string(limit.rlim_cur) + " bytes is reached";
      }
    }
  }
  struct statvfs vfs {};
  const fs::path folder = fs::path(db_path).parent_path();
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) == 0 &&
      static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < (uint64_t{1} << 20)) {
    return "the disk is full";
  }
  return {};
}

// Keeps the signal that a write beyond the file-size limit raises from ending the process, so
// that the write fails with EFBIG and the load reports it; restores the old disposition.
class IgnoreFileSizeSignal {
 public:
  IgnoreFileSizeSignal() : old_(std::signal(SIGXFSZ, SIG_IGN)) {}
  ~IgnoreFileSizeSignal() {
    if (old_ != SIG_ERR) std::signal(SIGXFSZ, old_);
  }
  IgnoreFileSizeSignal(const IgnoreFileSizeSignal&) = delete;
  IgnoreFileSizeSignal& operator=(const IgnoreFileSizeSignal&) = delete;

 private:
  void (*old_)(int);
};

}  // namespace

int run_load(const LoadOptions& o, std::ostream& out, std::ostream& err, bool err_is_terminal) {
  const auto started = std::chrono::steady_clock::now();
  const IgnoreFileSizeSignal ignore_file_size;
  db::disable_memory_statistics();
  const std::string db_name = escape_bytes(o.db);

  // The stations file is checked as a whole before anything is written.
  std::vector<StationRow> stations;
  if (!o.stations.empty()) {
    std::string bytes, error;
    if (!read_file(o.stations, bytes, error)) {
      err << kProgram << ": cannot read stations file " << escape_bytes(o.stations) << ": " << error
          << "\n";
      return kExitFailure;
    }
    if (!parse_stations(bytes, stations, error)) {
      err << kProgram << ": stations file " << escape_bytes(o.stations) << ", " << error
          << "; nothing was loaded\n";
      return kExitFailure;
    }
  }

  db::Database db;
  std::string error;
  create_archive(o.db);
  if (!open_archive(o.db, Access::kCreate, db, error)) {
    err << kProgram << ": " << escape_bytes(error) << "\n";
    return kExitFailure;
  }
  const int wait_ms = busy_timeout_ms();
  db.set_busy_timeout(wait_ms);
  if (!db.exec("PRAGMA cache_size = -" + std::to_string(kWriterCacheKiB), error)) {
    err << kProgram << ": " << db_name << ": " << escape_bytes(error) << "\n";
    return kExitFailure;
  }
  ArchiveWriter writer(db, utc_now());
  if (!writer.ready(error)) {
    err << kProgram << ": " << db_name << ": " << error << "\n";
    return kExitFailure;
  }

  Counts counts;
  std::vector<std::pair<size_t, std::string>> problems;  // input index, message
  std::string fatal;                                     // a database failure that ended the load
  auto write_failed = [&](const WriteFailure& f, const std::string& doing) {
    if (f.busy) {
      char waited[32];
      std::snprintf(waited, sizeof waited, "%.1f", wait_ms / 1000.0);
      fatal = "the database " + db_name + " is busy: another connection kept it locked for " +
              waited + " s; stopped before " + doing;
    } else {
      const std::string cause = write_error_cause(o.db, f.code);
      fatal = "cannot write to the database " + db_name + " while " + doing + ": " + f.reason +
              (cause.empty() ? "" : " (" + cause + ")") + "; the months written before are kept";
    }
  };

  if (!stations.empty()) {
    WriteFailure f;
    if (!writer.write_stations(stations, f)) write_failed(f, "writing the stations");
  }

  const std::vector<batch::Input> inputs =
      fatal.empty() ? batch::collect_inputs(o.paths) : std::vector<batch::Input>{};
  // Keys, refusals and conflicts, in path order: the first file of a station-month is loaded.
  std::vector<std::optional<MonthKey>> keys(inputs.size());
  std::map<MonthKey, size_t> owner;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string path = escape_bytes(inputs[i].path);
    if (!inputs[i].refusal.empty()) {
      ++counts.errors;
      problems.emplace_back(i, path + ": skipped: " + inputs[i].refusal);
      continue;
    }
    MonthKey key;
    const std::string refusal = key_of_name(inputs[i].path, key);
    if (!refusal.empty()) {
      ++counts.errors;
      problems.emplace_back(i, path + ": skipped: " + refusal);
      continue;
    }
    const auto [it, fresh] = owner.emplace(key, i);
    if (!fresh) {
      ++counts.conflicts;
      problems.emplace_back(i, path + ": conflict: " + month_name(key) + " is also in " +
                                   escape_bytes(inputs[it->second].path) +
                                   ", which is loaded; nothing of this file is written");
      continue;
    }
    keys[i] = key;
  }

  std::map<MonthKey, StoredMonth> stored;
  if (fatal.empty() && !stored_months(db, owner, stored, error)) {
    fatal = "cannot read the months of " + db_name + ": " + error;
  }
  std::vector<Task> tasks;
  if (fatal.empty()) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!keys[i]) continue;
      const auto it = stored.find(*keys[i]);
      tasks.push_back({i, *keys[i], it == stored.end() ? nullptr : &it->second});
    }
  }

  const unsigned jobs = o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  ProgressLine progress(err_is_terminal ? &err : nullptr, "files");
  const size_t total = inputs.size();
  size_t done = total - tasks.size();
  std::vector<std::string> stale_notes;  // corrections a replaced month made stale
  // A write is counted when it is committed.
  auto committed = [&](const MonthWrite& w) {
    const Task& task = tasks[w.tag];
    switch (w.kind) {
      case MonthWrite::Kind::kTouch:
        ++counts.unchanged;
        return;
      case MonthWrite::Kind::kMonth:
        break;
    }
    ++(task.stored != nullptr ? counts.replaced : counts.added);
    for (std::string& note : writer.take_notes(w.key)) stale_notes.push_back(std::move(note));
    switch (w.month.outcome) {
      case MonthOutcome::kConverted:
        return;
      case MonthOutcome::kEmpty:
        ++counts.empty;
        return;
      case MonthOutcome::kCancelled:
        ++counts.cancelled;
        ++counts.by_message[w.month.message];
        return;
      case MonthOutcome::kError:
        ++counts.errors;
        problems.emplace_back(
            task.input, escape_bytes(inputs[task.input].path) + ": error: " + w.month.message +
                            " (" + std::to_string(w.month.days_written) + " complete days loaded)");
        return;
    }
  };
  {
    BackgroundCheckpointer checkpointer(db, o.db, kCheckpointLogBytes);
    MonthGroupWriter group(db, writer, GroupLimits{}, committed,
                           [&] { checkpointer.after_commit(); });
    std::vector<MonthWrite::Kind> kinds(tasks.size(), MonthWrite::Kind::kMonth);
    auto group_failed = [&](const WriteFailure& f, size_t k) {
      const std::string path = escape_bytes(inputs[tasks[k].input].path);
      switch (kinds[k]) {
        case MonthWrite::Kind::kTouch:
          write_failed(f, "recording the file facts of " + path);
          return;
        case MonthWrite::Kind::kMonth:
          write_failed(f, "loading " + path);
          return;
      }
    };
    // The converters take the tasks in order and may run ahead of the writer by a few tasks
    // each; the writer takes the results in task order.
    OrderedPool<Item> pipeline(tasks.size(), kQueuedPerJob * jobs, [&](size_t, size_t k) {
      return examine(inputs[tasks[k].input].path, tasks[k]);
    });
    pipeline.start(jobs);
    for (size_t k = 0; k < tasks.size() && fatal.empty(); ++k) {
      Item item = pipeline.take(k, [&] { progress.update(done, total); });
      const Task& task = tasks[k];
      MonthWrite write;
      switch (item.kind) {
        case Item::Kind::kUnchanged:
          ++counts.unchanged;
          break;
        case Item::Kind::kUnreadable:
          ++counts.errors;
          problems.emplace_back(task.input,
                                escape_bytes(inputs[task.input].path) + ": error: " + item.error);
          break;
        case Item::Kind::kTouched:
          write.kind = MonthWrite::Kind::kTouch;
          break;
        case Item::Kind::kConverted:
          write.kind = MonthWrite::Kind::kMonth;
          write.month = std::move(item.month);
          break;
      }
      if (item.kind == Item::Kind::kTouched || item.kind == Item::Kind::kConverted) {
        kinds[k] = write.kind;
        write.tag = k;
        write.key = task.key;
        write.file = std::move(item.file);
        WriteFailure f;
        size_t failed = k;
        if (!group.add(std::move(write), f, failed)) group_failed(f, failed);
      }
      ++done;
      progress.update(done, total);
    }
    if (fatal.empty()) {
      WriteFailure f;
      size_t failed = 0;
      if (!group.flush(f, failed)) group_failed(f, failed);
    }
    pipeline.finish();
  }

  if (fatal.empty() && o.prune) {
    WriteFailure f;
    if (!prune(db, writer, o.paths, counts.pruned, f)) write_failed(f, "pruning");
  }
  progress.erase();

  std::stable_sort(problems.begin(), problems.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;  // written at once: the error channel is unbuffered
  for (const auto& [index, message] : problems)
    text += std::string(kProgram) + ": " + message + "\n";
  if (!fatal.empty()) text += std::string(kProgram) + ": " + fatal + "\n";
  for (const std::string& note : stale_notes) text += std::string(kProgram) + ": " + note + "\n";
  err << text << std::flush;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out << summary_text(counts, o.prune, seconds) << std::flush;
  const bool all_loaded =
      fatal.empty() && counts.errors == 0 && counts.conflicts == 0 && counts.cancelled == 0;
  return all_loaded ? kExitOk : kExitFailure;
}

}  // namespace convrt::archive
