// The batch converter's parts in-process: one input converted without a dialogue and how it
// ended, the outputs of an earlier run it removes, the names of its outputs, the inputs found
// under folders, conflicts of one station-month, the spreadsheet view, the notices and the
// progress line, the summary, the report and the options.
#include "batch/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/memory_platform.h"
#include "e2e.h"
#include "month_gen.h"
#include "test_support.h"

namespace convrt::batch {
namespace {

using Records = std::vector<std::string>;

Records month(int station = 745, int year = 2000, int mon = 1) {
  gen::MonthOptions o;
  o.station = station;
  o.year = year;
  o.month = mon;
  return gen::month_records(o);
}

// An input to convert, and one refused before conversion.
Input input(std::string path) { return {std::move(path), {}, Outcome::kSkipped}; }
Input refused(std::string path, std::string why) {
  return {std::move(path), std::move(why), Outcome::kSkipped};
}

Records without(Records r, size_t i) {
  r.erase(r.begin() + static_cast<long>(i));
  return r;
}

// Removal in a MemoryFileSystem: names in `folders` stand for folders, names in `stuck` cannot
// be removed; a name in `keep` is the same file only under that very name.
class MemoryRemover : public Remover {
 public:
  explicit MemoryRemover(MemoryFileSystem& fs) : fs_(fs) {}
  std::set<std::string> folders, stuck;

  Status remove_stale(const std::string& name, const std::vector<std::string>& keep,
                      std::string& error) override {
    if (folders.count(name) != 0) return Status::kKept;
    if (fs_.files.count(name) == 0) return Status::kAbsent;
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) return Status::kKept;
    if (stuck.count(name) != 0) {
      error = "Permission denied";
      return Status::kFailed;
    }
    fs_.files.erase(name);
    return Status::kRemoved;
  }

 private:
  MemoryFileSystem& fs_;
};

Result convert(const std::string& path, MemoryFileSystem& fs) {
  MemoryRemover remover(fs);
  return convert_input(path, {}, fs, remover);
}

TEST(BatchConvert, OutcomeOfEachEnding) {
  gen::MonthOptions jan;
  const struct {
    const char* what;
    std::string bytes;
    Outcome outcome;
    std::string message;
    int days;
    int entries;
  } cases[] = {
      {"complete month", gen::join_records(month()), Outcome::kConverted, "", 31, 0},
      {"three unreadable fields", gen::join_records(with_unreadable(month(), {0, 9, 247})),
       Outcome::kConverted, "", 31, 3},
      {"empty month", gen::join_records({gen::empty_month_record(jan)}), Outcome::kEmpty, "", 0, 0},
      {"first record of February", gen::join_records(month(745, 2000, 2)), Outcome::kCancelled,
       "410 PROGRAM CANCELED", 0, 0},
      {"a record of station 746",
       [] {
         Records r = month();
         r[gen::record_index(5, 12)] = gen::key_record('2', 746, 0, 1, 5, 12);
         return gen::join_records(r);
       }(),
       Outcome::kCancelled, "110 PROGRAM CANCELED", 4, 0},
      {"a type-8 record on day 2",
       [] {
         Records r = month();
         r[gen::record_index(2, 0)][0] = '8';
         return gen::join_records(r);
       }(),
       Outcome::kCancelled, "1 PROGRAM CANCELED", 1, 0},
      {"06 UTC of day 3 missing", gen::join_records(without(month(), gen::record_index(3, 6))),
       Outcome::kCancelled, "114 PROGRAM CANCELED", 2, 0},
      {"ends after day 20", gen::join_records(first_n(month(), 20 * 8)), Outcome::kCancelled,
       " PROGRAM CANCELED", 20, 0},
      {"no record at all", "", Outcome::kError, "", 0, 0},
      {"key not numeric", gen::join_records({gen::key_record('2', -1, 0, 1, 1, 0)}),
       Outcome::kError, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.files["S7450001.DAT"] = c.bytes;
    const Result r = convert("S7450001.DAT", fs);
    EXPECT_EQ(r.path, "S7450001.DAT");
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == Outcome::kError) {
      EXPECT_FALSE(r.message.empty());
    } else {
      EXPECT_EQ(r.message, c.message);
    }
    EXPECT_EQ(r.days_written, c.days);
    EXPECT_EQ(r.listing_entries, c.entries);
    EXPECT_EQ(fs.files.count("S7450001.LST"), c.entries > 0 ? 1u : 0u);
    EXPECT_EQ(fs.files.count("S7450001.EXL"), 1u);
  }
}

TEST(BatchConvert, OutputsOpenedOnFirstUseTakeTheirFixedNames) {
  MemoryFileSystem fs;
  gen::MonthOptions jan;
  fs.files["arch/s7450001.dat"] = gen::join_records({gen::empty_month_record(jan)});
  fs.files["arch/S7450001.DAT"] = gen::join_records(with_unreadable(month(), {3}));
  EXPECT_EQ(convert("arch/s7450001.dat", fs).outcome, Outcome::kEmpty);
  EXPECT_EQ(convert("arch/S7450001.DAT", fs).outcome, Outcome::kConverted);
  EXPECT_EQ(e2e::crlf_lines(fs.files["arch/s7450001.EMP"]).size(), 31u);
  EXPECT_EQ(e2e::crlf_lines(fs.files["arch/S7450001.LST"]).size(), 5u);
  EXPECT_EQ(e2e::crlf_lines(fs.files["arch/s7450001.EXL"]).size(), 2u);
  EXPECT_EQ(e2e::crlf_lines(fs.files["arch/S7450001.EXL"]).size(), 33u);
}

TEST(BatchConvert, NamesTheConverterRefusesAreSkippedUntouched) {
  const char* names[] = {"S7459101.DAT",     "S7455101.DAT", "S7450001.dat",
                         "s7450001.DAT",     "X7450001.DAT", "S74A0001.DAT",
                         "S7450001.DATX",    "S745001.DAT",  "S7450002.DAT" /* not there */,
                         "arch/S7450001.Dat"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    MemoryFileSystem fs;
    if (std::string(name) != "S7450002.DAT") fs.files[name] = gen::join_records(month());
    const size_t before = fs.files.size();
    const Result r = convert(name, fs);
    EXPECT_EQ(r.outcome, Outcome::kSkipped);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(fs.files.size(), before);
  }
}

TEST(BatchConvert, OutputFailuresAreErrors) {
  MemoryFileSystem fs;
  fs.files["S7450001.DAT"] = gen::join_records(with_unreadable(month(), {1}));
  fs.unwritable.insert("S7450001.EXL");
  Result r = convert("S7450001.DAT", fs);
  EXPECT_EQ(r.outcome, Outcome::kError);
  EXPECT_NE(r.message.find("S7450001.EXL"), std::string::npos) << r.message;

  fs.unwritable.clear();
  fs.full.insert("S7450001.LST");
  r = convert("S7450001.DAT", fs);
  EXPECT_EQ(r.outcome, Outcome::kError);
  EXPECT_NE(r.message.find("S7450001.LST"), std::string::npos) << r.message;
}

TEST(BatchStale, OutputsOfAnEarlierRunThatThisRunDoesNotWriteAreRemoved) {
  gen::MonthOptions jan;
  const std::string complete = gen::join_records(month());
  const std::string unreadable = gen::join_records(with_unreadable(month(), {4}));
  const std::string empty = gen::join_records({gen::empty_month_record(jan)});
  const std::string cancelled = gen::join_records(first_n(month(), 12 * 8));
  const std::string bad_key = gen::join_records({gen::key_record('2', -1, 0, 1, 1, 0)});
  const std::vector<std::string> earlier = {"S7450001.LST", "S7450001.EMP", "S7450001.csv",
                                            "S7450001.xlsx"};
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> kept;  // of the earlier outputs
    Outcome outcome;
  } cases[] = {
      {"complete month", complete, {}, Outcome::kConverted},
      {"unreadable field: a new listing", unreadable, {"S7450001.LST"}, Outcome::kConverted},
      {"emptied month", empty, {"S7450001.EMP"}, Outcome::kEmpty},
      {"cancelled", cancelled, {}, Outcome::kCancelled},
      {"key not numeric: the table holds the header", bad_key, {}, Outcome::kError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.files["S7450001.DAT"] = c.bytes;
    for (const std::string& name : earlier) fs.files[name] = "earlier run";
    // Other names are never touched: another month, another letter case, another extension.
    for (const char* other : {"S7460001.LST", "s7450001.LST", "S7450001.lst", "S7450001.txt"}) {
      fs.files[other] = "other";
    }
    const Result r = convert("S7450001.DAT", fs);
    EXPECT_EQ(r.outcome, c.outcome) << r.message;
    EXPECT_EQ(r.stale_removed, static_cast<int>(earlier.size() - c.kept.size()));
    for (const std::string& name : earlier) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
      ASSERT_EQ(fs.files.count(name), kept ? 1u : 0u) << name;
      if (kept) {
        EXPECT_NE(fs.files[name], "earlier run") << name;  // written by this run
      }
    }
    EXPECT_EQ(fs.files.size(), 6u + c.kept.size());  // input, table, 4 others, rewritten ones
  }
}

TEST(BatchStale, NothingIsRemovedWithoutATableAndFailuresAreErrors) {
  const std::string complete = gen::join_records(month());
  {
    SCOPED_TRACE("table file not created");
    MemoryFileSystem fs;
    fs.files["S7450001.DAT"] = complete;
    fs.files["S7450001.LST"] = "earlier run";
    fs.unwritable.insert("S7450001.EXL");
    EXPECT_EQ(convert("S7450001.DAT", fs).outcome, Outcome::kError);
    EXPECT_EQ(fs.files.count("S7450001.LST"), 1u);
  }
  {
    SCOPED_TRACE("name refused");
    MemoryFileSystem fs;
    fs.files["S7459101.DAT"] = complete;
    fs.files["S7459101.LST"] = "earlier run";
    EXPECT_EQ(convert("S7459101.DAT", fs).outcome, Outcome::kSkipped);
    EXPECT_EQ(fs.files.count("S7459101.LST"), 1u);
  }
  {
    SCOPED_TRACE("a folder and a file that cannot be removed");
    MemoryFileSystem fs;
    MemoryRemover remover(fs);
    fs.files["S7450001.DAT"] = complete;
    fs.files["S7450001.LST"] = "earlier run";
    fs.files["S7450001.xlsx"] = "earlier run";
    remover.folders.insert("S7450001.EMP");
    remover.stuck.insert("S7450001.LST");
    const Result r = convert_input("S7450001.DAT", {}, fs, remover);
    EXPECT_EQ(r.outcome, Outcome::kError);
    EXPECT_EQ(r.days_written, 31);
    EXPECT_NE(r.message.find("S7450001.LST"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("Permission denied"), std::string::npos) << r.message;
    EXPECT_EQ(r.stale_removed, 1);  // the workbook
    EXPECT_EQ(fs.files.count("S7450001.xlsx"), 0u);
  }
}

TEST(BatchNames, OutputsBesideTheInputOrInTheOutputFolder) {
  const struct {
    const char* input;
    const char* out_dir;
    OutputNames expected;
  } cases[] = {
      {"S7450001.DAT",
       "",
       {"S7450001.EXL", "S7450001.LST", "S7450001.EMP", "S7450001.csv", "S7450001.xlsx"}},
      {"arch/1999/s7459912.dat",
       "",
       {"arch/1999/s7459912.EXL", "arch/1999/s7459912.LST", "arch/1999/s7459912.EMP",
        "arch/1999/s7459912.csv", "arch/1999/s7459912.xlsx"}},
      {"arch/1999/S7459912.DAT",
       "out",
       {"out/S7459912.EXL", "out/S7459912.LST", "out/S7459912.EMP", "out/S7459912.csv",
        "out/S7459912.xlsx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const OutputNames n = output_names(c.input, c.out_dir);
    EXPECT_EQ(n.table, c.expected.table);
    EXPECT_EQ(n.listing, c.expected.listing);
    EXPECT_EQ(n.empty_month, c.expected.empty_month);
    EXPECT_EQ(n.csv, c.expected.csv);
    EXPECT_EQ(n.xlsx, c.expected.xlsx);
  }
}

TEST(BatchInputs, MonthFileShape) {
  const struct {
    const char* name;
    bool month_file;
  } cases[] = {
      {"S7450001.DAT", true},   {"s7450001.dat", true},  {"S7450001.dat", true},
      {"S74A0001.Dat", true},   {"S7450001.EXL", false}, {"S745001.DAT", false},
      {"S7450001.DATX", false}, {"X7450001.DAT", false}, {"S7450001.LST", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_month_file(c.name), c.month_file) << c.name;
}

TEST(BatchInputs, FoldersAreWalkedSortedAndEachFileTakenOnce) {
  e2e::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.file("arch/b/deep"));
  fs::create_directories(dir.file("arch/a"));
  for (const char* f :
       {"arch/b/deep/S7460001.DAT", "arch/a/S7450002.DAT", "arch/S7450001.DAT", "arch/S7450001.dat",
        "arch/S7450001.EXL", "arch/notes.txt", "arch/S745001.DAT", "loose.txt"}) {
    dir.write(f, "x");
  }
  fs::create_directory_symlink(dir.file("arch"), dir.file("arch/b/loop"));
  fs::create_hard_link(dir.file("arch/S7450001.DAT"), dir.file("arch/S7470001.DAT"));
  const std::string root = dir.path();
  // The folder given twice (once through the link), a file in it and a loose file given too.
  const std::vector<Input> inputs =
      collect_inputs({root + "/arch", root + "/arch/S7450001.DAT", root + "/loose.txt",
                      root + "/missing", root + "/arch/b/loop"});
  const std::vector<std::string> expected = {root + "/arch/S7450001.DAT",
                                             root + "/arch/S7450001.dat",
                                             root + "/arch/S7470001.DAT",
                                             root + "/arch/a/S7450002.DAT",
                                             root + "/arch/b/deep/S7460001.DAT",
                                             root + "/loose.txt",
                                             root + "/missing"};
  ASSERT_EQ(inputs.size(), expected.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(inputs[i].path, expected[i]);
    // A file named on the command line is an input whatever its name; its conversion decides.
    EXPECT_EQ(inputs[i].refusal.empty(), expected[i] != root + "/missing") << expected[i];
  }
  EXPECT_EQ(inputs.back().refusal_outcome, Outcome::kSkipped);
}

TEST(BatchInputs, OnlyRegularFilesAreReadAndNoneIsWaitedFor) {
  e2e::TempDir dir;
  namespace fs = std::filesystem;
  dir.write("S7450001.DAT", "x");
  ASSERT_EQ(::mkfifo(dir.file("S7450002.DAT").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", dir.file("S7450003.DAT"));
  fs::create_symlink("S7450001.DAT", dir.file("S7450004.DAT"));
  const struct {
    const char* name;
    const char* refusal;  // empty: read
  } cases[] = {
      {"S7450001.DAT", ""},
      {"S7450002.DAT", "a FIFO, not a regular file; not read"},
      {"S7450003.DAT", "a symbolic link to a character device, not a regular file; not read"},
      {"S7450004.DAT", ""},
      {"missing.DAT", "no such file or folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(regular_file_refusal(dir.file(c.name)), c.refusal) << c.name;
    // Opening never waits for a writer of the FIFO: the call returns, refused.
    const int fd = open_regular(dir.file(c.name));
    EXPECT_EQ(fd >= 0, std::string(c.refusal).empty()) << c.name;
    if (fd >= 0) ::close(fd);
    const int nb = open_regular_nonblocking(dir.file(c.name));
    EXPECT_EQ(nb >= 0, std::string(c.refusal).empty()) << c.name;
    if (nb < 0) continue;
    char buf[8];
    EXPECT_EQ(read_regular(nb, buf, sizeof buf), 1) << c.name;
    EXPECT_EQ(buf[0], 'x') << c.name;
    ::close(nb);
  }
}

TEST(BatchInputs, AReadThatWouldWaitIsMadeAgainBlocking) {
  // A pipe without data stands for a file whose non-blocking read would wait: the read waits
  // for the writer instead of failing, and the descriptor is blocking afterwards.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::write(ends[1], "day", 3), 3);
  });
  char buf[8];
  EXPECT_EQ(read_regular(ends[0], buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "day");
  EXPECT_EQ(::fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
  writer.join();
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(BatchInputs, OneStationMonthWhateverTheLetterCase) {
  const std::vector<Input> inputs = {input("a/S7450001.DAT"),
                                     input("a/S7460001.DAT"),
                                     input("a/s7450001.dat"),
                                     input("a/S7450001.dat"),  // refused name: takes nothing
                                     input("b/S7450001.DAT"),
                                     input("c/s7460001.dat"),
                                     input("d/S7459101.DAT"),
                                     input("e/S7459101.DAT"),
                                     refused("f/S7460001.DAT", "no such file or folder")};
  const struct {
    const char* out_dir;
    std::vector<std::pair<size_t, size_t>> conflicts;  // input, the earlier one it names
  } cases[] = {
      {"", {{2, 0}}},
      {"out", {{2, 0}, {4, 0}, {5, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out_dir);
    std::vector<Input> in = inputs;
    refuse_clashes(in, c.out_dir);
    for (size_t i = 0; i < in.size(); ++i) {
      SCOPED_TRACE(in[i].path);
      const auto hit = std::find_if(c.conflicts.begin(), c.conflicts.end(),
                                    [&](const auto& p) { return p.first == i; });
      if (hit == c.conflicts.end()) {
        EXPECT_EQ(in[i].refusal, inputs[i].refusal);
        EXPECT_EQ(in[i].refusal_outcome, Outcome::kSkipped);
        continue;
      }
      EXPECT_EQ(in[i].refusal_outcome, Outcome::kConflict);
      EXPECT_NE(in[i].refusal.find(inputs[hit->second].path + ":"), std::string::npos)
          << in[i].refusal;
    }
  }
}

TEST(BatchInputs, TwoSpellingsOfOneFolderAreOneFolder) {
  e2e::TempDir dir;
  std::filesystem::create_directories(dir.file("a/b"));
  const std::string a = dir.path() + "/a";
  std::vector<Input> in = {input(a + "/S7450001.DAT"), input(a + "/b/../s7450001.dat"),
                           input(dir.path() + "/./a/S7460001.DAT"), input(a + "/b/S7460001.DAT")};
  refuse_clashes(in, "");
  EXPECT_TRUE(in[0].refusal.empty());
  EXPECT_EQ(in[1].refusal_outcome, Outcome::kConflict);
  EXPECT_TRUE(in[2].refusal.empty());
  EXPECT_TRUE(in[3].refusal.empty());  // another folder
}

TEST(BatchSheet, DayLinesAndTrailerOfTheTableFile) {
  const std::string header = "header 1\r\nheader 2\r\n";
  const std::string bad =
      "  Invalid Record In Input File Column 1-14\r\n"
      "  Please Quality Control This File with Program Brelvane\r\n\r\n";
  const std::vector<std::string> message = {
      "  Invalid Record In Input File Column 1-14",
      "  Please Quality Control This File with Program Brelvane", ""};

  sheet::Month m = sheet_month("745 2000-01", header + "day 1\r\nday 2\r\n", "", 2, "");
  EXPECT_EQ(m.title, "745 2000-01");
  EXPECT_EQ(m.day_lines, (std::vector<std::string>{"day 1", "day 2"}));
  EXPECT_TRUE(m.trailer_lines.empty());
  EXPECT_EQ(m.message, "");

  m = sheet_month("745 2000-01", header + "day 1\r\n" + bad, "", 1, " PROGRAM CANCELED");
  EXPECT_EQ(m.day_lines, (std::vector<std::string>{"day 1"}));
  EXPECT_EQ(m.trailer_lines, message);
  EXPECT_EQ(m.message, " PROGRAM CANCELED");

  // An empty month: the day lines come from the empty-month file.
  m = sheet_month("745 2000-02", header + bad, "empty 1\r\nempty 2\r\n", 0, " PROGRAM CANCELED");
  EXPECT_EQ(m.day_lines, (std::vector<std::string>{"empty 1", "empty 2"}));
  EXPECT_EQ(m.trailer_lines, message);
}

TEST(BatchPool, ResultsInInputOrderWithProgressErasedAtTheEnd) {
  MemoryFileSystem fs;
  fs.files["S7450001.DAT"] = gen::join_records(month());
  fs.files["S7450002.DAT"] = gen::join_records(first_n(month(745, 2000, 2), 8));
  const std::vector<Input> inputs = {input("S7450001.DAT"), input("S7450002.DAT"),
                                     refused("x/S7450003.DAT", "no such file or folder")};
  std::ostringstream progress;
  MemoryRemover remover(fs);
  Feedback feedback;
  feedback.stream = &progress;
  feedback.progress = true;
  const std::vector<Result> r = convert_all(inputs, {}, 1, fs, remover, feedback);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].path, "S7450001.DAT");
  EXPECT_EQ(r[0].outcome, Outcome::kConverted);
  EXPECT_EQ(r[1].outcome, Outcome::kCancelled);
  EXPECT_EQ(r[2].path, "x/S7450003.DAT");
  EXPECT_EQ(r[2].outcome, Outcome::kSkipped);
  EXPECT_EQ(r[2].message, "no such file or folder");

  const std::string p = progress.str();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.front(), '\r');
  EXPECT_NE(p.find("3/3 files"), std::string::npos) << p;
  EXPECT_EQ(p.find('\n'), std::string::npos);
  // The last draw is blanked out and the cursor left at the start of the line.
  const size_t last = p.rfind('\r', p.size() - 2);
  EXPECT_EQ(p.back(), '\r');
  EXPECT_EQ(p.substr(last + 1, p.size() - last - 2).find_first_not_of(' '), std::string::npos);
}

TEST(BatchPool, MoreJobsThanInputsWithoutProgress) {
  MemoryFileSystem fs;
  fs.files["S7450001.DAT"] = gen::join_records(month());
  MemoryRemover remover(fs);
  const std::vector<Result> r = convert_all({input("S7450001.DAT")}, {}, 4, fs, remover, {});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].outcome, Outcome::kConverted);
}

TEST(BatchPool, NoticesInInputOrderNeverInsideTheProgressLine) {
  MemoryFileSystem fs;
  fs.files["S7450001.DAT"] = gen::join_records(first_n(month(), 8));
  fs.files["S7450002.DAT"] = gen::join_records(month(745, 2000, 3));
  fs.files["S7450003.DAT"] = "";
  const std::vector<Input> inputs = {input("S7450001.DAT"), refused("S7450001.dat", "no such"),
                                     input("S7450002.DAT"), input("S7450003.DAT"),
                                     input("S7450004.DAT")};
  for (const bool progress : {false, true}) {
    SCOPED_TRACE(progress);
    std::ostringstream err;
    MemoryRemover remover(fs);
    Feedback feedback;
    feedback.stream = &err;
    feedback.progress = progress;
    feedback.notice = [](const Result& r) { return r.path + " " + outcome_name(r.outcome) + "\n"; };
    convert_all(inputs, {}, 1, fs, remover, feedback);
    // The text between carriage returns that ends a line is a notice; the rest is progress.
    std::string notices;
    std::string text = err.str();
    for (size_t pos = 0; pos < text.size();) {
      const size_t cr = text.find('\r', pos);
      const std::string part = text.substr(pos, cr == std::string::npos ? cr : cr - pos);
      if (part.find('\n') != std::string::npos) {
        EXPECT_EQ(part.find("files"), std::string::npos) << part;  // no progress before a notice
        notices += part;
      }
      if (cr == std::string::npos) break;
      pos = cr + 1;
    }
    EXPECT_EQ(notices,
              "S7450001.DAT cancelled\n"
              "S7450001.dat skipped\n"
              "S7450002.DAT cancelled\n"
              "S7450003.DAT error\n"
              "S7450004.DAT skipped\n");
    EXPECT_EQ(text.find("files") != std::string::npos, progress);
  }
}

TEST(BatchSummary, CountsAndExitStatus) {
  const std::vector<Result> results = {
      {"a", Outcome::kConverted, "", 31, 2, 1},
      {"b", Outcome::kCancelled, "114 PROGRAM CANCELED", 2, 1, 0},
      {"c", Outcome::kCancelled, " PROGRAM CANCELED", 20, 0, 3},
      {"d", Outcome::kCancelled, "114 PROGRAM CANCELED", 5, 0, 0},
      {"e", Outcome::kError, "cannot create table file e.EXL", 0, 0, 0},
      {"f", Outcome::kSkipped, "the year of the name is before 1992", 0, 0, 0},
      {"g", Outcome::kConflict, "same station-month as G", 0, 0, 0},
      {"h", Outcome::kEmpty, "", 0, 0, 0},
      {"i", Outcome::kEmpty, "", 0, 0, 0},
  };
  Summary s = summarize(results);
  s.output_folder = "out/t\xe9";
  s.elapsed_seconds = 65.4321;
  EXPECT_EQ(summary_text(s),
            "converted: 1\n"
            "empty: 2\n"
            "cancelled: 3\n"
            "  \" PROGRAM CANCELED\": 1\n"
            "  \"114 PROGRAM CANCELED\": 2\n"
            "errors: 1\n"
            "skipped: 1\n"
            "conflicts: 1\n"
            "diagnostic entries written: 3\n"
            "stale outputs removed: 4\n"
            "output folder: out/t\\xE9\n"
            "elapsed: 65.43 s\n");
  EXPECT_NE(summary_text(summarize({})).find("\noutput folder: beside each input\n"),
            std::string::npos);
  EXPECT_EQ(exit_status(s), kExitNotAllConverted);
  EXPECT_EQ(exit_status(summarize({results[0], results[7]})), kExitAllConverted);
  EXPECT_EQ(exit_status(summarize({})), kExitAllConverted);
  for (size_t i = 1; i < 7; ++i) {
    EXPECT_EQ(exit_status(summarize({results[0], results[i]})), kExitNotAllConverted) << i;
  }
}

TEST(BatchNotices, OneLineForEachInputNotConverted) {
  const struct {
    Result result;
    const char* line;
  } cases[] = {
      {{"a/S7450001.DAT", Outcome::kConverted, "", 31, 0, 0}, ""},
      {{"a/S7450002.DAT", Outcome::kEmpty, "", 0, 0, 0}, ""},
      {{"a/S7450003.DAT", Outcome::kCancelled, "114 PROGRAM CANCELED", 2, 0, 0},
       "convrt-batch: a/S7450003.DAT: cancelled: 114 PROGRAM CANCELED\n"},
      {{"a/S7450004.DAT", Outcome::kError, "\"O\x86\" is not a number", 0, 0, 0},
       "convrt-batch: a/S7450004.DAT: error: \"O\\x86\" is not a number\n"},
      {{"t\xe9\n/S745\x01\xff"
        "01.DAT",
        Outcome::kSkipped, "not numeric", 0, 0, 0},
       "convrt-batch: t\\xE9\\x0A/S745\\x01\\xFF01.DAT: skipped: not numeric\n"},
      {{"b/s7450001.dat", Outcome::kConflict, "same station-month as b/S7450001.DAT", 0, 0, 0},
       "convrt-batch: b/s7450001.dat: conflict: same station-month as b/S7450001.DAT\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(notice_line(c.result), c.line) << c.result.path;
}

TEST(BatchReport, FieldQuoting) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"arch/S7450001.DAT", "arch/S7450001.DAT"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" PROGRAM CANCELED", "\" PROGRAM CANCELED\""},
      {"End ", "\"End \""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;
}

TEST(BatchReport, HeaderAndOneRowPerInput) {
  const std::string csv =
      report_csv({{"a/S7450001.DAT", Outcome::kConverted, "", 31, 4},
                  {"b,c/S7450001.DAT", Outcome::kCancelled, " PROGRAM CANCELED", 20, 0},
                  {"S7459101.DAT", Outcome::kSkipped, "year", 0, 0}});
  EXPECT_EQ(csv,
            "path,outcome,message,days_written,listing_entries\r\n"
            "a/S7450001.DAT,converted,,31,4\r\n"
            "\"b,c/S7450001.DAT\",cancelled,\" PROGRAM CANCELED\",20,0\r\n"
            "S7459101.DAT,skipped,year,0,0\r\n");
  // Bytes of the inputs' names and fields are escaped: the report is ASCII, one line a row.
  EXPECT_EQ(report_csv({{"t\xe9\r\n/S7450001.DAT", Outcome::kError, "\"\x80\x07\" bad", 0, 0},
                        {"a/S7450002.DAT", Outcome::kEmpty, "", 0, 0},
                        {"a/s7450002.dat", Outcome::kConflict, "same as a/S7450002.DAT", 0, 0}}),
            "path,outcome,message,days_written,listing_entries\r\n"
            "t\\xE9\\x0D\\x0A/S7450001.DAT,error,\"\"\"\\x80\\x07\"\" bad\",0,0\r\n"
            "a/S7450002.DAT,empty,,0,0\r\n"
            "a/s7450002.dat,conflict,same as a/S7450002.DAT,0,0\r\n");
}

TEST(BatchOptions, UsageErrorsHelpAndVersion) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, kExitUsage},         {{"-j", "0", "x"}, kExitUsage}, {{"-j", "many", "x"}, kExitUsage},
      {{"--jobs"}, kExitUsage}, {{"--bogus", "x"}, kExitUsage}, {{"--report"}, kExitUsage},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(run_batch(c.args, out, err, false), c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str().rfind("convrt-batch: ", 0), 0u) << err.str();
  }

  std::ostringstream out, err;
  EXPECT_EQ(run_batch({"--help"}, out, err, false), 0);
  for (const char* option :
       {"PATH", "--jobs", "--out", "--report", "--csv", "--xlsx", "--columns", "conflict"}) {
    EXPECT_NE(out.str().find(option), std::string::npos) << option;
  }
  std::ostringstream vout, verr;
  EXPECT_EQ(run_batch({"--version"}, vout, verr, false), 0);
  EXPECT_EQ(vout.str(), std::string("convrt-batch ") + kVersion + "\n");
}

TEST(BatchOptions, ColumnsPrintsTheDataDictionary) {
  std::ostringstream out, err;
  EXPECT_EQ(run_batch({"--columns"}, out, err, false), 0);
  EXPECT_EQ(out.str(), sheet::dictionary_csv());
  EXPECT_EQ(out.str().rfind("column,element,unit,decimals,meaning\r\n", 0), 0u) << out.str();
  EXPECT_EQ(err.str(), "");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--columns", "x"}, {"--columns", "--report", "r.csv"}}) {
    std::ostringstream o, e;
    EXPECT_EQ(run_batch(args, o, e, false), kExitUsage) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace convrt::batch
