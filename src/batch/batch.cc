// The command line of convrt-batch: its options, the output folder, the report file, and the
// run from the inputs to the summary.
#include "batch/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>
#include <thread>

#include "common/atomic_file.h"
#include "common/posix_platform.h"
#include "common/text.h"
#include "common/version.h"
#include "driver/inputs.h"

namespace convrt::batch {

namespace fs = std::filesystem;

namespace {

// An input file read through its descriptor (of open_regular_nonblocking).
class FdInFile : public InFile {
 public:
  explicit FdInFile(int fd) : fd_(fd) {}
  ~FdInFile() override { ::close(fd_); }
  FdInFile(const FdInFile&) = delete;
  FdInFile& operator=(const FdInFile&) = delete;
  long read(char* buf, size_t n) override { return read_regular(fd_, buf, n); }

 private:
  int fd_;
};

// The POSIX file system whose inputs are regular files only, opened without waiting: a FIFO or
// a device that took the place of a month file since the inputs were collected is not read.
class RegularInputs : public PosixFileSystem {
 public:
  std::unique_ptr<InFile> open_read(const std::string& name) override {
    const int fd = open_regular_nonblocking(name);
    if (fd < 0) return nullptr;
    return std::make_unique<FdInFile>(fd);
  }
};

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

}  // namespace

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
