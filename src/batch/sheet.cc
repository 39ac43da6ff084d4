// Spreadsheet writers of a converted month: the day lines cut into their fields by a fixed
// layout table, written as CSV text or as an XLSX workbook through libxlsxwriter.
#include "batch/sheet.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

namespace convrt::sheet {

namespace {

// ---------------------------------------------------------------------------------------------
// Layout of the day line.

// A field of an hour block, by its columns in the block of 00 UTC; the block of slot s lies
// 81 * (s - 1) columns further right.
struct HourField {
  std::string_view code;
  int first;
  int last;
  int decimals;
};

constexpr int kHourSlots = 8;
constexpr int kHourWidth = 81;
constexpr std::array<HourField, 17> kHourFields = {{
    {"VV", 20, 24, 1},
    {"N", 27, 27, 0},
    {"DD", 29, 31, 0},
    {"FF", 33, 34, 0},
    {"TT", 36, 40, 1},
    {"TW", 42, 46, 1},
    {"TD", 48, 52, 1},
    {"U", 54, 56, 0},
    {"E", 58, 63, 2},
    {"QFE", 65, 70, 1},
    {"QFF", 72, 77, 1},
    {"WW", 80, 81, 0},
    {"W1", 84, 84, 0},
    {"W2", 87, 87, 0},
    {"CL", 90, 90, 0},
    {"CM", 93, 93, 0},
    {"CH", 96, 96, 0},
}};

// The key part: the station identifier as it stands in the record, the four-digit year, and
// month and day as two digits.
constexpr std::array<Column, kKeyColumns> kKey = {{
    {Block::kKey, 0, "III", "III", 1, 5, Kind::kText, 0, 1},
    {Block::kKey, 0, "YEAR", "YEAR", 7, 10, Kind::kNumber, 0, 1},
    {Block::kKey, 0, "MON", "MON", 13, 14, Kind::kNumber, 0, 2},
    {Block::kKey, 0, "DAY", "DAY", 17, 18, Kind::kNumber, 0, 2},
}};

// The daily block. The daily wind keeps the table's labels DD and FF but is named apart from
// the hourly wind; a blank daily-wind field prints as 999 and 99, which stay numbers.
constexpr std::array<Column, 8> kDaily = {{
    {Block::kDaily, 0, "TXTX", "TXTX", 668, 672, Kind::kNumber, 1, 1},
    {Block::kDaily, 0, "TNTN", "TNTN", 674, 678, Kind::kNumber, 1, 1},
    {Block::kDaily, 0, "TGTG", "TGTG", 680, 684, Kind::kNumber, 1, 1},
    {Block::kDaily, 0, "SUN", "SUN", 686, 690, Kind::kNumber, 1, 1},
    {Block::kDaily, 0, "RAIN", "RAIN", 692, 697, Kind::kNumber, 2, 1},
    {Block::kDaily, 0, "EVAP", "EVAP", 699, 702, Kind::kNumber, 1, 1},
    {Block::kDaily, 0, "DD_DAY", "DD", 704, 706, Kind::kNumber, 0, 1},
    {Block::kDaily, 0, "FF_DAY", "FF", 708, 709, Kind::kNumber, 0, 1},
}};

// Soil temperatures of 03, 09 and 15 UTC: blocks of 38 columns, six F5.1 fields each, the
// first depth of the 03 UTC block in columns 713-717.
constexpr std::array<int, 3> kSoilHours = {3, 9, 15};
constexpr std::array<std::string_view, 6> kSoilDepths = {"TS_05", "TS_10", "TS_20",
                                                         "TS_30", "TS_50", "TS100"};
constexpr int kSoilFirst = 713;
constexpr int kSoilBlockWidth = 38;
constexpr int kSoilFieldStep = 6;
constexpr int kSoilFieldWidth = 5;

constexpr std::array<Column, kColumnCount> make_layout() {
  std::array<Column, kColumnCount> out{};
  std::size_t n = 0;
  for (const Column& c : kKey) out[n++] = c;
  for (int s = 0; s < kHourSlots; ++s) {
    for (const HourField& f : kHourFields) {
      const int shift = kHourWidth * s;
      out[n++] = {Block::kHour,   3 * s,         f.code,     f.code, f.first + shift,
                  f.last + shift, Kind::kNumber, f.decimals, 1};
    }
  }
  for (const Column& c : kDaily) out[n++] = c;
  for (std::size_t j = 0; j < kSoilHours.size(); ++j) {
    for (std::size_t d = 0; d < kSoilDepths.size(); ++d) {
      const int first =
          kSoilFirst + kSoilBlockWidth * static_cast<int>(j) + kSoilFieldStep * static_cast<int>(d);
      out[n++] = {Block::kSoil,
                  kSoilHours[j],
                  kSoilDepths[d],
                  kSoilDepths[d],
                  first,
                  first + kSoilFieldWidth - 1,
                  Kind::kNumber,
                  1,
                  1};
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

// ---------------------------------------------------------------------------------------------
// Cells.

// Removes leading and trailing blanks (not tabs) around a field.
std::string_view trim_spaces(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as the table prints it (an optional sign, digits, at most one point, at
// least one digit), normalised to a digit before the point; false for anything else.
bool read_number(std::string_view s, Cell& cell) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t int_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  std::string_view whole = s.substr(int_begin, i - int_begin);
  std::string_view fraction;
  if (i < s.size() && s[i] == '.') {
    const std::size_t frac_begin = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    fraction = s.substr(frac_begin, i - frac_begin);
  }
  if (i != s.size() || (whole.empty() && fraction.empty())) return false;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  std::string text = negative ? "-" : "";
  text += whole.empty() ? "0" : whole;
  if (!fraction.empty()) {
    text += '.';
    text += fraction;
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  cell.type = Cell::Type::kNumber;
  cell.text = std::move(text);
  cell.value = value;
  return true;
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
// CSV.

// Removes what a failed write left at `path`; anything but a regular file stays.
void remove_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

// Writes `bytes` to a new file at `path`, replacing an old one; removes what it wrote when the
// file cannot be written completely.
bool write_file(const std::string& path, std::string_view bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  int failure = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) failure = errno;
  if (std::fclose(f) != 0 && failure == 0) failure = errno;
  if (failure == 0) return true;
  error = path + ": " + std::strerror(failure);
  remove_file(path);
  return false;
}

// ---------------------------------------------------------------------------------------------
// XLSX.

constexpr lxw_row_t kGroupRow = 0;
constexpr lxw_row_t kLabelRow = 1;
constexpr lxw_row_t kFirstDayRow = 2;

// The text over a group of columns in the first header row, as the table header names the
// blocks; the key columns have none.
std::string group_text(const Column& c) {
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

// Width of a worksheet column: the wider of the table's field and its label, and a margin.
double column_width(const Column& c) {
  const int field = c.last - c.first + 1;
  const int label = static_cast<int>(c.label.size());
  return static_cast<double>(std::max(field, label) + 2);
}

class WorkbookBuilder {
 public:
  WorkbookBuilder(lxw_workbook* wb, std::string& error) : wb_(wb), error_(error) {}

  bool build(const Month& m) {
    const std::string name = sheet_name(m.title);
    ws_ = workbook_add_worksheet(wb_, name.c_str());
    if (ws_ == nullptr) return fail("cannot add the worksheet \"" + name + "\"");
    if (!make_formats()) return false;
    if (!header()) return false;
    lxw_row_t row = kFirstDayRow;
    for (const std::string& line : m.day_lines) {
      if (!day_row(row++, line)) return false;
    }
    for (const std::string& line : m.trailer_lines) {
      if (!text_row(row++, line)) return false;
    }
    if (!m.message.empty() && !text_row(row, m.message)) return false;
    worksheet_freeze_panes(ws_, kFirstDayRow, static_cast<lxw_col_t>(kKeyColumns));
    return true;
  }

 private:
  bool fail(const std::string& what) {
    error_ = what;
    return false;
  }
  bool check(lxw_error rc, const char* what) {
    if (rc == LXW_NO_ERROR) return true;
    return fail(std::string(what) + ": " + lxw_strerror(rc));
  }

  lxw_format* new_format() {
    lxw_format* f = workbook_add_format(wb_);
    if (f == nullptr) fail("cannot add a cell format");
    return f;
  }

  bool make_formats() {
    group_ = new_format();
    label_ = new_format();
    if (group_ == nullptr || label_ == nullptr) return false;
    format_set_bold(group_);
    format_set_align(group_, LXW_ALIGN_CENTER);
    format_set_bottom(group_, LXW_BORDER_THIN);
    format_set_bold(label_);
    format_set_align(label_, LXW_ALIGN_RIGHT);
    format_set_bottom(label_, LXW_BORDER_THIN);
    // One format per number format code, looked up once per column.
    std::map<std::string, lxw_format*> by_code;
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
      const Column& c = kLayout[i];
      if (c.kind == Kind::kText) continue;
      const std::string code = number_format(c);
      lxw_format*& f = by_code[code];
      if (f == nullptr) {
        f = new_format();
        if (f == nullptr) return false;
        format_set_num_format(f, code.c_str());
      }
      column_format_[i] = f;
    }
    return true;
  }

  bool header() {
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
      const Column& c = kLayout[i];
      const auto col = static_cast<lxw_col_t>(i);
      if (!check(worksheet_set_column(ws_, col, col, column_width(c), nullptr), "column width")) {
        return false;
      }
      if (!check(worksheet_write_string(ws_, kLabelRow, col, std::string(c.label).c_str(), label_),
                 "header label")) {
        return false;
      }
    }
    for (std::size_t i = kKeyColumns; i < kLayout.size();) {
      std::size_t end = i + 1;
      while (end < kLayout.size() && same_group(kLayout[i], kLayout[end])) ++end;
      if (!check(worksheet_merge_range(ws_, kGroupRow, static_cast<lxw_col_t>(i), kGroupRow,
                                       static_cast<lxw_col_t>(end - 1),
                                       group_text(kLayout[i]).c_str(), group_),
                 "header group")) {
        return false;
      }
      i = end;
    }
    return true;
  }

  bool day_row(lxw_row_t row, std::string_view line) {
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
      const Column& c = kLayout[i];
      const Cell cell = cell_of(line, c);
      const auto col = static_cast<lxw_col_t>(i);
      switch (cell.type) {
        case Cell::Type::kEmpty:
          break;
        case Cell::Type::kNumber:
          if (!check(worksheet_write_number(ws_, row, col, cell.value, column_format_[i]),
                     "number cell")) {
            return false;
          }
          break;
        case Cell::Type::kText:
          if (!check(worksheet_write_string(ws_, row, col, cell.text.c_str(), nullptr),
                     "text cell")) {
            return false;
          }
          break;
      }
    }
    return true;
  }

  // A line of the invalid-record message or the cancellation message, as it stands, in the
  // first column; an empty line leaves its row empty.
  bool text_row(lxw_row_t row, std::string_view line) {
    if (line.empty()) return true;
    return check(worksheet_write_string(ws_, row, 0, utf8_text(line).c_str(), nullptr),
                 "message row");
  }

  lxw_workbook* wb_;
  std::string& error_;
  lxw_worksheet* ws_ = nullptr;
  lxw_format* group_ = nullptr;
  lxw_format* label_ = nullptr;
  std::array<lxw_format*, kColumnCount> column_format_{};  // number format of each column
};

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

std::string number_format(const Column& c) {
  std::string f(static_cast<std::size_t>(std::max(c.min_digits, 1)), '0');
  if (c.decimals > 0) {
    f += '.';
    f.append(static_cast<std::size_t>(c.decimals), '0');
  }
  return f;
}

Cell cell_of(std::string_view day_line, const Column& c) {
  Cell cell;
  const auto first = static_cast<std::size_t>(c.first - 1);
  if (first >= day_line.size()) return cell;
  const std::string_view field =
      trim_spaces(day_line.substr(first, static_cast<std::size_t>(c.last - c.first + 1)));
  if (field.empty()) return cell;
  if (c.kind == Kind::kNumber) {
    if (field.find_first_not_of('*') == std::string_view::npos) return cell;
    if (read_number(field, cell)) return cell;
  }
  cell.type = Cell::Type::kText;
  cell.text = utf8_text(field);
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

std::string csv_document(const Month& month) {
  std::string out;
  for (std::size_t i = 0; i < kLayout.size(); ++i) {
    if (i > 0) out += ',';
    out += csv_field(column_name(kLayout[i]));
  }
  out += "\r\n";
  for (const std::string& line : month.day_lines) {
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
      if (i > 0) out += ',';
      out += csv_field(cell_of(line, kLayout[i]).text);
    }
    out += "\r\n";
  }
  return out;
}

bool write_csv(const Month& month, const std::string& path, std::string& error) {
  return write_file(path, csv_document(month), error);
}

bool write_xlsx(const Month& month, const std::string& path, std::string& error) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (wb == nullptr) {
    error = path + ": cannot start a workbook";
    return false;
  }
  std::string build_error;
  const bool built = WorkbookBuilder(wb, build_error).build(month);
  // Closing writes the file and frees the workbook in every case.
  const lxw_error rc = workbook_close(wb);
  if (built && rc == LXW_NO_ERROR) return true;
  error = path + ": " + (built ? std::string(lxw_strerror(rc)) : build_error);
  remove_file(path);
  return false;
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

}  // namespace convrt::sheet
