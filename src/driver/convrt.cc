// The converter program: the dialogue, the header, the conversion and the end of the run.
#include "driver/convrt.h"

#include "driver/conversion.h"
#include "driver/dialogue.h"

namespace convrt {

int run_convrt(Console& console, FileSystem& fs, Shell& shell,
               const std::vector<std::string>& args) {
  Screen screen(console);
  StartResult start = start_dialogue(screen, fs, shell);
  if (start.status != StartResult::Status::kAccepted) {
    console.error_line("convrt: " + start.error);
    return kExitError;
  }
  FirstUseNames names(args, screen, fs);
  const ConversionReport report = convert_to_table(std::move(start.input), start.FNAME, start.ISTN,
                                                   start.IYEAR, start.IMONTH, *start.table, names);
  if (ending_kind(report.ending) == EndingKind::kError) {
    console.error_line("convrt: " + report.error);
    return kExitError;
  }
  screen.message(ending_message(report.ending));
  return 0;
}

}  // namespace convrt
