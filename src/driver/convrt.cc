// The converter program: the command line, the dialogue, the header, the conversion and the end
// of the run.
#include "driver/convrt.h"

#include "driver/arguments.h"
#include "driver/conversion.h"
#include "driver/dialogue.h"

namespace convrt {

namespace {

// The exit status after the usage or the version was written: an error when it did not reach
// the screen.
int shown(Console& console) {
  if (console.flush()) return 0;
  console.error_line("convrt: cannot write to standard output");
  return kExitError;
}

}  // namespace

int run_convrt(Console& console, FileSystem& fs, Shell& shell,
               const std::vector<std::string>& args) {
  Arguments arguments = parse_arguments(args);
  switch (arguments.action) {
    case Arguments::Action::kHelp:
      console.write(usage_text());
      return shown(console);
    case Arguments::Action::kVersion:
      console.write(version_text());
      return shown(console);
    case Arguments::Action::kConvert:
      break;
  }
  Screen screen(console);
  StartResult start = start_dialogue(screen, fs, shell);
  if (start.status != StartResult::Status::kAccepted) {
    screen.error("convrt: " + start.error);
    return kExitError;
  }
  FirstUseNames names(std::move(arguments.names), screen, fs);
  const ConversionReport report = convert_to_table(std::move(start.input), start.FNAME, start.ISTN,
                                                   start.IYEAR, start.IMONTH, *start.table, names);
  if (ending_kind(report.ending) == EndingKind::kError) {
    screen.error("convrt: " + report.error);
    return kExitError;
  }
  screen.message(ending_message(report.ending));
  return 0;
}

}  // namespace convrt
