// Support for end-to-end tests: a temporary working folder and runs of the built binary in it
// with piped console input.
#pragma once

#include <string>
#include <vector>

namespace convrt::e2e {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  // The file's bytes; empty when it does not exist.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

struct Run {
  int status;       // exit status of the process
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `binary` in `dir` with `input` as standard input and `args` as arguments.
Run run(const std::string& binary, const TempDir& dir, const std::string& input,
        const std::vector<std::string>& args = {});

// Runs the built converter.
inline Run run_convrt(const TempDir& dir, const std::string& input,
                      const std::vector<std::string>& args = {}) {
  return run(CONVRT_BIN, dir, input, args);
}

// Splits file contents at CR LF; the bytes after the last CR LF, if any, form a last element.
std::vector<std::string> crlf_lines(const std::string& bytes);

// The nine banner lines as the screen shows them, each with its line end.
std::string banner();

}  // namespace convrt::e2e
