// The `copy` command: the store's copy with a progress line and a summary per table.
#include "archive/copy_command.h"

#include <ostream>

#include "archive/commands.h"
#include "common/progress.h"
#include "store/copy.h"

namespace convrt::archive {

int run_copy(const CopyOptions& o, std::ostream& out, std::ostream& err, bool err_is_terminal) {
  ProgressLine progress(err_is_terminal ? &err : nullptr, "rows");
  const store::CopyResult result =
      store::copy_archive(o.from, o.to, [&](std::string_view table, int64_t rows) {
        progress.draw("copying " + std::string(table) + ": " + std::to_string(rows) + " rows");
      });
  progress.erase();
  if (!result.ok) {
    err << "convrt-archive: copy: " << result.error << "\n";
    return kExitFailure;
  }
  for (const store::CopiedTable& t : result.tables) {
    out << t.table << ": " << t.rows << (t.rows == 1 ? " row" : " rows") << "\n";
  }
  return out ? kExitOk : kExitFailure;
}

}  // namespace convrt::archive
