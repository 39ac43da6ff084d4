// Batch conversion of whole archives: every month file given on the command line or found
// under a folder is converted without a dialogue, exactly as the interactive converter would
// convert it, several at a time, with a progress line, a summary and an optional CSV report.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "batch/sheet.h"
#include "common/platform.h"
#include "common/version.h"
#include "driver/dialogue.h"
#include "driver/inputs.h"
#include "driver/unattended.h"

namespace convrt::batch {

// Exit statuses of convrt-batch.
inline constexpr int kExitAllConverted = 0;  // every input converted or empty
inline constexpr int kExitNotAllConverted =
    1;  // some input cancelled, skipped, failed or in conflict
inline constexpr int kExitUsage = 2;

// The outcome of an input (Outcome, outcome_name), the inputs (Input, collect_inputs) and the
// name check (name_refusal) are the driver's (driver/unattended.h, driver/inputs.h).

// Where the outputs of one input go: its folder, or `out_dir` when that is not empty, and the
// first 8 characters of its name with ".EXL" (table file), ".LST" (diagnostic listing), ".EMP"
// (empty-month file), ".csv" and ".xlsx" (spreadsheet copies).
struct OutputNames {
  std::string table, listing, empty_month, csv, xlsx;
};
OutputNames output_names(const std::string& input_path, const std::string& out_dir);

// Refuses, as conflicts, the inputs of a station-month that an earlier input in `inputs` (path
// order) already converts into the same output folder: names that differ only in letter case
// ("S7450109.DAT" and "s7450109.dat") are one station-month, in one folder and, under --out,
// across folders. The output folder is known by its identity on disk, so two spellings of one
// folder are one folder. The message names the earlier input. Inputs already refused and names
// the converter refuses take no outputs and conflict with nothing.
void refuse_clashes(std::vector<Input>& inputs, const std::string& out_dir);

struct Settings {
  std::string out_dir;  // empty: the outputs go beside each input
  bool csv = false;     // write <first 8>.csv beside the table file
  bool xlsx = false;    // write <first 8>.xlsx beside the table file
};

// Removal of the outputs an earlier run left behind: the one file operation the converter
// itself never needs. Shared by the conversion threads.
class Remover {
 public:
  enum class Status {
    kRemoved,  // the file was there and is gone
    kAbsent,   // there was nothing of that name
    kKept,     // something is there that is not to be removed: a folder, a device, or a file
               // that is an input of the run or one of `keep`
    kFailed,   // the file could not be removed; `error` says why
  };
  virtual ~Remover() = default;
  // Removes the file `name` unless it is not a plain file (or a symbolic link to one), or it
  // is the same file, under any name, as one of `keep` or as an input of the run.
  virtual Status remove_stale(const std::string& name, const std::vector<std::string>& keep,
                              std::string& error) = 0;
};

// Removal on a POSIX file system. The files of `inputs` are never removed, whatever name reaches
// them: a hard link, a symbolic link, or a name in other letter case on a share that ignores
// case. The inputs are looked at when the first file to remove is found, and each folder of
// outputs is listed once, when its first name is asked for: a name that no entry of the folder
// had then in any letter case is absent without a look of its own (the outputs of an earlier
// run were there before this run began).
class PosixRemover : public Remover {
 public:
  explicit PosixRemover(const std::vector<Input>& inputs);
  Status remove_stale(const std::string& name, const std::vector<std::string>& keep,
                      std::string& error) override;

 private:
  using Identity = std::pair<unsigned long long, unsigned long long>;  // device, inode
  // False when the folder of `name` held no entry of its name in any letter case when it was
  // listed; true also when the folder could not be listed.
  bool may_exist(const std::string& name);
  const std::set<Identity>& input_identities();

  std::vector<std::string> input_paths_;
  std::once_flag inputs_looked_at_;
  std::set<Identity> inputs_;
  std::mutex folders_mutex_;
  // Folder -> its entries' names in ASCII lower case; absent: not listed yet; no value: it
  // could not be listed.
  std::map<std::string, std::optional<std::unordered_set<std::string>>> folders_;
};

// The result of one input, one row of the report.
struct Result {
  std::string path;
  Outcome outcome = Outcome::kSkipped;
  std::string message;  // the cancellation message, or what went wrong; empty when converted
  int days_written = 0;
  int listing_entries = 0;
  int stale_removed = 0;  // outputs of an earlier run removed because this run did not write them
};

// Converts the month file at `path` as the interactive converter does when the operator types
// its name: the same name check on its last path component (which must be 12 characters), the
// table file with its header, the reading loop, and the diagnostic listing and the empty-month
// file under their fixed names when they are opened. Nothing is asked: a question would be an
// error ending. The spreadsheet copies follow when `settings` asks for them and the table file
// is complete (converted, empty or cancelled); a copy that cannot be written makes the input an
// error. Once the table file is written (whatever the ending), the outputs of that input's
// names (output_names) that this conversion did not write are removed through `remover`, as
// they belong to an earlier run; one that cannot be removed makes the input an error. The table
// file, the listing and the empty-month file are opened through `fs`, so the input is never
// replaced by an output; the spreadsheet copies are written to their paths with ".part" added
// and renamed when complete (sheet::write_csv, sheet::write_xlsx).
Result convert_input(const std::string& path, const Settings& settings, FileSystem& fs,
                     Remover& remover);

// The spreadsheet view of a converted month: `table` and `empty_month` are the bytes of its
// table file and its empty-month file (empty when there is none), `days_written` the day lines
// in the table file. The day lines are those after the two header lines, or the empty-month
// file's lines when it has any; the trailer is what follows them in the table file.
sheet::Month sheet_month(std::string title, std::string_view table, std::string_view empty_month,
                         int days_written, std::string message);

// What a batch shows while it runs, on `stream` (standard error; nullptr: nothing): the text
// `notice` gives for each finished input (empty: nothing), in the order of the inputs and as
// soon as that input and all before it are finished, and when `progress` (a terminal) a
// progress line, redrawn at most ten times a second, erased before a notice and at the end.
struct Feedback {
  std::ostream* stream = nullptr;
  bool progress = false;
  std::function<std::string(const Result&)> notice;
};

// Converts every input with `jobs` threads (at least 1), each input on its own, and returns the
// results in the order of `inputs`; refused inputs are not converted. `fs` and `remover` are
// shared by the threads and must allow that (the POSIX ones do). The output on the feedback
// stream does not depend on `jobs`, apart from the progress line.
std::vector<Result> convert_all(const std::vector<Input>& inputs, const Settings& settings,
                                unsigned jobs, FileSystem& fs, Remover& remover,
                                const Feedback& feedback);

// The line naming an input that was not converted (cancelled, error, skipped, conflict) on the
// error channel, "convrt-batch: PATH: OUTCOME: MESSAGE" and a line end, with the path and the
// message escaped (escape_bytes); empty for a converted or empty month.
std::string notice_line(const Result& r);

struct Summary {
  int converted = 0, empty = 0, cancelled = 0, errors = 0, skipped = 0, conflicts = 0;
  long listing_entries = 0;               // diagnostic entries written, all inputs
  long stale_removed = 0;                 // outputs of earlier runs removed, all inputs
  std::map<std::string, int> by_message;  // cancelled inputs by cancellation message
  std::string output_folder;              // the --out folder; empty: beside each input
  double elapsed_seconds = 0;             // the whole run
};
// The counts of `results`; the output folder and the elapsed time are left for the caller.
Summary summarize(const std::vector<Result>& results);

// The summary as shown at the end of a run, one count a line; each cancellation message is
// quoted, since one of them starts with a blank. The elapsed time is the last line, on its own
// ("elapsed: 1.25 s"), so that runs can be compared without it; the output folder is escaped.
std::string summary_text(const Summary& s);

// kExitAllConverted when nothing was cancelled, skipped, failed or in conflict, else
// kExitNotAllConverted.
int exit_status(const Summary& s);

// One field of a CSV file (shared with the spreadsheet copies).
using sheet::csv_field;

// The report: a header row "path,outcome,message,days_written,listing_entries", then one row a
// result, every row ended by CR LF. Paths and messages are escaped (escape_bytes), so the
// report is ASCII whatever bytes the inputs' names and fields hold.
std::string report_csv(const std::vector<Result>& results);

// The whole program on `args` (without the program name): parses the options, converts, writes
// the summary to `out` and the problems to `err`, draws the progress line on `err` when
// `err_is_terminal`. Returns the exit status; --help, --version and --columns print to `out`
// and return 0, a usage error prints to `err` and returns kExitUsage.
int run_batch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              bool err_is_terminal);

}  // namespace convrt::batch
