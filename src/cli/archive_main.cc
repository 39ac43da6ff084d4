// convrt-archive: the archive database of station-months and the tools that read it.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/archive_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status =
      convrt::cli::run_archive(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
  std::cout.flush();
  return std::cout ? status : 1;
}
