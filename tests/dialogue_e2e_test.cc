// The command line and the start dialogue through the real binary: --help and --version, the
// arguments that name outputs, names accepted and refused, the year gate, a missing file, the
// end of console input, and the table file created or replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "month_gen.h"

namespace convrt {
namespace {

using e2e::banner;
using e2e::run_convrt;
using e2e::TempDir;

using gen::month_file;

int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

constexpr char kHeaderStart[] = "                                                    HOUR     00";

// The names of the files in `dir`.
std::set<std::string> files_in(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// What the usage must tell: the program, what it converts, and that the arguments name the
// listing and the empty-month file, with "--" before a name that looks like an option.
bool is_usage(const std::string& out) {
  for (const char* part : {"Usage: convrt", "SIIIYYMM.DAT", "SIIIYYMM.EXL", "diagnostic listing",
                           "empty-month file", "\"--\"", "--help", "--version"}) {
    if (out.find(part) == std::string::npos) return false;
  }
  return out.back() == '\n';
}

TEST(CommandLineE2E, HelpAndVersionShowTheirTextAndCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // empty: the usage
  };
  const Case cases[] = {
      {{"--help"}, ""},
      {{"--version"}, "convrt 1.0.0\n"},
      {{"x.lst", "--help"}, ""},  // anywhere before a "--"
      {{"--help", "--"}, ""},
      {{"--version", "--help"}, "convrt 1.0.0\n"},  // the first of them decides
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The name typed at the console would be converted if the dialogue ran.
    dir.write("S7450001.DAT", month_file(745, 2000, 1));
    const e2e::Run r = run_convrt(dir, "S7450001.DAT\n", c.args);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << shown;
    if (c.out.empty()) {
      EXPECT_TRUE(is_usage(r.out)) << shown << ": " << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << shown;
    }
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(files_in(dir), std::set<std::string>{"S7450001.DAT"}) << shown;
  }
}

TEST(CommandLineE2E, HelpThatCannotBeWrittenIsAnError) {
  TempDir dir;
  for (const char* arg : {"--help", "--version"}) {
    const e2e::Run r =
        e2e::run("/bin/sh", dir, "", {"-c", "exec \"$0\" \"$1\" > /dev/full", CONVRT_BIN, arg});
    EXPECT_EQ(r.status, 1) << arg;
    EXPECT_EQ(r.err, "convrt: cannot write to standard output\n") << arg;
  }
}

TEST(CommandLineE2E, EveryOtherArgumentNamesAnOutput) {
  // A month with an unreadable field opens the listing, which takes the first name.
  struct Case {
    std::vector<std::string> args;
    std::string listing;
  };
  const Case cases[] = {
      {{"--", "--help"}, "--help"},
      {{"--", "--version"}, "--version"},
      {{"--", "--"}, "--"},
      {{"-x"}, "-x"},
      {{"-h"}, "-h"},
      {{"--helpme"}, "--helpme"},
      {{"x.lst", "--", "--help"}, "x.lst"},  // after "--" even "--help" is a name
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> recs = gen::month_records(gen::MonthOptions{});
    recs[0].replace(30, 4, "-12/");  // an unreadable dry bulb
    dir.write("S7450001.DAT", gen::join_records(recs));
    const e2e::Run r = run_convrt(dir, "S7450001.DAT\n", c.args);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(r.out, banner() + "End Of Program With Successful \n") << shown;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"S7450001.DAT", "S7450001.EXL", c.listing}))
        << shown;
    EXPECT_EQ(dir.read(c.listing).rfind("\r\n ---------*", 0), 0u) << shown;
  }
}

TEST(DialogueE2E, AcceptedNameConvertsAndShowsTheBannerOnce) {
  TempDir dir;
  dir.write("S7450001.DAT", month_file(745, 2000, 1));
  const e2e::Run r = run_convrt(dir, "S7450001.DAT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + "End Of Program With Successful \n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("S7450001.EXL").rfind(kHeaderStart, 0), 0u);
}

TEST(DialogueE2E, LowerCaseNameGivesUpperCaseExtension) {
  TempDir dir;
  dir.write("s7450001.dat", month_file(745, 2000, 1));
  const e2e::Run r = run_convrt(dir, "s7450001.dat\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.exists("s7450001.EXL"));
  EXPECT_FALSE(dir.exists("s7450001.exl"));
}

TEST(DialogueE2E, RefusedNamesBringTheBannerBackSilently) {
  // Each refused name is followed by an accepted one; the refused names' files exist, so only
  // the form of the name refuses them.
  const char* refused[] = {"S7450001.dat", "s7450001.DAT", "S7450001.Dat", " S7450001.DAT",
                           "S745001.DAT",  "X7450001.DAT", "S7450001.EXL", ""};
  for (const char* name : refused) {
    TempDir dir;
    for (const char* f : {"S7450001.dat", "s7450001.DAT", "S7450001.Dat", "S745001.DAT"}) {
      dir.write(f, month_file(745, 2000, 1));
    }
    dir.write("S7460001.DAT", month_file(746, 2000, 1));
    const e2e::Run r = run_convrt(dir, std::string(name) + "\nS7460001.DAT\n");
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, banner() + banner() + "End Of Program With Successful \n") << name;
    EXPECT_FALSE(dir.exists("S7450001.EXL")) << name;
    EXPECT_FALSE(dir.exists("s7450001.EXL")) << name;
    EXPECT_FALSE(dir.exists("S745001.EXL")) << name;
    EXPECT_TRUE(dir.exists("S7460001.EXL")) << name;
  }
}

TEST(DialogueE2E, OnlyTheFirstTwelveCharactersCount) {
  TempDir dir;
  dir.write("S7450001.DAT", month_file(745, 2000, 1));
  const e2e::Run r = run_convrt(dir, "S7450001.DATXYZ\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.exists("S7450001.EXL"));
}

TEST(DialogueE2E, YearGate) {
  struct Case {
    const char* name;
    int year;
    bool gated;
  };
  const Case cases[] = {{"S7459212.DAT", 1992, false},
                        {"S7459112.DAT", 1991, true},
                        {"S7455001.DAT", 2050, false},
                        {"S7455101.DAT", 1951, true}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string name = c.name;
    const int month = std::stoi(name.substr(6, 2));
    dir.write(name, month_file(745, c.year, month));
    dir.write("S7460001.DAT", month_file(746, 2000, 1));
    // After the gate the empty line continues and the next name is read from a fresh banner.
    const e2e::Run r = run_convrt(dir, name + "\n\nS7460001.DAT\n");
    EXPECT_EQ(r.status, 0) << name;
    if (c.gated) {
      EXPECT_EQ(r.out, banner() + " Year < 1992\n" + banner() + "End Of Program With Successful \n")
          << name;
      EXPECT_FALSE(dir.exists(name.substr(0, 8) + ".EXL")) << name;
    } else {
      EXPECT_EQ(r.out, banner() + "End Of Program With Successful \n") << name;
      EXPECT_TRUE(dir.exists(name.substr(0, 8) + ".EXL")) << name;
    }
  }
}

TEST(DialogueE2E, LineTypedAtTheYearGateRunsAsACommand) {
  TempDir dir;
  dir.write("S7450001.DAT", month_file(745, 2000, 1));
  const e2e::Run r = run_convrt(dir, "S7459101.DAT\necho made > made_by_command\nS7450001.DAT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("made_by_command"), "made\n");
  EXPECT_EQ(count(r.out, "Corvandel"), 2);
  EXPECT_TRUE(dir.exists("S7450001.EXL"));
}

TEST(DialogueE2E, MissingFileBringsTheBannerBackWithoutMessage) {
  TempDir dir;
  dir.write("S7450001.DAT", month_file(745, 2000, 1));
  const e2e::Run r = run_convrt(dir, "S7450002.DAT\nS7450001.DAT\n");
  EXPECT_EQ(r.out, banner() + banner() + "End Of Program With Successful \n");
  EXPECT_FALSE(dir.exists("S7450002.EXL"));
}

TEST(DialogueE2E, EndOfConsoleInputIsAnError) {
  const char* inputs[] = {"", "S7450002.DAT\n", "S7459101.DAT\n"};
  for (const char* input : inputs) {
    TempDir dir;
    const e2e::Run r = run_convrt(dir, input);
    EXPECT_NE(r.status, 0) << input;
    EXPECT_NE(r.err.find("end of file"), std::string::npos) << r.err;
  }
}

TEST(DialogueE2E, NameThatIsNotNumericEndsTheRun) {
  TempDir dir;
  dir.write("S74A0001.DAT", month_file(745, 2000, 1));
  const e2e::Run r = run_convrt(dir, "S74A0001.DAT\nS7450001.DAT\n");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, banner());
  EXPECT_NE(r.err.find("conversion"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("S74A0001.EXL"));
}

TEST(DialogueE2E, BlanksTabsAndSignsInTheNameReadAsNumbers) {
  // " 45" reads as 45 wherever the blanks (or tabs) stand: the station 045, and a year of
  // blanks or tabs only reads as 0 (2000).
  for (const char* name : {"S 45  01.DAT", "S\t450001.DAT", "S+45\t\t01.DAT"}) {
    TempDir dir;
    dir.write(name, month_file(45, 2000, 1));
    const e2e::Run r = run_convrt(dir, std::string(name) + "\n");
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, banner() + "End Of Program With Successful \n") << name;
    EXPECT_TRUE(dir.exists(std::string(name).substr(0, 8) + ".EXL")) << name;
  }
}

TEST(DialogueE2E, ExistingTableFileIsReplaced) {
  TempDir dir;
  dir.write("S7450001.DAT", month_file(745, 2000, 1));
  dir.write("S7450001.EXL", std::string(100000, 'x'));
  const e2e::Run r = run_convrt(dir, "S7450001.DAT\n");
  EXPECT_EQ(r.status, 0);
  const std::string table = dir.read("S7450001.EXL");
  EXPECT_EQ(table.rfind(kHeaderStart, 0), 0u);
  EXPECT_EQ(table.find('x'), std::string::npos);
}

TEST(DialogueE2E, TableFileThatCannotBeCreatedEndsTheRunNamingIt) {
  struct Case {
    const char* input;
    const char* table;
    const char* shown;  // the table file's name in the message
  };
  const Case cases[] = {{"S7450001.DAT", "S7450001.EXL", "S7450001.EXL"},
                        {"S745\t001.DAT", "S745\t001.EXL", "S745\\x09001.EXL"}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string input = month_file(745, 2000, 1);
    dir.write(c.input, input);
    ASSERT_TRUE(std::filesystem::create_directory(dir.file(c.table)));
    const e2e::Run r = run_convrt(dir, std::string(c.input) + "\n");
    EXPECT_EQ(r.status, 1) << c.shown;
    EXPECT_EQ(r.out, banner()) << c.shown;
    EXPECT_EQ(r.err,
              std::string("convrt: cannot create table file ") + c.shown + ": Is a directory\n");
    EXPECT_EQ(dir.read(c.input), input) << c.shown;
  }
}

TEST(DialogueE2E, TableFileThatIsTheInputIsNotReplaced) {
  TempDir dir;
  const std::string input = month_file(745, 2000, 1);
  dir.write("S7450001.DAT", input);
  std::system(("ln " + dir.file("S7450001.DAT") + " " + dir.file("S7450001.EXL")).c_str());
  const e2e::Run r = run_convrt(dir, "S7450001.DAT\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("S7450001.EXL"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("S7450001.DAT"), input);
}

}  // namespace
}  // namespace convrt
