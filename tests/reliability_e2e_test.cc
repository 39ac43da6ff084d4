// Bad console input and failing outputs through the real binary: every run ends with the
// specified result or a clear error, and a failed write is never reported as success.
#include <gtest/gtest.h>

#include <string>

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
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("conversion"), std::string::npos) << r.err;
}

TEST(OutputFailureE2E, TableFileOnAFullDevice) {
  TempDir dir;
  dir.write("S7450001.DAT", january());
  ASSERT_EQ(std::system(("ln -s /dev/full " + dir.file("S7450001.EXL")).c_str()), 0);
  const e2e::Run r = run_convrt(dir, "S7450001.DAT\n");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out.find("Successful"), std::string::npos);
  EXPECT_NE(r.err.find("S7450001.EXL"), std::string::npos) << r.err;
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
  TempDir dir;
  std::vector<std::string> recs = gen::month_records(gen::MonthOptions{});
  recs[5].replace(30, 4, "12 3");
  dir.write("S7450001.DAT", gen::join_records(recs));
  const e2e::Run r = run_convrt(dir, "S7450001.DAT\n", {"no/such/folder/x.lst"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no/such/folder/x.lst"), std::string::npos) << r.err;
  // The table file keeps the complete lines written before the failure.
  EXPECT_EQ(e2e::crlf_lines(dir.read("S7450001.EXL")).size(), 2u);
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
