// The outcome of writing one station's export files.
#pragma once

#include <string>
#include <vector>

namespace convrt::exporter {

struct StationResult {
  bool ok = false;
  std::string error;                  // why the station was not (completely) written
  std::vector<std::string> warnings;  // what was written differently from the archive's rows
  std::vector<std::string> files;     // the files completed under their final names
};

}  // namespace convrt::exporter
