// Scaffolding until the command is built: says so and fails.
#include <ostream>

#include "archive/commands.h"

namespace convrt::archive {

int run_info(const InfoOptions&, std::ostream&, std::ostream& err) {
  err << "convrt-archive: this command is not built yet\n";
  return kExitFailure;
}

}  // namespace convrt::archive
