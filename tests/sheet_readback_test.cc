// The spreadsheet outputs read back with readers that share nothing with the converter (the
// csv module and openpyxl of Python 3, through tests/sheet_dump.py) and compared cell by cell
// with the fields of the table file's day lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "batch/sheet.h"
#include "common/memory_platform.h"
#include "driver/convrt.h"
#include "e2e.h"
#include "month_gen.h"
#include "test_support.h"

namespace convrt {
namespace {

using Records = std::vector<std::string>;
using Row = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// The fields of a day line as the table file lays them out, written down here a second time so
// that a wrong column in the writers' own layout shows.

struct Field {
  std::string name;   // CSV header name
  std::string group;  // first header row of the workbook over this field's block
  std::string label;  // second header row
  int first;
  int last;
  bool text;       // the station identifier
  int decimals;    // of a real field
  bool two_digit;  // month and day, printed as two digits
};

std::string two_digits(int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); }

std::vector<Field> day_line_fields() {
  std::vector<Field> f = {{"III", "", "III", 1, 5, true, 0, false},
                          {"YEAR", "", "YEAR", 7, 10, false, 0, false},
                          {"MON", "", "MON", 13, 14, false, 0, true},
                          {"DAY", "", "DAY", 17, 18, false, 0, true}};
  struct Hourly {
    const char* code;
    int first, last, decimals;
  };
  const Hourly hourly[] = {{"VV", 20, 24, 1},  {"N", 27, 27, 0},   {"DD", 29, 31, 0},
                           {"FF", 33, 34, 0},  {"TT", 36, 40, 1},  {"TW", 42, 46, 1},
                           {"TD", 48, 52, 1},  {"U", 54, 56, 0},   {"E", 58, 63, 2},
                           {"QFE", 65, 70, 1}, {"QFF", 72, 77, 1}, {"WW", 80, 81, 0},
                           {"W1", 84, 84, 0},  {"W2", 87, 87, 0},  {"CL", 90, 90, 0},
                           {"CM", 93, 93, 0},  {"CH", 96, 96, 0}};
  for (int s = 0; s < 8; ++s) {
    const std::string hh = two_digits(3 * s);
    for (const Hourly& h : hourly) {
      f.push_back({hh + "_" + h.code, "HOUR " + hh + " UTC", h.code, h.first + 81 * s,
                   h.last + 81 * s, false, h.decimals, false});
    }
  }
  const Field daily[] = {{"TXTX", "DAILY", "TXTX", 668, 672, false, 1, false},
                         {"TNTN", "DAILY", "TNTN", 674, 678, false, 1, false},
                         {"TGTG", "DAILY", "TGTG", 680, 684, false, 1, false},
                         {"SUN", "DAILY", "SUN", 686, 690, false, 1, false},
                         {"RAIN", "DAILY", "RAIN", 692, 697, false, 2, false},
                         {"EVAP", "DAILY", "EVAP", 699, 702, false, 1, false},
                         {"DD_DAY", "DAILY", "DD", 704, 706, false, 0, false},
                         {"FF_DAY", "DAILY", "FF", 708, 709, false, 0, false}};
  f.insert(f.end(), std::begin(daily), std::end(daily));
  const char* depths[] = {"TS_05", "TS_10", "TS_20", "TS_30", "TS_50", "TS100"};
  for (int j = 0; j < 3; ++j) {
    const std::string hh = two_digits(3 + 6 * j);
    for (int d = 0; d < 6; ++d) {
      const int first = 713 + 38 * j + 6 * d;
      f.push_back({hh + "_" + depths[d], "SOIL HOUR " + hh + " UTC", depths[d], first, first + 4,
                   false, 1, false});
    }
  }
  return f;
}

std::string trimmed(const std::string& line, const Field& f) {
  const std::string s =
      line.substr(static_cast<size_t>(f.first - 1), static_cast<size_t>(f.last - f.first + 1));
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool missing(const std::string& t) { return t.empty() || t.find_first_not_of('*') == t.npos; }

// The printed number with a digit before the point and no leading zeros: "-.5" is "-0.5",
// ".00" is "0.00", the day "07" is "7".
std::string plain_number(std::string t) {
  std::string sign;
  if (t[0] == '-') {
    sign = "-";
    t.erase(0, 1);
  }
  const size_t point = t.find('.');
  std::string whole = t.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : t.substr(point);
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
  if (whole.empty()) whole = "0";
  return sign + whole + fraction;
}

std::string number_format(const Field& f) {
  if (f.two_digit) return "00";
  return f.decimals == 0 ? "0" : "0." + std::string(static_cast<size_t>(f.decimals), '0');
}

// ---------------------------------------------------------------------------------------------
// Months converted in memory.

struct Converted {
  std::vector<std::string> day_lines;  // the table file's day lines
  std::vector<std::string> trailer;    // the lines after them
  std::string message;                 // the console's last line
  std::string first_output;            // the first output opened on first use
};

Converted convert(const std::string& name, const Records& records) {
  MemoryFileSystem fs;
  fs.files[name] = gen::join_records(records);
  MemoryConsole console(name + "\n");
  RecordingShell shell;
  EXPECT_EQ(run_convrt(console, fs, shell, {"first.out", "second.out"}), 0) << console.errors;
  Converted c;
  const std::vector<std::string> table = e2e::crlf_lines(fs.files[name.substr(0, 8) + ".EXL"]);
  EXPECT_GE(table.size(), 2u);
  for (size_t i = 2; i < table.size(); ++i) {
    if (c.trailer.empty() && table[i].size() == 823) {
      c.day_lines.push_back(table[i]);
    } else {
      c.trailer.push_back(table[i]);
    }
  }
  std::string screen = console.screen;
  if (!screen.empty() && screen.back() == '\n') screen.pop_back();
  c.message = screen.substr(screen.rfind('\n') + 1);
  c.first_output = fs.files["first.out"];
  return c;
}

void put(std::string& record, int col, const std::string& text) {
  record.replace(static_cast<size_t>(col - 1), text.size(), text);
}

// January 2000 of station 745 with fields that are blank, unreadable and out of range, and
// values that print without a digit before the point.
Records spoiled_january() {
  gen::MonthOptions opt;
  Records r = gen::month_records(opt);
  put(r[gen::record_index(2, 0)], 143,
      "     ");  // wet bulb and its indicator blank: TW and E missing
  put(r[gen::record_index(3, 6)], 31, "-12/");     // dry bulb unreadable
  put(r[gen::record_index(4, 9)], 18, "95");       // visibility of the coarse scale, rejected
  put(r[gen::record_index(5, 12)], 148, "101");    // humidity above 100
  put(r[gen::record_index(6, 21)], 151, "     ");  // daily wind blank: printed as 999 and 99
  put(r[gen::record_index(7, 3)], 30, "11005");    // dry bulb -0.5
  put(r[gen::record_index(8, 3)], 164, "     ");   // soil at 5 cm blank
  put(r[gen::record_index(9, 0)], 30, "10000");    // dry bulb 0.0
  put(r[gen::record_index(10, 3)], 30, "10005");   // dry bulb 0.5
  for (int hour : {0, 6, 12, 18}) {
    put(r[gen::record_index(11, hour)], 15,
        "3");  // "no precipitation" in every main hour: RAIN 0.0
    put(r[gen::record_index(11, hour)], 55, "    ");
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// The readers.

struct Dump {
  bool ok = false;
  std::vector<Row> rows;
  std::string problem;
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const size_t e = s.find(sep, pos);
    out.push_back(s.substr(pos, e - pos));
    if (e == std::string::npos) return out;
    pos = e + 1;
  }
}

// The first Python 3 that can import `module`: Debian's, then the one on the path.
std::string python_with(const std::string& module, const e2e::TempDir& dir) {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    if (e2e::run(python, dir, "", {"-c", "import " + module}).status == 0) return python;
  }
  return {};
}

Dump read_back(const std::string& kind, const std::string& path, const e2e::TempDir& dir) {
  Dump d;
  const std::string module = kind == "csv" ? "csv" : "openpyxl";
  const std::string python = python_with(module, dir);
  if (python.empty()) {
    d.problem = "no python3 that can import " + module +
                " (install Debian's python3 and python3-openpyxl: tools/install-deps.sh)";
    return d;
  }
  const e2e::Run run = e2e::run(
      python, dir, "", {std::string(CONVRT_SOURCE_DIR) + "/tests/sheet_dump.py", kind, path});
  if (run.status != 0) {
    d.problem =
        "sheet_dump.py " + kind + " failed (" + std::to_string(run.status) + "): " + run.err;
    return d;
  }
  std::vector<std::string> lines = split(run.out, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (const std::string& l : lines) d.rows.push_back(split(l, '\t'));
  d.ok = true;
  return d;
}

sheet::Month month_of(const Converted& c, const std::string& message) {
  sheet::Month m;
  m.title = "745 2000-01";
  m.day_lines = c.day_lines;
  m.trailer_lines = c.trailer;
  m.message = message;
  return m;
}

// ---------------------------------------------------------------------------------------------
// The comparisons.

void expect_csv_matches(const sheet::Month& m, const e2e::TempDir& dir) {
  const std::string path = dir.file("S7450001.csv");
  std::string error;
  ASSERT_TRUE(sheet::write_csv(m, path, error)) << error;
  const std::string bytes = dir.read("S7450001.csv");
  ASSERT_FALSE(bytes.empty());
  for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
    ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "a record ends without CR LF at byte " << i;
  }
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

  const Dump d = read_back("csv", path, dir);
  ASSERT_TRUE(d.ok) << d.problem;
  const std::vector<Field> fields = day_line_fields();
  // Only the header and the days: no trailer line and no message.
  ASSERT_EQ(d.rows.size(), 1 + m.day_lines.size());
  ASSERT_EQ(d.rows[0].size(), fields.size());
  for (size_t k = 0; k < fields.size(); ++k) EXPECT_EQ(d.rows[0][k], fields[k].name) << k;
  for (size_t i = 0; i < m.day_lines.size(); ++i) {
    const Row& row = d.rows[1 + i];
    ASSERT_EQ(row.size(), fields.size()) << "day row " << i;
    for (size_t k = 0; k < fields.size(); ++k) {
      const std::string t = trimmed(m.day_lines[i], fields[k]);
      const std::string want = fields[k].text ? t : (missing(t) ? "" : plain_number(t));
      EXPECT_EQ(row[k], want) << "day " << i + 1 << " " << fields[k].name << " \"" << t << "\"";
    }
  }
}

// Column letters of a 0-based column index.
std::string column_letters(size_t k) {
  std::string s;
  for (size_t n = k + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
  return s;
}

void expect_xlsx_matches(const sheet::Month& m, const e2e::TempDir& dir) {
  const std::string path = dir.file("S7450001.xlsx");
  std::string error;
  ASSERT_TRUE(sheet::write_xlsx(m, path, error)) << error;
  const Dump d = read_back("xlsx", path, dir);
  ASSERT_TRUE(d.ok) << d.problem;
  const std::vector<Field> fields = day_line_fields();

  ASSERT_GE(d.rows.size(), 5u);
  EXPECT_EQ(d.rows[0], (Row{"#sheets", m.title}));
  EXPECT_EQ(d.rows[1], (Row{"#freeze", "E3"}));
  // One merged group per hour, the daily block and each soil block, over exactly its columns.
  Row merged = {"#merged"};
  for (size_t k = 4; k < fields.size();) {
    size_t end = k;
    while (end + 1 < fields.size() && fields[end + 1].group == fields[k].group) ++end;
    merged.push_back(column_letters(k) + "1:" + column_letters(end) + "1");
    k = end + 1;
  }
  EXPECT_EQ(d.rows[2], merged);

  const std::vector<Row> sheet(d.rows.begin() + 3, d.rows.end());
  const size_t trailer_rows = m.trailer_lines.size() + (m.message.empty() ? 0 : 1);
  ASSERT_EQ(sheet.size(), 2 + m.day_lines.size() + trailer_rows);
  for (const Row& row : sheet) ASSERT_EQ(row.size(), fields.size());
  for (size_t k = 0; k < fields.size(); ++k) {
    const bool starts_group = k >= 4 && fields[k].group != fields[k - 1].group;
    EXPECT_EQ(sheet[0][k], starts_group ? "s" + fields[k].group : "") << fields[k].name;
    EXPECT_EQ(sheet[1][k], "s" + fields[k].label) << fields[k].name;
  }
  for (size_t i = 0; i < m.day_lines.size(); ++i) {
    const Row& row = sheet[2 + i];
    for (size_t k = 0; k < fields.size(); ++k) {
      const Field& f = fields[k];
      const std::string t = trimmed(m.day_lines[i], f);
      const std::string where = "day " + std::to_string(i + 1) + " " + f.name + " \"" + t + "\"";
      if (f.text) {
        EXPECT_EQ(row[k], "s" + t) << where;
      } else if (missing(t)) {
        EXPECT_EQ(row[k], "") << where;
      } else {
        // "n<number>|<format>": the number read by Python equals the printed one.
        const size_t bar = row[k].find('|');
        ASSERT_TRUE(row[k].size() > 1 && row[k][0] == 'n' && bar != std::string::npos)
            << where << row[k];
        EXPECT_EQ(std::strtod(row[k].substr(1, bar - 1).c_str(), nullptr),
                  std::strtod(t.c_str(), nullptr))
            << where << " " << row[k];
        EXPECT_EQ(row[k].substr(bar + 1), number_format(f)) << where;
      }
    }
  }
  // Below the days, the message lines as they stand, in the first column only.
  std::vector<std::string> below = m.trailer_lines;
  if (!m.message.empty()) below.push_back(m.message);
  for (size_t i = 0; i < below.size(); ++i) {
    const Row& row = sheet[2 + m.day_lines.size() + i];
    EXPECT_EQ(row[0], below[i].empty() ? "" : "s" + below[i]) << "row below the days " << i;
    for (size_t k = 1; k < row.size(); ++k) EXPECT_EQ(row[k], "") << i << " " << k;
  }
}

TEST(SheetReadback, MonthWithSpoiledFields) {
  const Converted c = convert("S7450001.DAT", spoiled_january());
  ASSERT_EQ(c.day_lines.size(), 31u);
  ASSERT_TRUE(c.trailer.empty());
  ASSERT_FALSE(c.first_output.empty()) << "the unreadable dry bulb gives a listing entry";

  // The fixture holds every kind of field the writers tell apart.
  const std::vector<Field> fields = day_line_fields();
  bool stars = false, bare_point = false, negative_bare_point = false, daily_wind_999 = false;
  for (const std::string& line : c.day_lines) {
    for (const Field& f : fields) {
      const std::string t = trimmed(line, f);
      stars |= !t.empty() && missing(t);
      bare_point |= t.size() > 1 && t[0] == '.';
      negative_bare_point |= t.rfind("-.", 0) == 0;
      daily_wind_999 |= f.name == "DD_DAY" && t == "999";
    }
  }
  ASSERT_TRUE(stars && bare_point && negative_bare_point && daily_wind_999);

  const e2e::TempDir dir;
  const sheet::Month m = month_of(c, "");
  expect_csv_matches(m, dir);
  expect_xlsx_matches(m, dir);
}

TEST(SheetReadback, CancelledMonthKeepsItsDaysAndMessage) {
  Records r = spoiled_january();
  r.erase(r.begin() +
          static_cast<long>(gen::record_index(5, 6)));  // the 06 UTC record of the 5th is missing
  const Converted c = convert("S7450001.DAT", r);
  ASSERT_EQ(c.day_lines.size(), 4u);
  ASSERT_EQ(c.trailer.size(), 3u);
  EXPECT_EQ(c.trailer[0], "  Invalid Record In Input File Column 1-14");
  EXPECT_EQ(c.message, "114 PROGRAM CANCELED");

  const e2e::TempDir dir;
  const sheet::Month m = month_of(c, c.message);
  expect_csv_matches(m, dir);
  expect_xlsx_matches(m, dir);
}

TEST(SheetReadback, EmptyMonthIsAllMissing) {
  gen::MonthOptions opt;
  const Converted c = convert("S7450001.DAT", {gen::empty_month_record(opt)});
  const std::vector<std::string> lines = e2e::crlf_lines(c.first_output);
  ASSERT_EQ(lines.size(), 31u);
  sheet::Month m;
  m.title = "745 2000-01";
  m.day_lines = lines;

  const e2e::TempDir dir;
  expect_csv_matches(m, dir);
  expect_xlsx_matches(m, dir);
  // Beyond the key, every cell of an empty month is empty.
  const Dump d = read_back("csv", dir.file("S7450001.csv"), dir);
  ASSERT_TRUE(d.ok) << d.problem;
  for (size_t i = 1; i < d.rows.size(); ++i) {
    EXPECT_EQ(d.rows[i][3], std::to_string(i));
    for (size_t k = 4; k < d.rows[i].size(); ++k) EXPECT_EQ(d.rows[i][k], "") << i << " " << k;
  }
}

}  // namespace
}  // namespace convrt
