// Output files that never stand half-written under their name: each is written under a
// temporary name beside its final name, every write checked, forced to the disk, closed and
// only then renamed into place. A failure removes the temporary file.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace convrt {

// Creates `dir` and its missing parents. True when `dir` is a folder afterwards (also when it
// was one before). False with `reason` set (the system's reason, "Not a directory", or "it
// exists and is not a folder") when it cannot be created or exists as something else; the
// caller words the message around it.
bool make_folders(const std::string& dir, std::string& reason);

// Which of the database `db`'s own files `path` names: "the database", "its write-ahead log"
// (DB-wal), "its shared-memory file" (DB-shm) or "its rollback journal" (DB-journal), compared
// by the paths with links and "." / ".." resolved (the files need not exist) and, where both
// exist, by device and inode. None when `path` names none of them, also when `path` or `db` is
// empty. Never fails.
std::optional<std::string> database_file_named(const std::string& path, const std::string& db);

// While it lives, the signal that a write beyond the file-size limit raises (SIGXFSZ) is
// ignored, so that the write fails with EFBIG ("File too large") and the writer reports it as
// any failed write; the old disposition comes back when it goes away. Not copyable.
class IgnoreFileSizeSignal {
 public:
  IgnoreFileSizeSignal();
  ~IgnoreFileSizeSignal();
  IgnoreFileSizeSignal(const IgnoreFileSizeSignal&) = delete;
  IgnoreFileSizeSignal& operator=(const IgnoreFileSizeSignal&) = delete;

 private:
  void (*old_)(int);
};

// " (File too large: the file-size limit of N bytes is reached)" when the process has a
// file-size limit and one of `paths` has grown to within 1 MiB of it, so that a write that a
// library reports only as an I/O error can be named; "" otherwise. Never fails.
std::string file_size_limit_note(const std::vector<std::string>& paths);

// Whether `entry` (a bare file name) is an AtomicFile temporary name ".NAME.<pid>.<n>.tmp";
// when it is, NAME and the pid are set. Never fails.
bool parse_temporary_name(const std::string& entry, std::string& name, long& pid);

// Removes from the folder `dir` the temporary files of AtomicFile that a run which no longer
// exists left behind: plain files (not links or folders) named ".NAME.<pid>.<n>.tmp" with NAME
// one of `names` and no process of that pid running. Every other entry stays, also such files
// of a process that still runs. Returns how many were removed; a folder that cannot be listed
// or a file that cannot be removed is passed over.
int remove_abandoned_temporary_files(const std::string& dir, const std::set<std::string>& names);

// A file written through a buffer under a temporary name, ".NAME.<pid>.<n>.tmp" in the folder
// of NAME (so the rename stays within one file system). open() creates the temporary file,
// text() collects bytes, flush_if_full() writes them out in large pieces, finish() writes the
// rest, forces it to the disk and closes, publish() renames it to its final name; commit()
// does both. A file destroyed before publish() removes its temporary file, so a run that
// breaks off leaves the earlier file under the final name (or none). Not copyable.
//
// Messages name the final path (escaped) and the system's reason; a caller that words its
// messages differently reads failed_stage() and failure_reason() after a failure.
class AtomicFile {
 public:
  // Where the last failure happened.
  enum class Stage { kNone, kCreate, kWrite, kRename };

  // Whether finish() forces the bytes to the disk before the close. Unsynced files are still
  // whole or absent under their final name after the process is killed, not after a power
  // loss; they are for outputs written by the thousand, where a sync per file would cost more
  // than the conversion.
  enum class Durability { kSynced, kUnsynced };

  AtomicFile() = default;
  explicit AtomicFile(Durability durability) : synced_(durability == Durability::kSynced) {}
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `final_path` (mode 0666 less the umask); an earlier file of
  // this object that was not published is dropped first. False with `error` ("cannot create
  // PATH: reason") when the folder does not exist or does not take a new file, or when 100
  // temporary names are taken.
  bool open(const std::string& final_path, std::string& error);

  // The bytes not written yet; append to it freely.
  std::string& text();

  // Writes what is pending, then `bytes`, without keeping them in the buffer (for callers that
  // buffer themselves). False once a write has failed; the reason is kept for finish().
  bool write(std::string_view bytes);

  // Writes the pending bytes once they pass the buffer size (256 KiB). False once a write has
  // failed (full disk, I/O error); the reason is kept for finish(), which reports it.
  bool flush_if_full();

  // Writes what is pending, forces it to the disk and closes the file, which still stands
  // under its temporary name. False with `error` ("cannot write PATH: reason") when a write,
  // the sync or the close fails, or when no file is open; the temporary file is removed then.
  bool finish(std::string& error);

  // Renames the finished file to its final name, replacing a file of that name. False with
  // `error` ("cannot write PATH: reason") when the rename fails (the final name is a folder,
  // for one) or nothing was finished; the temporary file is removed then and the final name is
  // left as it was.
  bool publish(std::string& error);

  // finish() then publish().
  bool commit(std::string& error) { return finish(error) && publish(error); }

  // The stage and the reason ("No space left on device") of the last failure; kNone and ""
  // while nothing has failed.
  Stage failed_stage() const { return stage_; }
  const std::string& failure_reason() const { return failure_; }

 private:
  bool write_out();
  bool write_bytes(std::string_view bytes);
  bool fail(Stage stage, std::string reason, std::string& error);
  void discard();

  int fd_ = -1;
  bool synced_ = true;
  bool finished_ = false;  // written, synced and closed under the temporary name
  std::string final_path_;
  std::string temp_path_;
  std::string buffer_;
  Stage stage_ = Stage::kNone;
  std::string failure_;  // the reason of the first failure
};

// Writes `bytes` (a whole file built in memory) to `path` through an AtomicFile: handed over in
// pieces of 1 MiB, each write checked, forced to the disk, then renamed into place. False with
// `error` ("cannot create PATH: reason", "cannot write PATH: reason") on any failure; nothing
// stands under the final name then (an earlier file of that name stays as it was).
bool write_file_atomically(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace convrt
