// convrt-batch: converts whole archives of station-month files without a dialogue.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "batch/batch.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write fails (and the input is reported) instead of killing the run.
  (void)std::signal(SIGXFSZ, SIG_IGN);  // ignoring a signal that exists cannot fail
  const std::vector<std::string> args(argv + 1, argv + argc);
  return convrt::batch::run_batch(args, std::cout, std::cerr, ::isatty(2) == 1);
}
