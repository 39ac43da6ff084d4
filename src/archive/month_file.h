// One month file made ready for the archive: its name checked and keyed, its bytes read once
// (hashed as they pass), converted exactly as the interactive converter converts it, with the
// values its table prints and its listing's entries handed over by the conversion, which makes
// no text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalogue.h"
#include "common/platform.h"
#include "store/rows.h"

namespace convrt::archive {

using store::MonthOutcome;
using store::outcome_name;

using store::MonthKey;

// Keys a file by its name (the last component of `path`) as the converter's name check does:
// exactly 12 characters, "S" with ".DAT" or "s" with ".dat", characters 2 to 8 the station,
// year and month in digits, the year 1992 or later. Returns the reason of a refusal (empty
// when the name is accepted, and `key` is set then).
std::string key_of_name(std::string_view path, MonthKey& key);

using store::ConvertedMonth;
using store::DayValues;
using store::Diagnostic;

// The facts of the bytes read: their count and their SHA-256, and whether reading failed.
struct ReadFacts {
  int64_t size = 0;
  std::string sha256;       // 64 lower-case hex digits
  bool read_error = false;  // the file could not be read to its end
};

// Converts the month of `key` whose records `input` delivers, as convrt converts the file when
// the operator types its name and names the listing and the empty-month file: the same reading
// loop, day lines, cancellations and messages. Every byte of `input` is read exactly once, to
// its end (also after the conversion has stopped), and goes into `facts`. Nothing is written
// to disk. A read error ends the conversion as the converter ends it and sets facts.read_error.
ConvertedMonth convert_month_file(InFile& input, const MonthKey& key, ReadFacts& facts);

}  // namespace convrt::archive
