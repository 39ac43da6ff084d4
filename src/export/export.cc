// Scaffolding until the command is built: says so and fails.
#include "export/export.h"

#include <ostream>

namespace convrt::exporter {

int run_export(const ExportOptions&, std::ostream&, std::ostream& err) {
  err << "convrt-archive: this command is not built yet\n";
  return archive::kExitFailure;
}

}  // namespace convrt::exporter
