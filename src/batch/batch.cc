// Batch conversion of whole archives: inputs, one conversion, the thread pool, the progress
// line, the summary, the report and the command line.
#include "batch/batch.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <system_error>
#include <thread>

#include "common/output.h"
#include "common/posix_platform.h"
#include "driver/conversion.h"
#include "driver/dialogue.h"

namespace convrt::batch {

namespace fs = std::filesystem;

namespace {

// A console without an operator: whatever a conversion shows is dropped, and a question finds
// the console input at its end, so it ends that conversion with an error instead of waiting.
class NoOperatorConsole : public Console {
 public:
  void write(std::string_view) override {}
  bool read_line(std::string&) override { return false; }
  void clear_screen() override {}
  bool echoes_input() const override { return false; }
  void error_line(std::string_view) override {}
};

// Why the converter refuses a name; empty when it accepts it.
std::string name_refusal(const std::string& basename, NameCheck& name) {
  if (basename.size() != kNameLength) {
    return "the name is not of the form SIIIYYMM.DAT or siiiyymm.dat (12 characters)";
  }
  name = check_name(basename);
  switch (name.status) {
    case NameCheck::Status::kAccepted:
      return {};
    case NameCheck::Status::kWrongForm:
      return "the name is not of the form SIIIYYMM.DAT or siiiyymm.dat";
    case NameCheck::Status::kNotNumeric:
      return "characters 2 to 8 of the name are not the station, year and month in digits";
    case NameCheck::Status::kYearBefore1992:
      return "the year of the name is before 1992";
  }
  return {};
}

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

// Lines split at CR LF; bytes after the last CR LF form a last line.
std::vector<std::string> crlf_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const size_t e = bytes.find("\r\n");
    if (e == std::string_view::npos) {
      lines.emplace_back(bytes);
      break;
    }
    lines.emplace_back(bytes.substr(0, e));
    bytes.remove_prefix(e + 2);
  }
  return lines;
}

// "745 2000-01": station and month of the name.
std::string month_title(const NameCheck& name) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%03d %04d-%02d", static_cast<int>(name.ISTN),
                static_cast<int>(name.IYEAR), static_cast<int>(name.IMONTH));
  return buf;
}

// Writes the spreadsheet copies asked for; false with `error` set when one fails.
bool write_sheets(const Settings& settings, const OutputNames& out, const NameCheck& name,
                  const ConversionReport& report, const std::string& message, FileSystem& files,
                  std::string& error) {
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
  const sheet::Month month =
      sheet_month(month_title(name), table, empty, report.days_written, message);
  if (settings.csv && !sheet::write_csv(month, out.csv, error)) return false;
  if (settings.xlsx && !sheet::write_xlsx(month, out.xlsx, error)) return false;
  return true;
}

// Walks `folder` and its subfolders for month files. A folder that cannot be read becomes a
// skipped input of its own; the walk goes on with the others.
void walk(const fs::path& folder, std::vector<Input>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  const fs::directory_iterator end;
  std::vector<fs::path> subfolders;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code sec;
    const bool link = e.is_symlink(sec);
    if (e.is_directory(sec)) {
      if (!link) subfolders.push_back(e.path());
      continue;
    }
    if (e.is_regular_file(sec) && looks_like_month_file(e.path().filename().string())) {
      found.push_back({e.path().string(), {}, Outcome::kSkipped});
    }
  }
  if (ec)
    found.push_back({folder.string(), "cannot read folder: " + ec.message(), Outcome::kSkipped});
  for (const fs::path& sub : subfolders) walk(sub, found);
}

// The key under which one directory entry is known, whatever path reached it: the device and
// inode of its folder and its name (so two hard links of one file stay two inputs, as they
// have two sets of outputs), or its path when the folder cannot be looked at.
std::string entry_key(const std::string& path) {
  const fs::path p(path);
  const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return "path " + p.lexically_normal().string();
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + p.filename().string();
}

std::string clock_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

// Redraws the progress line in place; erase() leaves the terminal line blank.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& out) : out_(out) {}
  void draw(const std::string& line) {
    std::string text = "\r" + line;
    if (line.size() < width_) text.append(width_ - line.size(), ' ');
    width_ = std::max(width_, line.size());
    out_ << text << std::flush;
  }
  void erase() {
    if (width_ == 0) return;
    out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
  }

 private:
  std::ostream& out_;
  size_t width_ = 0;
};

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::kConverted:
      return "converted";
    case Outcome::kCancelled:
      return "cancelled";
    case Outcome::kError:
      return "error";
    case Outcome::kSkipped:
      return "skipped";
  }
  return "";
}

bool looks_like_month_file(std::string_view basename) {
  if (basename.size() != kNameLength) return false;
  if (basename[0] != 'S' && basename[0] != 's') return false;
  const std::string_view ext = basename.substr(8);
  constexpr std::string_view kUpper = ".DAT", kLower = ".dat";
  for (size_t i = 0; i < ext.size(); ++i) {
    if (ext[i] != kUpper[i] && ext[i] != kLower[i]) return false;
  }
  return true;
}

std::vector<Input> collect_inputs(const std::vector<std::string>& paths) {
  std::vector<Input> found;
  for (const std::string& p : paths) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
      found.push_back({p, "no such file or folder", Outcome::kSkipped});
    } else if (fs::is_directory(st)) {
      walk(p, found);
    } else {
      found.push_back({p, {}, Outcome::kSkipped});
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Input& a, const Input& b) { return a.path < b.path; });
  std::set<std::string> seen;
  std::vector<Input> inputs;
  for (Input& in : found) {
    if (seen.insert(entry_key(in.path)).second) inputs.push_back(std::move(in));
  }
  return inputs;
}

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
  std::map<std::string, std::string> owner;  // table file -> the input that writes it
  for (Input& in : inputs) {
    if (!in.refusal.empty()) continue;
    NameCheck name{};
    if (!name_refusal(fs::path(in.path).filename().string(), name).empty()) continue;
    const std::string table = output_names(in.path, out_dir).table;
    const auto [it, fresh] = owner.emplace(fs::path(table).lexically_normal().string(), in.path);
    if (fresh) continue;
    in.refusal = "its outputs would replace those of " + it->second + " (" + table +
                 " and the others of its name)";
    in.refusal_outcome = Outcome::kError;
  }
}

Result convert_input(const std::string& path, const Settings& settings, FileSystem& files) {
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
  r.outcome = Outcome::kError;
  const std::unique_ptr<TextOutput> table_file =
      create_table_file(files, out.table, path, r.message);
  if (!table_file) return r;
  NoOperatorConsole console;
  Screen screen(console);
  FirstUseNames names({}, screen, files);
  names.set_fixed(kListingUnit, out.listing);
  names.set_fixed(kEmptyMonthUnit, out.empty_month);
  const ConversionReport report = convert_to_table(std::move(input), path, name.ISTN, name.IYEAR,
                                                   name.IMONTH, *table_file, names);
  r.days_written = report.days_written;
  r.listing_entries = report.listing_entries;

  switch (ending_kind(report.ending)) {
    case EndingKind::kSuccess:
      r.outcome = Outcome::kConverted;
      break;
    case EndingKind::kCancelled:
      r.outcome = Outcome::kCancelled;
      r.message = ending_message(report.ending);
      break;
    case EndingKind::kError:
      r.message = report.error;
      return r;
  }
  std::string sheet_error;
  if (!write_sheets(settings, out, name, report, r.message, files, sheet_error)) {
    r.outcome = Outcome::kError;
    r.message = sheet_error;
  }
  return r;
}

sheet::Month sheet_month(std::string title, std::string_view table, std::string_view empty_month,
                         int days_written, std::string message) {
  sheet::Month m;
  m.title = std::move(title);
  m.message = std::move(message);
  std::vector<std::string> lines = crlf_lines(table);
  constexpr size_t kHeaderLines = 2;
  size_t first_trailer = std::min(lines.size(), kHeaderLines);
  if (!empty_month.empty()) {
    m.day_lines = crlf_lines(empty_month);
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
                                unsigned jobs, FileSystem& files, std::ostream* progress) {
  std::vector<Result> results(inputs.size());
  std::vector<size_t> todo;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].refusal.empty()) {
      todo.push_back(i);
      continue;
    }
    results[i].path = inputs[i].path;
    results[i].outcome = inputs[i].refusal_outcome;
    results[i].message = inputs[i].refusal;
  }
  const size_t total = inputs.size();
  const size_t refused = total - todo.size();
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{refused};
  std::mutex m;
  std::condition_variable finished;
  auto work = [&] {
    for (;;) {
      const size_t k = next.fetch_add(1);
      if (k >= todo.size()) return;
      const size_t i = todo[k];
      results[i] = convert_input(inputs[i].path, settings, files);
      if (done.fetch_add(1) + 1 == total) {
        const std::lock_guard<std::mutex> lock(m);
        finished.notify_all();
      }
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

  if (progress != nullptr) {
    ProgressLine line(*progress);
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      const size_t now_done = done.load();
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      line.draw(progress_line(now_done, total, elapsed.count()));
      if (now_done >= total) break;
      finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done.load() >= total; });
    }
    lock.unlock();
    line.erase();
  }
  for (std::thread& t : pool) t.join();
  return results;
}

std::string progress_line(size_t done, size_t total, double seconds) {
  std::string line = std::to_string(done) + "/" + std::to_string(total) + " files";
  if (done == 0 || seconds <= 0) return line + ", -- files/s, -- left";
  const double rate = static_cast<double>(done) / seconds;
  char buf[64];
  std::snprintf(buf, sizeof buf, ", %.1f files/s, ", rate);
  return line + buf + clock_text(static_cast<double>(total - done) / rate) + " left";
}

Summary summarize(const std::vector<Result>& results) {
  Summary s;
  for (const Result& r : results) {
    s.listing_entries += r.listing_entries;
    switch (r.outcome) {
      case Outcome::kConverted:
        ++s.converted;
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
    }
  }
  return s;
}

std::string summary_text(const Summary& s) {
  std::string t = "converted: " + std::to_string(s.converted) + "\n";
  t += "cancelled: " + std::to_string(s.cancelled) + "\n";
  for (const auto& [message, n] : s.by_message) {
    t += "  \"" + message + "\": " + std::to_string(n) + "\n";
  }
  t += "errors: " + std::to_string(s.errors) + "\n";
  t += "skipped: " + std::to_string(s.skipped) + "\n";
  t += "diagnostic entries written: " + std::to_string(s.listing_entries) + "\n";
  return t;
}

int exit_status(const Summary& s) {
  return s.cancelled + s.errors + s.skipped == 0 ? kExitAllConverted : kExitNotAllConverted;
}

std::string report_csv(const std::vector<Result>& results) {
  std::string csv = "path,outcome,message,days_written,listing_entries\r\n";
  for (const Result& r : results) {
    csv += csv_field(r.path) + "," + outcome_name(r.outcome) + "," + csv_field(r.message) + "," +
           std::to_string(r.days_written) + "," + std::to_string(r.listing_entries) + "\r\n";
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

  CLI::App app(
      "Converts archives of synoptic month files (SIIIYYMM.DAT) into day tables "
      "(SIIIYYMM.EXL), without a dialogue.",
      "convrt-batch");
  app.add_option("PATH", paths, "a month file, or a folder searched with its subfolders")
      ->required()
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
  app.set_version_flag("--version", std::string("convrt-batch ") + kVersion);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "convrt-batch: " + std::string(e.what()) +
           "\nRun 'convrt-batch --help' for the options.\n";
  });
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 reads from the back
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err) == 0 ? kExitAllConverted : kExitUsage;
  }

  if (!settings.out_dir.empty()) {
    std::error_code ec;
    fs::create_directories(settings.out_dir, ec);
    if (ec || !fs::is_directory(settings.out_dir, ec)) {
      err << "convrt-batch: cannot create output folder " << settings.out_dir << ": "
          << (ec ? ec.message() : "not a folder") << "\n";
      return kExitNotAllConverted;
    }
  }
  std::ofstream report;
  if (!report_path.empty()) {
    report.open(report_path, std::ios::binary | std::ios::trunc);
    if (!report) {
      err << "convrt-batch: cannot create report file " << report_path << "\n";
      return kExitNotAllConverted;
    }
  }

  std::vector<Input> inputs = collect_inputs(paths);
  refuse_clashes(inputs, settings.out_dir);
  PosixFileSystem files;
  const std::vector<Result> results =
      convert_all(inputs, settings, jobs, files, err_is_terminal ? &err : nullptr);

  std::string problems;  // written at once: the error channel is unbuffered
  for (const Result& r : results) {
    if (r.outcome != Outcome::kError && r.outcome != Outcome::kSkipped) continue;
    problems +=
        "convrt-batch: " + r.path + ": " + outcome_name(r.outcome) + ": " + r.message + "\n";
  }
  err << problems << std::flush;
  const Summary summary = summarize(results);
  out << summary_text(summary) << std::flush;
  int status = exit_status(summary);
  if (!report_path.empty()) {
    const std::string csv = report_csv(results);
    report.write(csv.data(), static_cast<std::streamsize>(csv.size()));
    report.close();
    if (!report) {
      err << "convrt-batch: cannot write report file " << report_path << "\n";
      status = kExitNotAllConverted;
    }
  }
  return status;
}

}  // namespace convrt::batch
