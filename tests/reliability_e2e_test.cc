// Bad console input and failing outputs through the real binary: every run ends with the
// specified result or a clear error, and a failed write is never reported as success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "month_gen.h"

namespace convrt {
namespace {

using e2e::banner;
using e2e::run_convrt;
using e2e::TempDir;

std::string january() { return gen::join_records(gen::month_records(gen::MonthOptions{})); }

constexpr char kSuccess[] = "End Of Program With Successful \n";

TEST(ConsoleInputE2E, OddlyTypedNames) {
  struct Case {
    std::string typed;
    bool accepted;
  };
  const Case cases[] = {
      {"S7450001.DAT", true},                                    // no final line end
      {"S7450001.DAT\r\n", true},                                // CR LF from a pipe
      {"S7450001.DAT" + std::string(100000, 'x') + "\n", true},  // only 12 characters count
      {std::string("\x01S7450001.DAT\n"), false},                // control character: wrong form
      {std::string("S7450001\0DAT\n", 13), false},               // NUL where the point belongs
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("S7450001.DAT", january());
    const e2e::Run r = run_convrt(dir, c.typed);
    if (c.accepted) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, banner() + kSuccess);
    } else {
      // Refused silently, then the console input ends while the next name is awaited.
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.out, banner() + banner());
      EXPECT_NE(r.err.find("end of file"), std::string::npos) << r.err;
    }
  }
}

TEST(ConsoleInputE2E, NulInTheNumericCharactersIsAConversionError) {
  TempDir dir;
  const e2e::Run r = run_convrt(dir, std::string("S74\0"
                                                 "0001.DAT\n",
                                                 13));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "convrt: input conversion error: characters 2 to 8 of the file name "
            "\"S74\\x000001.DAT\" must be the station, year and month in digits\n");
}

// A month whose first record has an unreadable dry bulb, so that the listing is opened.
std::string january_with_unreadable_field() {
  std::vector<std::string> recs = gen::month_records(gen::MonthOptions{});
  recs[0].replace(30, 4, "-12/");
  return gen::join_records(recs);
}

constexpr char kQuestion3[] = "File name missing or blank - please enter file name\nUNIT 3? ";

TEST(ConsoleInputE2E, OutputNamesLoseOnlySurroundingBlanks) {
  struct Case {
    std::vector<std::string> args;
    std::string typed;  // after the input file's name
    std::string name;   // of the listing file created
    bool asked;
  };
  const Case cases[] = {
      {{" \tlist.txt  "}, "", "\tlist.txt", false}, {{"list.txt\t"}, "", "list.txt\t", false},
      {{}, "  list.txt\t \n", "list.txt\t", true},  {{}, "\tlist.txt\n", "\tlist.txt", true},
      {{"   "}, " list.txt \n", "list.txt", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("S7450001.DAT", january_with_unreadable_field());
    const e2e::Run r = run_convrt(dir, "S7450001.DAT\n" + c.typed, c.args);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, banner() + (c.asked ? std::string(kQuestion3) + "\n" : "") + kSuccess)
        << c.name;
    EXPECT_EQ(dir.read(c.name).rfind("\r\n ---------*", 0), 0u) << c.name;
  }
}

TEST(ConsoleInputE2E, ErrorAfterAQuestionStartsOnALineOfItsOwn) {
  // Standard output and standard error into one pipe, as on a terminal: the answer read from
  // the pipe is not echoed, so the question's line is still open when the error comes.
  struct Case {
    std::string typed;
    std::string error;
  };
  const Case cases[] = {
      {"S7450001.DAT\nnodir/x\n", "convrt: cannot create nodir/x: No such file or directory\n"},
      {"S7450001.DAT\n",
       "convrt: end of console input while asking for the name of output unit 3\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("S7450001.DAT", january_with_unreadable_field());
    const e2e::Run r = e2e::run("/bin/sh", dir, c.typed, {"-c", "exec \"$0\" 2>&1", CONVRT_BIN});
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, banner() + kQuestion3 + "\n" + c.error);
  }
}

TEST(OutputFailureE2E, TableNameLinkedToAFullDeviceIsReplacedNotWrittenThrough) {
  TempDir dir;
  dir.write("S7450001.DAT", january());
  ASSERT_EQ(std::system(("ln -s /dev/full " + dir.file("S7450001.EXL")).c_str()), 0);
  const e2e::Run r = run_convrt(dir, "S7450001.DAT\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, banner() + kSuccess);
  EXPECT_EQ(e2e::crlf_lines(dir.read("S7450001.EXL")).size(), 2u + 31u);
}

TEST(OutputFailureE2E, ListingAndEmptyMonthFileOnAFullDevice) {
  {
    TempDir dir;
    std::vector<std::string> recs = gen::month_records(gen::MonthOptions{});
    recs[0].replace(30, 4, "-12/");  // an unreadable dry bulb opens the listing
    dir.write("S7450001.DAT", gen::join_records(recs));
    const e2e::Run r = run_convrt(dir, "S7450001.DAT\n", {"/dev/full"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("Successful"), std::string::npos);
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
  }
  {
    TempDir dir;
    gen::MonthOptions o;
    dir.write("S7450001.DAT", gen::join_records({gen::empty_month_record(o)}));
    const e2e::Run r = run_convrt(dir, "S7450001.DAT\n", {"/dev/full"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("Successful"), std::string::npos);
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
  }
}

TEST(OutputFailureE2E, OutputThatCannotBeCreatedIsNamed) {
  struct Case {
    const char* name;
    const char* shown;  // bytes outside printable ASCII escaped
  };
  const Case cases[] = {{"no/such/folder/x.lst", "no/such/folder/x.lst"},
                        {"no/such/f\x01lder/\xE9.lst", "no/such/f\\x01lder/\\xE9.lst"}};
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> recs = gen::month_records(gen::MonthOptions{});
    recs[5].replace(30, 4, "12 3");
    dir.write("S7450001.DAT", gen::join_records(recs));
    const e2e::Run r = run_convrt(dir, "S7450001.DAT\n", {c.name});
    EXPECT_EQ(r.status, 1) << c.shown;
    EXPECT_EQ(r.err,
              std::string("convrt: cannot create ") + c.shown + ": No such file or directory\n");
    // The table file keeps the complete lines written before the failure.
    EXPECT_EQ(e2e::crlf_lines(dir.read("S7450001.EXL")).size(), 2u) << c.shown;
  }
}

TEST(OutputFailureE2E, ListingNamedLikeTheInputIsRefusedAndAskedAgain) {
  TempDir dir;
  std::vector<std::string> recs = gen::month_records(gen::MonthOptions{});
  recs[5].replace(30, 4, "12 3");
  const std::string input = gen::join_records(recs);
  dir.write("S7450001.DAT", input);
  const e2e::Run r = run_convrt(dir, "S7450001.DAT\nS7450001.EXL\nlisting.txt\n", {"S7450001.DAT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("S7450001.DAT"), input);
  EXPECT_NE(dir.read("listing.txt").find(" COL.  31- 34 ==> 12 3"), std::string::npos);
  EXPECT_EQ(r.out, banner() +
                       "File S7450001.DAT is an input or output of this run - choose another "
                       "name\nFile name missing or blank - please enter file name\nUNIT 3? \n"
                       "File S7450001.EXL is an input or output of this run - choose another "
                       "name\nFile name missing or blank - please enter file name\nUNIT 3? \n" +
                       kSuccess);
}

}  // namespace
}  // namespace convrt
