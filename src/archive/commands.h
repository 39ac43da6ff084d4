// The `load` and `info` commands of convrt-archive: their settings and entry points.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace convrt::archive {

// The default database: archive.sqlite in the current folder.
inline constexpr const char* kDefaultDatabase = "archive.sqlite";

// Exit statuses of convrt-archive commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // an input or the database failed
inline constexpr int kExitUsage = 2;

struct LoadOptions {
  std::string db = kDefaultDatabase;
  unsigned jobs = 0;             // 0: all cores
  std::string stations;          // a stations CSV file, empty for none
  bool prune = false;            // remove months whose file is gone from the tree
  bool replace = false;          // a month stored from another file with other bytes is replaced
  bool update_stations = false;  // the stations file may change positions and elevations
  std::vector<std::string> paths;
};

// Loads the month files under `o.paths` into the database. Writes the summary to `out`, each
// problem to `err`, and a progress line on `err` when `err_is_terminal`. Returns kExitOk when
// every input loaded (or was unchanged), kExitFailure otherwise. A PATH that does not exist, no
// month file under any PATH, a bad stations file or one that changes stations with months
// (see README) end the load before anything is written. Paths are stored absolute.
int run_load(const LoadOptions& o, std::ostream& out, std::ostream& err, bool err_is_terminal);

struct InfoOptions {
  std::string db = kDefaultDatabase;
  bool json = false;
};

// Describes the database (stations, months by outcome, period, schema version, size) as a
// table, or as JSON, on `out`, from one snapshot that SQLite's quick_check found sound. Rows
// whose keys are no whole numbers in range and impossible station values are left out of the
// figures and named on `err` as warnings. kExitFailure with the reason on `err` when it cannot
// be read or is damaged.
int run_info(const InfoOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::archive
