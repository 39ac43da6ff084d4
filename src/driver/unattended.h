// One conversion without an operator: the name check of a month file and the outcome of how its
// conversion ended (for convrt-batch and the archive's load), and for convrt-batch a console
// that nobody answers and the conversion with the listing and the empty-month file under fixed
// names (the load converts for the values only: convert_month_values in driver/conversion.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/output.h"
#include "common/platform.h"
#include "driver/conversion.h"
#include "driver/dialogue.h"

namespace convrt {

// How one month file ended, in a batch and in the archive. A conversion ends converted,
// empty, cancelled or as an error (outcome_of); the batch adds the inputs it never converts.
enum class Outcome {
  kConverted,  // the month was read to its end: "End Of Program With Successful "
  kEmpty,      // the month file starts with the empty-month record: the empty-month file holds
               // the month's all-missing lines ("End Of Program With Successful " too)
  kCancelled,  // one of the five PROGRAM CANCELED endings; the table file ends with the message
  kError,      // an input or output error (a key field that is not a number, no record)
  kSkipped,    // a name the interactive converter refuses, or an input that cannot be opened
  kConflict,   // another input of the same station-month, earlier in path order, takes the
               // outputs; this one is not converted
};

// The outcome's word in the batch's summary, report and error channel and in the archive's
// month.outcome: "converted", "empty", "cancelled", "error", "skipped", "conflict".
const char* outcome_name(Outcome o);

// The outcome of a conversion's report: kConverted or kEmpty (when the empty-month file got
// lines) for success, kCancelled for a cancellation, kError for an error ending.
Outcome outcome_of(const ConversionReport& report);

// Why the interactive converter refuses `basename` (a file name without its folders) as the
// name of a month file: not exactly 12 characters, not "S" with ".DAT" or "s" with ".dat",
// characters 2 to 8 not the station, year and month in digits, or a year before 1992; the
// reason is a sentence for the error channel. Empty when the name is accepted, and `name`
// then holds the station, year and month. Any bytes are accepted as input.
std::string name_refusal(const std::string& basename, NameCheck& name);

// A console without an operator: whatever a conversion shows is dropped, and a question finds
// the console input at its end, so it ends that conversion with an error instead of waiting.
class NoOperatorConsole : public Console {
 public:
  void write(std::string_view) override {}
  bool read_line(std::string&) override { return false; }
  void clear_screen() override {}
  bool echoes_input() const override { return false; }
  void error_line(std::string_view) override {}
};

// Where the outputs opened on first use go: the diagnostic listing and the empty-month file.
struct FixedNames {
  std::string listing;
  std::string empty_month;
};

// Converts the month of station ISTN, year IYEAR and month IMONTH (those of an accepted name) whose
// records `input` delivers into `table` (created, header not yet written), as convrt converts the
// file when the operator types its name and names the listing and the empty-month file:
// convert_to_table with the outputs opened on first use created through `files` under `fixed`, and
// nothing asked (a question is an error ending). `input_name` is the name the input is protected
// under. `observer`, when given, is handed each day line's values and each listing entry as the
// conversion writes them (convert_month).
ConversionReport convert_unattended(std::unique_ptr<InFile> input, const std::string& input_name,
                                    int32_t ISTN, int32_t IYEAR, int32_t IMONTH, TextOutput& table,
                                    FileSystem& files, const FixedNames& fixed,
                                    ConversionObserver* observer = nullptr);

}  // namespace convrt
