// The writing of month files and archives: each file under a temporary name renamed into place
// (common/atomic_file.h).
#include <cstddef>
#include <filesystem>

#include "common/atomic_file.h"
#include "common/text.h"
#include "month_gen.h"
#include "month_gen/records.h"

namespace convrt::gen {

using namespace detail;  // NOLINT(google-build-using-namespace): the generator's own parts

// Returns at the first failed open, so write() and commit() run only on an opened file; the result
// is that of commit().
bool write_file_atomic(const std::string& path, std::string_view bytes, std::string& error) {
  // Written by the thousand into archives: no sync to the disk per file (the file is whole or
  // absent under its name after the process is killed).
  AtomicFile file(AtomicFile::Durability::kUnsynced);
  if (!file.open(path, error)) return false;
  file.write(bytes);  // a failed write is kept and reported by commit()
  return file.commit(error);
}

namespace {

// create_directories reports no error for a folder that already exists, so writing into an
// existing archive folder goes on. On failure the reason is left in r for the caller to return.
bool make_folder(const std::filesystem::path& dir, WriteResult& r) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec) return true;
  r.ok = false;
  r.error = "cannot create " + escape_bytes(dir.string()) + ": " + ec.message();
  return false;
}

bool write_one(const std::filesystem::path& path, std::string_view bytes, WriteResult& r) {
  std::string error;
  if (write_file_atomic(path.string(), bytes, error)) return true;
  r.ok = false;
  r.error = error;
  return false;
}

}  // namespace

// Stops at the first failure and leaves the files written so far in place; r.files then tells how
// many month files were finished.
WriteResult write_archive(const ArchivePlan& plan, const std::string& dir, std::string_view eol,
                          const Progress& progress) {
  WriteResult r;
  const std::filesystem::path root(dir);
  if (plan.stations.empty()) {
    r.ok = false;
    r.error = "no stations to write";
    return r;
  }
  if (!make_folder(root, r)) return r;
  const ArchiveOptions& o = plan.options;
  // Counts month files only: 2 stations over 1992-1993 give 2 * 12 * 2 = 48. The two CSV lists are
  // in neither this total nor r.files.
  const long total =
      static_cast<long>(plan.stations.size()) * 12L * (o.last_year - o.first_year + 1);
  for (size_t si = 0; si < plan.stations.size(); ++si) {
    const int index = plan.stations[si].index;
    const std::filesystem::path folder = root / three_digits(index);
    if (!make_folder(folder, r)) return r;
    for (int year = o.first_year; year <= o.last_year; ++year) {
      for (int month = 1; month <= 12; ++month) {
        // The records are looked up by the position si in the plan, while folder and file names
        // take the station number index; the two must not be swapped.
        const std::string text = join_records(archive_month_records(plan, si, year, month), eol);
        if (!write_one(folder / month_file_name(index, year, month), text, r)) return r;
        ++r.files;
        if (progress) progress(r.files, total);
      }
    }
  }
  if (!write_one(root / "stations.csv", stations_csv(plan.stations), r)) return r;
  // The result needs no test: a failure is already recorded in r, which is returned next.
  write_one(root / "faults.csv", faults_csv(plan.faults), r);
  return r;
}

WriteResult write_flat_archive(const std::string& dir, long count, const MonthOptions& base,
                               bool empty, std::string_view eol, const Progress& progress) {
  WriteResult r;
  // The limit is 708 months * 999 stations = 707292. At i = 707292 the station and month of i = 0
  // would come round again, and with them the same file name.
  if (count < 1 || count > flat_archive_max()) {
    r.ok = false;
    r.error = "COUNT must be 1 to " + std::to_string(flat_archive_max());
    return r;
  }
  const std::filesystem::path root(dir);
  if (!make_folder(root, r)) return r;
  for (long i = 0; i < count; ++i) {
    // Station, year, month and seed follow from i, the rest from base: i = 0 is station 1 in
    // January 1992, i = 1 station 32 in February 1992.
    const MonthOptions m = flat_archive_month(base, i);
    const std::string text =
        empty ? join_records({empty_month_record(m)}, eol) : join_records(month_records(m), eol);
    if (!write_one(root / month_file_name(m.station, m.year, m.month), text, r)) return r;
    ++r.files;
    if (progress) progress(r.files, count);
  }
  return r;
}

}  // namespace convrt::gen
