// One conversion of an opened month file: the reading loop with the day processing, the
// outputs opened on first use, and the report of how it ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/output.h"
#include "common/platform.h"
#include "driver/reading_loop.h"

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

// Converts the records of `input` for the station, year and month of the name into `table`
// (whose header is already written), the diagnostic listing and the empty-month file (opened
// on first use through `names`). The outputs opened on first use are closed before it returns;
// a failure to open, write or close one is the ending kOutputFailed. The table file is left
// open for the caller to close.
ConversionReport convert_month(InFile& input, int32_t ISTN, int32_t IYEAR, int32_t IMONTH,
                               TextOutput& table, FirstUseNames& names);

// The whole conversion into a freshly created table file: protects the input (named
// `input_name`) and the table file from the outputs opened on first use, writes the header,
// converts, releases the input and closes the table file. A table file that fails to write or
// close turns success or a cancellation into kOutputFailed.
ConversionReport convert_to_table(std::unique_ptr<InFile> input, const std::string& input_name,
                                  int32_t ISTN, int32_t IYEAR, int32_t IMONTH, TextOutput& table,
                                  FirstUseNames& names);

}  // namespace convrt
