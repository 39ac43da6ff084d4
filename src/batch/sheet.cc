// Spreadsheet writers of a converted month: the day lines cut into their fields by a layout
// built from the catalogue of elements, written as CSV text or as an XLSX workbook through
// libxlsxwriter.
#include "batch/sheet.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/atomic_file.h"
#include "common/text.h"

// libxlsxwriter formats the workbook's creation time with gmtime, whose result glibc keeps in
// one buffer for the whole process: workbooks closed at the same time by several threads would
// get each other's times (seen in about one workbook in a thousand with 15 jobs). This
// definition, to which the library's call binds in every program that links these writers,
// gives each thread a buffer of its own.
extern "C" std::tm* gmtime(const std::time_t* t) noexcept {
  thread_local std::tm result;
  return gmtime_r(t, &result);
}

namespace convrt::sheet {

namespace {

namespace cat = catalogue;

// ---------------------------------------------------------------------------------------------
// Layout of the day line, from the catalogue: the key, the eight hour blocks (the block of
// slot s lies 81 s columns right of the 00 UTC block the catalogue gives), the daily block, and
// the six depths of the soil blocks of 03, 09 and 15 UTC.

constexpr Block block_of(cat::Scope s) {
  switch (s) {
    case cat::Scope::kKey:
      return Block::kKey;
    case cat::Scope::kHour:
      return Block::kHour;
    case cat::Scope::kDaily:
      return Block::kDaily;
    case cat::Scope::kSoil:
      return Block::kSoil;
  }
  return Block::kKey;
}

constexpr Column column_at(const cat::Element& e, int hour, int shift) {
  // Month and day print as two digits ("01"): the key fields two columns wide.
  const int min_digits = e.scope == cat::Scope::kKey && e.last - e.first == 1 ? 2 : 1;
  return {block_of(e.scope), hour,       e.code,     e.label, e.first + shift,
          e.last + shift,    e.decimals, min_digits, &e,      0};
}

constexpr std::array<Column, kColumnCount> make_layout() {
  std::array<Column, kColumnCount> out{};
  std::size_t n = 0;
  for (const cat::Element& e : cat::elements()) {
    if (e.scope == cat::Scope::kKey) out[n++] = column_at(e, 0, 0);
  }
  for (int s = 0; s < cat::kHourSlots; ++s) {
    for (const cat::Element& e : cat::hourly()) {
      out[n++] = column_at(e, 3 * s, cat::kHourBlockWidth * s);
    }
  }
  for (const cat::Element& e : cat::daily()) out[n++] = column_at(e, 0, 0);
  const cat::Element& ts = cat::soil();
  for (std::size_t j = 0; j < cat::kSoilHours.size(); ++j) {
    for (std::size_t d = 0; d < cat::kSoilDepthsCm.size(); ++d) {
      const int shift =
          cat::kSoilBlockWidth * static_cast<int>(j) + cat::kSoilFieldStep * static_cast<int>(d);
      Column c = column_at(ts, cat::kSoilHours[j], shift);
      c.code = cat::kSoilLabels[d];
      c.label = cat::kSoilLabels[d];
      c.depth_cm = cat::kSoilDepthsCm[d];
      out[n++] = c;
    }
  }
  return out;
}

constexpr std::array<Column, kColumnCount> kLayout = make_layout();

constexpr bool fields_in_line_order() {
  for (std::size_t i = 0; i < kLayout.size(); ++i) {
    if (kLayout[i].first > kLayout[i].last) return false;
    if (i > 0 && kLayout[i].first <= kLayout[i - 1].last) return false;
  }
  return true;
}
static_assert(fields_in_line_order(), "day-line fields overlap or are out of order");
static_assert(kLayout.back().last == kDayLineLength, "the last soil field ends the day line");
static_assert(kKeyColumns == 4 && kLayout[kKeyColumns].block == Block::kHour,
              "four key fields come first");
// The meaning of a soil column is the element's up to " at ", then its own depth and hour.
constexpr std::string_view kSoilMeaningEnd = " at ";
static_assert(cat::soil().meaning.find(kSoilMeaningEnd) != std::string_view::npos);

// The date column in front of the day line's fields; the data sheet's key columns are the date
// and the four key fields.
constexpr std::string_view kDateName = "DATE";
constexpr std::size_t kSheetKeyColumns = 1 + kKeyColumns;

// ---------------------------------------------------------------------------------------------
// Fields.

// Removes leading and trailing blanks (not tabs) around a field.
std::string_view trim_spaces(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The characters of field `c` in `line` without surrounding blanks; a short line reads as
// blank-padded.
std::string_view field_of(std::string_view line, const Column& c) {
  const auto first = static_cast<std::size_t>(c.first - 1);
  if (first >= line.size()) return {};
  return trim_spaces(line.substr(first, static_cast<std::size_t>(c.last - c.first + 1)));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_stars(std::string_view s) { return s.find_first_not_of('*') == std::string_view::npos; }

// A decimal number as the table prints it: an optional sign, digits, at most one point, at
// least one digit.
struct NumberShape {
  bool ok = false;
  bool negative = false;
  std::string_view whole;     // digits before the point
  std::string_view fraction;  // digits after it
  bool point = false;
};

NumberShape shape_of(std::string_view s) {
  NumberShape n;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) n.negative = s[i++] == '-';
  const std::size_t int_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  n.whole = s.substr(int_begin, i - int_begin);
  if (i < s.size() && s[i] == '.') {
    n.point = true;
    const std::size_t frac_begin = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    n.fraction = s.substr(frac_begin, i - frac_begin);
  }
  n.ok = i == s.size() && !(n.whole.empty() && n.fraction.empty());
  return n;
}

// The widest field of the day line: its number always fits the buffer of value_of.
constexpr std::size_t kMaxFieldWidth = 16;
constexpr bool fields_are_narrow() {
  for (const Column& c : kLayout) {
    if (static_cast<std::size_t>(c.last - c.first + 1) > kMaxFieldWidth) return false;
  }
  return true;
}
static_assert(fields_are_narrow());

// The value of a well-shaped number of a field: digits only, so it always converts.
double value_of(const NumberShape& n) {
  char buf[kMaxFieldWidth + 3];
  std::size_t k = 0;
  if (n.negative) buf[k++] = '-';
  buf[k++] = '0';
  for (char c : n.whole) buf[k++] = c;
  buf[k++] = '.';
  for (char c : n.fraction) buf[k++] = c;
  double value = 0.0;
  std::from_chars(buf, buf + k, value);
  return value;
}

// What a field holds, without building its text or its value: nothing (blank or asterisks),
// a number, or other characters.
struct FieldValue {
  Cell::Type type = Cell::Type::kEmpty;
  std::string_view field;  // the characters without surrounding blanks
  NumberShape shape;       // kNumber
};

FieldValue read_field(std::string_view line, const Column& c) {
  FieldValue v;
  v.field = field_of(line, c);
  if (v.field.empty() || all_stars(v.field)) return v;
  v.shape = shape_of(v.field);
  v.type = v.shape.ok ? Cell::Type::kNumber : Cell::Type::kText;
  return v;
}

// Appends the printed number with a digit before the point, its decimals kept, a "+" and the
// leading zeros of the integer part dropped.
void append_number(std::string& out, const NumberShape& n) {
  std::string_view whole = n.whole;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  if (n.negative) out += '-';
  out += whole.empty() ? "0" : whole;
  if (!n.fraction.empty()) {
    out += '.';
    out += n.fraction;
  }
}

// ---------------------------------------------------------------------------------------------
// Dates.

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

constexpr int kFirstYear = 1901;  // spreadsheets count days from 1900, with a false 29 February
constexpr int kLastYear = 9999;

int gregorian_month_length(int year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// A whole number field of the key.
bool key_number(std::string_view line, const Column& c, int& out) {
  const FieldValue v = read_field(line, c);
  if (v.type != Cell::Type::kNumber || v.shape.point) return false;
  out = 0;
  for (char digit : v.shape.whole) out = out * 10 + (digit - '0');
  if (v.shape.negative) out = -out;
  return true;
}

static_assert(kLayout[1].code == "YEAR" && kLayout[2].code == "MON" && kLayout[3].code == "DAY");

// The day of a day line, false when its key does not name one.
bool date_of(std::string_view line, Date& d) {
  if (!key_number(line, kLayout[1], d.year) || !key_number(line, kLayout[2], d.month) ||
      !key_number(line, kLayout[3], d.day)) {
    return false;
  }
  if (d.year < kFirstYear || d.year > kLastYear || d.month < 1 || d.month > 12) return false;
  return d.day >= 1 && d.day <= gregorian_month_length(d.year, d.month);
}

// ---------------------------------------------------------------------------------------------
// UTF-8.

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when there is none. Code
// points that cannot stand in a workbook (U+FFFE, U+FFFF) count as malformed.
std::size_t utf8_sequence(std::string_view s) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(0);
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < len || byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  if (len == 3 && b0 == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE) return 0;
  return len;
}

// Number of characters of a UTF-8 text.
std::size_t utf8_length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// ---------------------------------------------------------------------------------------------
// Files.

// Removes what a failed write left at `path`; anything but a regular file stays.
void remove_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

// The name a copy is written under until it is complete.
std::string temporary_name(const std::string& path) { return path + ".part"; }

// Moves the complete copy at `temporary` to `path`, replacing an old one; removes `temporary`
// when that fails.
bool move_into_place(const std::string& temporary, const std::string& path, std::string& error) {
  if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  error = "cannot write " + escape_bytes(path) + ": " + std::strerror(errno);
  remove_file(temporary);
  return false;
}

// Creates (or empties) the temporary file of `path`; null with `error` set when it cannot.
std::FILE* create_temporary(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(temporary_name(path).c_str(), "wb");
  if (f == nullptr) error = "cannot create " + escape_bytes(path) + ": " + std::strerror(errno);
  return f;
}

// Writes `bytes` to `path` through a temporary file; nothing is left of a failed write.
bool write_file(const std::string& path, std::string_view bytes, std::string& error) {
  AtomicFile file;
  if (!file.open(path, error)) return false;
  file.text().append(bytes);
  return file.commit(error);
}

// The column names of the copies, in their order.
std::vector<std::string> column_names() {
  std::vector<std::string> names;
  for (DictionaryRow& r : dictionary()) names.push_back(std::move(r.column));
  return names;
}

// ---------------------------------------------------------------------------------------------
// XLSX through libxlsxwriter in its constant-memory mode: each row goes to the worksheet's
// temporary file once the next row starts, so rows are written strictly in order (the band
// row, the names, the days) and a row cannot be revisited; every text is stored inline in its
// cell. The library writes its output only when the workbook is closed.

// The text over a group of columns in the band row, as the table header names the blocks; the
// key columns have none.
std::string band_text(const Column& c) {
  const char digits[] = {static_cast<char>('0' + c.hour / 10), static_cast<char>('0' + c.hour % 10),
                         '\0'};
  switch (c.block) {
    case Block::kKey:
      return {};
    case Block::kHour:
      return std::string("HOUR ") + digits + " UTC";
    case Block::kDaily:
      return "DAILY";
    case Block::kSoil:
      return std::string("SOIL HOUR ") + digits + " UTC";
  }
  return {};
}

bool same_group(const Column& a, const Column& b) { return a.block == b.block && a.hour == b.hour; }

// ASCII letters compared without case, as sheet names are.
bool same_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

constexpr std::string_view kMessagesSheet = "messages";
constexpr std::string_view kDateFormat = "yyyy-mm-dd";
constexpr std::size_t kSheetColumns = 1 + kColumnCount;
constexpr lxw_row_t kBandRow = 0;  // rows and columns count from 0 here
constexpr lxw_row_t kNameRow = 1;
constexpr lxw_row_t kFirstDayRow = 2;
constexpr std::size_t kMaxCellUnits = 32767;  // characters (UTF-16 units) a cell can hold
constexpr std::size_t kMaxRows = LXW_ROW_MAX;
static_assert(kSheetColumns <= LXW_COL_MAX);

constexpr std::array<std::string_view, 4> kNumberFormats = {"0", "00", "0.0", "0.00"};

constexpr std::size_t format_index(const Column& c) {
  if (c.decimals == 0) return c.min_digits == 2 ? 1 : 0;
  return c.decimals == 1 ? 2 : 3;
}

constexpr bool formats_cover_the_layout() {
  for (const Column& c : kLayout) {
    if (c.decimals > 2 || (c.decimals > 0 && c.min_digits != 1) || c.min_digits > 2) return false;
  }
  return true;
}
static_assert(formats_cover_the_layout(), "a column needs a number format not in kNumberFormats");

// Length of a UTF-8 text in UTF-16 units, as spreadsheet programs count characters.
std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

// The creation time the library can write for `created`: it takes 0 for "now" and fails on
// times whose year has no four digits, so 0 becomes one second later and the time is kept
// within the years 1900 to 9999.
std::time_t creation_time(long long created) {
  constexpr long long kEarliest = -2208988800;  // 1900-01-01T00:00:00Z
  constexpr long long kLatest = 253402300799;   // 9999-12-31T23:59:59Z
  static_assert(std::numeric_limits<std::time_t>::max() >= kLatest);
  if (created == 0) return 1;
  return static_cast<std::time_t>(std::clamp(created, kEarliest, kLatest));
}

// Writes the two worksheets of a month into a new workbook. Formats are made once per workbook
// and each column's number format is picked before the first row, so a cell costs its field's
// reading and one library call.
class WorkbookWriter {
 public:
  explicit WorkbookWriter(lxw_workbook* wb) : wb_(wb) {}

  // Everything but closing; false with `error` set (no path in it) when the library refuses a
  // call or a text does not fit in a cell.
  bool write(const Month& m, std::string& error) {
    lxw_doc_properties properties{};
    properties.created = creation_time(m.created);
    if (!check(workbook_set_properties(wb_, &properties), "document properties", error)) {
      return false;
    }
    if (!make_formats(error)) return false;
    std::string name = sheet_name(m.title);
    if (same_name(name, kMessagesSheet)) name = "Sheet1";
    lxw_worksheet* data = add_sheet(name, error);
    lxw_worksheet* messages = data == nullptr ? nullptr : add_sheet(kMessagesSheet, error);
    return messages != nullptr && data_sheet(data, m, error) && messages_sheet(messages, m, error);
  }

 private:
  static bool check(lxw_error rc, std::string_view what, std::string& error) {
    if (rc == LXW_NO_ERROR) return true;
    error = std::string(what) + ": " + lxw_strerror(rc);
    return false;
  }

  lxw_format* new_format(std::string& error) {
    lxw_format* f = workbook_add_format(wb_);
    if (f == nullptr) error = "cannot add a cell format";
    return f;
  }

  // The band row's and the names' formats (bold over a thin bottom border), the date's and the
  // number formats of kNumberFormats.
  bool make_formats(std::string& error) {
    band_ = new_format(error);
    names_ = new_format(error);
    date_ = new_format(error);
    if (band_ == nullptr || names_ == nullptr || date_ == nullptr) return false;
    for (lxw_format* f : {band_, names_}) {
      format_set_bold(f);
      format_set_bottom(f, LXW_BORDER_THIN);
    }
    format_set_align(band_, LXW_ALIGN_CENTER);
    format_set_align(names_, LXW_ALIGN_RIGHT);
    format_set_num_format(date_, std::string(kDateFormat).c_str());
    std::array<lxw_format*, kNumberFormats.size()> numbers{};
    for (std::size_t f = 0; f < kNumberFormats.size(); ++f) {
      numbers[f] = new_format(error);
      if (numbers[f] == nullptr) return false;
      format_set_num_format(numbers[f], std::string(kNumberFormats[f]).c_str());
    }
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
      column_format_[i] = numbers[format_index(kLayout[i])];
    }
    return true;
  }

  // A new worksheet named `name`; null with `error` set when the name is refused.
  lxw_worksheet* add_sheet(std::string_view name, std::string& error) {
    const std::string n(name);
    if (!check(workbook_validate_sheet_name(wb_, n.c_str()), "worksheet name", error)) {
      return nullptr;
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb_, n.c_str());
    if (ws == nullptr) error = "cannot add a worksheet";
    return ws;
  }

  // A text cell; false with `error` set when the text does not fit in a cell or the library
  // refuses it.
  static bool text_cell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const std::string& utf8,
                        lxw_format* format, std::string& error) {
    char cell[LXW_MAX_CELL_NAME_LENGTH];
    if (utf16_units(utf8) > kMaxCellUnits) {
      lxw_rowcol_to_cell(cell, row, col);
      error = "a text of more than " + std::to_string(kMaxCellUnits) +
              " characters does not fit in cell " + cell;
      return false;
    }
    const lxw_error rc = worksheet_write_string(ws, row, col, utf8.c_str(), format);
    if (rc == LXW_NO_ERROR) return true;
    lxw_rowcol_to_cell(cell, row, col);
    return check(rc, std::string("cell ") + cell, error);
  }

  // The column widths, the band row, the names, the days and the frozen panes.
  bool data_sheet(lxw_worksheet* ws, const Month& m, std::string& error) {
    if (m.day_lines.size() > kMaxRows - kFirstDayRow) {
      error = "more day lines than a worksheet has rows";
      return false;
    }
    const std::vector<std::string> names = column_names();
    for (std::size_t k = 0; k < kSheetColumns; ++k) {
      // As wide as the wider of the field and its name, and a margin.
      const std::size_t field =
          k == 0 ? kDateFormat.size()
                 : static_cast<std::size_t>(kLayout[k - 1].last - kLayout[k - 1].first + 1);
      const auto col = static_cast<lxw_col_t>(k);
      const auto width = static_cast<double>(std::max(field, names[k].size()) + 2);
      if (!check(worksheet_set_column(ws, col, col, width, nullptr), "column width", error)) {
        return false;
      }
    }
    // The band row: each group's name over its columns, the other cells of the range blank in
    // the band format so that its border runs across.
    for (std::size_t i = kKeyColumns; i < kLayout.size();) {
      std::size_t end = i + 1;
      while (end < kLayout.size() && same_group(kLayout[i], kLayout[end])) ++end;
      if (!check(worksheet_merge_range(ws, kBandRow, static_cast<lxw_col_t>(1 + i), kBandRow,
                                       static_cast<lxw_col_t>(end), band_text(kLayout[i]).c_str(),
                                       band_),
                 "band row", error)) {
        return false;
      }
      i = end;
    }
    for (std::size_t k = 0; k < kSheetColumns; ++k) {
      if (!text_cell(ws, kNameRow, static_cast<lxw_col_t>(k), names[k], names_, error)) {
        return false;
      }
    }
    lxw_row_t row = kFirstDayRow;
    for (const std::string& line : m.day_lines) {
      if (!day_row(ws, row++, line, error)) return false;
    }
    // Frozen below the names and right of the key columns.
    worksheet_freeze_panes(ws, kFirstDayRow, static_cast<lxw_col_t>(kSheetKeyColumns));
    return true;
  }

  // The cells of one day line in `row`: no cell for a missing field or an unreadable date.
  bool day_row(lxw_worksheet* ws, lxw_row_t row, std::string_view line, std::string& error) {
    Date d;
    if (date_of(line, d)) {
      lxw_datetime when{d.year, d.month, d.day, 0, 0, 0.0};
      if (!check(worksheet_write_datetime(ws, row, 0, &when, date_), "date cell", error)) {
        return false;
      }
    }
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
      const FieldValue v = read_field(line, kLayout[i]);
      const auto col = static_cast<lxw_col_t>(1 + i);
      switch (v.type) {
        case Cell::Type::kEmpty:
          break;
        case Cell::Type::kNumber:
          // The library prints a number with 16 significant digits: the fields have at most
          // six, so a reader gets back the nearest double to the printed number.
          if (!check(worksheet_write_number(ws, row, col, value_of(v.shape), column_format_[i]),
                     "number cell", error)) {
            return false;
          }
          break;
        case Cell::Type::kText:
          if (!text_cell(ws, row, col, utf8_text(v.field), nullptr, error)) return false;
          break;
      }
    }
    return true;
  }

  // The header row, then a row per trailer line and one for the message.
  bool messages_sheet(lxw_worksheet* ws, const Month& m, std::string& error) {
    const std::size_t rows = 1 + m.trailer_lines.size() + (m.message.empty() ? 0 : 1);
    if (rows > kMaxRows) {
      error = "more message lines than a worksheet has rows";
      return false;
    }
    if (!check(worksheet_set_column(ws, 0, 0, 10, nullptr), "column width", error) ||
        !check(worksheet_set_column(ws, 1, 1, 50, nullptr), "column width", error) ||
        !text_cell(ws, 0, 0, "source", names_, error) ||
        !text_cell(ws, 0, 1, "text", names_, error)) {
      return false;
    }
    lxw_row_t row = 1;
    const auto line_row = [&](const std::string& source, std::string_view text) {
      const lxw_row_t r = row++;
      return text_cell(ws, r, 0, source, nullptr, error) &&
             (text.empty() || text_cell(ws, r, 1, utf8_text(text), nullptr, error));
    };
    for (const std::string& line : m.trailer_lines) {
      if (!line_row("table", line)) return false;
    }
    return m.message.empty() || line_row("console", m.message);
  }

  lxw_workbook* wb_;
  lxw_format* band_ = nullptr;
  lxw_format* names_ = nullptr;
  lxw_format* date_ = nullptr;
  std::array<lxw_format*, kColumnCount> column_format_{};  // the number format of each field
};

// Frees a workbook that is not to be written. In constant-memory mode the library closes a
// worksheet's temporary file only when it writes the worksheet, so they are closed here: a run
// with many failing workbooks would otherwise run out of file descriptors.
void discard(lxw_workbook* wb) {
  lxw_worksheet* ws = nullptr;
  LXW_FOREACH_WORKSHEET(ws, wb) {
    if (ws->optimize_tmpfile != nullptr) std::fclose(ws->optimize_tmpfile);
    ws->optimize_tmpfile = nullptr;
  }
  lxw_workbook_free(wb);
}

// The meaning of column `c` in the dictionary.
std::string meaning_of(const Column& c) {
  const cat::Element& e = *c.element;
  const char hh[] = {static_cast<char>('0' + c.hour / 10), static_cast<char>('0' + c.hour % 10),
                     '\0'};
  switch (c.block) {
    case Block::kKey:
      return std::string(e.meaning);
    case Block::kDaily:
      if (const std::string_view marker = cat::table_marker(e); !marker.empty()) {
        return std::string(e.meaning) + "; " + std::string(marker) +
               " when not reported (a marker, not a value)";
      }
      return std::string(e.meaning);
    case Block::kHour:
      return std::string(hh) + " UTC: " + std::string(e.meaning);
    case Block::kSoil:
      return std::string(hh) +
             " UTC: " + std::string(e.meaning.substr(0, e.meaning.find(kSoilMeaningEnd))) +
             std::string(kSoilMeaningEnd) + std::to_string(c.depth_cm) + " cm";
  }
  return {};
}

std::string unit_of(const cat::Element& e) {
  if (e.code_table.empty()) return std::string(e.unit);
  if (e.unit.empty()) return std::string(e.code_table);
  return std::string(e.unit) + " (" + std::string(e.code_table) + ")";
}

}  // namespace

std::span<const Column> columns() { return kLayout; }

std::string column_name(const Column& c) {
  if (c.block != Block::kHour && c.block != Block::kSoil) return std::string(c.code);
  std::string name;
  name += static_cast<char>('0' + c.hour / 10);
  name += static_cast<char>('0' + c.hour % 10);
  name += '_';
  name += c.code;
  return name;
}

std::string number_format(const Column& c) { return std::string(kNumberFormats[format_index(c)]); }

Cell cell_of(std::string_view day_line, const Column& c) {
  const FieldValue v = read_field(day_line, c);
  Cell cell;
  cell.type = v.type;
  switch (v.type) {
    case Cell::Type::kEmpty:
      break;
    case Cell::Type::kNumber:
      append_number(cell.text, v.shape);
      cell.value = value_of(v.shape);
      break;
    case Cell::Type::kText:
      cell.text = utf8_text(v.field);
      break;
  }
  return cell;
}

std::string utf8_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      append_utf8(out, b < 0x20 && b != '\t' ? kReplacement : b);
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence(bytes.substr(i));
    if (len == 0) {
      append_utf8(out, b);  // Latin-1
      ++i;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

std::string sheet_name(std::string_view title) {
  constexpr std::size_t kMaxLength = 31;
  constexpr std::string_view kForbidden = "[]:*?/\\";
  std::string name = utf8_text(title);
  for (char& c : name) {
    if (kForbidden.find(c) != std::string_view::npos) c = '_';
  }
  const auto strip_apostrophes = [&] {
    const std::size_t b = name.find_first_not_of('\'');
    if (b == std::string::npos) {
      name.clear();
      return;
    }
    name = name.substr(b, name.find_last_not_of('\'') - b + 1);
  };
  strip_apostrophes();
  if (utf8_length(name) > kMaxLength) {
    std::size_t chars = 0;
    std::size_t cut = 0;
    for (; cut < name.size(); ++cut) {
      if ((name[cut] & 0xC0) != 0x80 && chars++ == kMaxLength) break;
    }
    name.resize(cut);
    strip_apostrophes();
  }
  return name.empty() ? "Sheet1" : name;
}

std::string date_text(std::string_view day_line) {
  Date d;
  if (!date_of(day_line, d)) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string csv_document(const Month& month) {
  std::string out;
  const std::vector<std::string> names = column_names();
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += ',';
    out += csv_field(names[k]);
  }
  out += "\r\n";
  for (const std::string& line : month.day_lines) {
    out += date_text(line);
    for (const Column& c : kLayout) {
      out += ',';
      out += csv_field(cell_of(line, c).text);
    }
    out += "\r\n";
  }
  return out;
}

bool write_csv(const Month& month, const std::string& path, std::string& error) {
  return write_file(path, csv_document(month), error);
}

bool write_xlsx(const Month& month, const std::string& path, std::string& error) {
  const std::string temporary = temporary_name(path);
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(temporary.c_str(), &options);
  if (wb == nullptr) {
    error = "cannot write " + escape_bytes(path) + ": cannot start a workbook";
    return false;
  }
  std::string why;
  if (!WorkbookWriter(wb).write(month, why)) {
    discard(wb);  // nothing written: the library has not opened its output yet
    error = "cannot write " + escape_bytes(path) + ": " + why;
    return false;
  }
  // The library opens its output only when closing, and tells why it cannot only on the
  // standard error: the temporary file is made here first, so that the reason is in the error.
  std::FILE* f = create_temporary(path, error);
  if (f == nullptr || std::fclose(f) != 0) {
    if (f != nullptr) error = "cannot create " + escape_bytes(path) + ": " + std::strerror(errno);
    discard(wb);
    remove_file(temporary);
    return false;
  }
  // Closing writes the file and frees the workbook, also when it fails.
  const lxw_error rc = workbook_close(wb);
  if (rc != LXW_NO_ERROR) {
    error = "cannot write " + escape_bytes(path) + ": " + lxw_strerror(rc);
    remove_file(temporary);
    return false;
  }
  return move_into_place(temporary, path, error);
}

std::string csv_field(std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string q = "\"";
  for (char c : text) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

std::vector<DictionaryRow> dictionary() {
  std::vector<DictionaryRow> rows;
  rows.reserve(1 + kLayout.size());
  rows.push_back({std::string(kDateName), "", std::string(kDateFormat), 0,
                  "the day as a date, from YEAR, MON and DAY"});
  for (const Column& c : kLayout) {
    rows.push_back({column_name(c), std::string(c.element->code), unit_of(*c.element), c.decimals,
                    meaning_of(c)});
  }
  return rows;
}

std::string dictionary_csv() {
  std::string out = "column,element,unit,decimals,meaning\r\n";
  for (const DictionaryRow& r : dictionary()) {
    out += csv_field(r.column) + ',' + csv_field(r.element) + ',' + csv_field(r.unit) + ',' +
           std::to_string(r.decimals) + ',' + csv_field(r.meaning) + "\r\n";
  }
  return out;
}

}  // namespace convrt::sheet
