// The `indices` and `normals` commands of convrt-archive: climate products of every selected
// station computed from the archive and written as files and as tables of the database.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "archive/commands.h"
#include "products/indices.h"
#include "products/normals.h"

namespace convrt::products {

struct IndicesOptions {
  std::string db = archive::kDefaultDatabase;
  std::vector<int> stations;    // empty: all
  std::optional<int> from, to;  // years
  IndexSettings settings;
  unsigned jobs = 1;  // stations computed at once
  std::string out;    // output folder, created when missing
  bool progress = false;
  bool original = false;  // the values as loaded, not the final ones
};

// Computes the indices of the selected stations from their final values (`original`: the
// values as loaded), each from its first to its last year within from..to, and writes
// DIR/SIII_indices_annual.csv, DIR/SIII_indices_monthly.csv and DIR/SIII_indices.nc per station,
// and replaces each station's rows of climate_index. kExitOk when every station was done;
// kExitUsage for a period or base that ends before it begins; kExitFailure otherwise (the reasons
// on `err`).
int run_indices(const IndicesOptions& o, std::ostream& out, std::ostream& err);

struct NormalsOptions {
  std::string db = archive::kDefaultDatabase;
  std::vector<int> stations;
  NormalSettings settings;
  unsigned jobs = 1;
  std::string out;
  bool progress = false;
  bool original = false;  // the values as loaded, not the final ones
};

// Computes the normals of the period for the selected stations (those with a month in it),
// writes DIR/SIII_normals.csv per station and replaces each station's rows of `normal` for the
// period. Exit statuses as run_indices.
int run_normals(const NormalsOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::products
