// The converter program: the command line, the dialogue, the header, the conversion and the end
// of the run.
#pragma once

#include <string>
#include <vector>

#include "common/platform.h"

namespace convrt {

// Exit status of a run that ended in an error rather than by success or a cancellation.
inline constexpr int kExitError = 1;

// Runs one whole conversion session on the given console, file system and command
// interpreter; `args` are the program's command-line arguments (the names of the outputs
// opened on first use, see parse_arguments). "--help" or "--version" only shows the usage or
// the version on the screen and returns 0 (kExitError when the screen cannot take it),
// creating nothing. Otherwise returns the process exit status: 0 for success and for each of
// the five cancellations, kExitError for every error ending, whose message goes to the error
// channel on a line of its own (an open screen line is ended first). Every output is closed
// before it returns.
int run_convrt(Console& console, FileSystem& fs, Shell& shell,
               const std::vector<std::string>& args);

}  // namespace convrt
