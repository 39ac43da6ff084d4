// The unattended conversion of the batch converter, and the name check and outcome it shares
// with the archive's load.
#include "driver/unattended.h"

#include <utility>

namespace convrt {

// Takes a month file from its name to a one-word outcome with nobody at the console. name_refusal
// fills a NameCheck, whose station, year and month are what convert_unattended needs; outcome_of
// classifies the report that comes back, and outcome_name gives the word for it. Nothing is kept
// between calls.
const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::kConverted:
      return "converted";
    case Outcome::kEmpty:
      return "empty";
    case Outcome::kCancelled:
      return "cancelled";
    case Outcome::kError:
      return "error";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kConflict:
      return "conflict";
  }
  return "";
}

Outcome outcome_of(const ConversionReport& report) {
  switch (ending_kind(report.ending)) {
    case EndingKind::kSuccess:
      // Both kinds of month share the success ending, so the lines in the empty-month file decide:
      // 0 means converted, 1 or more means empty.
      return report.empty_lines > 0 ? Outcome::kEmpty : Outcome::kConverted;
    case EndingKind::kCancelled:
      return Outcome::kCancelled;
    case EndingKind::kError:
      return Outcome::kError;
  }
  return Outcome::kError;
}

std::string name_refusal(const std::string& basename, NameCheck& name) {
  // A wrong length returns before `name` is assigned, so callers may use `name` only after an
  // empty result.
  if (basename.size() != kNameLength) {
    return "the name is not of the form SIIIYYMM.DAT or siiiyymm.dat (12 characters)";
  }
  name = check_name(basename);
  switch (name.status) {
    case NameCheck::Status::kAccepted:
      return {};
    case NameCheck::Status::kWrongForm:
      return "the name is not of the form SIIIYYMM.DAT or siiiyymm.dat";
    case NameCheck::Status::kNotNumeric:
      return "characters 2 to 8 of the name are not the station, year and month in digits";
    case NameCheck::Status::kYearBefore1992:
      return "the year of the name is before 1992";
  }
  return {};
}

ConversionReport convert_unattended(std::unique_ptr<InFile> input, const std::string& input_name,
                                    int32_t ISTN, int32_t IYEAR, int32_t IMONTH, TextOutput& table,
                                    FileSystem& files, const FixedNames& fixed,
                                    ConversionObserver* observer) {
  NoOperatorConsole console;
  Screen screen(console);
  FirstUseNames names({}, screen, files);
  // Both names are set before the conversion starts, because a question for either would end it
  // with an error.
  names.set_fixed(kListingUnit, fixed.listing);
  names.set_fixed(kEmptyMonthUnit, fixed.empty_month);
  return convert_to_table(std::move(input), input_name, ISTN, IYEAR, IMONTH, table, names,
                          observer);
}

}  // namespace convrt
