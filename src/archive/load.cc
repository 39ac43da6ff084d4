// Scaffolding until the command is built: says so and fails.
#include <ostream>

#include "archive/commands.h"

namespace convrt::archive {

int run_load(const LoadOptions&, std::ostream&, std::ostream& err, bool) {
  err << "convrt-archive: this command is not built yet\n";
  return kExitFailure;
}

}  // namespace convrt::archive
