// The spreadsheet outputs read back with readers that share nothing with the converter (the
// csv module, openpyxl and pandas of Python 3, through tests/sheet_dump.py) and compared cell
// by cell with the fields of the table file's day lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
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
  std::string name;   // CSV header name, and the workbook's second header row
  std::string group;  // first header row of the workbook over this field's block
  int first;
  int last;
  int decimals;    // of a real field
  bool two_digit;  // month and day, printed as two digits
};

std::string two_digits(int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); }

std::vector<Field> day_line_fields() {
  std::vector<Field> f = {{"III", "", 1, 5, 0, false},
                          {"YEAR", "", 7, 10, 0, false},
                          {"MON", "", 13, 14, 0, true},
                          {"DAY", "", 17, 18, 0, true}};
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
      f.push_back({hh + "_" + h.code, "HOUR " + hh + " UTC", h.first + 81 * s, h.last + 81 * s,
                   h.decimals, false});
    }
  }
  const Field daily[] = {
      {"TXTX", "DAILY", 668, 672, 1, false},   {"TNTN", "DAILY", 674, 678, 1, false},
      {"TGTG", "DAILY", 680, 684, 1, false},   {"SUN", "DAILY", 686, 690, 1, false},
      {"RAIN", "DAILY", 692, 697, 2, false},   {"EVAP", "DAILY", 699, 702, 1, false},
      {"DD_DAY", "DAILY", 704, 706, 0, false}, {"FF_DAY", "DAILY", 708, 709, 0, false}};
  f.insert(f.end(), std::begin(daily), std::end(daily));
  const char* depths[] = {"TS_05", "TS_10", "TS_20", "TS_30", "TS_50", "TS100"};
  for (int j = 0; j < 3; ++j) {
    const std::string hh = two_digits(3 + 6 * j);
    for (int d = 0; d < 6; ++d) {
      const int first = 713 + 38 * j + 6 * d;
      f.push_back({hh + "_" + depths[d], "SOIL HOUR " + hh + " UTC", first, first + 4, 1, false});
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

// Runs tests/sheet_dump.py with `args` (the mode first) and splits its output into rows.
Dump read_back(const std::vector<std::string>& args, const e2e::TempDir& dir) {
  Dump d;
  const std::string& mode = args.front();
  const std::string module = mode == "csv" || mode == "zip" ? "csv"
                             : mode == "pandas"             ? "pandas"
                                                            : "openpyxl";
  const std::string python = python_with(module, dir);
  if (python.empty()) {
    d.problem = "no python3 that can import " + module +
                " (install Debian's python3, python3-openpyxl and python3-pandas)";
    return d;
  }
  std::vector<std::string> call = {std::string(CONVRT_SOURCE_DIR) + "/tests/sheet_dump.py"};
  call.insert(call.end(), args.begin(), args.end());
  const e2e::Run run = e2e::run(python, dir, "", call);
  if (run.status != 0) {
    d.problem =
        "sheet_dump.py " + mode + " failed (" + std::to_string(run.status) + "): " + run.err;
    return d;
  }
  std::vector<std::string> lines = split(run.out, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (const std::string& l : lines) d.rows.push_back(split(l, '\t'));
  d.ok = true;
  return d;
}

// The sheets of an xlsx dump: each "#sheet" line starts one.
struct Sheet {
  std::string name;
  std::string freeze;
  Row merged;
  Row widths;
  std::vector<Row> rows;
};

std::vector<Sheet> sheets_of(const Dump& d) {
  std::vector<Sheet> sheets;
  for (const Row& row : d.rows) {
    const std::string tag = row.empty() ? "" : row[0];
    if (tag == "#sheet") {
      sheets.push_back({row.size() > 1 ? row[1] : "", "", {}, {}, {}});
    } else if (sheets.empty()) {
      ADD_FAILURE() << "a row before the first sheet";
    } else if (tag == "#freeze") {
      sheets.back().freeze = row.size() > 1 ? row[1] : "";
    } else if (tag == "#merged") {
      sheets.back().merged.assign(row.begin() + 1, row.end());
    } else if (tag == "#widths") {
      sheets.back().widths.assign(row.begin() + 1, row.end());
    } else {
      sheets.back().rows.push_back(row);
    }
  }
  return sheets;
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

// The day of a day line as the CSV and the workbook show it: "2000-01-07".
std::string date_of(const std::string& line) {
  return line.substr(6, 4) + "-" + line.substr(12, 2) + "-" + line.substr(16, 2);
}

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

  const Dump d = read_back({"csv", path}, dir);
  ASSERT_TRUE(d.ok) << d.problem;
  const std::vector<Field> fields = day_line_fields();
  // Only the header and the days: no trailer line and no message.
  ASSERT_EQ(d.rows.size(), 1 + m.day_lines.size());
  ASSERT_EQ(d.rows[0].size(), 1 + fields.size());
  EXPECT_EQ(d.rows[0][0], "DATE");
  for (size_t k = 0; k < fields.size(); ++k) EXPECT_EQ(d.rows[0][1 + k], fields[k].name) << k;
  for (size_t i = 0; i < m.day_lines.size(); ++i) {
    const Row& row = d.rows[1 + i];
    ASSERT_EQ(row.size(), 1 + fields.size()) << "day row " << i;
    EXPECT_EQ(row[0], date_of(m.day_lines[i])) << "day " << i + 1;
    for (size_t k = 0; k < fields.size(); ++k) {
      const std::string t = trimmed(m.day_lines[i], fields[k]);
      EXPECT_EQ(row[1 + k], missing(t) ? "" : plain_number(t))
          << "day " << i + 1 << " " << fields[k].name << " \"" << t << "\"";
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
  const Dump d = read_back({"xlsx", path}, dir);
  ASSERT_TRUE(d.ok) << d.problem;
  const std::vector<Sheet> sheets = sheets_of(d);
  ASSERT_EQ(sheets.size(), 2u);
  const Sheet& data = sheets[0];
  EXPECT_EQ(data.name, m.title);
  EXPECT_EQ(data.freeze, "F3");  // below the two header rows, right of DATE ... DAY
  // Sheet columns: DATE, then the fields; one merged group per hour, the daily block and each
  // soil block, over exactly its columns.
  const std::vector<Field> fields = day_line_fields();
  Row merged;
  for (size_t k = 4; k < fields.size();) {
    size_t end = k;
    while (end + 1 < fields.size() && fields[end + 1].group == fields[k].group) ++end;
    merged.push_back(column_letters(1 + k) + "1:" + column_letters(1 + end) + "1");
    k = end + 1;
  }
  EXPECT_EQ(data.merged, merged);
  // Each column as wide as the wider of its field (the date's yyyy-mm-dd) and its name, and a
  // margin of two characters (a reader sees the width with the spreadsheet's cell padding).
  const auto whole_width = [](const std::string& w) {
    return w.empty() ? -1 : static_cast<int>(std::strtod(w.c_str(), nullptr));
  };
  ASSERT_EQ(data.widths.size(), 1 + fields.size());
  EXPECT_EQ(whole_width(data.widths[0]), 12);
  for (size_t k = 0; k < fields.size(); ++k) {
    const int field = fields[k].last - fields[k].first + 1;
    EXPECT_EQ(whole_width(data.widths[1 + k]),
              std::max(field, static_cast<int>(fields[k].name.size())) + 2)
        << fields[k].name << " " << data.widths[1 + k];
  }

  // The two header rows and the days, nothing more.
  ASSERT_EQ(data.rows.size(), 2 + m.day_lines.size());
  for (const Row& row : data.rows) ASSERT_EQ(row.size(), 1 + fields.size());
  EXPECT_EQ(data.rows[0][0], "");
  EXPECT_EQ(data.rows[1][0], "sDATE");
  for (size_t k = 0; k < fields.size(); ++k) {
    const bool starts_group = k >= 4 && fields[k].group != fields[k - 1].group;
    EXPECT_EQ(data.rows[0][1 + k], starts_group ? "s" + fields[k].group : "") << fields[k].name;
    EXPECT_EQ(data.rows[1][1 + k], "s" + fields[k].name) << fields[k].name;
  }
  for (size_t i = 0; i < m.day_lines.size(); ++i) {
    const Row& row = data.rows[2 + i];
    EXPECT_EQ(row[0], "d" + date_of(m.day_lines[i]) + "|yyyy-mm-dd") << "day " << i + 1;
    for (size_t k = 0; k < fields.size(); ++k) {
      const Field& f = fields[k];
      const std::string t = trimmed(m.day_lines[i], f);
      const std::string where = "day " + std::to_string(i + 1) + " " + f.name + " \"" + t + "\"";
      const std::string& cell = row[1 + k];
      if (missing(t)) {
        EXPECT_EQ(cell, "") << where;
        continue;
      }
      // "n<number>|<format>": the number read by Python equals the printed one.
      const size_t bar = cell.find('|');
      ASSERT_TRUE(cell.size() > 1 && cell[0] == 'n' && bar != std::string::npos) << where << cell;
      EXPECT_EQ(std::strtod(cell.substr(1, bar - 1).c_str(), nullptr),
                std::strtod(t.c_str(), nullptr))
          << where << " " << cell;
      EXPECT_EQ(cell.substr(bar + 1), number_format(f)) << where;
    }
  }

  // The messages sheet: a header row, the lines below the days as they stand, the message.
  const Sheet& messages = sheets[1];
  EXPECT_EQ(messages.name, "messages");
  ASSERT_EQ(messages.widths.size(), 2u);
  EXPECT_EQ(whole_width(messages.widths[0]), 10);
  EXPECT_EQ(whole_width(messages.widths[1]), 50);
  std::vector<Row> want = {{"ssource", "stext"}};
  for (const std::string& line : m.trailer_lines) {
    want.push_back({"stable", line.empty() ? "" : "s" + line});
  }
  if (!m.message.empty()) want.push_back({"sconsole", "s" + m.message});
  EXPECT_EQ(messages.rows, want);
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
  // Beyond the date and the key, every cell of an empty month is empty.
  const Dump d = read_back({"csv", dir.file("S7450001.csv")}, dir);
  ASSERT_TRUE(d.ok) << d.problem;
  for (size_t i = 1; i < d.rows.size(); ++i) {
    EXPECT_EQ(d.rows[i][4], std::to_string(i));
    for (size_t k = 5; k < d.rows[i].size(); ++k) EXPECT_EQ(d.rows[i][k], "") << i << " " << k;
  }
}

// pandas reads the CSV (parsing DATE) and the data sheet (header=1, the real columns of the
// data dictionary as floats) into equal frames: the same names, types and values.
struct PandasView {
  std::vector<Row> dtypes;  // name, CSV dtype, XLSX dtype
  bool equal = false;
  std::vector<Row> messages;
};

PandasView read_with_pandas(const sheet::Month& m, const e2e::TempDir& dir) {
  PandasView v;
  std::string error;
  EXPECT_TRUE(sheet::write_csv(m, dir.file("m.csv"), error)) << error;
  EXPECT_TRUE(sheet::write_xlsx(m, dir.file("m.xlsx"), error)) << error;
  dir.write("columns.csv", sheet::dictionary_csv());
  const Dump d =
      read_back({"pandas", dir.file("m.csv"), dir.file("m.xlsx"), dir.file("columns.csv")}, dir);
  EXPECT_TRUE(d.ok) << d.problem;
  bool in_messages = false;
  for (const Row& row : d.rows) {
    if (row[0] == "#equal") {
      v.equal = row.size() == 2 && row[1] == "True";
    } else if (row[0] == "#messages") {
      in_messages = true;
    } else if (in_messages) {
      v.messages.push_back(row);
    } else {
      v.dtypes.push_back(row);
    }
  }
  return v;
}

std::string dtype_of(const PandasView& v, const std::string& name) {
  for (const Row& r : v.dtypes) {
    if (r[0] == name) return r.size() == 3 && r[1] == r[2] ? r[1] : "differs: " + r[1] + " " + r[2];
  }
  return "no column " + name;
}

TEST(SheetReadback, PandasReadsTheWorkbookLikeTheCsv) {
  const Converted c = convert("S7450001.DAT", spoiled_january());
  const e2e::TempDir dir;
  const PandasView v = read_with_pandas(month_of(c, ""), dir);
  ASSERT_EQ(v.dtypes.size(), 1 + day_line_fields().size());
  for (const Row& r : v.dtypes) {
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], r[2]) << r[0];
  }
  EXPECT_TRUE(v.equal);
  struct Want {
    const char* column;
    const char* dtype;
  };
  const Want wants[] = {
      {"DATE", "datetime64[ns]"},
      {"III", "int64"},
      {"MON", "int64"},
      {"00_TT", "float64"},
      {"TGTG", "float64"},  // whole degrees: floats only through the
                            // dictionary's decimals
      {"12_U", "float64"},  // an integer column with a missing value (humidity above 100)
      {"00_U", "int64"},    // an integer column without one
      {"DD_DAY", "int64"},  // 999 when not reported: a number like the others
  };
  for (const Want& w : wants) EXPECT_EQ(dtype_of(v, w.column), w.dtype) << w.column;
  EXPECT_EQ(v.messages, (std::vector<Row>{{"source", "text"}}));
}

TEST(SheetReadback, PandasReadsTheMessagesOfACancelledMonth) {
  Records r = spoiled_january();
  r.erase(r.begin() + static_cast<long>(gen::record_index(5, 6)));
  const Converted c = convert("S7450001.DAT", r);
  ASSERT_EQ(c.trailer.size(), 3u);
  const e2e::TempDir dir;
  const PandasView v = read_with_pandas(month_of(c, c.message), dir);
  EXPECT_TRUE(v.equal);
  std::vector<Row> want = {{"source", "text"}};
  for (const std::string& line : c.trailer) want.push_back({"table", line});
  want.push_back({"console", "114 PROGRAM CANCELED"});
  EXPECT_EQ(v.messages, want);
  // The blanks that lead the message lines are kept.
  EXPECT_EQ(v.messages[1][1], "  Invalid Record In Input File Column 1-14");
}

// The workbook's bytes depend on the month only: the zip entries carry a fixed date, and the
// document's creation time is the one the month gives (its input's modification time).
TEST(SheetReadback, WorkbookDoesNotDependOnTheClock) {
  const Converted c = convert("S7450001.DAT", spoiled_january());
  sheet::Month m = month_of(c, "");
  const e2e::TempDir dir;
  struct Case {
    long long created;
    const char* iso;
  };
  const Case cases[] = {{946684800 + 3723, "2000-01-01T01:02:03Z"},
                        {0, "1970-01-01T00:00:01Z"},  // the library reads 0 as "now"
                        {-1, "1969-12-31T23:59:59Z"},
                        {951782400 + 86399, "2000-02-29T23:59:59Z"},
                        // Times whose year has no four digits are kept within 1900 to 9999.
                        {-2208988801, "1900-01-01T00:00:00Z"},
                        {253402300800, "9999-12-31T23:59:59Z"},
                        {std::numeric_limits<long long>::min(), "1900-01-01T00:00:00Z"},
                        {std::numeric_limits<long long>::max(), "9999-12-31T23:59:59Z"}};
  for (const Case& k : cases) {
    m.created = k.created;
    std::string error;
    ASSERT_TRUE(sheet::write_xlsx(m, dir.file("t.xlsx"), error)) << error;
    const Dump d = read_back({"zip", dir.file("t.xlsx")}, dir);
    ASSERT_TRUE(d.ok) << d.problem;
    size_t entries = 0;
    for (const Row& row : d.rows) {
      if (row[0] == "#entry") {
        ++entries;
        EXPECT_EQ(row[2], "1980-01-01 00:00:00") << row[1];
      }
      if (row[0] == "#created" || row[0] == "#modified") {
        EXPECT_EQ(row[1], k.iso) << row[0];
      }
    }
    EXPECT_GE(entries, 5u);
  }
  // Written twice a few seconds apart: the same bytes (zip dates have a 2 s resolution), also
  // with the creation time 0 that a month gets when its input's time cannot be read.
  m.created = 0;
  std::string error;
  ASSERT_TRUE(sheet::write_xlsx(m, dir.file("a.xlsx"), error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_TRUE(sheet::write_xlsx(m, dir.file("b.xlsx"), error)) << error;
  EXPECT_EQ(dir.read("a.xlsx"), dir.read("b.xlsx"));
}

}  // namespace
}  // namespace convrt
