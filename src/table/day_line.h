// The layout of the day line: the field of every element in the 823 columns of a table file's
// day line, taken from the catalogue of elements, and the reading of each field as the table
// prints it (a number, asterisks for a missing value, or other characters).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/catalogue.h"

namespace convrt::layout {

enum class Block { kKey, kHour, kDaily, kSoil };

struct Column {
  Block block;
  int hour;                // UTC hour of an hour or soil block; 0 for the key and daily blocks
  std::string_view code;   // the name part of the column: "VV", "DD_DAY", "TS_05", "III"
  std::string_view label;  // the label the table header prints above the field: "VV", "DD"
  int first;               // first and last column of the field in the day line, from 1
  int last;
  int decimals;    // decimals the table prints: 0 for integers and codes
  int min_digits;  // digits the table prints at least: 2 for month and day, else 1
  const catalogue::Element* element;  // the element in the catalogue ("TS" for every depth)
  int depth_cm;                       // soil blocks: the depth; 0 elsewhere
};

// Length of a day line.
using catalogue::kDayLineLength;
// Fields of the day line (entries of columns()): 4 key fields, 8 hours of 17 elements, 8 daily
// and 3 x 6 soil values. The copies add the DATE column in front.
inline constexpr std::size_t kColumnCount = catalogue::kDayLineFields;
// The key columns (station, year, month, day) come first.
inline constexpr std::size_t kKeyColumns = catalogue::kKeyElements;

namespace detail {

// Layout of the day line, from the catalogue: the key, the eight hour blocks (the block of
// slot s lies 81 s columns right of the 00 UTC block the catalogue gives), the daily block, and
// the six depths of the soil blocks of 03, 09 and 15 UTC.

constexpr Block block_of(catalogue::Scope s) {
  switch (s) {
    case catalogue::Scope::kKey:
      return Block::kKey;
    case catalogue::Scope::kHour:
      return Block::kHour;
    case catalogue::Scope::kDaily:
      return Block::kDaily;
    case catalogue::Scope::kSoil:
      return Block::kSoil;
  }
  return Block::kKey;
}

constexpr Column column_at(const catalogue::Element& e, int hour, int shift) {
  // Month and day print as two digits ("01"): the key fields two columns wide.
  const int min_digits = e.scope == catalogue::Scope::kKey && e.last - e.first == 1 ? 2 : 1;
  return {block_of(e.scope), hour,       e.code,     e.label, e.first + shift,
          e.last + shift,    e.decimals, min_digits, &e,      0};
}

constexpr std::array<Column, kColumnCount> make_layout() {
  std::array<Column, kColumnCount> out{};
  std::size_t n = 0;
  for (const catalogue::Element& e : catalogue::elements()) {
    if (e.scope == catalogue::Scope::kKey) out[n++] = column_at(e, 0, 0);
  }
  for (int s = 0; s < catalogue::kHourSlots; ++s) {
    for (const catalogue::Element& e : catalogue::hourly()) {
      out[n++] = column_at(e, 3 * s, catalogue::kHourBlockWidth * s);
    }
  }
  for (const catalogue::Element& e : catalogue::daily()) out[n++] = column_at(e, 0, 0);
  const catalogue::Element& ts = catalogue::soil();
  for (std::size_t j = 0; j < catalogue::kSoilHours.size(); ++j) {
    for (std::size_t d = 0; d < catalogue::kSoilDepthsCm.size(); ++d) {
      const int shift = catalogue::kSoilBlockWidth * static_cast<int>(j) +
                        catalogue::kSoilFieldStep * static_cast<int>(d);
      Column c = column_at(ts, catalogue::kSoilHours[j], shift);
      c.code = catalogue::kSoilLabels[d];
      c.label = catalogue::kSoilLabels[d];
      c.depth_cm = catalogue::kSoilDepthsCm[d];
      out[n++] = c;
    }
  }
  return out;
}

}  // namespace detail

// Every field of the day line, in line order (as columns() gives them), for compile-time use.
inline constexpr std::array<Column, kColumnCount> kLayout = detail::make_layout();

// Every field of the day line in line order: III, YEAR, MON, DAY; then for each hour the 17
// elements VV ... CH; then TXTX, TNTN, TGTG, SUN, RAIN, EVAP, DD_DAY, FF_DAY; then the soil
// depths TS_05 ... TS100 of 03, 09 and 15 UTC.
std::span<const Column> columns();

// The header name of a column: the code, prefixed with the two-digit hour and "_" in the hour
// and soil blocks ("00_VV", "15_TS100"); "III", "DD_DAY" elsewhere.
std::string column_name(const Column& c);

struct Cell {
  enum class Type { kEmpty, kNumber, kText };
  Type type = Type::kEmpty;
  // kNumber: the printed number with a digit before the point ("0.5", "-0.5", "0.00", "12"),
  // its decimals kept, a "+" and leading zeros of the integer part dropped. kText: the field's
  // characters without surrounding blanks, as UTF-8 (utf8_text).
  std::string text;
  double value = 0.0;  // kNumber: the number
};

// The cell of column `c` in `day_line`. A line shorter than the field reads as blank-padded;
// columns after 823 are never looked at. A field holding only blanks or asterisks (the table's
// missing value) is empty; one that is not a decimal number (an optional sign, digits with at
// most one point) is text, so nothing the line holds is lost. The station identifier is read
// like every other field: "48745" is the number 48745.
Cell cell_of(std::string_view day_line, const Column& c);

// The reading of a field without building its text: what the spreadsheet writers use.

// A decimal number as the table prints it: an optional sign, digits, at most one point, at
// least one digit.
struct NumberShape {
  bool ok = false;
  bool negative = false;
  std::string_view whole;     // digits before the point
  std::string_view fraction;  // digits after it
  bool point = false;
};

// What a field holds: nothing (blank or asterisks), a number, or other characters.
struct FieldValue {
  Cell::Type type = Cell::Type::kEmpty;
  std::string_view field;  // the characters without surrounding blanks (a view into the line)
  NumberShape shape;       // kNumber
};

// The field of column `c` in `line`, as cell_of reads it (a short line reads as blank-padded).
FieldValue read_field(std::string_view line, const Column& c);

// The value of a number read_field found (type kNumber), the nearest double to the printed
// number; meaningless for a field of another type.
double value_of(const NumberShape& n);

// A day of the years 1901 to 9999 (spreadsheets count days from 1900).
struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

// The day of a day line from its YEAR, MON and DAY fields; false when they do not name a day
// of the years 1901 to 9999 (a blank or spoiled field, 30 February), `d` then unspecified.
bool date_of(std::string_view line, Date& d);

// The day of a day line as "yyyy-mm-dd" from its YEAR, MON and DAY fields; "" when they do not
// name a day of the years 1901 to 9999 (a blank or spoiled field, 30 February).
std::string date_text(std::string_view day_line);

}  // namespace convrt::layout
