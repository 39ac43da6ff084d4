// The spreadsheet writers: the layout of the day line's fields, the cell of each field, the
// UTF-8 and sheet-name rules, the CSV text, and the write failures.
#include "batch/sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace convrt::sheet {
namespace {

const Column& column(const std::string& name) {
  for (const Column& c : columns()) {
    if (column_name(c) == name) return c;
  }
  ADD_FAILURE() << "no column " << name;
  return columns().front();
}

std::string two_digits(int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); }

const std::vector<std::string> kHourCodes = {"VV",  "N",   "DD", "FF", "TT", "TW", "TD", "U", "E",
                                             "QFE", "QFF", "WW", "W1", "W2", "CL", "CM", "CH"};
const std::vector<std::string> kSoilCodes = {"TS_05", "TS_10", "TS_20", "TS_30", "TS_50", "TS100"};

// The CSV column names in day-line order, from the layout of the line.
std::vector<std::string> expected_names() {
  std::vector<std::string> want = {"III", "YEAR", "MON", "DAY"};
  for (int h = 0; h <= 21; h += 3) {
    for (const std::string& c : kHourCodes) want.push_back(two_digits(h) + "_" + c);
  }
  for (const char* c : {"TXTX", "TNTN", "TGTG", "SUN", "RAIN", "EVAP", "DD_DAY", "FF_DAY"}) {
    want.push_back(c);
  }
  for (int h : {3, 9, 15}) {
    for (const std::string& c : kSoilCodes) want.push_back(two_digits(h) + "_" + c);
  }
  return want;
}

// The CSV header row: the names joined by commas, CR LF.
std::string expected_header() {
  std::string h;
  for (const std::string& n : expected_names()) h += (h.empty() ? "" : ",") + n;
  return h + "\r\n";
}

TEST(SheetLayout, ColumnNamesInLineOrder) {
  std::vector<std::string> got;
  for (const Column& c : columns()) got.push_back(column_name(c));
  EXPECT_EQ(got, expected_names());
}

// The second header line of the table file: each label ends in the last column of the field
// below it.
std::string table_header_labels() {
  std::string h = "  III YEAR MON DAY";
  for (int k = 0; k < 8; ++k) {
    h += "    VV  N  DD FF    TT    TW    TD   U      E    QFE    QFF  WW W1 W2 CL CM CH   ";
  }
  h += "  TXTX  TNTN  TGTG   SUN   RAIN EVAP  DD FF";
  h += "   ";
  for (int k = 0; k < 3; ++k) h += "TS_05 TS_10 TS_20 TS_30 TS_50 TS100   ";
  return h;
}

TEST(SheetLayout, FieldsLieUnderTheirTableLabelsWithTheirEdits) {
  const std::string header = table_header_labels();
  ASSERT_EQ(header.size(), 826u);
  struct Edit {
    const char* code;
    int width;
    int decimals;
  };
  // The edit of each field: F5.1 is 5 columns with 1 decimal, I3 is 3 columns, A5 5 columns.
  const Edit edits[] = {
      {"III", 5, 0},   {"YEAR", 4, 0},  {"MON", 2, 0},    {"DAY", 2, 0},    {"VV", 5, 1},
      {"N", 1, 0},     {"DD", 3, 0},    {"FF", 2, 0},     {"TT", 5, 1},     {"TW", 5, 1},
      {"TD", 5, 1},    {"U", 3, 0},     {"E", 6, 2},      {"QFE", 6, 1},    {"QFF", 6, 1},
      {"WW", 2, 0},    {"W1", 1, 0},    {"W2", 1, 0},     {"CL", 1, 0},     {"CM", 1, 0},
      {"CH", 1, 0},    {"TXTX", 5, 1},  {"TNTN", 5, 1},   {"TGTG", 5, 1},   {"SUN", 5, 1},
      {"RAIN", 6, 2},  {"EVAP", 4, 1},  {"DD_DAY", 3, 0}, {"FF_DAY", 2, 0}, {"TS_05", 5, 1},
      {"TS_10", 5, 1}, {"TS_20", 5, 1}, {"TS_30", 5, 1},  {"TS_50", 5, 1},  {"TS100", 5, 1}};
  for (const Column& c : columns()) {
    const std::string name = column_name(c);
    ASSERT_LE(c.last, kDayLineLength) << name;
    const size_t end = static_cast<size_t>(c.last);
    EXPECT_EQ(header.substr(end - c.label.size(), c.label.size()), c.label) << name;
    const Edit* edit = nullptr;
    for (const Edit& e : edits) {
      if (c.code == e.code) edit = &e;
    }
    ASSERT_NE(edit, nullptr) << name;
    EXPECT_EQ(c.last - c.first + 1, edit->width) << name;
    EXPECT_EQ(c.decimals, edit->decimals) << name;
  }
  EXPECT_EQ(column("III").kind, Kind::kText);
  EXPECT_EQ(column("21_CH").first, 96 + 7 * 81);
  EXPECT_EQ(column("09_TS_05").first, 751);
}

TEST(SheetLayout, NumberFormatsShowTheTableDecimals) {
  EXPECT_EQ(number_format(column("00_VV")), "0.0");
  EXPECT_EQ(number_format(column("00_E")), "0.00");
  EXPECT_EQ(number_format(column("RAIN")), "0.00");
  EXPECT_EQ(number_format(column("00_U")), "0");
  EXPECT_EQ(number_format(column("YEAR")), "0");
  EXPECT_EQ(number_format(column("MON")), "00");
  EXPECT_EQ(number_format(column("DAY")), "00");
}

// A day line whose every column holds '#', with `text` in the columns of field `name`: a field
// read from the wrong columns picks up a '#'.
std::string line_with(const std::string& name, const std::string& text) {
  const Column& c = column(name);
  EXPECT_EQ(static_cast<int>(text.size()), c.last - c.first + 1) << name << " \"" << text << "\"";
  std::string line(static_cast<size_t>(kDayLineLength), '#');
  line.replace(static_cast<size_t>(c.first - 1), text.size(), text);
  return line;
}

TEST(SheetCell, FieldTexts) {
  using T = Cell::Type;
  struct Case {
    const char* column;
    const char* field;
    T type;
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"00_TT", "   .5", T::kNumber, "0.5", 0.5},
      {"00_TT", "  -.5", T::kNumber, "-0.5", -0.5},
      {"00_TT", "   .0", T::kNumber, "0.0", 0.0},
      {"00_E", "   .00", T::kNumber, "0.00", 0.0},
      {"00_E", "   .85", T::kNumber, "0.85", 0.85},
      {"00_E", " 15.69", T::kNumber, "15.69", 15.69},
      {"06_TT", "-12.5", T::kNumber, "-12.5", -12.5},
      {"12_QFE", "1013.2", T::kNumber, "1013.2", 1013.2},
      {"00_TT", "*****", T::kEmpty, "", 0.0},
      {"00_TT", "     ", T::kEmpty, "", 0.0},
      {"RAIN", "******", T::kEmpty, "", 0.0},
      {"EVAP", "****", T::kEmpty, "", 0.0},
      {"21_CH", "*", T::kEmpty, "", 0.0},
      {"21_CH", " ", T::kEmpty, "", 0.0},
      {"00_N", "8", T::kNumber, "8", 8.0},
      {"03_WW", " 5", T::kNumber, "5", 5.0},
      {"03_DD", "270", T::kNumber, "270", 270.0},
      {"DD_DAY", "999", T::kNumber, "999", 999.0},
      {"FF_DAY", "99", T::kNumber, "99", 99.0},
      {"YEAR", "2000", T::kNumber, "2000", 2000.0},
      {"MON", "01", T::kNumber, "1", 1.0},
      {"DAY", "31", T::kNumber, "31", 31.0},
      {"DAY", " 7", T::kNumber, "7", 7.0},
      {"15_TS100", "  4.5", T::kNumber, "4.5", 4.5},
      {"III", "48745", T::kText, "48745", 0.0},
      {"III", "  745", T::kText, "745", 0.0},
      {"III", "     ", T::kEmpty, "", 0.0},
      // Not a number the table prints: kept as text rather than lost.
      {"00_TT", " 1x.5", T::kText, "1x.5", 0.0},
      {"00_TT", " -  5", T::kText, "-  5", 0.0},
      {"00_TT", "    -", T::kText, "-", 0.0},
      {"00_TT", "    .", T::kText, ".", 0.0},
      {"00_TT", " 1.2.", T::kText, "1.2.", 0.0},
      {"00_TT", "**.**", T::kText, "**.**", 0.0},
  };
  for (const Case& c : cases) {
    const Cell cell = cell_of(line_with(c.column, c.field), column(c.column));
    EXPECT_EQ(cell.type, c.type) << c.column << " \"" << c.field << "\"";
    EXPECT_EQ(cell.text, c.text) << c.column << " \"" << c.field << "\"";
    if (c.type == T::kNumber) {
      EXPECT_DOUBLE_EQ(cell.value, c.value) << c.field;
    }
  }
}

TEST(SheetCell, ShortLinesReadAsBlankPadded) {
  // The line stops in column 23, inside the 00 UTC visibility (20-24), which reads "  12 ".
  const std::string key_only = "48745 2000  01  07   12";
  EXPECT_EQ(cell_of(key_only, column("III")).text, "48745");
  EXPECT_EQ(cell_of(key_only, column("YEAR")).value, 2000.0);
  EXPECT_EQ(cell_of(key_only, column("MON")).text, "1");
  EXPECT_EQ(cell_of(key_only, column("DAY")).text, "7");
  EXPECT_EQ(cell_of(key_only, column("00_VV")).text, "12");
  for (const Column& c : columns().subspan(5)) {
    EXPECT_EQ(cell_of(key_only, c).type, Cell::Type::kEmpty) << column_name(c);
  }
  for (const Column& c : columns()) {
    EXPECT_EQ(cell_of("", c).type, Cell::Type::kEmpty) << column_name(c);
  }
  // Columns after the last field are never read.
  const std::string longer = line_with("15_TS100", "  4.5") + "junk";
  EXPECT_EQ(cell_of(longer, column("15_TS100")).text, "4.5");
}

TEST(SheetText, Utf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Tessmark 745", "Tessmark 745"},
      {"a\tb", "a\tb"},
      {"K\xC3\xA9ldo", "K\xC3\xA9ldo"},              // UTF-8 stays
      {"K\xE9ldo", "K\xC3\xA9ldo"},                  // Latin-1 byte
      {"\xC3", "\xC3\x83"},                          // a lead byte without its continuation
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate is no character
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},              // euro sign
      {"\xF0\x9F\x8C\xA7", "\xF0\x9F\x8C\xA7"},      // four bytes
      {"\xEF\xBF\xBF", "\xC3\xAF\xC2\xBF\xC2\xBF"},  // U+FFFF cannot stand in a workbook
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"\r\n\x1A", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_text(c.in), c.out) << c.in;
}

TEST(SheetText, SheetNames) {
  struct Case {
    std::string title;
    std::string name;
  };
  const Case cases[] = {
      {"745 2000-01", "745 2000-01"},
      {"a[b]c:d*e?f/g\\h", "a_b_c_d_e_f_g_h"},
      {"'745 2000-01'", "745 2000-01"},
      {"it's", "it's"},
      {std::string(40, 'x'), std::string(31, 'x')},
      {std::string(30, 'x') + "'yz", std::string(30, 'x')},  // cut, then no apostrophe at the end
      {[] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 31; ++i) s += "\xC3\xA9";
         return s;
       }()},
      {"", "Sheet1"},
      {"'''", "Sheet1"},
  };
  for (const Case& c : cases) EXPECT_EQ(sheet_name(c.title), c.name) << c.title;
}

std::vector<std::string> split_commas(const std::string& row) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const size_t e = row.find(',', pos);
    out.push_back(row.substr(pos, e - pos));
    if (e == std::string::npos) return out;
    pos = e + 1;
  }
}

TEST(SheetCsv, HeaderAndDayRowsOnly) {
  std::string day(static_cast<size_t>(kDayLineLength), ' ');
  day.replace(0, 18, "48745 2000  01  07");
  day.replace(19, 5, "   .5");    // 00 UTC visibility
  day.replace(35, 5, "  -.5");    // 00 UTC dry bulb
  day.replace(41, 5, "*****");    // 00 UTC wet bulb
  day.replace(691, 6, "   .00");  // precipitation
  Month m;
  m.title = "745 2000-01";
  m.day_lines = {day, "4,\"45 2000  01  08"};  // a station identifier that needs quotes
  m.trailer_lines = {"  Invalid Record In Input File Column 1-14", ""};
  m.message = "114 PROGRAM CANCELED";
  const std::string csv = csv_document(m);

  // The header and one row per day, each ended by CR LF; neither the trailer nor the message.
  const std::vector<std::string> rows = e2e::crlf_lines(csv);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(csv.substr(csv.size() - 2), "\r\n");
  EXPECT_EQ(rows[0] + "\r\n", expected_header());
  const std::vector<std::string> fields = split_commas(rows[1]);
  ASSERT_EQ(fields.size(), kColumnCount);
  for (size_t k = 0; k < kColumnCount; ++k) {
    const std::string name = column_name(columns()[k]);
    std::string want;
    if (name == "III") want = "48745";
    if (name == "YEAR") want = "2000";
    if (name == "MON") want = "1";
    if (name == "DAY") want = "7";
    if (name == "00_VV") want = "0.5";
    if (name == "00_TT") want = "-0.5";
    if (name == "RAIN") want = "0.00";
    EXPECT_EQ(fields[k], want) << name;
  }
  EXPECT_EQ(rows[2], "\"4,\"\"45\",2000,1,8" + std::string(kColumnCount - 4, ','));
}

// A month of one day whose every value field is blank.
Month one_day() {
  Month m;
  m.title = "745 2000-01";
  m.day_lines = {"48745 2000  01  01"};
  return m;
}

TEST(SheetCsv, WritesTheDocumentAndReportsFailures) {
  const e2e::TempDir dir;
  const Month m = one_day();
  std::string error;
  ASSERT_TRUE(write_csv(m, dir.file("S7450001.csv"), error)) << error;
  EXPECT_EQ(dir.read("S7450001.csv"),
            expected_header() + "48745,2000,1,1" + std::string(kColumnCount - 4, ',') + "\r\n");

  const std::string bad = dir.file("no-such-folder/S7450001.csv");
  EXPECT_FALSE(write_csv(m, bad, error));
  EXPECT_NE(error.find(bad), std::string::npos) << error;
}

TEST(SheetXlsx, ReportsFailuresAndLeavesNoWorkbook) {
  const e2e::TempDir dir;
  Month m = one_day();
  std::string error;
  ASSERT_TRUE(write_xlsx(m, dir.file("ok.xlsx"), error)) << error;
  EXPECT_EQ(dir.read("ok.xlsx").substr(0, 2), "PK");  // a zip container

  const std::string bad = dir.file("no-such-folder/S7450001.xlsx");
  error.clear();
  EXPECT_FALSE(write_xlsx(m, bad, error));
  EXPECT_NE(error.find(bad), std::string::npos) << error;

  // A message line longer than a cell can hold fails the workbook, and nothing is left behind.
  m.trailer_lines = {std::string(40000, 'x')};
  error.clear();
  EXPECT_FALSE(write_xlsx(m, dir.file("long.xlsx"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(dir.exists("long.xlsx"));
}

}  // namespace
}  // namespace convrt::sheet
