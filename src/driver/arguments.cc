// The command line of the converter.
#include "driver/arguments.h"

#include "common/version.h"

namespace convrt {

namespace {

constexpr std::string_view kUsage =
    "Usage: convrt [--] [NAME...]\n"
    "       convrt --help | --version\n"
    "\n"
    "Converts one month of surface synoptic observations of one station, the file\n"
    "SIIIYYMM.DAT whose name is typed at the console, into the day table SIIIYYMM.EXL.\n"
    "\n"
    "The NAMEs name the outputs created only when needed, in the order they are\n"
    "opened: the diagnostic listing (unit 3) and the empty-month file (unit 20).\n"
    "An output left without a NAME is asked for at the console (\"UNIT n? \").\n"
    "After \"--\" every argument is a NAME, even \"--help\" or \"--version\".\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

Arguments parse_arguments(const std::vector<std::string>& args) {
  Arguments a;
  bool names_only = false;
  for (const std::string& arg : args) {
    // This test comes before the others, so after the first "--" nothing is interpreted: "-- --
    // --help" gives the names "--" and "--help" and leaves the action at kConvert.
    if (names_only) {
      a.names.push_back(arg);
      continue;
    }
    if (arg == "--") {
      names_only = true;
      continue;
    }
    if (arg == "--help" || arg == "--version") {
      // An action still at kConvert means no request was seen yet, so "--version --help" stays
      // kVersion. The loop goes on afterwards and still collects names, which that action then
      // leaves unused.
      if (a.action == Arguments::Action::kConvert) {
        a.action = arg == "--help" ? Arguments::Action::kHelp : Arguments::Action::kVersion;
      }
      continue;
    }
    a.names.push_back(arg);
  }
  return a;
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view usage_text() { return kUsage; }

std::string version_text() { return std::string("convrt ") + kVersion + "\n"; }

}  // namespace convrt
