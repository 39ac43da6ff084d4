// A console, file system and command interpreter held in memory, for tests, the fuzzer and
// in-memory benchmarks.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/platform.h"

namespace convrt {

// Files are byte strings by name. A created file takes its name when it is closed. Names listed
// in `unwritable` cannot be created; names listed in `full` are created but every write to them
// fails, like a file on a full disk, and their close leaves the earlier file.
class MemoryFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> unwritable;
  std::set<std::string> full;
  // Names given to open_read, in order (an opened file and a refused one alike).
  std::vector<std::string> opened_for_reading;

  std::unique_ptr<InFile> open_read(const std::string& name) override;
  std::unique_ptr<OutFile> create(const std::string& name, std::string& error) override;
  bool same_file(const std::string& a, const std::string& b) override { return a == b; }
};

// Typed input is taken line by line from `input` (LF ends a line); the screen and the error
// channel are collected.
class MemoryConsole : public Console {
 public:
  explicit MemoryConsole(std::string typed = {}) : input(std::move(typed)) {}
  std::string input;
  size_t input_pos = 0;
  std::string screen;
  std::string errors;
  int clears = 0;
  bool echo = false;

  void write(std::string_view text) override { screen.append(text); }
  bool read_line(std::string& line) override;
  void clear_screen() override { ++clears; }
  bool echoes_input() const override { return echo; }
  void error_line(std::string_view text) override {
    errors.append(text);
    errors.push_back('\n');
  }
};

// Records the commands instead of running them.
class RecordingShell : public Shell {
 public:
  std::vector<std::string> commands;
  void run(const std::string& command) override { commands.push_back(command); }
};

}  // namespace convrt
