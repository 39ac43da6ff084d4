// The batch converter through its built binary: the same files as the interactive converter
// writes for the same inputs, the same tree and messages whatever the number of jobs, a folder
// of mixed good and bad month files, outputs of an earlier run, two names of one station-month,
// the output folder, the spreadsheet copies, input bytes in messages, the report file, the data
// dictionary and the exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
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
    const std::string rel = e.path().lexically_relative(dir.path()).string();
    t[rel] = dir.read(rel);
  }
  return t;
}

// True for "elapsed: " with a number of seconds with two decimals, " s" and the line end.
bool elapsed_line(const std::string& line) {
  const std::string head = "elapsed: ", tail = " s\n";
  if (line.size() < head.size() + 4 + tail.size() || line.rfind(head, 0) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
  const size_t point = number.find('.');
  return point != std::string::npos && point >= 1 && number.size() == point + 3 &&
         number.find_first_not_of("0123456789") == point &&
         number.find_first_not_of("0123456789", point + 1) == std::string::npos;
}

// Standard output without its last line, the elapsed time, which must be there.
std::string without_elapsed(const std::string& out) {
  const size_t last = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  const size_t start = last == std::string::npos ? 0 : last + 1;
  EXPECT_TRUE(elapsed_line(out.substr(start))) << out;
  return out.substr(0, start);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t e; (e = text.find('\n', pos)) != std::string::npos; pos = e + 1) {
    lines.push_back(text.substr(pos, e - pos));
  }
  return lines;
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
              gen::join_records(
                  with_unreadable(month(746, 1999, m, static_cast<uint32_t>(m)), {size_t(m)})));
    std::snprintf(name, sizeof name, "S745%02d%02d.DAT", 0, m);
    Records r = month(745, 2000, m, static_cast<uint32_t>(100 + m));
    if (m % 4 == 0) r = first_n(r, 9 * 8);  // ends early
    dir.write(std::string("arch/2000/745/") + name, gen::join_records(r));
  }
  dir.write("arch/2000/S7470002.DAT", empty_month(747, 2000, 2));
  dir.write("arch/2000/S7470002.LST", "listing of an earlier run");
  dir.write("arch/2000/s7470002.dat", gen::join_records(month(747, 2000, 2)));  // conflict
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
  EXPECT_EQ(without_elapsed(r1.out), without_elapsed(r8.out));
  EXPECT_NE(r1.out.find("\nconflicts: 1\n"), std::string::npos) << r1.out;
  EXPECT_NE(r1.out.find("\nstale outputs removed: 1\n"), std::string::npos) << r1.out;
  EXPECT_EQ(r1.err, r8.err);
  // Four cancelled, the empty file, the name of 1991 and the conflict, in path order.
  const std::vector<std::string> err = lines_of(r1.err);
  const std::vector<std::string> paths = {
      "arch/2000/745/S7450004.DAT", "arch/2000/745/S7450008.DAT", "arch/2000/745/S7450012.DAT",
      "arch/2000/S7470003.DAT",     "arch/2000/s7470002.dat",     "arch/S7489101.DAT",
      "arch/S7490001.DAT"};
  ASSERT_EQ(err.size(), paths.size()) << r1.err;
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(err[i].rfind("convrt-batch: " + paths[i] + ": ", 0), 0u) << err[i];
  }
  const Tree t1 = tree(one);
  // 29 inputs, 27 tables (none for the name of 1991 nor the conflict), 12 listings, one
  // empty-month file (the stale listing beside it removed) and the report.
  EXPECT_EQ(t1.size(), 70u);
  EXPECT_EQ(t1.count("arch/2000/S7470002.LST"), 0u);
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
  dir.write("arch/s7450002.dat", gen::join_records(month(745, 2000, 2)));
  dir.write("arch/S74A0001.DAT", gen::join_records(month()));
  // Not month files: never looked at.
  dir.write("arch/notes.txt", "station notes\n");
  dir.write("arch/S745001.DAT", gen::join_records(month()));
  dir.write("arch/sub/S7460001.EXL", "old table");

  const e2e::Run r = run_batch(dir, {"--report", "report.csv", "arch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_elapsed(r.out),
            "converted: 2\n"
            "empty: 1\n"
            "cancelled: 2\n"
            "  \" PROGRAM CANCELED\": 1\n"
            "  \"410 PROGRAM CANCELED\": 1\n"
            "errors: 1\n"
            "skipped: 3\n"
            "conflicts: 1\n"
            "diagnostic entries written: 2\n"
            "stale outputs removed: 0\n"
            "output folder: beside each input\n");
  const std::vector<std::vector<std::string>> rows = csv_rows(dir.read("report.csv"));
  const std::vector<std::vector<std::string>> expected = {
      {"path", "outcome", "message", "days_written", "listing_entries"},
      {"arch/S7450001.DAT", "converted", "", "31", "0"},
      {"arch/S7450001.dat", "skipped", "*", "0", "0"},
      {"arch/S7450002.DAT", "converted", "", "29", "2"},
      {"arch/S7459101.DAT", "skipped", "*", "0", "0"},
      {"arch/S7470001.DAT", "error", "*", "0", "0"},
      {"arch/S74A0001.DAT", "skipped", "*", "0", "0"},
      {"arch/s7450002.dat", "conflict", "*", "0", "0"},
      {"arch/sub/S7460001.DAT", "cancelled", "410 PROGRAM CANCELED", "0", "0"},
      {"arch/sub/S7460003.DAT", "cancelled", " PROGRAM CANCELED", "20", "0"},
      {"arch/sub/S7469702.DAT", "empty", "", "0", "0"},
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
  // Each input neither converted nor empty is named on the error channel, in path order.
  const std::vector<std::string> err = lines_of(r.err);
  const std::vector<std::string> expected_err = {
      "convrt-batch: arch/S7450001.dat: skipped: ",
      "convrt-batch: arch/S7459101.DAT: skipped: ",
      "convrt-batch: arch/S7470001.DAT: error: ",
      "convrt-batch: arch/S74A0001.DAT: skipped: ",
      "convrt-batch: arch/s7450002.dat: conflict: same station-month as arch/S7450002.DAT: ",
      "convrt-batch: arch/sub/S7460001.DAT: cancelled: 410 PROGRAM CANCELED",
      "convrt-batch: arch/sub/S7460003.DAT: cancelled:  PROGRAM CANCELED"};
  ASSERT_EQ(err.size(), expected_err.size()) << r.err;
  for (size_t i = 0; i < err.size(); ++i) {
    EXPECT_EQ(err[i].rfind(expected_err[i], 0), 0u) << err[i];
    if (expected_err[i].back() != ' ') {
      EXPECT_EQ(err[i], expected_err[i]);
    }
  }
  EXPECT_FALSE(dir.exists("arch/s7450002.EXL"));
  EXPECT_EQ(e2e::crlf_lines(dir.read("arch/S7450002.EXL")).size(), 2u + 29u);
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
  for (const char* f : {"a", "b", "c"}) std::filesystem::create_directories(dir.file(f));
  dir.write("a/S7450001.DAT", gen::join_records(with_unreadable(month(), {7})));
  dir.write("b/S7450001.DAT", gen::join_records(first_n(month(), 16)));
  dir.write("b/S7460001.DAT", gen::join_records(month(746)));
  dir.write("c/s7450001.dat", gen::join_records(month()));
  const e2e::Run r = run_batch(dir, {"--out", "out/tables", "--report", "r.csv", "a", "b", "c"});
  EXPECT_EQ(r.status, 1);
  const Tree t = tree(dir);
  EXPECT_EQ(names(t), (std::vector<std::string>{
                          "a/S7450001.DAT", "b/S7450001.DAT", "b/S7460001.DAT", "c/s7450001.dat",
                          "out/tables/S7450001.EXL", "out/tables/S7450001.LST",
                          "out/tables/S7460001.EXL", "r.csv"}));
  // The table is the complete month of a/, not the cancelled one of b/.
  EXPECT_EQ(e2e::crlf_lines(t.at("out/tables/S7450001.EXL")).size(), 2u + 31u);
  const auto rows = csv_rows(t.at("r.csv"));
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i : {2u, 4u}) {
    EXPECT_EQ(rows[i][1], "conflict") << rows[i][0];
    EXPECT_NE(rows[i][2].find("a/S7450001.DAT"), std::string::npos) << rows[i][2];
  }
  EXPECT_EQ(rows[4][0], "c/s7450001.dat");
  EXPECT_NE(r.out.find("\nconflicts: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\noutput folder: out/tables\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("convrt-batch: c/s7450001.dat: conflict: same station-month as "
                       "a/S7450001.DAT: "),
            std::string::npos)
      << r.err;
}

TEST(BatchE2E, TwoNamesOfOneStationMonthInOneFolder) {
  TempDir dir;
  dir.write("s7450109.dat", gen::join_records(first_n(month(745, 2001, 9), 40)));
  dir.write("S7450109.DAT", gen::join_records(month(745, 2001, 9)));
  dir.write("S7460109.DAT", gen::join_records(month(746, 2001, 9)));
  const e2e::Run r = run_batch(dir, {"--report", "r.csv", "."});
  EXPECT_EQ(r.status, 1);
  const Tree t = tree(dir);
  // The first in path order ("S" before "s") is converted; the other writes nothing.
  EXPECT_EQ(names(t), (std::vector<std::string>{"S7450109.DAT", "S7450109.EXL", "S7460109.DAT",
                                                "S7460109.EXL", "r.csv", "s7450109.dat"}));
  EXPECT_EQ(e2e::crlf_lines(t.at("S7450109.EXL")).size(), 2u + 30u);
  EXPECT_EQ(r.err,
            "convrt-batch: ./s7450109.dat: conflict: same station-month as ./S7450109.DAT: both "
            "would write ./S7450109.EXL and the other outputs of that name\n");
  const auto rows = csv_rows(t.at("r.csv"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3],
            (std::vector<std::string>{"./s7450109.dat", "conflict", rows[3][2], "0", "0"}));
  EXPECT_EQ(without_elapsed(r.out),
            "converted: 2\nempty: 0\ncancelled: 0\nerrors: 0\nskipped: 0\nconflicts: 1\n"
            "diagnostic entries written: 0\nstale outputs removed: 0\n"
            "output folder: beside each input\n");
}

TEST(BatchE2E, OutputsOfAnEarlierRunAreRemovedWhenTheMonthIsConvertedAgain) {
  TempDir dir;
  // First run: a month with an unreadable field that ends after 12 days, a complete one with an
  // unreadable field, and an empty month, with both spreadsheet copies.
  dir.write("S7450001.DAT", gen::join_records(with_unreadable(first_n(month(), 12 * 8), {3})));
  dir.write("S7480001.DAT", gen::join_records(with_unreadable(month(748), {3})));
  dir.write("S7460001.DAT", empty_month(746, 2000, 1));
  const e2e::Run first = run_batch(dir, {"--csv", "--xlsx", "."});
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(tree(dir).size(), 3u + 3u + 2u + 1u + 6u);  // inputs, tables, listings, EMP, copies

  // The first month fixed, the second emptied, the third filled; and a new station whose
  // output names are taken by a folder and by two names of its own input file.
  dir.write("S7450001.DAT", gen::join_records(month()));
  dir.write("S7480001.DAT", empty_month(748, 2000, 1));
  dir.write("S7460001.DAT", gen::join_records(month(746)));
  dir.write("S7470001.DAT", gen::join_records(month(747)));
  std::filesystem::create_directory(dir.file("S7470001.csv"));
  std::filesystem::create_hard_link(dir.file("S7470001.DAT"), dir.file("S7470001.LST"));
  std::filesystem::create_symlink("S7470001.DAT", dir.file("S7470001.EMP"));
  // Names that only look alike: never touched.
  for (const char* other : {"S7450001.LST.bak", "S7450001.txt", "s7450001.LST", "S7490001.LST"}) {
    dir.write(other, "keep");
  }
  const e2e::Run second = run_batch(dir, {"--report", "r.csv", "."});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_NE(second.out.find("\nstale outputs removed: 9\n"), std::string::npos) << second.out;
  const Tree t = tree(dir);
  EXPECT_EQ(names(t), (std::vector<std::string>{
                          "S7450001.DAT", "S7450001.EXL", "S7450001.LST.bak", "S7450001.txt",
                          "S7460001.DAT", "S7460001.EXL", "S7470001.DAT", "S7470001.EMP",
                          "S7470001.EXL", "S7470001.LST", "S7480001.DAT", "S7480001.EMP",
                          "S7480001.EXL", "S7490001.LST", "r.csv", "s7450001.LST"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("S7470001.csv")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("S7470001.EMP")));
  EXPECT_EQ(t.at("S7470001.LST"), t.at("S7470001.DAT"));
  EXPECT_EQ(e2e::crlf_lines(t.at("S7480001.EMP")).size(), 31u);

  // A file named on the command line is an input of the run, whatever its name: never removed.
  dir.write("S7450001.xlsx", "an input");
  const e2e::Run third = run_batch(dir, {"S7450001.DAT", "S7450001.xlsx"});
  EXPECT_EQ(third.status, 1);
  EXPECT_NE(third.err.find("convrt-batch: S7450001.xlsx: skipped: "), std::string::npos);
  EXPECT_EQ(dir.read("S7450001.xlsx"), "an input");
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

// True when every byte is printable ASCII or one of `allowed`.
bool printable(const std::string& text, std::string_view allowed) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 0x20 && c <= 0x7E) || allowed.find(c) != std::string_view::npos;
  });
}

TEST(BatchE2E, InputBytesAreEscapedInTheReportAndOnTheErrorChannel) {
  TempDir dir;
  const std::string folder = "st\xe9\x01\n";
  std::filesystem::create_directories(dir.file(folder));
  // A binary month file: the hour of its first record holds bytes that are not text.
  std::string record = gen::key_record('2', 745, 0, 1, 1, 0);
  record[12] = '\x80';
  record[13] = '\x07';
  dir.write(folder + "/S7450001.DAT", gen::join_records({record}));
  dir.write(folder +
                "/S745\x01\xff"
                "01.DAT",
            "not looked at: the name is refused");
  const e2e::Run r = run_batch(dir, {"--report", "r.csv", folder});
  EXPECT_EQ(r.status, 1);
  const std::string report = dir.read("r.csv");
  EXPECT_TRUE(printable(report, "\r\n")) << report;
  EXPECT_TRUE(printable(r.err, "\n")) << r.err;
  const std::string escaped = "st\\xE9\\x01\\x0A/";
  const auto rows = csv_rows(report);
  ASSERT_EQ(rows.size(), 3u) << report;
  EXPECT_EQ(rows[1][0], escaped + "S745\\x01\\xFF01.DAT");
  EXPECT_EQ(rows[1][1], "skipped");
  EXPECT_EQ(rows[2][0], escaped + "S7450001.DAT");
  EXPECT_EQ(rows[2][1], "error");
  EXPECT_NE(rows[2][2].find("\\x80\\x07"), std::string::npos) << rows[2][2];
  EXPECT_NE(r.err.find("convrt-batch: " + escaped + "S7450001.DAT: error: "), std::string::npos)
      << r.err;

  // The report as a researcher reads it.
  const e2e::Run probe = e2e::run("/usr/bin/python3", dir, "", {"-c", "import pandas"});
  if (probe.status != 0) GTEST_SKIP() << "no pandas for /usr/bin/python3: " << probe.err;
  const e2e::Run py = e2e::run(
      "/usr/bin/python3", dir, "",
      {"-c",
       "import sys, pandas\n"
       "df = pandas.read_csv(sys.argv[1], dtype=str, keep_default_na=False)\n"
       "print(list(df.columns))\n"
       "for _, row in df.iterrows(): print(row['path'], row['outcome'], row['days_written'])\n",
       "r.csv"});
  EXPECT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(py.out, "['path', 'outcome', 'message', 'days_written', 'listing_entries']\n" +
                        escaped + "S745\\x01\\xFF01.DAT skipped 0\n" + escaped +
                        "S7450001.DAT error 0\n");
}

TEST(BatchE2E, TheReportIsReplacedOnlyWhenComplete) {
  TempDir dir;
  dir.write("S7450001.DAT", gen::join_records(month()));
  dir.write("old.csv", "report of an earlier run");
  std::filesystem::create_directory(dir.file("folder"));
  // A report that cannot be created stops the run before any conversion.
  for (const char* report : {"missing/r.csv", "folder"}) {
    SCOPED_TRACE(report);
    const e2e::Run r = run_batch(dir, {"--report", report, "S7450001.DAT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(std::string("convrt-batch: cannot create report file ") + report, 0), 0u)
        << r.err;
    EXPECT_FALSE(dir.exists("S7450001.EXL"));
  }
  // Through a symbolic link: the link stays and points at the new report.
  std::filesystem::create_symlink("old.csv", dir.file("link.csv"));
  const e2e::Run r = run_batch(dir, {"--report", "link.csv", "S7450001.DAT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.csv")));
  EXPECT_EQ(csv_rows(dir.read("old.csv")),
            (std::vector<std::vector<std::string>>{
                {"path", "outcome", "message", "days_written", "listing_entries"},
                {"S7450001.DAT", "converted", "", "31", "0"}}));
  // Nothing is left under a temporary name.
  EXPECT_EQ(names(tree(dir)),
            (std::vector<std::string>{"S7450001.DAT", "S7450001.EXL", "link.csv", "old.csv"}));
}

TEST(BatchE2E, ColumnsPrintsTheDictionaryOfTheCopiesAndCreatesNothing) {
  TempDir dir;
  const e2e::Run r = run_batch(dir, {"--columns"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(tree(dir).empty());
  const auto rows = csv_rows(r.out);
  ASSERT_GT(rows.size(), 1u) << r.out;
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"column", "element", "unit", "decimals", "meaning"}));
  // One row per column of the CSV copy, in its order.
  dir.write("S7450001.DAT", gen::join_records(month()));
  ASSERT_EQ(run_batch(dir, {"--csv", "S7450001.DAT"}).status, 0);
  const auto copy = csv_rows(dir.read("S7450001.csv"));
  ASSERT_FALSE(copy.empty());
  std::vector<std::string> listed;
  for (size_t i = 1; i < rows.size(); ++i) listed.push_back(rows[i].at(0));
  EXPECT_EQ(listed, copy[0]);
  EXPECT_EQ(run_batch(dir, {"--columns", "S7450001.DAT"}).status, 2);
}

TEST(BatchE2E, TheWorkbookIsDatedByItsInput) {
  TempDir dir;
  dir.write("S7450001.DAT", gen::join_records(month()));
  // 2001-02-03 04:05:06 UTC.
  const struct timespec times[2] = {{981173106, 0}, {981173106, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("S7450001.DAT").c_str(), times, 0), 0);
  ASSERT_EQ(run_batch(dir, {"--xlsx", "S7450001.DAT"}).status, 0);
  const e2e::Run py =
      e2e::run("/usr/bin/python3", dir, "",
               {"-c",
                "import sys, zipfile\n"
                "print(zipfile.ZipFile(sys.argv[1]).read('docProps/core.xml').decode())\n",
                "S7450001.xlsx"});
  ASSERT_EQ(py.status, 0) << py.err;
  EXPECT_NE(py.out.find(">2001-02-03T04:05:06Z</dcterms:created>"), std::string::npos) << py.out;
}

}  // namespace
}  // namespace convrt
