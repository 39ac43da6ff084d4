// The console, file system and command interpreter of a POSIX machine.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/platform.h"

namespace convrt {

// Reads the open descriptor `fd` to its end in pieces of at most `piece` bytes (a read broken
// by a signal is retried), hands each piece to `take`, and closes it. False, with the
// descriptor closed too, when a read fails (`error` the system's reason) or when `take`
// returns false (having set `error` itself).
bool read_to_end(int fd, std::size_t piece, const std::function<bool(std::string_view bytes)>& take,
                 std::string& error);

// Standard input, output and error. The screen is cleared with the ANSI sequence only when
// standard output is a terminal, so piped runs stay clean.
class PosixConsole : public Console {
 public:
  PosixConsole();
  void write(std::string_view text) override;
  bool read_line(std::string& line) override;
  void clear_screen() override;
  bool echoes_input() const override { return in_tty_; }
  void error_line(std::string_view text) override;
  bool flush() override;

  // A typed line longer than this keeps only its first kMaxLine characters.
  static constexpr size_t kMaxLine = 4096;

 private:
  bool out_tty_;
  bool in_tty_;
};

// Files are created without a name, or under a temporary name beside their name
// (".NAME.<pid>.<n>.tmp"), and linked or renamed into place at the close, without a sync to the
// disk. A regular file of one link at the name that holds exactly the bytes written is left
// standing instead (its time and inode unchanged), so that a run over unchanged outputs writes
// nothing. A device or a pipe standing at the name itself (not behind a symbolic link) is
// written straight.
class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<InFile> open_read(const std::string& name) override;
  std::unique_ptr<OutFile> create(const std::string& name, std::string& error) override;
  bool same_file(const std::string& a, const std::string& b) override;
};

// Runs a command line with /bin/sh -c and waits for it.
class PosixShell : public Shell {
 public:
  void run(const std::string& command) override;
};

}  // namespace convrt
