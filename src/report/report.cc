// Scaffolding until the command is built: says so and fails.
#include "report/report.h"

#include <ostream>

namespace convrt::report {

int run_report(const ReportOptions&, std::ostream&, std::ostream& err) {
  err << "convrt-archive: this command is not built yet\n";
  return archive::kExitFailure;
}

}  // namespace convrt::report
