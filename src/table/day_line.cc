// The day line's fields from the catalogue, and their reading.
#include "table/day_line.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "common/calendar.h"
#include "common/utf8.h"

namespace convrt::layout {

namespace {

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

constexpr int kFirstYear = 1901;  // spreadsheets count days from 1900, with a false 29 February
constexpr int kLastYear = 9999;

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

}  // namespace

FieldValue read_field(std::string_view line, const Column& c) {
  FieldValue v;
  v.field = field_of(line, c);
  if (v.field.empty() || all_stars(v.field)) return v;
  v.shape = shape_of(v.field);
  v.type = v.shape.ok ? Cell::Type::kNumber : Cell::Type::kText;
  return v;
}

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

bool date_of(std::string_view line, Date& d) {
  if (!key_number(line, kLayout[1], d.year) || !key_number(line, kLayout[2], d.month) ||
      !key_number(line, kLayout[3], d.day)) {
    return false;
  }
  if (d.year < kFirstYear || d.year > kLastYear || d.month < 1 || d.month > 12) return false;
  return d.day >= 1 && d.day <= days_in_month(d.year, d.month);
}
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

std::string date_text(std::string_view day_line) {
  Date d;
  if (!date_of(day_line, d)) return {};
  char buf[40];  // three ints of at most 11 characters and two dashes
  (void)std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

}  // namespace convrt::layout
