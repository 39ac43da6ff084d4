// Small interfaces to the console, the file system and the command interpreter, so that a
// conversion can run against the real machine or against memory in tests and the fuzzer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace convrt {

// A file opened for reading, read sequentially.
class InFile {
 public:
  virtual ~InFile() = default;
  // Reads up to `n` bytes into `buf`. Returns the count, 0 at the end of the file, -1 on a
  // read error.
  virtual long read(char* buf, size_t n) = 0;
};

// A file opened for writing, written sequentially.
class OutFile {
 public:
  virtual ~OutFile() = default;
  // Writes all of `bytes`; false when they could not all be written.
  virtual bool write(std::string_view bytes) = 0;
  // Flushes, closes and puts the file in place under its name; false when that fails or an
  // earlier write failed, and the earlier file of that name (or none) is left then. Called at
  // most once.
  virtual bool close() = 0;
  // The reason of the first failure ("No space left on device"); empty when none is known.
  virtual std::string failure() const { return {}; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file read-only; nullptr when it cannot be opened for any reason.
  virtual std::unique_ptr<InFile> open_read(const std::string& name) = 0;
  // Creates `name` for writing. The file takes its name when it is closed, replacing an
  // existing file of that name, or a symbolic link there (whose target is never written); until
  // then the earlier file stands. On failure (a folder at the name, a folder that does not take
  // a new file) returns nullptr and sets `error` to the reason.
  virtual std::unique_ptr<OutFile> create(const std::string& name, std::string& error) = 0;
  // True when both names denote one existing file (the same file under two names included), or
  // one place in one folder where a file created under either name would stand.
  virtual bool same_file(const std::string& a, const std::string& b) = 0;
};

// The operator's console: the screen (standard output), the keyboard (standard input) and the
// error channel (standard error).
class Console {
 public:
  virtual ~Console() = default;
  // Writes `text` to the screen as it is.
  virtual void write(std::string_view text) = 0;
  // Reads one typed line without its line end. False at the end of the console input.
  virtual bool read_line(std::string& line) = 0;
  // Blanks the screen and homes the cursor (nothing where the screen is not a terminal).
  virtual void clear_screen() = 0;
  // True when typed input is echoed on the screen, so that the operator's Enter ends the
  // screen line of a question.
  virtual bool echoes_input() const = 0;
  // Writes one line of an error report to the error channel.
  virtual void error_line(std::string_view text) = 0;
  // Pushes what was written to the screen out; false when some of it could not be written
  // (standard output on a full disk or a closed pipe). Where nothing is buffered, true.
  virtual bool flush() { return true; }
};

// The operating system's command interpreter.
class Shell {
 public:
  virtual ~Shell() = default;
  // Runs `command` and waits for it to finish.
  virtual void run(const std::string& command) = 0;
};

// Screen output kept line by line: tracks whether a screen line is open, so that a message
// always starts on a fresh line. A line is open after a prompt until the answer is read from an
// input that echoes it (the operator's Enter ends the line); an answer read from a pipe or a
// file leaves it open, and so does the end of the console input.
class Screen {
 public:
  explicit Screen(Console& console) : console_(console) {}
  // Shows `text` as a whole line (opening no line of its own when the last one was complete).
  void show_line(std::string_view text);
  // Ends an open screen line, then shows `text` as a line.
  void message(std::string_view text);
  // Shows `text` and leaves the line open for the answer.
  void prompt(std::string_view text);
  // Ends an open screen line, then writes `text` as one line to the error channel, so that an
  // error never continues a question's line where both channels reach the same terminal or
  // pipe.
  void error(std::string_view text);
  // Reads one typed line; see Console::read_line.
  bool read_line(std::string& line);
  void clear();
  Console& console() { return console_; }

 private:
  Console& console_;
  bool open_ = false;
};

}  // namespace convrt
