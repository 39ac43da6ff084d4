// The spreadsheet writers: the layout of the day line's fields, the cell of each field, the
// UTF-8 and sheet-name rules, the CSV text with its date column, the data dictionary, and the
// write failures.
#include "batch/sheet.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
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

// The CSV header row: DATE, then the names joined by commas, CR LF.
std::string expected_header() {
  std::string h = "DATE";
  for (const std::string& n : expected_names()) h += "," + n;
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
      // The station identifier is a number too.
      {"III", "48745", T::kNumber, "48745", 48745.0},
      {"III", "  745", T::kNumber, "745", 745.0},
      {"III", "01234", T::kNumber, "1234", 1234.0},
      {"III", "4,\"45", T::kText, "4,\"45", 0.0},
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
  ASSERT_EQ(fields.size(), 1 + kColumnCount);
  EXPECT_EQ(fields[0], "2000-01-07");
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
    EXPECT_EQ(fields[1 + k], want) << name;
  }
  EXPECT_EQ(rows[2], "2000-01-08,\"4,\"\"45\",2000,1,8" + std::string(kColumnCount - 4, ','));
}

TEST(SheetCsv, DateOfTheKeyFields) {
  struct Case {
    const char* key;  // columns 1-18 of the day line
    const char* date;
  };
  const Case cases[] = {
      {"48745 2000  01  31", "2000-01-31"},
      {"48745 1951  12  01", "1951-12-01"},
      {"48745 2000  02  29", "2000-02-29"},  // divisible by 400: a leap year
      {"48745 2004  02  29", "2004-02-29"},
      {"48745 2003  02  29", ""},
      {"48745 2100  02  29", ""},  // divisible by 100 only: no leap year
      {"48745 2000  04  31", ""},
      {"48745 2000  13  01", ""},
      {"48745 2000  00  01", ""},
      {"48745 2000  01  00", ""},
      {"48745 1900  03  01", ""},  // before the spreadsheets' calendar is right
      {"48745 2000  01  **", ""},
      {"48745 2000  01    ", ""},
      {"48745 2000  1.  01", ""},
      {"48745 20x0  01  01", ""},
      {"48745 2000  01   7", "2000-01-07"},
      {"48745 2000  +1  07", "2000-01-07"},
      {"48745 2000", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(date_text(c.key), c.date) << c.key;
}

// The names of the files in `dir`, sorted.
std::vector<std::string> names_in(const e2e::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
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
  EXPECT_EQ(dir.read("S7450001.csv"), expected_header() + "2000-01-01,48745,2000,1,1" +
                                          std::string(kColumnCount - 4, ',') + "\r\n");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"S7450001.csv"}));

  const std::string bad = dir.file("no-such-folder/S7450001.csv");
  EXPECT_FALSE(write_csv(m, bad, error));
  EXPECT_NE(error.find(bad), std::string::npos) << error;

  // A folder in the way: the error names it, and nothing is left beside it.
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("S7460001.csv")));
  error.clear();
  EXPECT_FALSE(write_csv(m, dir.file("S7460001.csv"), error));
  EXPECT_NE(error.find("S7460001.csv"), std::string::npos) << error;
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"S7450001.csv", "S7460001.csv"}));
}

TEST(SheetXlsx, ReportsFailuresAndLeavesNoWorkbook) {
  const e2e::TempDir dir;
  Month m = one_day();
  std::string error;
  ASSERT_TRUE(write_xlsx(m, dir.file("ok.xlsx"), error)) << error;
  EXPECT_EQ(dir.read("ok.xlsx").substr(0, 4), "PK\x03\x04");  // a zip container

  const std::string bad = dir.file("no-such-folder/S7450001.xlsx");
  error.clear();
  EXPECT_FALSE(write_xlsx(m, bad, error));
  EXPECT_NE(error.find(bad), std::string::npos) << error;

  // A message line longer than a cell can hold fails the workbook, and nothing is left behind.
  m.trailer_lines = {std::string(32767, 'x')};
  error.clear();
  ASSERT_TRUE(write_xlsx(m, dir.file("longest.xlsx"), error)) << error;
  m.trailer_lines = {std::string(32768, 'x')};
  EXPECT_FALSE(write_xlsx(m, dir.file("long.xlsx"), error));
  EXPECT_NE(error.find("long.xlsx"), std::string::npos) << error;
  EXPECT_NE(error.find("32767"), std::string::npos) << error;
  // Characters count, not bytes: 32767 two-byte characters fit.
  std::string wide;
  for (int i = 0; i < 32767; ++i) wide += "\xC3\xA9";
  m.trailer_lines = {wide};
  EXPECT_TRUE(write_xlsx(m, dir.file("wide.xlsx"), error)) << error;
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"longest.xlsx", "ok.xlsx", "wide.xlsx"}));
}

// The open file descriptors of the process.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(SheetXlsx, FailureKeepsTheOldWorkbookAndLeavesNothingOpen) {
  const e2e::TempDir dir;
  Month m = one_day();
  std::string error;
  ASSERT_TRUE(write_xlsx(m, dir.file("old.xlsx"), error)) << error;
  const std::string old = dir.read("old.xlsx");
  const std::size_t descriptors = open_descriptors();

  m.trailer_lines = {std::string(32768, 'x')};
  EXPECT_FALSE(write_xlsx(m, dir.file("old.xlsx"), error));
  m.trailer_lines.clear();
  // The reason is told: a missing folder, a folder where the temporary file would go.
  const std::string missing = dir.file("no-such-folder/S7450001.xlsx");
  EXPECT_FALSE(write_xlsx(m, missing, error));
  EXPECT_EQ(error, "cannot create " + missing + ": " + std::strerror(ENOENT));
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("old.xlsx.part")));
  EXPECT_FALSE(write_xlsx(m, dir.file("old.xlsx"), error));
  EXPECT_EQ(error, "cannot create " + dir.file("old.xlsx") + ": " + std::strerror(EISDIR));

  EXPECT_EQ(dir.read("old.xlsx"), old);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"old.xlsx", "old.xlsx.part"}));
  // A batch with many failing workbooks does not run out of file descriptors.
  EXPECT_EQ(open_descriptors(), descriptors);
}

// Workbooks are closed by several threads at once, and the library formats their creation
// times with gmtime: the gmtime it binds to keeps each thread's result.
TEST(SheetXlsx, TheLibrarysGmtimeKeepsEachThreadsResult) {
  using Gmtime = std::tm* (*)(const std::time_t*);
  const auto library_gmtime = reinterpret_cast<Gmtime>(dlsym(RTLD_DEFAULT, "gmtime"));
  ASSERT_NE(library_gmtime, nullptr);
  const std::time_t mine = 951782400 + 3723;  // 2000-02-29T01:02:03Z
  const std::tm* result = library_gmtime(&mine);
  ASSERT_NE(result, nullptr);
  std::thread([&] {
    const std::time_t other = 0;
    library_gmtime(&other);
  }).join();
  EXPECT_EQ(result->tm_year, 100);
  EXPECT_EQ(result->tm_mon, 1);
  EXPECT_EQ(result->tm_mday, 29);
  EXPECT_EQ(result->tm_sec, 3);
}

TEST(SheetXlsx, SameMonthSameBytes) {
  const e2e::TempDir dir;
  Month m = one_day();
  m.created = 946684800;
  std::string error;
  ASSERT_TRUE(write_xlsx(m, dir.file("a.xlsx"), error)) << error;
  ASSERT_TRUE(write_xlsx(m, dir.file("b.xlsx"), error)) << error;
  EXPECT_EQ(dir.read("a.xlsx"), dir.read("b.xlsx"));
  m.created += 1;  // the creation time is in the document
  ASSERT_TRUE(write_xlsx(m, dir.file("c.xlsx"), error)) << error;
  EXPECT_NE(dir.read("a.xlsx"), dir.read("c.xlsx"));
}

// ---------------------------------------------------------------------------------------------
// The data dictionary.

TEST(SheetDictionary, OneRowPerColumnWithItsElementUnitAndMeaning) {
  const std::vector<DictionaryRow> d = dictionary();
  ASSERT_EQ(d.size(), 1 + kColumnCount);
  // The rows name the CSV header's columns in its order.
  std::string header;
  for (const DictionaryRow& r : d) header += (header.empty() ? "" : ",") + r.column;
  EXPECT_EQ(header + "\r\n", expected_header());

  struct Want {
    const char* column;
    const char* element;
    const char* unit;
    int decimals;
    std::vector<const char*> meaning_has;  // parts the meaning must hold
  };
  const Want wants[] = {
      {"DATE", "", "yyyy-mm-dd", 0, {"date", "YEAR, MON and DAY"}},
      {"III", "III", "", 0, {"station"}},
      {"MON", "MON", "", 0, {"month"}},
      {"00_VV", "VV", "km", 1, {"visibility", "00 UTC"}},
      {"03_N", "N", "oktas (WMO code table 2700)", 0, {"cloud cover", "03 UTC"}},
      {"06_DD", "DD", "degree", 0, {"wind direction", "06 UTC"}},
      {"09_FF", "FF", "station wind-speed unit (m/s or kn)", 0, {"wind speed", "09 UTC"}},
      {"12_TT", "TT", "degC", 1, {"dry-bulb", "12 UTC"}},
      {"15_U", "U", "%", 0, {"humidity", "15 UTC"}},
      {"18_E", "E", "hPa", 2, {"vapour pressure", "18 UTC"}},
      {"21_QFF", "QFF", "hPa", 1, {"sea-level pressure", "21 UTC"}},
      {"21_WW", "WW", "WMO code table 4677", 0, {"present weather"}},
      {"21_W2", "W2", "WMO code table 4561", 0, {"past weather"}},
      {"21_CL", "CL", "WMO code table 0513", 0, {"low cloud"}},
      {"21_CM", "CM", "WMO code table 0515", 0, {"medium cloud"}},
      {"21_CH", "CH", "WMO code table 0509", 0, {"high cloud"}},
      {"TGTG", "TGTG", "degC", 1, {"grass minimum"}},
      {"SUN", "SUN", "h", 1, {"sunshine"}},
      {"RAIN", "RAIN", "mm", 2, {"precipitation"}},
      {"EVAP", "EVAP", "mm", 1, {"evaporation"}},
      {"DD_DAY", "DD_DAY", "degree", 0, {"daily wind direction", "999 when not reported"}},
      {"FF_DAY",
       "FF_DAY",
       "station wind-speed unit (m/s or kn)",
       0,
       {"daily wind speed", "99 when not reported"}},
      {"03_TS_05", "TS", "degC", 1, {"soil temperature", "5 cm", "03 UTC"}},
      {"15_TS100", "TS", "degC", 1, {"soil temperature", "100 cm", "15 UTC"}},
  };
  for (const Want& w : wants) {
    const auto it = std::find_if(d.begin(), d.end(),
                                 [&](const DictionaryRow& r) { return r.column == w.column; });
    ASSERT_NE(it, d.end()) << w.column;
    EXPECT_EQ(it->element, w.element) << w.column;
    EXPECT_EQ(it->unit, w.unit) << w.column;
    EXPECT_EQ(it->decimals, w.decimals) << w.column;
    for (const char* part : w.meaning_has) {
      EXPECT_NE(it->meaning.find(part), std::string::npos) << w.column << ": " << it->meaning;
    }
  }
  // Every column has a meaning, and the decimals are those the cells are shown with.
  for (size_t k = 0; k < kColumnCount; ++k) {
    EXPECT_FALSE(d[1 + k].meaning.empty()) << d[1 + k].column;
    EXPECT_EQ(d[1 + k].decimals, columns()[k].decimals) << d[1 + k].column;
  }
  // The soil columns are told apart by their meaning.
  EXPECT_NE(d[1 + kColumnCount - 1].meaning, d[1 + kColumnCount - 2].meaning);
}

TEST(SheetDictionary, AsCsv) {
  const std::string csv = dictionary_csv();
  const std::vector<std::string> rows = e2e::crlf_lines(csv);
  ASSERT_EQ(rows.size(), 2 + kColumnCount);
  EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
  EXPECT_EQ(rows[0], "column,element,unit,decimals,meaning");
  EXPECT_EQ(rows[1], "DATE,,yyyy-mm-dd,0,\"the day as a date, from YEAR, MON and DAY\"");
  EXPECT_EQ(rows[2], "III,III,,0,station identifier (block and index)");
  EXPECT_EQ(rows[10], "00_TT,TT,degC,1,00 UTC: dry-bulb (air) temperature");
}

}  // namespace
}  // namespace convrt::sheet
