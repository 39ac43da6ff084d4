// Synthetic station-months of 200-column synoptic records: realistic, fully valid weather made
// from a seed, for the sample file, the tests, the fuzzer's seed corpus and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace convrt::gen {

struct MonthOptions {
  int station = 745;         // station index, columns 4-6
  std::string block = "48";  // columns 2-3, the rest of the five-character station identifier
  int year = 2000;           // four-digit year; columns 7-8 get year % 100
  int month = 1;
  uint32_t seed = 1;  // the weather of the month; equal options give equal records
};

// Every record of the month `opt.month` of `opt.year`: MONLEN days of eight observations
// (00, 03, ..., 21 UTC) in day and hour order, each exactly 200 characters with type "2" in
// column 1. Every element field that the converter reads in a record of that hour holds a valid
// code with its group indicator and hour context, so each decodes with status 1; the weather is
// physically consistent (wet bulb not above dry bulb with a positive psychrometric vapour
// pressure, dew point below the dry bulb, pressures 950-1040 hPa at sea level and lower at the
// station). Columns outside the key, the fields and their indicators are blank. The weather
// depends only on the options. A month outside 1..12 gives no records.
std::vector<std::string> month_records(const MonthOptions& opt);

// Index in month_records() of the observation of `day` (from 1) at `hour` UTC (0, 3, ..., 21).
constexpr size_t record_index(int day, int hour) {
  return static_cast<size_t>((day - 1) * 8 + hour / 3);
}

// A 200-character record with only the key columns filled: `type` in column 1, the first two
// characters of `block` in 2-3 (blank-filled when shorter), then `station` (3 digits), `year2`,
// `month`, `day` and `hour` (2 digits each) with leading zeros. A number that is negative or too
// wide for its columns fills them with asterisks, which no key reading accepts.
std::string key_record(char type, int station, int year2, int month, int day, int hour,
                       std::string_view block = "48");

// The observation record of `day` and `hour` (UTC) of the month of `opt`, exactly as it stands
// in month_records(opt). When `day` is not a day of that month or `hour` is not one of the eight
// synoptic hours, only the key columns are filled (type "2"), as key_record does.
std::string observation_record(const MonthOptions& opt, int day, int hour);

// The single record of an empty month: type "8", the station, year and month of `opt`, the last
// day of the month and hour 21.
std::string empty_month_record(const MonthOptions& opt);

// The records joined, each followed by `eol`.
std::string join_records(const std::vector<std::string>& records, std::string_view eol = "\r\n");

// The converter's input name of a station-month, "SIIIYYMM.DAT" (station as three digits, year
// as its last two digits). Returns an empty string when the station is outside 0..999 or the
// month outside 1..12.
std::string month_file_name(int station, int year, int month);

}  // namespace convrt::gen
