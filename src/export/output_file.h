// Export files written so that no half-written file ever stands under its final name: each is
// written under a temporary name in its own folder, flushed to the disk, and renamed when it is
// complete; a failure removes the temporary file.
#pragma once

#include <string>
#include <string_view>

namespace convrt::exporter {

// Creates `dir` and its missing parents. False with `error` ("cannot create the output folder
// DIR: reason", DIR escaped) when it cannot be created or exists as something else.
bool make_output_folder(const std::string& dir, std::string& error);

// The temporary name of attempt `attempt` for `final_path`: a hidden file beside it,
// ".NAME.<pid>.<attempt>.tmp", so that the rename stays within one file system.
std::string temporary_path(const std::string& final_path, int attempt);

// Renames the complete file `temp_path` to `final_path` after forcing its bytes to the disk.
// False with `error` ("cannot write FINAL: reason") when either step fails; the temporary file
// is removed then.
bool publish_file(const std::string& temp_path, const std::string& final_path, std::string& error);

// A text file written through a buffer: open() creates the temporary file, text() collects the
// bytes, flush_if_full() writes them out in large pieces, commit() completes and renames.
// Destroying an uncommitted file removes its temporary file. Not copyable.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `final_path` (mode 0666 less the umask). False with
  // `error` ("cannot create PATH: reason") when it cannot be created.
  bool open(const std::string& final_path, std::string& error);

  // The pending bytes; append to it freely.
  std::string& text() { return buffer_; }

  // Writes the pending bytes once they pass a buffer size. False once a write has failed
  // (full disk, I/O error); the reason is kept for commit().
  bool flush_if_full();

  // Writes what is pending, forces it to the disk, closes and renames the file to its final
  // name. False with `error` ("cannot write PATH: reason") when any write, the sync, the close
  // or the rename fails; the temporary file is removed then and nothing stands under the
  // final name that was not there before.
  bool commit(std::string& error);

 private:
  bool write_out();
  void discard();

  int fd_ = -1;
  std::string final_path_;
  std::string temp_path_;
  std::string buffer_;
  std::string failure_;  // the reason of the first failed write
};

}  // namespace convrt::exporter
