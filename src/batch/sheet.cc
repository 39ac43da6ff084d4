// Spreadsheet writers of a converted month: the day lines cut into their fields by a layout
// built from the catalogue of elements, written as CSV text or as an XLSX workbook (XML parts
// in a zip container made with zlib, in memory, then written at once).
#include "batch/sheet.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/text.h"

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

// Days from 1970-01-01 to `d` in the proleptic Gregorian calendar.
long long days_since_1970(const Date& d) {
  const long long y = d.month <= 2 ? d.year - 1 : d.year;
  const long long era = y / 400;
  const long long yoe = y - era * 400;
  const long long mp = (d.month + 9) % 12;  // March is 0
  const long long doy = (153 * mp + 2) / 5 + d.day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The spreadsheet's day number of `d`: days since 1899-12-30 (from March 1900 on).
long long serial_of(const Date& d) {
  constexpr long long kSerialOf1970 = 25569;
  return days_since_1970(d) + kSerialOf1970;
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

// Writes `bytes` to `path` through a temporary file; nothing is left of a failed write.
bool write_file(const std::string& path, std::string_view bytes, std::string& error) {
  const std::string temporary = temporary_name(path);
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot create " + escape_bytes(path) + ": " + std::strerror(errno);
    return false;
  }
  int failure = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) failure = errno;
  if (std::fclose(f) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    error = "cannot write " + escape_bytes(path) + ": " + std::strerror(failure);
    remove_file(temporary);
    return false;
  }
  return move_into_place(temporary, path, error);
}

// The column names of the copies, in their order.
std::vector<std::string> column_names() {
  std::vector<std::string> names;
  for (DictionaryRow& r : dictionary()) names.push_back(std::move(r.column));
  return names;
}

// ---------------------------------------------------------------------------------------------
// XLSX: an Office Open XML package (a zip file of XML parts) written in memory and stored in
// one write. The parts are the fewest a spreadsheet program needs: content types, the package
// and workbook relationships, the workbook, the styles, the two worksheets and the core
// properties with the creation time.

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
constexpr int kFirstDayRow = 3;  // rows count from 1: the band row, the names, the days
constexpr std::size_t kMaxCellUnits = 32767;  // characters (UTF-16 units) a cell can hold
constexpr std::size_t kMaxRows = 1048576;     // rows a worksheet can hold

// The styles of the workbook (cellXfs), by index: the default, the band row, the names, the
// date, then one per number format.
constexpr int kBandStyle = 1;
constexpr int kNameStyle = 2;
constexpr int kDateStyle = 3;
constexpr int kFirstNumberStyle = 4;
constexpr int kFirstCustomFormat = 164;  // number format ids below 164 are built in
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

// Column letters of a 0-based column index: A ... Z, AA ...
std::string column_letters(std::size_t k) {
  std::string s;
  for (std::size_t n = k + 1; n > 0; n = (n - 1) / 26) {
    s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return s;
}

// `text` with the characters XML gives a meaning escaped; `text` is valid UTF-8 without
// control characters other than the tab (utf8_text).
void append_xml(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

// Length of a UTF-8 text in UTF-16 units, as spreadsheet programs count characters.
std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kWorksheetStart =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
constexpr std::string_view kWorksheetEnd =
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
    "footer=\"0.3\"/></worksheet>";

// The worksheets, written cell by cell into XML text. Column letters and styles are worked out
// once per workbook, so a cell costs its field's characters and a few appends.
class SheetWriter {
 public:
  SheetWriter() {
    for (std::size_t k = 0; k < kSheetColumns; ++k) letters_[k] = column_letters(k);
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
      style_[i] = std::to_string(kFirstNumberStyle + static_cast<int>(format_index(kLayout[i])));
    }
  }

  // The data sheet; false with `error` set when a text does not fit in a cell.
  bool data_sheet(const Month& m, std::string& out, std::string& error) {
    if (m.day_lines.size() > kMaxRows - (kFirstDayRow - 1)) {
      error = "more day lines than a worksheet has rows";
      return false;
    }
    const std::vector<std::string> names = column_names();
    out.reserve(out.size() + 4096 + m.day_lines.size() * 6000);
    out += kXmlDeclaration;
    out += kWorksheetStart;
    out += "<dimension ref=\"A1:";
    out += letters_[kSheetColumns - 1];
    out += std::to_string(kFirstDayRow - 1 + static_cast<int>(m.day_lines.size()));
    out += "\"/>";
    // Frozen below the names and right of the key columns.
    const std::string corner = letters_[kSheetKeyColumns] + std::to_string(kFirstDayRow);
    out += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane xSplit=\"" +
           std::to_string(kSheetKeyColumns) + "\" ySplit=\"" + std::to_string(kFirstDayRow - 1) +
           "\" topLeftCell=\"" + corner +
           "\" activePane=\"bottomRight\" state=\"frozen\"/><selection pane=\"topRight\" "
           "activeCell=\"" +
           letters_[kSheetKeyColumns] + "1\" sqref=\"" + letters_[kSheetKeyColumns] +
           "1\"/><selection pane=\"bottomLeft\" activeCell=\"A" + std::to_string(kFirstDayRow) +
           "\" sqref=\"A" + std::to_string(kFirstDayRow) +
           "\"/><selection pane=\"bottomRight\" activeCell=\"" + corner + "\" sqref=\"" + corner +
           "\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><cols>";
    for (std::size_t k = 0; k < kSheetColumns; ++k) {
      const std::size_t field =
          k == 0 ? kDateFormat.size()
                 : static_cast<std::size_t>(kLayout[k - 1].last - kLayout[k - 1].first + 1);
      const std::string col = std::to_string(k + 1);
      out += "<col min=\"" + col + "\" max=\"" + col + "\" width=\"" +
             std::to_string(std::max(field, names[k].size()) + 2) + "\" customWidth=\"1\"/>";
    }
    out += "</cols><sheetData>";
    band_row(out);
    out += "<row r=\"2\">";
    for (std::size_t k = 0; k < kSheetColumns; ++k) {
      if (!text_cell(out, k, "2", kNameStyle, names[k], error)) return false;
    }
    out += "</row>";
    int row = kFirstDayRow;
    for (const std::string& line : m.day_lines) {
      if (!day_row(out, std::to_string(row++), line, error)) return false;
    }
    out += "</sheetData>";
    merged_cells(out);
    out += kWorksheetEnd;
    return true;
  }

  // The messages sheet; false with `error` set when a line does not fit in a cell.
  bool messages_sheet(const Month& m, std::string& out, std::string& error) {
    const std::size_t rows = 1 + m.trailer_lines.size() + (m.message.empty() ? 0 : 1);
    if (rows > kMaxRows) {
      error = "more message lines than a worksheet has rows";
      return false;
    }
    out += kXmlDeclaration;
    out += kWorksheetStart;
    out += "<dimension ref=\"A1:B" + std::to_string(rows) +
           "\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetFormatPr "
           "defaultRowHeight=\"15\"/><cols><col min=\"1\" max=\"1\" width=\"10\" "
           "customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"50\" "
           "customWidth=\"1\"/></cols><sheetData><row r=\"1\">";
    if (!text_cell(out, 0, "1", kNameStyle, "source", error) ||
        !text_cell(out, 1, "1", kNameStyle, "text", error)) {
      return false;
    }
    out += "</row>";
    std::size_t row = 2;
    const auto line_row = [&](std::string_view source, std::string_view text) {
      const std::string r = std::to_string(row++);
      out += "<row r=\"" + r + "\">";
      if (!text_cell(out, 0, r, 0, source, error)) return false;
      if (!text.empty() && !text_cell(out, 1, r, 0, utf8_text(text), error)) return false;
      out += "</row>";
      return true;
    };
    for (const std::string& line : m.trailer_lines) {
      if (!line_row("table", line)) return false;
    }
    if (!m.message.empty() && !line_row("console", m.message)) return false;
    out += "</sheetData>";
    out += kWorksheetEnd;
    return true;
  }

 private:
  void cell_start(std::string& out, std::size_t k, std::string_view row, int style) {
    out += "<c r=\"";
    out += letters_[k];
    out += row;
    out += '"';
    if (style != 0) {
      out += " s=\"";
      out += std::to_string(style);
      out += '"';
    }
  }

  bool text_cell(std::string& out, std::size_t k, std::string_view row, int style,
                 std::string_view utf8, std::string& error) {
    if (utf16_units(utf8) > kMaxCellUnits) {
      error = "a text of more than " + std::to_string(kMaxCellUnits) +
              " characters does not fit in cell " + letters_[k] + std::string(row);
      return false;
    }
    cell_start(out, k, row, style);
    const bool keep_blanks = !utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' ' ||
                                               utf8.front() == '\t' || utf8.back() == '\t');
    out += keep_blanks ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                       : " t=\"inlineStr\"><is><t>";
    append_xml(out, utf8);
    out += "</t></is></c>";
    return true;
  }

  // The group names over their columns, each written into the first cell of its merged range,
  // the other cells of the range blank in the band style so that its border runs across.
  void band_row(std::string& out) {
    out += "<row r=\"1\">";
    for (std::size_t i = kKeyColumns; i < kLayout.size(); ++i) {
      const std::size_t k = 1 + i;
      if (i == kKeyColumns || !same_group(kLayout[i - 1], kLayout[i])) {
        cell_start(out, k, "1", kBandStyle);
        out += " t=\"inlineStr\"><is><t>";
        out += band_text(kLayout[i]);
        out += "</t></is></c>";
      } else {
        cell_start(out, k, "1", kBandStyle);
        out += "/>";
      }
    }
    out += "</row>";
  }

  void merged_cells(std::string& out) {
    std::string ranges;
    int count = 0;
    for (std::size_t i = kKeyColumns; i < kLayout.size();) {
      std::size_t end = i + 1;
      while (end < kLayout.size() && same_group(kLayout[i], kLayout[end])) ++end;
      ranges += "<mergeCell ref=\"" + letters_[1 + i] + "1:" + letters_[end] + "1\"/>";
      ++count;
      i = end;
    }
    out += "<mergeCells count=\"" + std::to_string(count) + "\">" + ranges + "</mergeCells>";
  }

  bool day_row(std::string& out, const std::string& row, std::string_view line,
               std::string& error) {
    out += "<row r=\"";
    out += row;
    out += "\">";
    Date d;
    if (date_of(line, d)) {
      cell_start(out, 0, row, kDateStyle);
      out += "><v>";
      out += std::to_string(serial_of(d));
      out += "</v></c>";
    }
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
      const FieldValue v = read_field(line, kLayout[i]);
      switch (v.type) {
        case Cell::Type::kEmpty:
          break;
        case Cell::Type::kNumber:
          // The printed number is the cell's value: a reader's nearest double to it is the
          // value the table means.
          out += "<c r=\"";
          out += letters_[1 + i];
          out += row;
          out += "\" s=\"";
          out += style_[i];
          out += "\"><v>";
          append_number(out, v.shape);
          out += "</v></c>";
          break;
        case Cell::Type::kText:
          if (!text_cell(out, 1 + i, row, 0, utf8_text(v.field), error)) return false;
          break;
      }
    }
    out += "</row>";
    return true;
  }

  std::array<std::string, kSheetColumns> letters_;
  std::array<std::string, kColumnCount> style_;  // the style index of each field, as text
};

// The styles part: the number formats, a plain and a bold font, a bottom border for the two
// header rows, and the cell formats of kBandStyle ... kFirstNumberStyle + 3.
std::string styles_part() {
  std::string s(kXmlDeclaration);
  s += "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts "
       "count=\"" +
       std::to_string(1 + kNumberFormats.size()) + "\"><numFmt numFmtId=\"" +
       std::to_string(kFirstCustomFormat) + "\" formatCode=\"" + std::string(kDateFormat) + "\"/>";
  for (std::size_t f = 0; f < kNumberFormats.size(); ++f) {
    s += "<numFmt numFmtId=\"" + std::to_string(kFirstCustomFormat + 1 + static_cast<int>(f)) +
         "\" formatCode=\"" + std::string(kNumberFormats[f]) + "\"/>";
  }
  s += "</numFmts><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family "
       "val=\"2\"/></font><font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family "
       "val=\"2\"/></font></fonts><fills count=\"2\"><fill><patternFill "
       "patternType=\"none\"/></fill><fill><patternFill "
       "patternType=\"gray125\"/></fill></fills><borders "
       "count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border><border><left/"
       "><right/><top/><bottom style=\"thin\"><color "
       "auto=\"1\"/></bottom><diagonal/></border></borders><cellStyleXfs count=\"1\"><xf "
       "numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs "
       "count=\"" +
       std::to_string(kFirstNumberStyle + static_cast<int>(kNumberFormats.size())) +
       "\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/><xf "
       "numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
       "applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\"/></xf><xf "
       "numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
       "applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"right\"/></xf>";
  for (std::size_t f = 0; f <= kNumberFormats.size(); ++f) {
    s += "<xf numFmtId=\"" + std::to_string(kFirstCustomFormat + static_cast<int>(f)) +
         "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
  }
  s += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
       "builtinId=\"0\"/></cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\" "
       "defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
       "</styleSheet>";
  return s;
}

std::string workbook_part(const std::string& data_sheet) {
  std::string s(kXmlDeclaration);
  s += "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
       "<workbookPr/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" "
       "windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews><sheets><sheet name=\"";
  append_xml(s, data_sheet);
  s += "\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"";
  s += kMessagesSheet;
  s += "\" sheetId=\"2\" r:id=\"rId2\"/></sheets><calcPr calcId=\"124519\" "
       "fullCalcOnLoad=\"1\"/></workbook>";
  return s;
}

constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
    "Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
    "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/><Override "
    "PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "</Types>";

constexpr std::string_view kPackageRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
    "core-properties\" Target=\"docProps/core.xml\"/></Relationships>";

constexpr std::string_view kWorkbookRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";

// `seconds` since 1970 as an ISO 8601 UTC time, "2000-01-01T00:00:00Z".
std::string iso_time(long long seconds) {
  constexpr long long kDay = 86400;
  long long days = seconds / kDay;
  long long rest = seconds % kDay;
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  // The civil date of a day count (the inverse of days_since_1970).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day,
                rest / 3600, rest / 60 % 60, rest % 60);
  return buf;
}

std::string core_part(long long created) {
  const std::string when = iso_time(created);
  std::string s(kXmlDeclaration);
  s += "<cp:coreProperties "
       "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
       "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dcterms:created "
       "xsi:type=\"dcterms:W3CDTF\">" +
       when + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + when +
       "</dcterms:modified></cp:coreProperties>";
  return s;
}

// ---------------------------------------------------------------------------------------------
// Zip container: deflated entries, all dated 1980-01-01 00:00 (the first day a zip date can
// hold), so that the bytes depend on the contents only.

constexpr std::uint16_t kZipVersion = 20;  // 2.0: deflate
constexpr std::uint16_t kZipDeflate = 8;
constexpr std::uint16_t kZipDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
// Fast compression: the sheets are repetitive XML, and the best level takes three times as
// long for a quarter less.
constexpr int kZipLevel = 1;

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

class ZipWriter {
 public:
  ZipWriter() {
    ok_ = deflateInit2(&z_, kZipLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ZipWriter() {
    if (ok_) deflateEnd(&z_);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds entry `name` holding `data`; false with `error` set when it cannot be compressed or
  // the container would need zip64.
  bool add(std::string_view name, std::string_view data, std::string& error) {
    if (!ok_) {
      error = "cannot start the compressor";
      return false;
    }
    if (data.size() > 0x7FFFFFFFu || out_.size() > 0x7FFFFFFFu) {
      error = "workbook part " + std::string(name) + " is too large";
      return false;
    }
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    deflated_.resize(deflateBound(&z_, static_cast<uLong>(data.size())));
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    z_.next_out = reinterpret_cast<Bytef*>(deflated_.data());
    z_.avail_out = static_cast<uInt>(deflated_.size());
    const int rc = deflate(&z_, Z_FINISH);
    const std::size_t size = deflated_.size() - z_.avail_out;
    deflateReset(&z_);
    if (rc != Z_STREAM_END) {
      error = "cannot compress workbook part " + std::string(name);
      return false;
    }
    const auto offset = static_cast<std::uint32_t>(out_.size());
    header(out_, 0x04034b50, name, crc, size, data.size(), 0, false);
    out_.append(deflated_.data(), size);
    header(directory_, 0x02014b50, name, crc, size, data.size(), offset, true);
    ++entries_;
    return true;
  }

  // The container: the entries, the central directory and its end record.
  std::string finish() {
    const auto offset = static_cast<std::uint32_t>(out_.size());
    out_ += directory_;
    put32(out_, 0x06054b50);
    put16(out_, 0);  // this disk, the directory's disk
    put16(out_, 0);
    put16(out_, entries_);
    put16(out_, entries_);
    put32(out_, static_cast<std::uint32_t>(directory_.size()));
    put32(out_, offset);
    put16(out_, 0);  // no comment
    return std::move(out_);
  }

 private:
  static void header(std::string& out, std::uint32_t signature, std::string_view name,
                     std::uint32_t crc, std::size_t size, std::size_t original,
                     std::uint32_t offset, bool central) {
    put32(out, signature);
    if (central) put16(out, kZipVersion);  // made by
    put16(out, kZipVersion);               // needed to extract
    put16(out, 0);                         // flags
    put16(out, kZipDeflate);
    put16(out, 0);  // time 00:00
    put16(out, kZipDate);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(original));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);  // no extra field
    if (central) {
      put16(out, 0);  // no comment
      put16(out, 0);  // disk
      put16(out, 0);  // internal attributes
      put32(out, 0);  // external attributes
      put32(out, offset);
    }
    out += name;
  }

  z_stream z_{};
  bool ok_ = false;
  std::string out_;
  std::string directory_;
  std::vector<char> deflated_;
  std::uint16_t entries_ = 0;
};

// The workbook file of `m`; false with `error` set when a part cannot be built.
bool workbook_bytes(const Month& m, std::string& bytes, std::string& error) {
  std::string name = sheet_name(m.title);
  if (same_name(name, kMessagesSheet)) name = "Sheet1";
  SheetWriter sheets;
  std::string data;
  std::string messages;
  if (!sheets.data_sheet(m, data, error) || !sheets.messages_sheet(m, messages, error)) {
    return false;
  }
  ZipWriter zip;
  const std::string prefix(kXmlDeclaration);
  const bool ok =
      zip.add("[Content_Types].xml", prefix + std::string(kContentTypes), error) &&
      zip.add("_rels/.rels", prefix + std::string(kPackageRelationships), error) &&
      zip.add("docProps/core.xml", core_part(m.created), error) &&
      zip.add("xl/workbook.xml", workbook_part(name), error) &&
      zip.add("xl/_rels/workbook.xml.rels", prefix + std::string(kWorkbookRelationships), error) &&
      zip.add("xl/styles.xml", styles_part(), error) &&
      zip.add("xl/worksheets/sheet1.xml", data, error) &&
      zip.add("xl/worksheets/sheet2.xml", messages, error);
  if (!ok) return false;
  bytes = zip.finish();
  return true;
}

// The meaning of column `c` in the dictionary.
std::string meaning_of(const Column& c) {
  const cat::Element& e = *c.element;
  const char hh[] = {static_cast<char>('0' + c.hour / 10), static_cast<char>('0' + c.hour % 10),
                     '\0'};
  switch (c.block) {
    case Block::kKey:
    case Block::kDaily:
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
  std::string bytes;
  std::string why;
  if (!workbook_bytes(month, bytes, why)) {
    error = "cannot write " + escape_bytes(path) + ": " + why;
    return false;
  }
  return write_file(path, bytes, error);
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
