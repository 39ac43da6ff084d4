// Outputs of convrt, convrt-batch and monthgen in hostile places: a symbolic link at an output
// name is replaced, its target never written, and a file-size limit ends a run with a message,
// exit status 1 and no temporary file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "month_gen.h"

namespace convrt {
namespace {

using e2e::TempDir;

constexpr char kHeaderStart[] = "                                                    HOUR     00";
constexpr char kPrecious[] = "precious, not a table\n";

std::string january() { return gen::join_records(gen::month_records(gen::MonthOptions{})); }

// January with an unreadable dry bulb in its first record, so that the listing is written.
std::string january_with_unreadable_field() {
  std::vector<std::string> recs = gen::month_records(gen::MonthOptions{});
  recs[0].replace(30, 4, "-12/");
  return gen::join_records(recs);
}

std::string empty_january() { return gen::join_records({gen::empty_month_record({})}); }

bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The names of the files under `dir` whose name ends in ".tmp".
std::vector<std::string> temporary_files(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      found.push_back(e.path().string());
    }
  }
  return found;
}

TEST(OutputSafetyE2E, ALinkAtAnOutputNameIsReplacedAndItsTargetNeverWritten) {
  struct Case {
    const char* what;
    bool batch;
    std::string input;
    std::vector<std::string> args;  // convrt: the output names; convrt-batch: the options
    std::string link;               // the output name that is a link
    std::string target;             // where the link points, relative to the link's folder
  };
  const std::string keep = "keep/precious.txt";
  const Case cases[] = {
      {"convrt table", false, january(), {}, "S7450001.EXL", keep},
      {"convrt listing",
       false,
       january_with_unreadable_field(),
       {"S7450001.LST"},
       "S7450001.LST",
       keep},
      {"convrt empty-month file", false, empty_january(), {"S7450001.EMP"}, "S7450001.EMP", keep},
      {"convrt table, dangling link", false, january(), {}, "S7450001.EXL", "keep/none.txt"},
      {"batch table", true, january(), {}, "S7450001.EXL", keep},
      {"batch listing", true, january_with_unreadable_field(), {}, "S7450001.LST", keep},
      {"batch empty-month file", true, empty_january(), {}, "S7450001.EMP", keep},
      {"batch table under --out",
       true,
       january(),
       {"--out", "out"},
       "out/S7450001.EXL",
       "../" + keep},
      {"batch listing under --out",
       true,
       january_with_unreadable_field(),
       {"--out", "out"},
       "out/S7450001.LST",
       "../" + keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directories(dir.file("keep"));
    std::filesystem::create_directories(dir.file("out"));
    dir.write(keep, kPrecious);
    dir.write("S7450001.DAT", c.input);
    std::filesystem::create_symlink(c.target, dir.file(c.link));
    e2e::Run r;
    if (c.batch) {
      std::vector<std::string> args = c.args;
      args.push_back("S7450001.DAT");
      r = e2e::run(CONVRT_BATCH_BIN, dir, "", args);
    } else {
      r = e2e::run_convrt(dir, "S7450001.DAT\n", c.args);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read(keep), kPrecious);
    EXPECT_FALSE(dir.exists("keep/none.txt"));
    EXPECT_FALSE(is_link(dir.file(c.link)));
    const std::string written = dir.read(c.link);
    EXPECT_FALSE(written.empty());
    if (c.link.find(".EXL") != std::string::npos) {
      EXPECT_EQ(written.rfind(kHeaderStart, 0), 0u);
    }
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
  }
}

TEST(OutputSafetyE2E, TheTableUnderAnotherSpellingIsRefusedBeforeItStandsUnderItsName) {
  // The table takes its name only at the end of the run; until then a listing named "./" and
  // the table's name is still the table.
  TempDir dir;
  dir.write("S7450001.DAT", january_with_unreadable_field());
  const e2e::Run r = e2e::run_convrt(dir, "S7450001.DAT\nlisting.txt\n", {"./S7450001.EXL"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("File ./S7450001.EXL is an input or output of this run - choose another "
                       "name\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(dir.read("S7450001.EXL").rfind(kHeaderStart, 0), 0u);
  EXPECT_EQ(e2e::crlf_lines(dir.read("S7450001.EXL")).size(), 2u + 31u);
  EXPECT_FALSE(dir.read("listing.txt").empty());
}

TEST(OutputSafetyE2E, AFileSizeLimitIsAnErrorNamingTheFileAndLeavesNoTemporaryFile) {
  struct Case {
    const char* binary;
    std::vector<std::string> args;
    std::string typed;
    int status;
    std::string error;  // a line of standard error
  };
  const Case cases[] = {
      {CONVRT_BIN, {}, "S7450001.DAT\n", 1, "convrt: cannot write S7450001.EXL: File too large"},
      {CONVRT_BATCH_BIN,
       {"S7450001.DAT"},
       "",
       1,
       "convrt-batch: S7450001.DAT: error: cannot write S7450001.EXL: File too large"},
      {CONVRT_BATCH_BIN,
       {"--out", "out", "S7450001.DAT"},
       "",
       1,
       "convrt-batch: S7450001.DAT: error: cannot write out/S7450001.EXL: File too large"},
      {MONTHGEN_BIN,
       {"--station", "746", "--year", "2000", "--month", "2", "S7460002.DAT"},
       "",
       1,
       "monthgen: cannot write S7460002.DAT: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    dir.write("S7450001.DAT", january());
    dir.write("S7450001.EXL", "earlier table\r\n");
    std::filesystem::create_directories(dir.file("out"));
    // 20 blocks of 512 bytes: less than one table (about 27 KB) or one month file (50 KB). The
    // signal of the limit keeps its default action, which ends a process that does not ignore
    // it.
    std::vector<std::string> sh = {"-c", "ulimit -f 20 && exec \"$0\" \"$@\"", c.binary};
    sh.insert(sh.end(), c.args.begin(), c.args.end());
    const e2e::Run r = e2e::run("/bin/sh", dir, c.typed, sh);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.error + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("S7450001.EXL"), "earlier table\r\n");
    EXPECT_FALSE(dir.exists("out/S7450001.EXL"));
    EXPECT_FALSE(dir.exists("S7460002.DAT"));
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace convrt
