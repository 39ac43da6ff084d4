// Output folders that a tool owns: a manifest, convrt-manifest.json, names the tool, the input
// and every file it wrote there with its size and SHA-256. A tool writes only into a new or
// empty folder or one whose manifest it wrote itself, replaces only the files of its manifest
// and never removes or overwrites a file that it did not write.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace convrt {

// The manifest's file name in every folder a tool writes.
inline constexpr const char* kManifestName = "convrt-manifest.json";

// One file of a manifest. Without a size and SHA-256 the file was claimed by a run that had
// not completed when the manifest was written (it may stand half-way: written or not).
struct ManifestEntry {
  std::string name;  // a plain file name in the folder
  std::optional<uint64_t> size;
  std::string sha256;  // 64 lower-case hex digits; empty with no size
};

struct Manifest {
  std::string tool;     // "convrt-archive export", "convrt-archive report"
  std::string version;  // of the programs
  std::string database;
  uint64_t database_size = 0;
  std::string database_modified;                               // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::vector<std::pair<std::string, std::string>> selection;  // what the run wrote, as texts
  std::string run_at;                                          // UTC, as database_modified
  bool complete = false;  // false: the run was still writing (or broke off)
  std::vector<ManifestEntry> files;
};

// The manifest as JSON text (UTF-8: texts outside printable ASCII escaped as \xNN). Never
// fails.
std::string manifest_json(const Manifest& m);

// Reads the JSON text of a manifest. False with `error` (what is wrong, at which byte) when it
// is not JSON, lacks "tool" or "files", or lists a file whose name is not a plain name in the
// folder (empty, ".", "..", with a slash or a NUL byte) or whose size or SHA-256 is malformed.
// Unknown members are ignored.
bool parse_manifest(std::string_view text, Manifest& m, std::string& error);

// `t` (seconds since 1970) as UTC "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_text(int64_t t);

// An output folder for one run of `tool`. claim() before the first file is written, then the
// files through AtomicFile, then complete().
class OutputFolder {
 public:
  OutputFolder(std::string dir, std::string tool) : dir_(std::move(dir)), tool_(std::move(tool)) {}
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  // Ends the hold on the folder that claim() took.
  ~OutputFolder();

  // Makes the folder ready for a run that writes the files `names` (plain names), described
  // by `header` (its tool, database, selection and times; its files are ignored). Creates the
  // folder when missing. Refuses, with `error` naming the folder or the file and the reason and
  // nothing changed, a folder that another run (of any tool) holds, from its claim until it
  // ends; a folder that exists and is not empty (not counting abandoned temporary
  // files of these names) without a manifest; a manifest that cannot be read or that another
  // tool wrote; a file of the manifest that is no longer the plain file with the size and
  // SHA-256 written (a link now, changed, a folder); and a name of `names` that stands in the
  // folder without being in the manifest. Accepted, it removes the abandoned temporary files of
  // these names and of the manifest (remove_abandoned_temporary_files) and writes a manifest,
  // not complete, listing the earlier files and the names claimed, so that a run that breaks
  // off leaves a folder a re-run accepts.
  bool claim(const std::vector<std::string>& names, const Manifest& header, std::string& error);

  // Ends the run that wrote `written` (plain names, each of the claimed names): removes the
  // files of the earlier manifest that this run did not write, counted in `removed`, then
  // reads back each written file for its size and SHA-256 and writes the complete manifest,
  // last. An earlier file is removed only when it is still the plain file of the size and
  // SHA-256 listed; one listed without them (claimed by a run that broke off, or listed by hand),
  // changed or replaced since is left in place and no longer listed, each named with the reason
  // in `kept`. False with `error` when a file cannot be read or removed or the manifest cannot
  // be written.
  bool complete(const std::vector<std::string>& written, const Manifest& header, int& removed,
                std::vector<std::string>& kept, std::string& error);

  // The temporary files of killed runs removed by claim().
  int abandoned_removed() const { return abandoned_removed_; }

 private:
  bool write_manifest(const Manifest& m, std::string& error);

  std::string dir_;
  std::string tool_;
  std::vector<ManifestEntry> earlier_;  // of the manifest found by claim()
  std::set<std::string> claimed_;
  int abandoned_removed_ = 0;
  int lock_fd_ = -1;  // the folder, held with an exclusive lock from claim() on
};

// When the output folder `dir`, or a folder it lies in, is the database `db` or one of its
// side files (database_file_named: by resolved path or identity), what it is ("its rollback
// journal"), with that folder's path in `named`; nullopt otherwise (also for empty texts).
std::optional<std::string> database_file_in_folder_path(const std::string& dir,
                                                        const std::string& db, std::string& named);

// The size and SHA-256 of the plain file `path` (links not followed). False with `error` (the
// system's reason, or "not a plain file") when it cannot be read.
bool file_digest(const std::string& path, uint64_t& size, std::string& sha256, std::string& error);

}  // namespace convrt
