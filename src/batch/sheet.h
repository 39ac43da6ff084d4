// Spreadsheet copies of a converted month: the day lines (and any invalid-record message) of
// one station-month as a CSV file or an XLSX workbook. Every cell is cut from the fixed columns
// of a day line, so it holds exactly the value the table file prints.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalogue.h"
#include "common/csv.h"
#include "common/utf8.h"
#include "table/day_line.h"

namespace convrt::sheet {

// One station-month as the batch converter hands it over.
struct Month {
  std::string title;                       // station and month, e.g. "745 2000-01"
  std::vector<std::string> day_lines;      // the 823-column day lines, without line ends
  std::vector<std::string> trailer_lines;  // the invalid-record message lines, if any
  std::string message;                     // the cancellation message, empty after success
  long long created = 0;  // the input file's modification time (seconds since 1970, UTC): the
                          // workbook's creation time, so the same input gives the same bytes
};

// Writes `month` as a CSV file at `path` (RFC 4180, UTF-8, CR LF): csv_document(month). The
// file is written under a temporary name beside `path` (AtomicFile) and renamed to `path` when
// complete, replacing an old one. False with `error` ("cannot create PATH: reason" or "cannot
// write PATH: reason", the path escaped) set when it cannot be created or written; an old file
// at `path` is then untouched and no temporary file is left.
bool write_csv(const Month& month, const std::string& path, std::string& error);

// Writes `month` as an XLSX workbook at `path`, built so that a spreadsheet reader gives the
// same columns as the CSV file:
// - the data sheet, named sheet_name(title) ("Sheet1" if that is "messages"): a band row over
//   the hour, daily and soil groups ("HOUR 00 UTC", "DAILY", "SOIL HOUR 03 UTC", each merged
//   over its columns), a row of the CSV column names, then one row per day line and nothing
//   else. DATE is a date cell shown as yyyy-mm-dd (no cell when date_text is ""), every other
//   field a number cell holding the printed number, shown in the table's decimals
//   (number_format), a field that is not a number a text cell, a missing field no cell at all.
//   Panes are frozen below the names and right of the key columns (DATE ... DAY).
// - the sheet "messages": a row "source", "text", then one row per trailer line (source
//   "table") and one for the message (source "console"), if any; an empty line leaves its text
//   cell empty.
// Written by libxlsxwriter, which dates the zip entries 1980-01-01; the document's creation
// time is `month.created` (0, which the library reads as "now", as one second later; kept
// within the years 1900 to 9999), so the same month gives the same bytes. Written like
// write_csv, but through `path` + ".part" (the library writes to the name it is given), with
// the same errors, and also false when a text is
// longer than a cell can hold (32767 characters) or the library refuses a call (the error
// then names the part and the library's reason); then nothing is written. Several threads may
// write workbooks at once.
bool write_xlsx(const Month& month, const std::string& path, std::string& error);

// ---------------------------------------------------------------------------------------------
// The day line's fields (table/day_line.h), under the names the writers have always used.

using layout::Block;
using layout::Cell;
using layout::cell_of;
using layout::Column;
using layout::column_name;
using layout::columns;
using layout::date_text;
using layout::kColumnCount;
using layout::kDayLineLength;
using layout::kKeyColumns;

// The spreadsheet number format that shows a column as the table prints it: "0", "00", "0.0",
// "0.00".
std::string number_format(const Column& c);

// Any bytes as UTF-8 (common/utf8.h).
using convrt::utf8_text;

// A worksheet name from a title: as UTF-8, the characters [ ] : * ? / \ replaced by "_",
// leading and trailing apostrophes dropped, cut to 31 characters; "Sheet1" when nothing is
// left.
std::string sheet_name(std::string_view title);

// The CSV document write_csv writes: a header row naming the columns of dictionary() ("DATE",
// then the names of columns()), then one row per day line: its date_text and the text of each
// cell_of, each row ended by CR LF. The trailer lines and the message are not written, so that
// every row below the header is a day.
std::string csv_document(const Month& month);

// One field of a CSV file (common/csv.h).
using convrt::csv_field;

// ---------------------------------------------------------------------------------------------
// The data dictionary: one row per CSV/XLSX column, taken from the catalogue of elements. The
// writers take their column names from it.

struct DictionaryRow {
  std::string column;   // the column name in the CSV and XLSX header: "DATE", "00_TT"
  std::string element;  // the element code: "TT"
  std::string unit;     // "degC", "hPa", "WMO code table 4677", ...
  int decimals = 0;
  std::string meaning;
};

// Every column of the CSV and XLSX copies, in their order: DATE (the day as a date, from YEAR,
// MON and DAY), then one row per entry of columns(). The unit of a code figure is its code
// table; that of the cloud cover "oktas (WMO code table 2700)"; the key has none. The meaning
// is the element's, with the hour of an hour column and the depth and hour of a soil column.
std::vector<DictionaryRow> dictionary();

// The dictionary as CSV (header "column,element,unit,decimals,meaning", CR LF, fields quoted
// by csv_field).
std::string dictionary_csv();

}  // namespace convrt::sheet
