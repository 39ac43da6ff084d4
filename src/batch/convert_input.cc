// One input of a batch: its conversion, its spreadsheet copies and the removal of the outputs
// an earlier run left under its names.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "batch/batch.h"
#include "common/text.h"
#include "driver/conversion.h"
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
  char buf[48];  // three numbers of at most 11 characters each, and 3 more
  (void)std::snprintf(buf, sizeof buf, "%03d %04d-%02d", static_cast<int>(name.ISTN),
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

}  // namespace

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

}  // namespace convrt::batch
