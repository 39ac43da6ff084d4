// The start dialogue through the real binary: names accepted and refused, the year gate, a
// missing file, the end of console input, and the table file created or replaced.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "month_gen.h"

namespace convrt {
namespace {

using e2e::banner;
using e2e::run_convrt;
using e2e::TempDir;

// A complete month for the name's station, year and month.
std::string month_file(int station, int year, int month) {
  gen::MonthOptions o;
  o.station = station;
  o.year = year;
  o.month = month;
  return gen::join_records(gen::month_records(o));
}

int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

constexpr char kHeaderStart[] = "                                                    HOUR     00";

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

TEST(DialogueE2E, BlanksAndSignsInTheNameReadAsNumbers) {
  // " 45" reads as 45 wherever the blanks stand: the station 045 ("S 450001.DAT"), and a
  // blank year reads as 0 (2000).
  TempDir dir;
  dir.write("S 45  01.DAT", month_file(45, 2000, 1));
  const e2e::Run r = run_convrt(dir, "S 45  01.DAT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + "End Of Program With Successful \n");
  EXPECT_TRUE(dir.exists("S 45  01.EXL"));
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
  TempDir dir;
  const std::string input = month_file(745, 2000, 1);
  dir.write("S7450001.DAT", input);
  std::system(("mkdir " + dir.file("S7450001.EXL")).c_str());
  const e2e::Run r = run_convrt(dir, "S7450001.DAT\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("S7450001.EXL"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("S7450001.DAT"), input);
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
