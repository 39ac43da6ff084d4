// The converter program: the dialogue, the header, the conversion and the end of the run.
#include "driver/convrt.h"

#include "driver/conversion.h"
#include "driver/dialogue.h"
#include "driver/header.h"

namespace convrt {

int run_convrt(Console& console, FileSystem& fs, Shell& shell,
               const std::vector<std::string>& args) {
  Screen screen(console);
  StartResult start = start_dialogue(screen, fs, shell);
  if (start.status != StartResult::Status::kAccepted) {
    console.error_line("convrt: " + start.error);
    return kExitError;
  }
  TextOutput& table = *start.table;
  WRHEAD(table);

  FirstUseNames names(args, screen, fs);
  names.protect(start.FNAME);
  names.protect(start.ONAME);
  const ConversionReport report =
      convert_month(*start.input, start.ISTN, start.IYEAR, start.IMONTH, table, names);
  start.input.reset();
  const bool table_ok = table.close();

  std::string error = report.error;
  bool failed = false;
  switch (report.ending) {
    case LoopEnding::kSuccess:
    case LoopEnding::kCancel410:
    case LoopEnding::kCancel110:
    case LoopEnding::kCancel1:
    case LoopEnding::kCancel114:
    case LoopEnding::kCancelEnd:
      break;
    case LoopEnding::kNoRecord:
    case LoopEnding::kKeyNotNumeric:
    case LoopEnding::kReadError:
    case LoopEnding::kOutputFailed:
      failed = true;
      break;
  }
  if (!table_ok && !failed) {
    failed = true;
    error = table.error();
  }
  if (failed) {
    console.error_line("convrt: " + error);
    return kExitError;
  }
  screen.message(ending_message(report.ending));
  return 0;
}

}  // namespace convrt
