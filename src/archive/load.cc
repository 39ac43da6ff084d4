// convrt-archive load: month files found under the given paths, converted in parallel in
// memory, written by one writer in groups of whole station-months (one transaction a group,
// the log checkpointed beside it); files unchanged since the last load are not read again.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>

#include "archive/checkpointer.h"
#include "archive/commands.h"
#include "archive/month_file.h"
#include "archive/month_group.h"
#include "archive/schema.h"
#include "archive/stations_file.h"
#include "archive/writer.h"
#include "common/ordered_pool.h"
#include "common/progress.h"
#include "common/text.h"
#include "driver/inputs.h"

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
// The largest stations file read: far more than thousands of stations need, little enough that
// a device or a wrong file given as the stations file cannot fill the memory.
constexpr size_t kStationsFileLimit = size_t{4} << 20;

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

// Looks at one input (`path` as given, `absolute` as stored): skips it when its path, size and
// time are as recorded, else reads it once, hashes it and converts it.
Item examine(const std::string& path, const std::string& absolute, const Task& task) {
  Item item;
  item.file.path = absolute;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    item.error = std::string("cannot look at the file: ") + std::strerror(errno);
    return item;
  }
  const StoredMonth* stored = task.stored;
  if (stored != nullptr && stored->path == absolute && stored->size == st.st_size &&
      stored->mtime_ns == mtime_ns(st)) {
    item.kind = Item::Kind::kUnchanged;
    return item;
  }
  // Opened without waiting and read only as a regular file: a FIFO or a device put in the
  // place of a month file is refused, not waited for.
  const int fd = open_regular(path);
  if (fd < 0) {
    item.error = errno == EINVAL ? "no longer a regular file; not read"
                                 : std::string("cannot open the file: ") + std::strerror(errno);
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
  int added = 0, replaced = 0, moved = 0, unchanged = 0, cancelled = 0, empty = 0, errors = 0,
      conflicts = 0, pruned = 0, prune_refused = 0, made_absolute = 0;
  std::map<std::string, int> by_message;  // cancelled months by cancellation message
};

std::string summary_text(const Counts& c, bool prune, double seconds) {
  std::string t = "new: " + std::to_string(c.added) + "\n";
  t += "replaced: " + std::to_string(c.replaced) + "\n";
  if (c.moved > 0) t += "moved: " + std::to_string(c.moved) + "\n";
  t += "unchanged: " + std::to_string(c.unchanged) + "\n";
  t += "cancelled: " + std::to_string(c.cancelled) + "\n";
  for (const auto& [message, n] : c.by_message) {
    t += "  \"" + message + "\": " + std::to_string(n) + "\n";
  }
  t += "empty: " + std::to_string(c.empty) + "\n";
  t += "errors: " + std::to_string(c.errors) + "\n";
  t += "conflicts: " + std::to_string(c.conflicts) + "\n";
  if (prune) t += "pruned: " + std::to_string(c.pruned) + "\n";
  if (c.made_absolute > 0) {
    t += "stored paths made absolute: " + std::to_string(c.made_absolute) + "\n";
  }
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

// Reads the regular file at `path` whole (opened without waiting, so a FIFO or a device is
// refused, not read), up to `limit` bytes. False with the reason in `error`.
bool read_regular_file(const std::string& path, size_t limit, std::string& bytes,
                       std::string& error) {
  const int fd = open_regular(path);
  if (fd < 0) {
    error = errno == EINVAL ? "it is not a regular file" : std::strerror(errno);
    return false;
  }
  bytes.clear();
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > limit) {
      error =
          "it is larger than " + std::to_string(limit >> 20) + " MiB, the limit of a stations file";
      ::close(fd);
      return false;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Rows of the month table whose keys are whole numbers (the schema of version 2 allows no
// other; an older or damaged database may hold texts, reals or blobs, never taken for keys).
constexpr const char* kSoundMonthKeys =
    "typeof(station) = 'integer' AND typeof(year) = 'integer' AND typeof(month) = 'integer'";

// The months already in the database among `keys`.
bool stored_months(db::Database& db, const std::map<MonthKey, size_t>& keys,
                   std::map<MonthKey, StoredMonth>& out, std::string& error) {
  db::Statement s = db.prepare(
      std::string(
          "SELECT station, year, month, path_bytes, size, mtime, sha256 FROM month WHERE ") +
          kSoundMonthKeys,
      error);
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

std::string month_name(const MonthKey& k) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "station %03d, %04d-%02d", k.station, k.year, k.month);
  return buf;
}

// The absolute form of input paths: the folder resolved (links, "." and "..") and the name as
// it is, so that one file has one stored path whatever folder the load runs in.
class AbsolutePaths {
 public:
  std::string of(const std::string& path) {
    const fs::path p(path);
    const std::string parent = p.parent_path().string();
    auto it = folders_.find(parent);
    if (it == folders_.end()) it = folders_.emplace(parent, folder(parent)).first;
    return (it->second / p.filename()).string();
  }
  // The folder `path` itself resolved; made absolute as written when it cannot be resolved.
  static fs::path folder(const std::string& path) {
    const fs::path f = path.empty() ? fs::path(".") : fs::path(path);
    std::error_code ec;
    fs::path c = fs::canonical(f, ec);
    if (!ec) return c;
    c = fs::absolute(f, ec);
    return ec ? f : c.lexically_normal();
  }

 private:
  std::map<std::string, fs::path> folders_;
};

// Rewrites the stored paths that are relative (loads before paths were stored absolute) as
// absolute ones, resolved against the folder of the database at `db_path`, in one
// transaction. `rewritten` counts them.
bool make_stored_paths_absolute(db::Database& db, const std::string& db_path, int& rewritten,
                                WriteFailure& failure) {
  struct Row {
    MonthKey key;
    std::string path;
  };
  std::vector<Row> rows;
  std::string error;
  {
    db::Statement s =
        db.prepare(std::string("SELECT station, year, month, path_bytes FROM month WHERE "
                               "substr(CAST(path_bytes AS BLOB), 1, 1) <> x'2f' AND ") +
                       kSoundMonthKeys,
                   error);
    const bool read =
        s.valid() && db::for_each_row(db, s, error, [&](const db::Statement& r) {
          rows.push_back({{static_cast<int>(r.column_int(0)), static_cast<int>(r.column_int(1)),
                           static_cast<int>(r.column_int(2))},
                          r.column_text(3)});
        });
    if (!read) {
      failure = write_failure(db.last_code(), 0, error);
      return false;
    }
  }
  if (rows.empty()) return true;
  const fs::path folder = AbsolutePaths::folder(fs::path(db_path).parent_path().string());
  db::Transaction t(db);
  if (!t.begun()) {
    failure = transaction_failure(t);
    return false;
  }
  db::Statement u = db.prepare(
      "UPDATE month SET path = ?4, path_bytes = ?5 WHERE station = ?1 AND year = ?2 AND "
      "month = ?3",
      error);
  if (!u.valid()) {
    failure = write_failure(db.last_code(), 0, error);
    return false;
  }
  for (const Row& r : rows) {
    const std::string absolute = (folder / r.path).lexically_normal().string();
    u.reset();
    u.bind(1, r.key.station).bind(2, r.key.year).bind(3, r.key.month);
    u.bind_text(4, escape_bytes(absolute)).bind_blob(5, absolute);
    if (!u.run()) {
      failure = write_failure(db.last_code(), db.last_system_errno(), db.last_error());
      return false;
    }
  }
  if (!t.commit()) {
    failure = transaction_failure(t);
    return false;
  }
  rewritten = static_cast<int>(rows.size());
  return true;
}

// A number as the stations file would give it, in its shortest exact form.
std::string number_text(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

std::string value_text(const std::optional<double>& n, const std::optional<std::string>& t) {
  if (t) return *t;
  return n ? number_text(*n) : "(none)";
}

// What the stations file changes in stations that have months stored: a latitude, longitude,
// elevation or wind-speed unit that the database holds and the file gives otherwise (a value
// where the database had none is no change). `refusals` receives the changes that are refused
// (a unit always; the others unless `update`), `changes` those accepted.
bool station_changes(db::Database& db, const std::vector<StationRow>& rows, bool update,
                     std::vector<StationChange>& changes, std::vector<std::string>& refusals,
                     std::string& error) {
  std::map<int, const StationRow*> given;
  for (const StationRow& r : rows) given[r.station] = &r;
  db::Statement s = db.prepare(
      "SELECT station, latitude, longitude, elevation_m, wind_speed_unit, (SELECT count(*) FROM "
      "month m WHERE m.station = s.station AND typeof(m.station) = 'integer') FROM station s "
      "WHERE typeof(station) = 'integer'",
      error);
  if (!s.valid()) return false;
  return db::for_each_row(db, s, error, [&](const db::Statement& r) {
    const auto it = given.find(static_cast<int>(r.column_int(0)));
    const int64_t months = r.column_int(5);
    if (it == given.end() || months == 0) return;
    const StationRow& row = *it->second;
    const std::string name = "station " + std::to_string(row.station);
    const struct {
      const char* field;
      std::optional<double> old_value, new_value;
    } numbers[] = {{"latitude", r.column_number(1), row.latitude},
                   {"longitude", r.column_number(2), row.longitude},
                   {"elevation_m", r.column_number(3), row.elevation_m}};
    for (const auto& n : numbers) {
      if (!n.old_value || n.old_value == n.new_value) continue;
      const std::string what = name + ": " + n.field + " " + value_text(n.old_value, {}) + " -> " +
                               value_text(n.new_value, {});
      if (!update) {
        refusals.push_back(what);
        continue;
      }
      changes.push_back({row.station, n.field, n.old_value, n.new_value, {}, {}});
    }
    if (r.is_null(4)) return;
    const std::string unit = r.column_text(4);
    if (unit == row.wind_speed_unit) return;
    refusals.push_back(name + ": wind_speed_unit " + unit + " -> " + row.wind_speed_unit +
                       ": refused even with --update-stations, since its " +
                       std::to_string(months) + " stored months hold wind speeds in " + unit);
  });
}

// Deletes the months whose file lay under one of `bases` (absolute, resolved folders) and is
// gone, naming each on `err` before it is deleted. False (with the reason in `failure`) when
// a deletion fails; `pruned` counts those done.
bool prune(db::Database& db, ArchiveWriter& writer, const std::vector<fs::path>& bases,
           std::ostream& err, int& pruned, WriteFailure& failure) {
  std::vector<std::vector<std::string>> base_parts;
  for (const fs::path& p : bases) base_parts.push_back(components(p.string()));
  std::vector<std::pair<MonthKey, std::string>> gone;
  {
    std::string error;
    db::Statement s = db.prepare(
        std::string("SELECT station, year, month, path_bytes FROM month WHERE ") + kSoundMonthKeys,
        error);
    if (!s.valid()) {
      failure.reason = error;
      return false;
    }
    // A failed read of the month rows fails the prune: nothing is deleted on a partial list.
    const bool read = db::for_each_row(db, s, error, [&](const db::Statement& row) {
      const std::string path = row.column_text(3);
      if (path.empty() || path[0] != '/') return;  // only absolute paths are compared
      const std::vector<std::string> file = components(path);
      const bool under = std::any_of(base_parts.begin(), base_parts.end(),
                                     [&](const auto& base) { return lies_under(file, base); });
      if (under && is_gone(path)) {
        gone.push_back({{static_cast<int>(row.column_int(0)), static_cast<int>(row.column_int(1)),
                         static_cast<int>(row.column_int(2))},
                        path});
      }
    });
    if (!read) {
      failure.reason = error;
      return false;
    }
  }
  for (const auto& [key, path] : gone) {
    err << (std::string(kProgram) + ": pruned: " + month_name(key) + ", its file " +
            escape_bytes(path) + " is gone\n")
        << std::flush;
    if (!writer.delete_month(key, failure)) return false;
    ++pruned;
  }
  return true;
}

// The lock that one load of a database holds for its whole run, so that a second load of it
// waits for the first and then finds its months loaded (flock on the database file, beside
// SQLite's own locks, which it does not touch). Destroy it only after the database connection:
// closing a descriptor of the file ends the file's POSIX locks held by the process.
class LoadLock {
 public:
  LoadLock() = default;
  ~LoadLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoadLock(const LoadLock&) = delete;
  LoadLock& operator=(const LoadLock&) = delete;

  // Takes the lock on the database at `path`, saying on `err` that it waits when another load
  // holds it. False with the reason when the file cannot be opened or locked.
  bool take(const std::string& path, std::ostream& err, std::string& error) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) {
      error = std::strerror(errno);
      return false;
    }
    err << kProgram << ": another load of " << escape_bytes(path)
        << " is running; waiting for it to end\n"
        << std::flush;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error = std::strerror(errno);
        return false;
      }
    }
    return true;
  }

 private:
  int fd_ = -1;
};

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

  // A PATH that does not exist (a typing error, a share not mounted) ends the load before any
  // database is made or opened.
  {
    std::string text;
    for (const std::string& p : o.paths) {
      struct stat st {};
      if (p.find('\0') == std::string::npos && ::stat(p.c_str(), &st) == 0) continue;
      text += std::string(kProgram) + ": " + escape_bytes(p) + ": " +
              (errno == ENOENT || errno == ENOTDIR || p.find('\0') != std::string::npos
                   ? std::string("no such file or folder")
                   : std::string(std::strerror(errno))) +
              "\n";
    }
    if (!text.empty()) {
      err << text << kProgram << ": nothing was loaded\n" << std::flush;
      return kExitFailure;
    }
  }

  // The stations file is checked as a whole before anything is written.
  std::vector<StationRow> stations;
  if (!o.stations.empty()) {
    std::string bytes, error;
    if (!read_regular_file(o.stations, kStationsFileLimit, bytes, error)) {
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

  const std::vector<Input> inputs = collect_inputs(o.paths);
  if (inputs.empty()) {
    std::string names;
    for (const std::string& p : o.paths) names += (names.empty() ? "" : ", ") + escape_bytes(p);
    err << kProgram << ": no month file (SIIIYYMM.DAT) found under " << names
        << "; nothing was loaded\n"
        << std::flush;
    return kExitFailure;
  }
  AbsolutePaths absolute_paths;
  std::vector<std::string> absolute(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) absolute[i] = absolute_paths.of(inputs[i].path);

  LoadLock lock;  // released after the connection is closed
  db::Database db;
  std::string error;
  create_archive(o.db);
  if (!open_archive(o.db, Access::kCreate, db, error)) {
    err << kProgram << ": " << escape_bytes(error) << "\n";
    return kExitFailure;
  }
  if (!lock.take(o.db, err, error)) {
    err << kProgram << ": cannot lock " << db_name << " for the load: " << error << "\n";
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

  // Changes of stations that have months are refused before anything is written.
  std::vector<StationChange> changes;
  if (!stations.empty()) {
    std::vector<std::string> refusals;
    if (!station_changes(db, stations, o.update_stations, changes, refusals, error)) {
      err << kProgram << ": cannot read the stations of " << db_name << ": " << error << "\n";
      return kExitFailure;
    }
    if (!refusals.empty()) {
      std::string text;
      for (const std::string& r : refusals) text += std::string(kProgram) + ": " + r + "\n";
      // The hint only where the flag would help: a unit change is refused with it too.
      const bool movable = std::any_of(refusals.begin(), refusals.end(), [](const std::string& r) {
        return r.find(": wind_speed_unit ") == std::string::npos;
      });
      text += std::string(kProgram) + ": the stations file " + escape_bytes(o.stations) +
              " changes stations that have months stored" +
              (o.update_stations || !movable
                   ? ""
                   : " (--update-stations accepts a change of position or elevation)") +
              "; nothing was loaded\n";
      err << text << std::flush;
      return kExitFailure;
    }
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

  {
    WriteFailure f;
    if (!make_stored_paths_absolute(db, o.db, counts.made_absolute, f)) {
      write_failed(f, "making the stored paths absolute");
    }
  }
  if (fatal.empty() && !stations.empty()) {
    WriteFailure f;
    if (!writer.write_stations(stations, changes, f)) {
      write_failed(f, "writing the stations");
    } else {
      std::string text;
      for (const StationChange& c : changes) {
        text += std::string(kProgram) + ": station " + std::to_string(c.station) + ": " + c.field +
                " changed from " + value_text(c.old_number, c.old_text) + " to " +
                value_text(c.new_number, c.new_text) + "\n";
      }
      err << text << std::flush;
    }
  }

  // Keys, refusals and conflicts, in path order: the first file of a station-month is loaded.
  std::vector<std::optional<MonthKey>> keys(inputs.size());
  std::map<MonthKey, size_t> owner;
  for (size_t i = 0; i < inputs.size() && fatal.empty(); ++i) {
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
    const std::string path = escape_bytes(inputs[task.input].path);
    switch (w.kind) {
      case MonthWrite::Kind::kTouch:
        ++(task.stored->path == w.file.path ? counts.unchanged : counts.moved);
        return;
      case MonthWrite::Kind::kMonth:
        break;
    }
    ++(task.stored != nullptr ? counts.replaced : counts.added);
    for (std::string& note : writer.take_notes(w.key)) stale_notes.push_back(std::move(note));
    // Months that are not whole are named as convrt-batch names them, with the entries of
    // their diagnostic listing.
    const std::string entries = " (" + std::to_string(w.month.listing_entries) + " listing " +
                                (w.month.listing_entries == 1 ? "entry" : "entries") + ")";
    std::string message = w.month.message;
    while (!message.empty() && message.back() == ' ') message.pop_back();
    switch (w.month.outcome) {
      case MonthOutcome::kConverted:
        if (w.month.listing_entries > 0) {
          problems.emplace_back(task.input, path + ": converted: " + message + entries);
        }
        return;
      case MonthOutcome::kEmpty:
        ++counts.empty;
        return;
      case MonthOutcome::kCancelled:
        ++counts.cancelled;
        ++counts.by_message[w.month.message];
        problems.emplace_back(task.input, path + ": cancelled: " + message + entries);
        return;
      case MonthOutcome::kError:
      case MonthOutcome::kSkipped:   // never the outcome of a conversion
      case MonthOutcome::kConflict:  // never the outcome of a conversion
        ++counts.errors;
        problems.emplace_back(task.input, path + ": error: " + w.month.message + " (" +
                                              std::to_string(w.month.days_written) +
                                              " complete days loaded)");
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
      return examine(inputs[tasks[k].input].path, absolute[tasks[k].input], tasks[k]);
    });
    pipeline.start(jobs);
    for (size_t k = 0; k < tasks.size() && fatal.empty(); ++k) {
      Item item = pipeline.take(k, [&] { progress.update(done, total); });
      const Task& task = tasks[k];
      const std::string path = escape_bytes(inputs[task.input].path);
      MonthWrite write;
      switch (item.kind) {
        case Item::Kind::kUnchanged:
          ++counts.unchanged;
          break;
        case Item::Kind::kUnreadable:
          ++counts.errors;
          problems.emplace_back(task.input, path + ": error: " + item.error);
          break;
        case Item::Kind::kTouched:
          write.kind = MonthWrite::Kind::kTouch;
          break;
        case Item::Kind::kConverted:
          write.kind = MonthWrite::Kind::kMonth;
          write.month = std::move(item.month);
          break;
      }
      // A month stored from another file with other bytes is not replaced unless asked.
      if (item.kind == Item::Kind::kConverted && task.stored != nullptr &&
          task.stored->path != item.file.path) {
        const std::string other = escape_bytes(task.stored->path);
        if (!o.replace) {
          ++counts.conflicts;
          problems.emplace_back(task.input, path + ": conflict: " + month_name(task.key) +
                                                " is stored from " + other +
                                                " with other bytes; nothing of this file is "
                                                "written (--replace replaces it)");
          ++done;
          progress.update(done, total);
          continue;
        }
        problems.emplace_back(task.input, path + ": replaced: " + month_name(task.key) +
                                              ", stored from " + other + " with other bytes");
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
    // Only under a folder that is there, can be read and holds month files this run found: an
    // empty or unmounted folder, or one that cannot be read, is no sign that its files are gone.
    std::vector<fs::path> bases;
    for (const std::string& p : o.paths) {
      const std::string name = escape_bytes(p);
      struct stat st {};
      std::string refusal;
      if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        refusal = "it is not a folder";
      } else if (::access(p.c_str(), R_OK | X_OK) != 0 ||
                 std::any_of(inputs.begin(), inputs.end(), [&](const Input& in) {
                   return in.path == p && !in.refusal.empty();
                 })) {
        refusal = "the folder cannot be read";
      } else {
        const fs::path base = AbsolutePaths::folder(p);
        const std::vector<std::string> parts = components(base.string());
        bool found = false;
        for (size_t i = 0; i < inputs.size() && !found; ++i) {
          found = inputs[i].refusal.empty() && lies_under(components(absolute[i]), parts);
        }
        if (found) {
          bases.push_back(base);
          continue;
        }
        refusal = "no month file was found in it (is it mounted?)";
      }
      ++counts.prune_refused;
      err << (std::string(kProgram) + ": " + name + ": not pruned: " + refusal +
              "; nothing under it is removed\n")
          << std::flush;
    }
    WriteFailure f;
    if (!bases.empty() && !prune(db, writer, bases, err, counts.pruned, f)) {
      write_failed(f, "pruning");
    }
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
  const bool all_loaded = fatal.empty() && counts.errors == 0 && counts.conflicts == 0 &&
                          counts.cancelled == 0 && counts.prune_refused == 0;
  return all_loaded ? kExitOk : kExitFailure;
}

}  // namespace convrt::archive
