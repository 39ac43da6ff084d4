// The batch converter through its built binary: the same files as the interactive converter
// writes for the same inputs, the same tree whatever the number of jobs, a folder of mixed good
// and bad month files, the output folder, the spreadsheet copies and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "month_gen.h"
#include "test_support.h"

namespace convrt {
namespace {

using e2e::TempDir;
using Records = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;  // relative path -> bytes

e2e::Run run_batch(const TempDir& dir, const std::vector<std::string>& args) {
  return e2e::run(CONVRT_BATCH_BIN, dir, "", args);
}

// Every file under `dir`, by its path relative to it.
Tree tree(const TempDir& dir) {
  namespace fs = std::filesystem;
  Tree t;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), dir.path()).string();
    t[rel] = dir.read(rel);
  }
  return t;
}

std::vector<std::string> names(const Tree& t) {
  std::vector<std::string> n;
  for (const auto& [name, bytes] : t) n.push_back(name);
  return n;
}

Records month(int station = 745, int year = 2000, int mon = 1, uint32_t seed = 1) {
  gen::MonthOptions o;
  o.station = station;
  o.year = year;
  o.month = mon;
  o.seed = seed;
  return gen::month_records(o);
}

std::string empty_month(int station, int year, int mon) {
  gen::MonthOptions o;
  o.station = station;
  o.year = year;
  o.month = mon;
  return gen::join_records({gen::empty_month_record(o)});
}

// The rows of a CSV document with CR LF row ends; quoted fields may hold commas, quotes
// (doubled) and line breaks.
std::vector<std::vector<std::string>> csv_rows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
      ++i;
    } else {
      field += c;
    }
  }
  return rows;
}

TEST(BatchE2E, SameFilesAsTheConverter) {
  Records missing_06 = month();
  missing_06.erase(missing_06.begin() + static_cast<long>(gen::record_index(3, 6)));
  const struct {
    const char* what;
    std::string name;
    std::string bytes;
    std::string first_use;  // the converter's argument: the output it opens on first use
    int batch_status;
    std::vector<std::string> files;
  } cases[] = {
      {"complete month",
       "S7450001.DAT",
       gen::join_records(month()),
       "S7450001.LST",
       0,
       {"S7450001.DAT", "S7450001.EXL"}},
      {"cancellation",
       "S7450001.DAT",
       gen::join_records(missing_06),
       "S7450001.LST",
       1,
       {"S7450001.DAT", "S7450001.EXL"}},
      {"cancellation at the end",
       "S7450002.DAT",
       gen::join_records(first_n(month(745, 2000, 2), 20 * 8)),
       "S7450002.LST",
       1,
       {"S7450002.DAT", "S7450002.EXL"}},
      {"empty month",
       "S7459702.DAT",
       empty_month(745, 1997, 2),
       "S7459702.EMP",
       0,
       {"S7459702.DAT", "S7459702.EMP", "S7459702.EXL"}},
      {"unreadable fields",
       "S7450001.DAT",
       gen::join_records(with_unreadable(month(), {0, 13, 100, 247})),
       "S7450001.LST",
       0,
       {"S7450001.DAT", "S7450001.EXL", "S7450001.LST"}},
      {"lower-case name, unreadable field",
       "s7460012.dat",
       gen::join_records(with_unreadable(month(746, 2000, 12), {5})),
       "s7460012.LST",
       0,
       {"s7460012.EXL", "s7460012.LST", "s7460012.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir by_convrt, by_batch;
    by_convrt.write(c.name, c.bytes);
    by_batch.write(c.name, c.bytes);
    const e2e::Run rc = e2e::run_convrt(by_convrt, c.name + "\n", {c.first_use});
    const e2e::Run rb = run_batch(by_batch, {"."});
    EXPECT_EQ(rc.status, 0);
    EXPECT_EQ(rb.status, c.batch_status) << rb.err;
    const Tree expected = tree(by_convrt);
    EXPECT_EQ(names(expected), c.files);
    EXPECT_TRUE(tree(by_batch) == expected);
  }
}

// An archive of good and bad month files in nested folders.
void write_archive(const TempDir& dir) {
  std::filesystem::create_directories(dir.file("arch/1999"));
  std::filesystem::create_directories(dir.file("arch/2000/745"));
  for (int m = 1; m <= 12; ++m) {
    char name[16];
    std::snprintf(name, sizeof name, "S746%02d%02d.DAT", 99, m);
    dir.write(std::string("arch/1999/") + name,
              gen::join_records(with_unreadable(month(746, 1999, m, m), {size_t(m)})));
    std::snprintf(name, sizeof name, "S745%02d%02d.DAT", 0, m);
    Records r = month(745, 2000, m, 100 + m);
    if (m % 4 == 0) r = first_n(r, 9 * 8);  // ends early
    dir.write(std::string("arch/2000/745/") + name, gen::join_records(r));
  }
  dir.write("arch/2000/S7470002.DAT", empty_month(747, 2000, 2));
  dir.write("arch/2000/S7470003.DAT", gen::join_records(month(747, 2000, 4)));  // 410
  dir.write("arch/S7489101.DAT", gen::join_records(month(748, 1991, 1)));
  dir.write("arch/S7490001.DAT", "");
}

TEST(BatchE2E, SameTreeWhateverTheJobs) {
  TempDir one, eight;
  write_archive(one);
  write_archive(eight);
  const e2e::Run r1 = run_batch(one, {"-j", "1", "--report", "report.csv", "arch"});
  const e2e::Run r8 = run_batch(eight, {"-j", "8", "--report", "report.csv", "arch"});
  EXPECT_EQ(r1.status, 1);
  EXPECT_EQ(r8.status, 1);
  EXPECT_EQ(r1.out, r8.out);
  EXPECT_EQ(r1.err, r8.err);
  const Tree t1 = tree(one);
  // 28 inputs, 27 tables (none for the name of 1991), 12 listings, one empty-month file and the
  // report.
  EXPECT_EQ(t1.size(), 69u);
  EXPECT_TRUE(t1 == tree(eight));
}

TEST(BatchE2E, MixedFolderSummaryAndReport) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("arch/sub"));
  dir.write("arch/S7450001.DAT", gen::join_records(month()));
  dir.write("arch/S7450002.DAT", gen::join_records(with_unreadable(month(745, 2000, 2), {3, 4})));
  dir.write("arch/sub/S7460001.DAT", gen::join_records(month(746, 2000, 2)));
  dir.write("arch/sub/S7460003.DAT", gen::join_records(first_n(month(746, 2000, 3), 20 * 8)));
  dir.write("arch/sub/S7469702.DAT", empty_month(746, 1997, 2));
  dir.write("arch/S7470001.DAT", "");
  dir.write("arch/S7459101.DAT", gen::join_records(month(745, 1991, 1)));
  dir.write("arch/S7450001.dat", gen::join_records(month()));
  dir.write("arch/S74A0001.DAT", gen::join_records(month()));
  // Not month files: never looked at.
  dir.write("arch/notes.txt", "station notes\n");
  dir.write("arch/S745001.DAT", gen::join_records(month()));
  dir.write("arch/sub/S7460001.EXL", "old table");

  const e2e::Run r = run_batch(dir, {"--report", "report.csv", "arch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "converted: 3\n"
            "cancelled: 2\n"
            "  \" PROGRAM CANCELED\": 1\n"
            "  \"410 PROGRAM CANCELED\": 1\n"
            "errors: 1\n"
            "skipped: 3\n"
            "diagnostic entries written: 2\n");
  const std::vector<std::vector<std::string>> rows = csv_rows(dir.read("report.csv"));
  const std::vector<std::vector<std::string>> expected = {
      {"path", "outcome", "message", "days_written", "listing_entries"},
      {"arch/S7450001.DAT", "converted", "", "31", "0"},
      {"arch/S7450001.dat", "skipped", "*", "0", "0"},
      {"arch/S7450002.DAT", "converted", "", "29", "2"},
      {"arch/S7459101.DAT", "skipped", "*", "0", "0"},
      {"arch/S7470001.DAT", "error", "*", "0", "0"},
      {"arch/S74A0001.DAT", "skipped", "*", "0", "0"},
      {"arch/sub/S7460001.DAT", "cancelled", "410 PROGRAM CANCELED", "0", "0"},
      {"arch/sub/S7460003.DAT", "cancelled", " PROGRAM CANCELED", "20", "0"},
      {"arch/sub/S7469702.DAT", "converted", "", "0", "0"},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 5u) << i;
    for (size_t f = 0; f < 5; ++f) {
      if (expected[i][f] == "*") {
        EXPECT_FALSE(rows[i][f].empty()) << rows[i][0];  // the reason, worded freely
      } else {
        EXPECT_EQ(rows[i][f], expected[i][f]) << rows[i][0];
      }
    }
  }
  // Each input not converted nor cancelled is named on the error channel.
  for (const char* p :
       {"arch/S7450001.dat", "arch/S7459101.DAT", "arch/S7470001.DAT", "arch/S74A0001.DAT"}) {
    EXPECT_NE(r.err.find(p), std::string::npos) << p;
  }
  EXPECT_FALSE(dir.exists("arch/S7459101.EXL"));
  EXPECT_FALSE(dir.exists("arch/S74A0001.EXL"));
  EXPECT_FALSE(dir.exists("arch/S745001.EXL"));
  EXPECT_EQ(e2e::crlf_lines(dir.read("arch/sub/S7469702.EMP")).size(), 28u);
  EXPECT_NE(dir.read("arch/sub/S7460001.EXL"), "old table");
}

TEST(BatchE2E, ExitStatus) {
  TempDir dir;
  dir.write("S7450001.DAT", gen::join_records(month()));
  dir.write("S7450002.DAT", gen::join_records(month(745, 2000, 2)));
  const e2e::Run ok = run_batch(dir, {"S7450001.DAT", "S7450002.DAT"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");  // no progress line: the error channel is not a terminal
  EXPECT_EQ(run_batch(dir, {"S7450001.DAT", "S7450003.DAT"}).status, 1);  // not there
  const e2e::Run usage = run_batch(dir, {});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("PATH"), std::string::npos) << usage.err;
  EXPECT_EQ(run_batch(dir, {"--help"}).status, 0);
  EXPECT_EQ(run_batch(dir, {"-j", "-3", "."}).status, 2);
}

TEST(BatchE2E, OutputFolderTakesEveryOutputAndRefusesASecondOfOneName) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("b"));
  dir.write("a/S7450001.DAT", gen::join_records(with_unreadable(month(), {7})));
  dir.write("b/S7450001.DAT", gen::join_records(first_n(month(), 16)));
  dir.write("b/S7460001.DAT", gen::join_records(month(746)));
  const e2e::Run r = run_batch(dir, {"--out", "out/tables", "--report", "r.csv", "a", "b"});
  EXPECT_EQ(r.status, 1);
  const Tree t = tree(dir);
  EXPECT_EQ(names(t),
            (std::vector<std::string>{"a/S7450001.DAT", "b/S7450001.DAT", "b/S7460001.DAT",
                                      "out/tables/S7450001.EXL", "out/tables/S7450001.LST",
                                      "out/tables/S7460001.EXL", "r.csv"}));
  // The table is the complete month of a/, not the cancelled one of b/.
  EXPECT_EQ(e2e::crlf_lines(t.at("out/tables/S7450001.EXL")).size(), 2u + 31u);
  const auto rows = csv_rows(t.at("r.csv"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2][0], "b/S7450001.DAT");
  EXPECT_EQ(rows[2][1], "error");
  EXPECT_NE(rows[2][2].find("a/S7450001.DAT"), std::string::npos) << rows[2][2];
}

TEST(BatchE2E, SpreadsheetCopiesBesideTheTable) {
  TempDir dir;
  dir.write("S7450001.DAT", gen::join_records(month()));
  dir.write("S7460001.DAT", gen::join_records(first_n(month(746), 40)));
  dir.write("S7470001.DAT", gen::join_records(month(747)));
  std::filesystem::create_directory(dir.file("S7470001.csv"));  // in the way of the copy
  const e2e::Run r = run_batch(dir, {"--csv", "--xlsx", "--report", "r.csv", "."});
  EXPECT_EQ(r.status, 1);
  for (const char* stem : {"S7450001", "S7460001"}) {
    const std::string s = stem;
    const std::vector<std::string> csv = e2e::crlf_lines(dir.read(s + ".csv"));
    EXPECT_GT(csv.size(), 1u) << s;
    EXPECT_EQ(dir.read(s + ".xlsx").substr(0, 2), "PK") << s;  // a zip container
  }
  // One header row and one row per day written.
  EXPECT_EQ(e2e::crlf_lines(dir.read("S7450001.csv")).size(), 1u + 31u);
  EXPECT_EQ(e2e::crlf_lines(dir.read("S7460001.csv")).size(), 1u + 5u);
  const auto rows = csv_rows(dir.read("r.csv"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3][0], "./S7470001.DAT");
  EXPECT_EQ(rows[3][1], "error");
}

}  // namespace
}  // namespace convrt
