// The command line of convrt-archive: subcommands load, info, export, check and report,
// and flags, review, correct and history for the stewardship of the archive.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace convrt::cli {

// The whole program on `args` (without the program name): parses the subcommand and its
// options, runs it with `out` and `err`. Returns its exit status; --help and --version print
// to `out` and return 0; a usage error prints to `err` and returns 2.
int run_archive(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool err_is_terminal);

}  // namespace convrt::cli
