// Batch conversion of whole archives: inputs, one conversion, stale outputs, the thread pool,
// the progress line, the summary, the report and the command line.
#include "batch/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <system_error>
#include <thread>

#include "common/atomic_file.h"
#include "common/output.h"
#include "common/posix_platform.h"
#include "common/progress.h"
#include "common/text.h"
#include "driver/conversion.h"
#include "driver/dialogue.h"
#include "driver/inputs.h"
#include "driver/unattended.h"

namespace convrt::batch {

namespace fs = std::filesystem;

namespace {

// Passes everything to another file system and keeps the names of the files it was asked to
// create, so that the outputs a conversion wrote (or tried to write) are known afterwards.
class RecordingFileSystem : public FileSystem {
 public:
  explicit RecordingFileSystem(FileSystem& inner) : inner_(inner) {}
  std::unique_ptr<InFile> open_read(const std::string& name) override {
    return inner_.open_read(name);
  }
  std::unique_ptr<OutFile> create(const std::string& name, std::string& error) override {
    created.push_back(name);
    return inner_.create(name, error);
  }
  bool same_file(const std::string& a, const std::string& b) override {
    return inner_.same_file(a, b);
  }
  std::vector<std::string> created;

 private:
  FileSystem& inner_;
};

// The whole file through `fs`; false when it cannot be opened or read.
bool read_all(FileSystem& files, const std::string& path, std::string& bytes) {
  std::unique_ptr<InFile> in = files.open_read(path);
  if (!in) return false;
  bytes.clear();
  char buf[64 * 1024];
  for (;;) {
    const long n = in->read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

// "745 2000-01": station and month of the name.
std::string month_title(const NameCheck& name) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%03d %04d-%02d", static_cast<int>(name.ISTN),
                static_cast<int>(name.IYEAR), static_cast<int>(name.IMONTH));
  return buf;
}

// The modification time of `path` in seconds since 1970; 0 when it cannot be looked at.
long long modification_time(const std::string& path) {
  struct stat st;
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtime);
}

// Writes the spreadsheet copies asked for, adding each name tried to `written`; false with
// `error` set when one fails.
bool write_sheets(const Settings& settings, const OutputNames& out, const std::string& input,
                  const NameCheck& name, const ConversionReport& report, const std::string& message,
                  FileSystem& files, std::vector<std::string>& written, std::string& error) {
  if (!settings.csv && !settings.xlsx) return true;
  std::string table, empty;
  if (!read_all(files, out.table, table)) {
    error = "cannot read back table file " + out.table;
    return false;
  }
  if (report.empty_lines > 0 && !read_all(files, out.empty_month, empty)) {
    error = "cannot read back empty-month file " + out.empty_month;
    return false;
  }
  sheet::Month month = sheet_month(month_title(name), table, empty, report.days_written, message);
  month.created = modification_time(input);
  if (settings.csv) {
    written.push_back(out.csv);
    if (!sheet::write_csv(month, out.csv, error)) return false;
  }
  if (settings.xlsx) {
    written.push_back(out.xlsx);
    if (!sheet::write_xlsx(month, out.xlsx, error)) return false;
  }
  return true;
}

// Removes the outputs of the input's names that this conversion did not write (`written`),
// counting them in `r`. The first failure makes `r` an error, unless it is one already.
void remove_stale_outputs(const OutputNames& out, const std::string& input,
                          const std::vector<std::string>& written, Remover& remover, Result& r) {
  std::vector<std::string> keep = written;
  keep.push_back(input);
  for (const std::string* name : {&out.listing, &out.empty_month, &out.csv, &out.xlsx}) {
    if (std::find(written.begin(), written.end(), *name) != written.end()) continue;
    std::string error;
    switch (remover.remove_stale(*name, keep, error)) {
      case Remover::Status::kRemoved:
        ++r.stale_removed;
        break;
      case Remover::Status::kAbsent:
      case Remover::Status::kKept:
        break;
      case Remover::Status::kFailed:
        if (r.outcome != Outcome::kError) {
          r.outcome = Outcome::kError;
          r.message = "cannot remove output " + *name + " of an earlier run: " + error;
        }
        break;
    }
  }
}

// An input file read through its descriptor.
class FdInFile : public InFile {
 public:
  explicit FdInFile(int fd) : fd_(fd) {}
  ~FdInFile() override { ::close(fd_); }
  FdInFile(const FdInFile&) = delete;
  FdInFile& operator=(const FdInFile&) = delete;
  long read(char* buf, size_t n) override {
    for (;;) {
      const ssize_t k = ::read(fd_, buf, n);
      if (k < 0 && errno == EINTR) continue;
      return static_cast<long>(k);
    }
  }

 private:
  int fd_;
};

// The POSIX file system whose inputs are regular files only, opened without waiting: a FIFO or
// a device that took the place of a month file since the inputs were collected is not read.
class RegularInputs : public PosixFileSystem {
 public:
  std::unique_ptr<InFile> open_read(const std::string& name) override {
    const int fd = open_regular(name);
    if (fd < 0) return nullptr;
    return std::make_unique<FdInFile>(fd);
  }
};

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Writes all of `bytes` to `fd`; false with errno set when that fails.
bool write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The report file. It is written under a temporary name in its own folder and renamed over its
// name when complete (AtomicFile), so that a run that breaks off leaves the earlier report (or
// none), never half of one. A report path that is a device or a pipe (/dev/stdout) is written
// straight; a symbolic link keeps pointing at the new report.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Creates the temporary file (or opens the device). False with `error` set when the report
  // cannot be written there.
  bool open(const std::string& path, std::string& error) {
    name_ = path;
    const std::string what = "cannot create report file " + escape_bytes(path) + ": ";
    if (path.empty() || path.find('\0') != std::string::npos) {
      error = what + "not a file name";
      return false;
    }
    fs::path target(path);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const fs::path resolved = fs::canonical(target, ec);
      if (!ec) target = resolved;
    }
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        error = what + "it is a folder";
        return false;
      }
      if (!S_ISREG(st.st_mode)) {
        fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) {
          error = what + errno_text(errno);
          return false;
        }
        return true;
      }
    }
    std::string ignored;
    if (!file_.open(target.string(), ignored)) {
      error = what + file_.failure_reason();
      return false;
    }
    return true;
  }

  // Writes `bytes`, closes, and puts the report in place. False with `error` set when any of
  // that fails; the temporary file is removed then.
  bool commit(std::string_view bytes, std::string& error) {
    const std::string what = "cannot write report file " + escape_bytes(name_) + ": ";
    if (fd_ >= 0) {
      const bool written = write_fd(fd_, bytes);
      const int write_errno = errno;
      const bool closed = ::close(fd_) == 0;
      const int close_errno = errno;
      fd_ = -1;
      if (written && closed) return true;
      error = what + errno_text(!written ? write_errno : close_errno);
      return false;
    }
    file_.text().append(bytes);
    std::string ignored;
    if (file_.commit(ignored)) return true;
    error = what + file_.failure_reason();
    return false;
  }

 private:
  std::string name_;  // as given
  AtomicFile file_;   // a regular file (or a new one)
  int fd_ = -1;       // a device or pipe, written straight
};

// The device and inode of the existing file `name`, through a symbolic link (`follow`) or of
// the link itself; false when there is nothing of that name.
bool identity(const std::string& name, bool follow,
              std::pair<unsigned long long, unsigned long long>& id, struct stat& st) {
  if (name.find('\0') != std::string::npos) return false;
  if ((follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) != 0) return false;
  id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}

}  // namespace

OutputNames output_names(const std::string& input_path, const std::string& out_dir) {
  const fs::path input(input_path);
  const std::string base = input.filename().string();
  const std::string stem = base.substr(0, std::min<size_t>(8, base.size()));
  const fs::path dir = out_dir.empty() ? input.parent_path() : fs::path(out_dir);
  auto at = [&](const std::string& name) { return (dir / name).string(); };
  return {at(table_name(base)), at(stem + ".LST"), at(stem + ".EMP"), at(stem + ".csv"),
          at(stem + ".xlsx")};
}

void refuse_clashes(std::vector<Input>& inputs, const std::string& out_dir) {
  // The output folder and the first 8 characters in lower case -> the input that takes them.
  std::map<std::string, std::string> owner;
  std::map<std::string, std::string> folder_keys;  // folder path -> its identity
  for (Input& in : inputs) {
    if (!in.refusal.empty()) continue;
    const fs::path p(in.path);
    NameCheck name{};
    if (!name_refusal(p.filename().string(), name).empty()) continue;
    const std::string folder = out_dir.empty() ? p.parent_path().string() : out_dir;
    auto known = folder_keys.find(folder);
    if (known == folder_keys.end()) known = folder_keys.emplace(folder, folder_key(folder)).first;
    const std::string key = known->second + "/" + ascii_lower(p.filename().string().substr(0, 8));
    const auto [it, fresh] = owner.emplace(key, in.path);
    if (fresh) continue;
    in.refusal = "same station-month as " + it->second + ": both would write " +
                 output_names(it->second, out_dir).table + " and the other outputs of that name";
    in.refusal_outcome = Outcome::kConflict;
  }
}

PosixRemover::PosixRemover(const std::vector<Input>& inputs) {
  input_paths_.reserve(inputs.size());
  for (const Input& in : inputs) input_paths_.push_back(in.path);
}

const std::set<PosixRemover::Identity>& PosixRemover::input_identities() {
  std::call_once(inputs_looked_at_, [this] {
    for (const std::string& path : input_paths_) {
      Identity id;
      struct stat st;
      if (identity(path, true, id, st)) inputs_.insert(id);
    }
  });
  return inputs_;
}

bool PosixRemover::may_exist(const std::string& name) {
  const fs::path p(name);
  const std::string folder = p.parent_path().string();
  const std::lock_guard<std::mutex> lock(folders_mutex_);
  auto it = folders_.find(folder);
  if (it == folders_.end()) {
    std::optional<std::unordered_set<std::string>> entries;
    if (DIR* d = ::opendir(folder.empty() ? "." : folder.c_str())) {
      entries.emplace();
      for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) break;
        entries->insert(ascii_lower(e->d_name));
      }
      if (errno != 0) entries.reset();  // a listing cut short proves nothing absent
      ::closedir(d);
    }
    it = folders_.emplace(folder, std::move(entries)).first;
  }
  return !it->second || it->second->count(ascii_lower(p.filename().string())) != 0;
}

Remover::Status PosixRemover::remove_stale(const std::string& name,
                                           const std::vector<std::string>& keep,
                                           std::string& error) {
  Identity own, target{~0ull, ~0ull};
  struct stat st;
  if (name.find('\0') != std::string::npos) return Status::kAbsent;
  if (!may_exist(name)) return Status::kAbsent;
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::kAbsent;
    error = errno_text(errno);
    return Status::kFailed;
  }
  own = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  if (S_ISLNK(st.st_mode)) {
    struct stat to;
    // A link to a folder or a device is left alone; a dangling link is removed.
    if (identity(name, true, target, to) && !S_ISREG(to.st_mode)) return Status::kKept;
  } else if (!S_ISREG(st.st_mode)) {
    return Status::kKept;
  } else {
    target = own;
  }
  const std::set<Identity>& inputs = input_identities();
  if (inputs.count(own) != 0 || inputs.count(target) != 0) return Status::kKept;
  for (const std::string& k : keep) {
    Identity id;
    struct stat ks;
    if (identity(k, true, id, ks) && (id == own || id == target)) return Status::kKept;
  }
  if (::unlink(name.c_str()) != 0) {
    if (errno == ENOENT) return Status::kAbsent;
    error = errno_text(errno);
    return Status::kFailed;
  }
  return Status::kRemoved;
}

Result convert_input(const std::string& path, const Settings& settings, FileSystem& files,
                     Remover& remover) {
  Result r;
  r.path = path;
  NameCheck name{};
  const std::string refusal = name_refusal(fs::path(path).filename().string(), name);
  if (!refusal.empty()) {
    r.outcome = Outcome::kSkipped;
    r.message = refusal;
    return r;
  }
  std::unique_ptr<InFile> input = files.open_read(path);
  if (!input) {
    r.outcome = Outcome::kSkipped;
    r.message = "the input file cannot be opened for reading";
    return r;
  }
  const OutputNames out = output_names(path, settings.out_dir);
  RecordingFileSystem recording(files);
  r.outcome = Outcome::kError;
  const std::unique_ptr<TextOutput> table_file =
      create_table_file(recording, out.table, path, r.message);
  if (!table_file) return r;
  const ConversionReport report =
      convert_unattended(std::move(input), path, name.ISTN, name.IYEAR, name.IMONTH, *table_file,
                         recording, {out.listing, out.empty_month});
  r.days_written = report.days_written;
  r.listing_entries = report.listing_entries;

  std::vector<std::string> written = recording.created;
  bool table_complete = true;
  r.outcome = outcome_of(report);
  switch (r.outcome) {
    case Outcome::kConverted:
    case Outcome::kEmpty:
      break;
    case Outcome::kCancelled:
      r.message = ending_message(report.ending);
      break;
    case Outcome::kError:
    case Outcome::kSkipped:
    case Outcome::kConflict:
      r.message = report.error;
      table_complete = false;
      break;
  }
  std::string sheet_error;
  if (table_complete &&
      !write_sheets(settings, out, path, name, report, r.message, files, written, sheet_error)) {
    r.outcome = Outcome::kError;
    r.message = sheet_error;
  }
  remove_stale_outputs(out, path, written, remover, r);
  return r;
}

sheet::Month sheet_month(std::string title, std::string_view table, std::string_view empty_month,
                         int days_written, std::string message) {
  sheet::Month m;
  m.title = std::move(title);
  m.message = std::move(message);
  const std::vector<std::string_view> lines = crlf_lines(table);
  constexpr size_t kHeaderLines = 2;
  size_t first_trailer = std::min(lines.size(), kHeaderLines);
  if (!empty_month.empty()) {
    const std::vector<std::string_view> days = crlf_lines(empty_month);
    m.day_lines.assign(days.begin(), days.end());
  } else {
    const size_t days = std::min(lines.size() - first_trailer, static_cast<size_t>(days_written));
    m.day_lines.assign(lines.begin() + static_cast<long>(first_trailer),
                       lines.begin() + static_cast<long>(first_trailer + days));
    first_trailer += days;
  }
  m.trailer_lines.assign(lines.begin() + static_cast<long>(first_trailer), lines.end());
  return m;
}

std::vector<Result> convert_all(const std::vector<Input>& inputs, const Settings& settings,
                                unsigned jobs, FileSystem& files, Remover& remover,
                                const Feedback& feedback) {
  const size_t total = inputs.size();
  std::vector<Result> results(total);
  // The notice of each result, made by the thread that converted it.
  std::vector<std::string> notices(total);
  // ready[i]: results[i] and notices[i] are final. Guarded by `m`, with `frontier` (every result
  // before it is ready), `unshown` (a notice before the frontier waits to be shown) and `done`.
  std::vector<char> ready(total, 0);
  std::vector<size_t> todo;
  for (size_t i = 0; i < total; ++i) {
    if (inputs[i].refusal.empty()) {
      todo.push_back(i);
      continue;
    }
    results[i].path = inputs[i].path;
    results[i].outcome = inputs[i].refusal_outcome;
    results[i].message = inputs[i].refusal;
    if (feedback.notice) notices[i] = feedback.notice(results[i]);
    ready[i] = 1;
  }
  std::atomic<size_t> next{0};
  std::mutex m;
  std::condition_variable wake;
  size_t done = total - todo.size();
  size_t frontier = 0;
  bool unshown = false;
  // Moves the frontier over the ready results; true when it passed a notice. Under `m`.
  const auto advance = [&] {
    bool passed = false;
    for (; frontier < total && ready[frontier]; ++frontier) {
      passed = passed || !notices[frontier].empty();
    }
    return passed;
  };
  advance();
  unshown = frontier > 0;
  // The thread that shows the notices is woken only when one of them can be shown and at the
  // end, not for every result.
  auto work = [&] {
    for (;;) {
      const size_t k = next.fetch_add(1);
      if (k >= todo.size()) return;
      const size_t i = todo[k];
      Result r = convert_input(inputs[i].path, settings, files, remover);
      std::string notice = feedback.notice ? feedback.notice(r) : std::string();
      const std::lock_guard<std::mutex> lock(m);
      results[i] = std::move(r);
      notices[i] = std::move(notice);
      ready[i] = 1;
      ++done;
      const bool passed = i == frontier && advance();
      if ((passed && !unshown) || done == total) wake.notify_one();
      unshown = unshown || passed;
    }
  };

  const size_t threads = std::clamp<size_t>(jobs, 1, std::max<size_t>(todo.size(), 1));
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads && !todo.empty(); ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started share the work
    }
  }
  if (pool.empty()) work();

  // Notices in input order as the results come in, and the progress line between them.
  std::unique_ptr<ProgressLine> line;
  if (feedback.stream != nullptr && feedback.progress) {
    line = std::make_unique<ProgressLine>(feedback.stream, "files");
  }
  const auto start = std::chrono::steady_clock::now();
  auto last_draw = start - std::chrono::seconds(1);
  constexpr auto kRedraw = std::chrono::milliseconds(100);
  size_t shown = 0;
  std::unique_lock<std::mutex> lock(m);
  for (;;) {
    std::string text;
    for (; shown < frontier; ++shown) text += notices[shown];
    unshown = false;
    const size_t now_done = done;
    lock.unlock();
    if (feedback.stream != nullptr && !text.empty()) {
      if (line) line->erase();
      *feedback.stream << text << std::flush;
    }
    const auto now = std::chrono::steady_clock::now();
    if (line && (now - last_draw >= kRedraw || now_done == total)) {
      const std::chrono::duration<double> elapsed = now - start;
      line->draw(progress_text(now_done, total, elapsed.count(), "files"));
      last_draw = now;
    }
    lock.lock();
    if (shown == total) break;
    auto more = [&] { return unshown || done == total; };
    if (line) {
      wake.wait_until(lock, last_draw + kRedraw, more);
    } else {
      wake.wait(lock, more);
    }
  }
  lock.unlock();
  if (line) line->erase();
  for (std::thread& t : pool) t.join();
  return results;
}

std::string notice_line(const Result& r) {
  switch (r.outcome) {
    case Outcome::kConverted:
    case Outcome::kEmpty:
      return {};
    case Outcome::kCancelled:
    case Outcome::kError:
    case Outcome::kSkipped:
    case Outcome::kConflict:
      break;
  }
  return "convrt-batch: " + escape_bytes(r.path) + ": " + outcome_name(r.outcome) + ": " +
         escape_bytes(r.message) + "\n";
}

Summary summarize(const std::vector<Result>& results) {
  Summary s;
  for (const Result& r : results) {
    s.listing_entries += r.listing_entries;
    s.stale_removed += r.stale_removed;
    switch (r.outcome) {
      case Outcome::kConverted:
        ++s.converted;
        break;
      case Outcome::kEmpty:
        ++s.empty;
        break;
      case Outcome::kCancelled:
        ++s.cancelled;
        ++s.by_message[r.message];
        break;
      case Outcome::kError:
        ++s.errors;
        break;
      case Outcome::kSkipped:
        ++s.skipped;
        break;
      case Outcome::kConflict:
        ++s.conflicts;
        break;
    }
  }
  return s;
}

std::string summary_text(const Summary& s) {
  auto count = [](const char* what, long n) { return what + std::to_string(n) + "\n"; };
  std::string t = count("converted: ", s.converted);
  t += count("empty: ", s.empty);
  t += count("cancelled: ", s.cancelled);
  for (const auto& [message, n] : s.by_message) {
    t += "  \"" + escape_bytes(message) + "\": " + std::to_string(n) + "\n";
  }
  t += count("errors: ", s.errors);
  t += count("skipped: ", s.skipped);
  t += count("conflicts: ", s.conflicts);
  t += count("diagnostic entries written: ", s.listing_entries);
  t += count("stale outputs removed: ", s.stale_removed);
  t +=
      "output folder: " +
      (s.output_folder.empty() ? std::string("beside each input") : escape_bytes(s.output_folder)) +
      "\n";
  char elapsed[48];
  std::snprintf(elapsed, sizeof elapsed, "elapsed: %.2f s\n", s.elapsed_seconds);
  return t + elapsed;
}

int exit_status(const Summary& s) {
  return s.cancelled + s.errors + s.skipped + s.conflicts == 0 ? kExitAllConverted
                                                               : kExitNotAllConverted;
}

std::string report_csv(const std::vector<Result>& results) {
  std::string csv = "path,outcome,message,days_written,listing_entries\r\n";
  for (const Result& r : results) {
    csv += csv_field(escape_bytes(r.path)) + "," + outcome_name(r.outcome) + "," +
           csv_field(escape_bytes(r.message)) + "," + std::to_string(r.days_written) + "," +
           std::to_string(r.listing_entries) + "\r\n";
  }
  return csv;
}

int run_batch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              bool err_is_terminal) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> paths;
  unsigned jobs = cores;
  Settings settings;
  std::string report_path;
  bool columns = false;

  CLI::App app(
      "Converts archives of synoptic month files (SIIIYYMM.DAT) into day tables "
      "(SIIIYYMM.EXL), without a dialogue.",
      "convrt-batch");
  app.add_option("PATH", paths, "a month file, or a folder searched with its subfolders")
      ->type_name("");
  app.add_option("-j,--jobs", jobs, "files converted at once (default: the number of cores)")
      ->check(CLI::Range(1u, 4096u).description(""))
      ->type_name("N");
  app.add_option("-o,--out", settings.out_dir,
                 "write every output into DIR (created if missing) instead of beside its input")
      ->type_name("DIR");
  app.add_option("--report", report_path,
                 "write one CSV row per input: path, outcome, message, days written, listing "
                 "entries")
      ->type_name("FILE");
  app.add_flag("--csv", settings.csv, "also write <first 8 characters>.csv beside the table file");
  app.add_flag("--xlsx", settings.xlsx,
               "also write <first 8 characters>.xlsx beside the table file");
  app.add_flag("--columns", columns,
               "print the data dictionary of the CSV and XLSX columns as CSV and exit (no PATH)");
  app.set_version_flag("--version", std::string("convrt-batch ") + kVersion);
  app.footer(
      "Outcomes (summary, report, standard error):\n"
      "  converted  the month was read to its end\n"
      "  empty      the month file starts with the empty-month record: <first 8>.EMP\n"
      "  cancelled  one of convrt's PROGRAM CANCELED endings\n"
      "  error      an empty input, a key field not a number, an output not written\n"
      "  skipped    a name convrt refuses, or an input that cannot be opened\n"
      "  conflict   the same station-month as an earlier input: the name differs only in\n"
      "             letter case, or under --out the same name in another folder\n"
      "Every input neither converted nor empty is named on standard error. When a month is\n"
      "converted, its .LST, .EMP, .csv and .xlsx that this run does not write are removed.\n"
      "Exit status: 0 every input converted or empty, 1 otherwise, 2 usage error.");
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "convrt-batch: " + std::string(e.what()) +
           "\nRun 'convrt-batch --help' for the options.\n";
  });
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 reads from the back
  try {
    app.parse(reversed);
    if (!columns && paths.empty()) throw CLI::RequiredError("PATH");
    if (columns && (!paths.empty() || !settings.out_dir.empty() || !report_path.empty())) {
      throw CLI::ExcludesError("--columns", paths.empty() ? "--out or --report" : "PATH");
    }
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err) == 0 ? kExitAllConverted : kExitUsage;
  }
  if (columns) {
    out << sheet::dictionary_csv() << std::flush;
    return out ? kExitAllConverted : kExitNotAllConverted;
  }

  const auto start = std::chrono::steady_clock::now();
  if (!settings.out_dir.empty()) {
    std::error_code ec;
    fs::create_directories(settings.out_dir, ec);
    if (ec || !fs::is_directory(settings.out_dir, ec)) {
      err << "convrt-batch: cannot create output folder " << escape_bytes(settings.out_dir) << ": "
          << (ec ? ec.message() : "not a folder") << "\n";
      return kExitNotAllConverted;
    }
  }
  ReportFile report;
  if (!report_path.empty()) {
    std::string error;
    if (!report.open(report_path, error)) {
      err << "convrt-batch: " << error << "\n";
      return kExitNotAllConverted;
    }
  }

  std::vector<Input> inputs = collect_inputs(paths);
  refuse_clashes(inputs, settings.out_dir);
  RegularInputs files;
  PosixRemover remover(inputs);
  Feedback feedback;
  feedback.stream = &err;
  feedback.progress = err_is_terminal;
  feedback.notice = notice_line;
  const std::vector<Result> results = convert_all(inputs, settings, jobs, files, remover, feedback);

  Summary summary = summarize(results);
  int status = exit_status(summary);
  if (!report_path.empty()) {
    std::string error;
    if (!report.commit(report_csv(results), error)) {
      err << "convrt-batch: " << error << "\n" << std::flush;
      status = kExitNotAllConverted;
    }
  }
  summary.output_folder = settings.out_dir;
  summary.elapsed_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out << summary_text(summary) << std::flush;
  if (!out) status = kExitNotAllConverted;
  return status;
}

}  // namespace convrt::batch
