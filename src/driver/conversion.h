// One conversion of an opened month file: the reading loop with the day processing, the
// outputs opened on first use, and the report of how it ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/output.h"
#include "common/platform.h"
#include "common/record.h"
#include "driver/reading_loop.h"
#include "table/day_values.h"

namespace convrt {

// Output numbers of the outputs opened on first use, as shown in the file-name question.
inline constexpr int kListingUnit = 3;
inline constexpr int kEmptyMonthUnit = 20;

struct ConversionReport {
  LoopEnding ending = LoopEnding::kSuccess;
  std::string error;        // for the error endings
  int days_written = 0;     // day lines in the table file
  int listing_entries = 0;  // entries in the diagnostic listing
  int empty_lines = 0;      // lines in the empty-month file
};

// What a conversion hands over as it goes, beside the files it writes: the values of each day
// line of the table file as the line shows them, and each entry of the diagnostic listing.
class ConversionObserver {
 public:
  virtual ~ConversionObserver() = default;
  // The line of a day was written to the table file; `values` are what it shows (day_values).
  virtual void day_line(const DayValues& values) = 0;
  // An entry of the diagnostic listing was written for the unreadable field IC1..IC2 of LINE.
  virtual void listing_entry(const Line& LINE, int32_t IC1, int32_t IC2) = 0;
};

// Converts the records of `input` for the station, year and month of the name into `table`
// (whose header is already written), the diagnostic listing and the empty-month file (opened
// on first use through `names`). The outputs opened on first use are closed before it returns;
// a failure to open, write or close one is the ending kOutputFailed. The table file is left
// open for the caller to close. `observer`, when given, is told of every day line and listing
// entry as they are written.
ConversionReport convert_month(InFile& input, int32_t ISTN, int32_t IYEAR, int32_t IMONTH,
                               TextOutput& table, FirstUseNames& names,
                               ConversionObserver* observer = nullptr);

// The conversion of convert_month with none of its texts made, for a caller that wants only
// the values: the same reading loop, key checks, cancellations and endings, and `observer` is
// told of every day line and listing entry as convert_month tells it, but no day line, table
// message, listing line or empty-month line is kept, no day line is formatted, and no file is
// created. The report is the one convert_month gives for a table and outputs opened on first
// use that never fail: the same ending and error text, and days, listing entries and
// empty-month lines counted as if written.
ConversionReport convert_month_values(InFile& input, int32_t ISTN, int32_t IYEAR, int32_t IMONTH,
                                      ConversionObserver& observer);

// The whole conversion into a freshly created table file: protects the input (named
// `input_name`) and the table file from the outputs opened on first use, writes the header,
// converts, releases the input and closes the table file. A table file that fails to write or
// close turns success or a cancellation into kOutputFailed. `observer` as for convert_month.
ConversionReport convert_to_table(std::unique_ptr<InFile> input, const std::string& input_name,
                                  int32_t ISTN, int32_t IYEAR, int32_t IMONTH, TextOutput& table,
                                  FirstUseNames& names, ConversionObserver* observer = nullptr);

}  // namespace convrt
