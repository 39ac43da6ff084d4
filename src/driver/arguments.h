// The command line of the converter: its arguments are the names of the outputs opened on first
// use, apart from a request for the usage or the version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace convrt {

// What the command line asks for, and the output names it gives.
struct Arguments {
  enum class Action {
    kConvert,  // the conversion session, with `names` for the outputs opened on first use
    kHelp,     // the usage text only
    kVersion,  // the version line only
  };
  Action action = Action::kConvert;
  std::vector<std::string> names;  // in order; unused unless the action is kConvert
};

// Sorts the program's arguments. Until the first "--", an argument that is exactly "--help" or
// "--version" asks for the usage or the version (the first such argument decides); that first
// "--" is dropped, and every argument after it is a name, "--help" and "--" included. Every
// other argument ("-x", "--helpme", a blank one) is an output name as it stands. Never fails.
Arguments parse_arguments(const std::vector<std::string>& args);

// The usage text shown by --help, several lines each ended by a line feed.
std::string_view usage_text();

// The version line shown by --version: "convrt " and the version, ended by a line feed.
std::string version_text();

}  // namespace convrt
