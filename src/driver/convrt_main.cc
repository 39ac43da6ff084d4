// The console converter of one station-month of synoptic records into a day table.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "common/posix_platform.h"
#include "driver/convrt.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write fails and is reported instead of killing the run.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  convrt::PosixConsole console;
  convrt::PosixFileSystem fs;
  convrt::PosixShell shell;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = convrt::run_convrt(console, fs, shell, args);
  // run_convrt() has flushed and checked standard output already.
  (void)std::fflush(stdout);
  return status;
}
