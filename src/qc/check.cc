// Scaffolding until the command is built: says so and fails.
#include "qc/check.h"

#include <ostream>

namespace convrt::qc {

int run_check(const CheckOptions&, std::ostream&, std::ostream& err) {
  err << "convrt-archive: this command is not built yet\n";
  return archive::kExitFailure;
}

}  // namespace convrt::qc
