// Batch conversion of whole archives: every month file given on the command line or found
// under a folder is converted without a dialogue, exactly as the interactive converter would
// convert it, several at a time, with a progress line, a summary and an optional CSV report.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "batch/sheet.h"
#include "common/platform.h"

namespace convrt::batch {

inline constexpr const char* kVersion = "1.0.0";

// Exit statuses of convrt-batch.
inline constexpr int kExitAllConverted = 0;
inline constexpr int kExitNotAllConverted = 1;  // some input cancelled, skipped or failed
inline constexpr int kExitUsage = 2;

// How one input ended.
enum class Outcome {
  kConverted,  // the month was read to its end: "End Of Program With Successful "
  kCancelled,  // one of the five PROGRAM CANCELED endings; the table file ends with the message
  kError,      // an input or output error, or an output that clashes with another input's
  kSkipped,    // a name the interactive converter refuses, or an input that cannot be opened
};

// The outcome's word in the summary and the report: "converted", "cancelled", "error",
// "skipped".
const char* outcome_name(Outcome o);

// One input of a batch. An input with a refusal is not converted: it ends with
// `refusal_outcome` and the refusal as its message.
struct Input {
  std::string path;
  std::string refusal;
  Outcome refusal_outcome = Outcome::kSkipped;
};

// True when a file found in a folder is taken as a month file: a name of 12 characters, "S" or
// "s" first and ".DAT" in characters 9 to 12 in any letter case. Such a file is an input even
// when the converter's exact check refuses it (so that it is reported); any other file in a
// folder is not looked at.
bool looks_like_month_file(std::string_view basename);

// The inputs named by `paths`: a file is an input as it is; a folder is walked recursively for
// month files (see looks_like_month_file), following no symbolic links to folders. A path that
// does not exist or cannot be walked becomes an input refused as skipped. The result is sorted
// by path, and a file reached twice (through two paths to its folder) is kept once, at its
// first path; two hard links of one file under two names are two inputs.
std::vector<Input> collect_inputs(const std::vector<std::string>& paths);

// Where the outputs of one input go: its folder, or `out_dir` when that is not empty, and the
// first 8 characters of its name with ".EXL" (table file), ".LST" (diagnostic listing), ".EMP"
// (empty-month file), ".csv" and ".xlsx" (spreadsheet copies).
struct OutputNames {
  std::string table, listing, empty_month, csv, xlsx;
};
OutputNames output_names(const std::string& input_path, const std::string& out_dir);

// Refuses, as errors, the inputs whose outputs would be the same files as those of an earlier
// input in `inputs` (two month files of one name under --out). Inputs already refused and
// names the converter refuses take no outputs and clash with nothing.
void refuse_clashes(std::vector<Input>& inputs, const std::string& out_dir);

struct Settings {
  std::string out_dir;  // empty: the outputs go beside each input
  bool csv = false;     // write <first 8>.csv beside the table file
  bool xlsx = false;    // write <first 8>.xlsx beside the table file
};

// The result of one input, one row of the report.
struct Result {
  std::string path;
  Outcome outcome = Outcome::kSkipped;
  std::string message;  // the cancellation message, or what went wrong; empty when converted
  int days_written = 0;
  int listing_entries = 0;
};

// Converts the month file at `path` as the interactive converter does when the operator types
// its name: the same name check on its last path component (which must be 12 characters), the
// table file with its header, the reading loop, and the diagnostic listing and the empty-month
// file under their fixed names when they are opened. Nothing is asked: a question would be an
// error ending. The spreadsheet copies follow when `settings` asks for them and the table file
// is complete (converted or cancelled); a copy that cannot be written makes the input an error.
// The table file, the listing and the empty-month file are opened through `fs`, so the input is
// never replaced by an output; the spreadsheet copies are written straight to their paths.
Result convert_input(const std::string& path, const Settings& settings, FileSystem& fs);

// The spreadsheet view of a converted month: `table` and `empty_month` are the bytes of its
// table file and its empty-month file (empty when there is none), `days_written` the day lines
// in the table file. The day lines are those after the two header lines, or the empty-month
// file's lines when it has any; the trailer is what follows them in the table file.
sheet::Month sheet_month(std::string title, std::string_view table, std::string_view empty_month,
                         int days_written, std::string message);

// Converts every input with `jobs` threads (at least 1), each input on its own, and returns the
// results in the order of `inputs`; refused inputs are not converted. `fs` is shared by the
// threads and must allow that (the POSIX file system does). When `progress` is given, a
// progress line is redrawn on it at most ten times a second and erased at the end.
std::vector<Result> convert_all(const std::vector<Input>& inputs, const Settings& settings,
                                unsigned jobs, FileSystem& fs, std::ostream* progress);

// The progress line: files done of total, the rate so far and the time left at that rate
// (shown as "--" until a file is done).
std::string progress_line(size_t done, size_t total, double seconds);

struct Summary {
  int converted = 0, cancelled = 0, errors = 0, skipped = 0;
  long listing_entries = 0;               // diagnostic entries written, all inputs
  std::map<std::string, int> by_message;  // cancelled inputs by cancellation message
};
Summary summarize(const std::vector<Result>& results);

// The summary as shown at the end of a run, one count a line; each cancellation message is
// quoted, since one of them starts with a blank.
std::string summary_text(const Summary& s);

// kExitAllConverted when nothing was cancelled, skipped or failed, else kExitNotAllConverted.
int exit_status(const Summary& s);

// One field of a CSV file (shared with the spreadsheet copies).
using sheet::csv_field;

// The report: a header row "path,outcome,message,days_written,listing_entries", then one row a
// result, every row ended by CR LF.
std::string report_csv(const std::vector<Result>& results);

// The whole program on `args` (without the program name): parses the options, converts, writes
// the summary to `out` and the problems to `err`, draws the progress line on `err` when
// `err_is_terminal`. Returns the exit status; --help and --version print to `out` and return 0,
// a usage error prints to `err` and returns kExitUsage.
int run_batch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              bool err_is_terminal);

}  // namespace convrt::batch
