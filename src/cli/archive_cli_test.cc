// convrt-archive's commands on a terminal and in a pipe: a progress line on the error stream
// of a terminal, erased before the program ends, and nothing of it in a pipe.
#include "cli/archive_cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "archive/load_support.h"

namespace convrt::cli {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& args, bool terminal) {
  std::ostringstream out, err;
  const int status = run_archive(args, out, err, terminal);
  return {status, out.str(), err.str()};
}

// The error stream of a run on a terminal that wrote nothing but its progress: redraws, each
// starting with a carriage return, and a last line of blanks that leaves the cursor at the
// start of an empty line.
void expect_only_progress(const std::string& err, const std::string& last_shown) {
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.front(), '\r');
  EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  const size_t erase = err.rfind('\r', err.size() - 2);
  ASSERT_NE(erase, std::string::npos);
  EXPECT_EQ(err.back(), '\r');
  EXPECT_EQ(err.find_first_not_of(' ', erase + 1), err.size() - 1) << "erased with blanks";
  // The last drawn line, before the erasing one, says that all is done.
  const size_t drawn = err.rfind('\r', erase - 1);
  ASSERT_NE(drawn, std::string::npos);
  EXPECT_EQ(err.substr(drawn + 1, last_shown.size()), last_shown) << err;
}

TEST(ArchiveCli, ProgressOnATerminalOnlyAndErasedAtTheEnd) {
  e2e::TempDir dir;
  loadtest::monthgen(dir, {"--archive", "arch", "--stations", "3", "--years", "2000-2000"});
  const std::string arch = dir.file("arch");
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after the database option
    std::string last_shown;
  };
  const std::vector<Case> cases = {
      {"load", {"load", "--db", "DB", arch}, "36/36 files"},
      {"check", {"check", "--db", "DB"}, "3/3 stations"},
      {"export", {"export", "--db", "DB", "--rclimdex", "OUT"}, "3/3 stations"},
      {"report", {"report", "--db", "DB", "--out", "OUT"}, "3/3 stations"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same command on two databases loaded alike, into two output folders: once as in a
    // pipe, once as on a terminal.
    Outcome outcome[2];
    for (int terminal = 0; terminal < 2; ++terminal) {
      std::vector<std::string> args = c.args;
      for (std::string& a : args) {
        if (a == "DB") a = dir.file("db" + std::to_string(terminal) + ".sqlite");
        if (a == "OUT") a = dir.file(c.name + std::to_string(terminal));
      }
      outcome[terminal] = run(args, terminal == 1);
    }
    EXPECT_EQ(outcome[0].status, 0) << outcome[0].err;
    EXPECT_EQ(outcome[1].status, 0) << outcome[1].err;
    EXPECT_EQ(outcome[0].err, "") << "no progress in a pipe";
    expect_only_progress(outcome[1].err, c.last_shown);
    // Standard output does not depend on the terminal, apart from the names it was given
    // (and load's elapsed time).
    std::string piped = outcome[0].out;
    const std::string shown = outcome[1].out;
    for (const auto& [from, to] : {std::pair{dir.file("db0"), dir.file("db1")},
                                   std::pair{dir.file(c.name + "0"), dir.file(c.name + "1")}}) {
      for (size_t at; (at = piped.find(from)) != std::string::npos;)
        piped.replace(at, from.size(), to);
    }
    const auto without_elapsed = [](const std::string& text) {
      return text.substr(0, text.find("elapsed: "));
    };
    EXPECT_EQ(without_elapsed(shown), without_elapsed(piped));
  }
}

// A problem reported while the line is shown starts on a line of its own.
TEST(ArchiveCli, MessagesStartOnALineOfTheirOwn) {
  e2e::TempDir dir;
  loadtest::monthgen(dir, {"--archive", "arch", "--stations", "2", "--years", "2000-2000"});
  ASSERT_EQ(run({"load", "--db", dir.file("a.sqlite"), dir.file("arch")}, false).status, 0);
  // Loaded without the stations file: no coordinates, so netCDF refuses each station in turn.
  const Outcome r = run({"export", "--db", dir.file("a.sqlite"), "--netcdf", dir.file("nc")}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("\r0/2 stations", 0), 0u) << r.err;
  int messages = 0;
  for (size_t at = 0; (at = r.err.find("convrt-archive: ", at)) != std::string::npos; ++at) {
    ++messages;
    ASSERT_GT(at, 0u);
    EXPECT_TRUE(r.err[at - 1] == '\r' || r.err[at - 1] == '\n') << r.err;
    // The line before the message was erased: blanks after its last carriage return.
    const size_t line = r.err.rfind('\r', at - 2);
    if (r.err[at - 1] == '\r') {
      EXPECT_EQ(r.err.find_first_not_of(' ', line + 1), at - 1) << r.err;
    }
  }
  EXPECT_EQ(messages, 2) << r.err;
}

// -j N for the commands that work station by station or file by file: 1 to 4096; and the
// numeric options of check.
TEST(ArchiveCli, JobsOption) {
  e2e::TempDir dir;
  loadtest::monthgen(dir, {"--archive", "arch", "--stations", "2", "--years", "2000-2000"});
  const std::string db = dir.file("a.sqlite");
  ASSERT_EQ(run({"load", "-j", "1", "--db", db, dir.file("arch")}, false).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"check", "-j", "1", "--db", db}, 0},
      {{"check", "--jobs", "4096", "--db", db}, 0},
      {{"report", "-j", "3", "--db", db, "--out", dir.file("site")}, 0},
      {{"check", "-j", "0", "--db", db}, 2},
      {{"report", "-j", "4097", "--db", db, "--out", dir.file("site")}, 2},
      {{"load", "-j", "x", "--db", db, dir.file("arch")}, 2},
      {{"info", "-j", "2", "--db", db}, 2},  // info does one thing
      // The neighbours' radius of check: 0 to 20,000 km.
      {{"check", "--radius", "50", "--db", db}, 0},
      {{"check", "--radius", "-1", "--db", db}, 2},
      {{"check", "--radius", "x", "--db", db}, 2},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args, false);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << " " << c.args[2] << ": "
                                  << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("convrt-archive: "), std::string::npos) << r.err;
    }
  }
}

// The selection is read one way by every command that takes one: a station written in decimal
// digits only ("0x65" is no station 101), and a period whose end lies before its start is a
// usage error, before the database is opened.
TEST(ArchiveCli, SelectionsEveryCommandReadsAlike) {
  e2e::TempDir dir;
  loadtest::monthgen(dir, {"--archive", "arch", "--stations", "1", "--years", "2000-2000"});
  const std::string db = dir.file("a.sqlite");
  ASSERT_EQ(run({"load", "--db", db, dir.file("arch")}, false).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a text of the error stream, for a usage error
  };
  const std::string out = dir.file("out");
  const std::vector<Case> cases = {
      {{"check", "--db", db, "--station", "0x65"}, 2, "expected decimal digits, not 0x65"},
      {{"export", "--db", db, "--csv", out, "--station", "0x65"}, 2, "expected decimal digits"},
      {{"check", "--db", db, "--station", "+101"}, 2, "expected decimal digits, not +101"},
      {{"check", "--db", db, "--station", "0b1100101"}, 2, "expected decimal digits"},
      {{"check", "--db", db, "--from", "2000-06", "--to", "2000-01"},
       2,
       "--to 2000-01 lies before --from 2000-06"},
      {{"export", "--db", db, "--csv", out, "--from", "2000-06", "--to", "2000-01"},
       2,
       "--to 2000-01 lies before --from 2000-06"},
      {{"check", "--db", db, "--station", "0101", "--from", "2000-06", "--to", "2000-06"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome r = run(c.args, false);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace convrt::cli
