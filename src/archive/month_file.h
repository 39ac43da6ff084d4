// One month file made ready for the archive: its name checked and keyed, its bytes read once
// (hashed as they pass), converted in memory exactly as the interactive converter converts it,
// and the day lines of the table cut back into the values they print.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalogue.h"
#include "common/platform.h"
#include "driver/unattended.h"

namespace convrt::archive {

// How a month ended, as stored in month.outcome (outcome_name): converted (read to its end),
// empty (an empty-month record: the month row only, no observations), cancelled (one of the
// PROGRAM CANCELED endings; the complete days are kept) or error (a key field that is not a
// number, no record; days kept). A month is never skipped or in conflict: those inputs are not
// converted.
using MonthOutcome = convrt::Outcome;

// The station-month of a file name.
struct MonthKey {
  int station = 0;
  int year = 0;  // four digits
  int month = 0;
  auto operator<=>(const MonthKey&) const = default;
};

// Keys a file by its name (the last component of `path`) as the converter's name check does:
// exactly 12 characters, "S" with ".DAT" or "s" with ".dat", characters 2 to 8 the station,
// year and month in digits, the year 1992 or later. Returns the reason of a refusal (empty
// when the name is accepted, and `key` is set then).
std::string key_of_name(std::string_view path, MonthKey& key);

// The values of one day, in the units and decimals the table prints; nullopt where it prints
// asterisks (and for the daily wind where it prints 999 and 99: the table's marker for a daily
// wind that was not reported).
struct DayValues {
  static constexpr size_t kHourElements = catalogue::kHourlyElements;
  static constexpr size_t kDailyElements = catalogue::kDailyElements;
  static constexpr size_t kSoilValues = catalogue::kSoilValues;
  // [slot * 17 + element], slot 0..7 for 00..21 UTC, elements in catalogue::hourly() order.
  std::array<std::optional<double>, catalogue::kHourSlots * kHourElements> hourly;
  // In catalogue::daily() order.
  std::array<std::optional<double>, kDailyElements> daily;
  // [block * 6 + depth]: blocks 03, 09, 15 UTC, depths catalogue::kSoilDepthsCm.
  std::array<std::optional<double>, kSoilValues> soil;
};

// One entry of the diagnostic listing.
struct Diagnostic {
  int record = 0;  // the record's number within the file, from 1
  int first_col = 0;
  int last_col = 0;
  std::string field;  // the field's characters, escaped (escape_bytes)
};

struct ConvertedMonth {
  MonthOutcome outcome = MonthOutcome::kError;
  // The console end message ("End Of Program With Successful ", "114 PROGRAM CANCELED") or the
  // error text; pure ASCII (input bytes escaped).
  std::string message;
  int days_written = 0;                 // day lines of the table file (0 for an empty month)
  int listing_entries = 0;              // entries of the diagnostic listing
  std::vector<DayValues> days;          // day d of the month at index d - 1, days_written of them
  std::vector<Diagnostic> diagnostics;  // listing_entries of them, in listing order
};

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

// The values of one 823-column day line, each field read as the table prints it.
DayValues day_values(std::string_view day_line);

}  // namespace convrt::archive
