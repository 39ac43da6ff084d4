// convrt-archive load: month files found under the given paths, converted in parallel in
// memory, written by one writer in groups of whole station-months (one transaction a group,
// the log checkpointed beside it); files unchanged since the last load are not read again.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>

#include "archive/commands.h"
#include "archive/month_file.h"
#include "archive/stations_file.h"
#include "common/atomic_file.h"
#include "common/environment.h"
#include "common/ordered_pool.h"
#include "common/posix_platform.h"
#include "common/progress.h"
#include "common/text.h"
#include "driver/inputs.h"
#include "store/store.h"
#include "store/who.h"

namespace convrt::archive {

namespace fs = std::filesystem;
using store::FileFacts;
using store::MonthWrite;
using store::StationChange;

namespace {

constexpr const char* kProgram = "convrt-archive";
// The environment variable that shortens (or lengthens) the wait for another connection's
// write lock, in milliseconds; kBusyTimeoutMs when it is not set.
constexpr const char* kBusyTimeoutVariable = "CONVRT_ARCHIVE_BUSY_TIMEOUT_MS";
// Converted months waiting for the writer, per converter thread: enough to keep both sides
// busy, few enough that memory does not depend on the size of the archive.
constexpr size_t kQueuedPerJob = 2;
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
    item.error = std::string("cannot look at the file: ") + errno_text(errno);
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
                                 : std::string("cannot open the file: ") + errno_text(errno);
    return item;
  }
  if (::fstat(fd, &st) != 0) {
    item.error = std::string("cannot look at the file: ") + errno_text(errno);
    ::close(fd);
    return item;
  }
  FdInput input(fd);
  ReadFacts facts;
  item.month = convert_month_file(input, task.key, facts);
  ::close(fd);
  if (facts.read_error) {
    item.error = std::string("cannot read the file: ") + errno_text(input.error_number());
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
  // The 51 characters left beside the words are far more than the seconds of a run take.
  char buf[64];
  (void)std::snprintf(buf, sizeof buf, "elapsed: %.2f s\n", seconds);
  return t + buf;
}

int busy_timeout_ms() {
  const std::string text = environment_text(kBusyTimeoutVariable);
  if (text.empty()) return store::kBusyTimeoutMs;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < 0 || v > 24L * 3600 * 1000) return store::kBusyTimeoutMs;
  return static_cast<int>(v);
}

// Reads the regular file at `path` whole (opened without waiting, so a FIFO or a device is
// refused, not read), up to `limit` bytes. False with the reason in `error`.
bool read_regular_file(const std::string& path, size_t limit, std::string& bytes,
                       std::string& error) {
  const int fd = open_regular(path);
  if (fd < 0) {
    error = errno == EINVAL ? "it is not a regular file" : errno_text(errno);
    return false;
  }
  bytes.clear();
  return read_to_end(
      fd, 64 * 1024,
      [&](std::string_view piece) {
        if (bytes.size() + piece.size() > limit) {
          error = "it is larger than " + std::to_string(limit >> 20) +
                  " MiB, the limit of a stations file";
          return false;
        }
        bytes.append(piece);
        return true;
      },
      error);
}

// The months already in the store among `keys`.
store::Outcome stored_months(store::WriteSession& session, const std::map<MonthKey, size_t>& keys,
                             std::map<MonthKey, StoredMonth>& out) {
  std::vector<store::StoredMonth> rows;
  store::Outcome read = session.months(rows);
  if (!read.ok()) return read;
  for (store::StoredMonth& m : rows) {
    if (keys.count(m.key) == 0) continue;
    out[m.key] = {std::move(m.path), m.size, m.mtime_ns, std::move(m.sha256)};
  }
  return read;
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
  char buf[48];  // three ints of at most 11 characters and 15 others
  (void)std::snprintf(buf, sizeof buf, "station %03d, %04d-%02d", k.station, k.year, k.month);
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
store::Outcome make_stored_paths_absolute(store::WriteSession& session, const std::string& db_path,
                                          int& rewritten) {
  std::vector<store::StoredMonth> rows;
  store::Outcome read = session.months(rows);
  if (!read.ok()) return read;
  std::vector<std::pair<MonthKey, std::string>> paths;
  const fs::path folder = AbsolutePaths::folder(fs::path(db_path).parent_path().string());
  for (const store::StoredMonth& m : rows) {
    if (!m.has_path || (!m.path.empty() && m.path[0] == '/')) continue;
    paths.emplace_back(m.key, (folder / m.path).lexically_normal().string());
  }
  if (paths.empty()) return read;
  store::Outcome written = session.set_paths(paths);
  if (written.ok()) rewritten = static_cast<int>(paths.size());
  return written;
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
store::Outcome station_changes(store::WriteSession& session, const std::vector<StationRow>& rows,
                               bool update, std::vector<StationChange>& changes,
                               std::vector<std::string>& refusals) {
  std::map<int, const StationRow*> given;
  for (const StationRow& r : rows) given[r.station] = &r;
  std::vector<store::StationHolding> held;
  store::Outcome read = session.stations(held);
  if (!read.ok()) return read;
  for (const store::StationHolding& h : held) {
    const auto it = given.find(h.station);
    const int64_t months = h.months;
    if (it == given.end() || months == 0) continue;
    const StationRow& row = *it->second;
    const std::string name = "station " + std::to_string(row.station);
    const struct {
      const char* field;
      std::optional<double> old_value, new_value;
    } numbers[] = {{"latitude", h.latitude, row.latitude},
                   {"longitude", h.longitude, row.longitude},
                   {"elevation_m", h.elevation_m, row.elevation_m}};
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
    if (!h.wind_speed_unit) continue;
    const std::string& unit = *h.wind_speed_unit;
    if (unit == row.wind_speed_unit) continue;
    refusals.push_back(name + ": wind_speed_unit " + unit + " -> " + row.wind_speed_unit +
                       ": refused even with --update-stations, since its " +
                       std::to_string(months) + " stored months hold wind speeds in " + unit);
  }
  return read;
}

// Deletes the months whose file lay under one of `bases` (absolute, resolved folders) and is
// gone, naming each on `err` before it is deleted. False (with the reason in `failure`) when
// a deletion fails; `pruned` counts those done.
store::Outcome prune(store::WriteSession& session, const std::vector<fs::path>& bases,
                     std::ostream& err, int& pruned) {
  std::vector<std::vector<std::string>> base_parts;
  base_parts.reserve(bases.size());
  for (const fs::path& p : bases) base_parts.push_back(components(p.string()));
  std::vector<std::pair<MonthKey, std::string>> gone;
  {
    std::vector<store::StoredMonth> rows;
    // A failed read of the month rows fails the prune: nothing is deleted on a partial list.
    const store::Outcome read = session.months(rows);
    if (!read.ok()) return store::failure(store::Outcome::Kind::kOther, read.message);
    for (const store::StoredMonth& row : rows) {
      const std::string& path = row.path;
      if (path.empty() || path[0] != '/') continue;  // only absolute paths are compared
      const std::vector<std::string> file = components(path);
      const bool under = std::any_of(base_parts.begin(), base_parts.end(),
                                     [&](const auto& base) { return lies_under(file, base); });
      if (under && is_gone(path)) gone.push_back({row.key, path});
    }
  }
  for (const auto& [key, path] : gone) {
    err << (std::string(kProgram) + ": pruned: " + month_name(key) + ", its file " +
            escape_bytes(path) + " is gone\n")
        << std::flush;
    store::Outcome deleted = session.delete_month(key);
    if (!deleted.ok()) return deleted;
    ++pruned;
  }
  return {};
}

}  // namespace

int run_load(const LoadOptions& o, std::ostream& out, std::ostream& err, bool err_is_terminal) {
  const auto started = std::chrono::steady_clock::now();
  const IgnoreFileSizeSignal ignore_file_size;
  // Opening the store reads nothing yet; it names the archive (a server without password).
  store::Outcome opened;
  const std::unique_ptr<store::Store> archive_store = store::open_store(o.db, opened);
  const std::string db_name = escape_bytes(archive_store ? archive_store->name() : o.db);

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
                   : errno_text(errno)) +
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

  const int wait_ms = busy_timeout_ms();
  std::unique_ptr<store::WriteSession> session;
  if (archive_store) {
    store::WriteOptions options;
    options.create = true;
    options.busy_timeout_ms = wait_ms;
    options.loaded_at = utc_now_text();
    session = archive_store->write(options, opened);
  }
  if (!session) {
    err << kProgram << ": " << escape_bytes(opened.message) << "\n";
    return kExitFailure;
  }
  const store::Outcome locked = session->take_for_load([&] {
    err << kProgram << ": another load of " << db_name << " is running; waiting for it to end\n"
        << std::flush;
  });
  if (!locked.ok()) {
    err << kProgram << ": cannot lock " << db_name << " for the load: " << locked.message << "\n";
    return kExitFailure;
  }

  // Changes of stations that have months are refused before anything is written.
  std::vector<StationChange> changes;
  if (!stations.empty()) {
    std::vector<std::string> refusals;
    const store::Outcome read =
        station_changes(*session, stations, o.update_stations, changes, refusals);
    if (!read.ok()) {
      err << kProgram << ": cannot read the stations of " << db_name << ": " << read.message
          << "\n";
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
  auto write_failed = [&](const store::Outcome& f, const std::string& doing) {
    if (f.kind == store::Outcome::Kind::kBusy) {
      char waited[32];  // at most a day of milliseconds: "86400.0"
      (void)std::snprintf(waited, sizeof waited, "%.1f", wait_ms / 1000.0);
      fatal = "the database " + db_name + " is busy: another connection kept it locked for " +
              waited + " s; stopped before " + doing;
    } else {
      fatal = "cannot write to the database " + db_name + " while " + doing + ": " + f.message +
              (f.cause.empty() ? "" : " (" + f.cause + ")") +
              "; the months written before are kept";
    }
  };

  // Relative paths of old loads were relative to the database's folder; a server has none.
  if (const std::optional<std::string> file = archive_store->file()) {
    const store::Outcome f = make_stored_paths_absolute(*session, *file, counts.made_absolute);
    if (!f.ok()) write_failed(f, "making the stored paths absolute");
  }
  if (fatal.empty() && !stations.empty()) {
    const store::Outcome f = session->put_stations(stations, changes);
    if (!f.ok()) {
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
  if (fatal.empty()) {
    const store::Outcome read = stored_months(*session, owner, stored);
    if (!read.ok()) fatal = "cannot read the months of " + db_name + ": " + read.message;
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
    for (std::string& note : session->take_notes(w.key)) stale_notes.push_back(std::move(note));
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
    session->on_committed(committed);
    std::vector<MonthWrite::Kind> kinds(tasks.size(), MonthWrite::Kind::kMonth);
    auto group_failed = [&](const store::Outcome& f, size_t k) {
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
        size_t failed = k;
        const store::Outcome f = session->put(std::move(write), failed);
        if (!f.ok()) group_failed(f, failed);
      }
      ++done;
      progress.update(done, total);
    }
    if (fatal.empty()) {
      size_t failed = 0;
      const store::Outcome f = session->commit(failed);
      if (!f.ok()) group_failed(f, failed);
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
    if (!bases.empty()) {
      const store::Outcome f = prune(*session, bases, err, counts.pruned);
      if (!f.ok()) write_failed(f, "pruning");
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
