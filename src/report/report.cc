// The `report` command: reads the archive once, station by station, and writes the site:
// index.html (the inventory) and station-III.html per station.
#include "report/report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/schema.h"
#include "common/atomic_file.h"
#include "common/progress.h"
#include "common/text.h"
#include "report/archive_reader.h"
#include "report/inventory.h"
#include "report/station_page.h"

namespace convrt::report {

namespace {

constexpr const char* kPrefix = "convrt-archive report: ";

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

// Removes from `dir` the station pages of an earlier run that this run did not write: plain
// files (not links, folders or anything else) whose names are exactly the page name of a
// station not in `written`. Every other entry stays. Counts the pages removed in `removed`.
// False with `error` ("cannot list DIR: reason", "cannot remove DIR/NAME: reason") when the
// folder cannot be read or a page cannot be removed.
bool remove_stale_pages(const std::string& dir, const std::set<int>& written, int& removed,
                        std::string& error) {
  namespace fs = std::filesystem;
  removed = 0;
  std::vector<std::string> stale;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<int> station = station_of_page_name(name);
    if (!station || written.contains(*station)) continue;
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
    stale.push_back(name);
  }
  if (ec) {
    error = "cannot list " + escape_bytes(dir) + ": " + ec.message();
    return false;
  }
  std::sort(stale.begin(), stale.end());
  for (const std::string& name : stale) {
    const std::string path = dir + "/" + name;
    // unlink, unlike remove(), never takes away a folder that took the file's place meanwhile.
    if (::unlink(path.c_str()) != 0) {
      const int reason = errno;
      if (reason == ENOENT) continue;
      error =
          "cannot remove " + escape_bytes(path) + ": " + std::generic_category().message(reason);
      return false;
    }
    ++removed;
  }
  return true;
}

}  // namespace

int run_report(const ReportOptions& o, std::ostream& out, std::ostream& err) {
  if (o.out.empty()) {
    err << kPrefix << "no output folder (--out DIR)\n";
    return archive::kExitUsage;
  }
  db::Database db;
  std::string error;
  if (!archive::open_archive(o.db, archive::Access::kRead, db, error)) {
    return fail(err, escape_bytes(error));
  }
  // One snapshot for the whole report, even while a load is writing.
  if (!db.exec("BEGIN", error))
    return fail(err, "cannot read " + escape_bytes(o.db) + ": " + error);
  ArchiveIndex index;
  if (!read_index(db, index, error)) {
    return fail(err, "cannot read " + escape_bytes(o.db) + ": " + error);
  }
  StationReader reader(db);
  if (!reader.prepare(error)) return fail(err, "cannot read " + escape_bytes(o.db) + ": " + error);
  if (!make_folders(o.out, error)) {
    return fail(err, "cannot create " + escape_bytes(o.out) + ": " + error);
  }

  Inventory inv;
  inv.first = index.first;
  inv.last = index.last;
  ProgressLine progress(o.progress ? &err : nullptr, "stations");
  std::size_t done = 0;
  progress.update(0, index.stations.size());
  for (const StationInfo& info : index.stations) {
    const auto months = index.months.find(info.station);
    std::string page;
    if (months == index.months.end()) {
      add_station_without_months(inv, info);
      page = station_page_without_months(info);
    } else {
      StationAccumulator acc(info, months->second);
      if (!reader.read(info.station, acc, error)) {
        progress.erase();
        return fail(err, "cannot read " + escape_bytes(o.db) + ": " + error);
      }
      const StationSummary summary = acc.finish();
      add_station(inv, summary);
      page = station_page(summary);
    }
    if (!write_page(o.out, station_page_name(info.station), page, error)) {
      progress.erase();
      return fail(err, error);
    }
    progress.update(++done, index.stations.size());
  }
  progress.erase();
  if (!write_page(o.out, "index.html", inventory_page(inv), error)) return fail(err, error);
  std::set<int> written;
  for (const StationInfo& info : index.stations) written.insert(info.station);
  int removed = 0;
  if (!remove_stale_pages(o.out, written, removed, error)) return fail(err, error);
  out << "report: index.html and " << index.stations.size()
      << (index.stations.size() == 1 ? " station page" : " station pages") << " written to "
      << escape_bytes(o.out);
  if (removed > 0) {
    out << ", " << removed << (removed == 1 ? " station page" : " station pages")
        << " of an earlier run removed";
  }
  out << "\n";
  if (index.left_out > 0) {
    // The site shows everything else; the rows left out make the database a faulty input.
    return fail(err,
                escape_bytes(o.db) + ": " + std::to_string(index.left_out) +
                    (index.left_out == 1 ? " row left out, the report cannot place it: "
                                         : " rows left out, the report cannot place them: ") +
                    index.left_out_first +
                    (index.left_out > 1 ? ", and " + std::to_string(index.left_out - 1) + " more"
                                        : std::string()));
  }
  return archive::kExitOk;
}

}  // namespace convrt::report
