// The field decoder: one column range of the 200-column record into a real result, an integer
// result and a status, with the code conversions of the synoptic elements.
#pragma once

#include <cstdint>

#include "common/output.h"
#include "common/record.h"

namespace convrt {

// Status of a decoded field.
inline constexpr int32_t IST_VALID = 1;
inline constexpr int32_t IST_BLANK = 2;
inline constexpr int32_t IST_MISSING = 3;

// The decoder's missing values, returned for a blank or missing field.
inline constexpr int32_t IMISS5 = 99999;
inline constexpr float RMISS5 = 99999.0f;

struct FldResult {
  float VAL;
  int32_t IVAL;
  int32_t IST;
};

// Decodes columns IC1..IC2 of LINE. Status 1 (valid): VAL and IVAL hold the element's value as
// its rule defines it. Status 2 (blank) and 3 (unreadable, or rejected by the element rule):
// VAL = 99999.0 and IVAL = 99999. An unreadable field (a character that is neither a digit nor a
// blank, or digits mixed with blanks) writes one five-line entry to `listing`; nothing else is
// ever written. Keeps no state between calls. IC2 < IC1 gives status 3 without an entry; columns
// outside 1..200 read as blanks.
FldResult FLD200(const Line& LINE, int32_t IC1, int32_t IC2, LineSink& listing);

}  // namespace convrt
