// convrt-batch: converts whole archives of station-month files without a dialogue.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "batch/batch.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return convrt::batch::run_batch(args, std::cout, std::cerr, ::isatty(2) == 1);
}
