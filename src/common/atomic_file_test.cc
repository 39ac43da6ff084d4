// Tests of the files written under a temporary name: nothing under the final name before the
// rename, and every fault path leaving neither a temporary file nor a damaged final file.
#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace convrt {
namespace {

namespace fs = std::filesystem;

// The names in `dir`, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, TheFileAppearsWholeOnlyWhenPublished) {
  e2e::TempDir dir;
  dir.write("data.csv", "old contents\n");
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(dir.file("data.csv"), error)) << error;
  // More than one buffer's worth, so that part of it is written before the end.
  std::string expected;
  for (int i = 0; i < 40000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\r\n";
    file.text() += line;
    expected += line;
    ASSERT_TRUE(file.flush_if_full());
  }
  ASSERT_TRUE(file.finish(error)) << error;
  EXPECT_EQ(dir.read("data.csv"), "old contents\n");
  const std::vector<std::string> before = names_in(dir.path());
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].rfind(".data.csv.", 0), 0u) << before[0];
  EXPECT_EQ(before[0].substr(before[0].size() - 4), ".tmp") << before[0];

  ASSERT_TRUE(file.publish(error)) << error;
  EXPECT_EQ(dir.read("data.csv"), expected);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data.csv"});
  EXPECT_EQ(file.failed_stage(), AtomicFile::Stage::kNone);
}

TEST(AtomicFile, AFileNotPublishedLeavesTheOldOneAlone) {
  e2e::TempDir dir;
  dir.write("flags.csv", "old\n");
  {
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.open(dir.file("flags.csv"), error)) << error;
    file.text() = "new\n";
    ASSERT_TRUE(file.finish(error)) << error;
  }  // gone before publish(): a later step of the run failed
  {
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.open(dir.file("flags.csv"), error)) << error;
    file.text() = "newer\n";
  }  // gone before finish()
  EXPECT_EQ(dir.read("flags.csv"), "old\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"flags.csv"});
}

TEST(AtomicFile, FoldersThatCannotTakeTheFileAreNamedWithTheReason) {
  e2e::TempDir dir;
  dir.write("plain", "a file, not a folder\n");
  const struct {
    std::string path;
    std::string shown;  // the path as messages show it
    std::string reason;
  } cases[] = {
      {"missing/out.csv", "missing/out.csv", "No such file or directory"},
      {"m\x01ss/out.csv", "m\\x01ss/out.csv", "No such file or directory"},
      {"plain/out.csv", "plain/out.csv", "Not a directory"},
  };
  for (const auto& c : cases) {
    AtomicFile file;
    std::string error;
    EXPECT_FALSE(file.open(dir.file(c.path), error)) << c.path;
    EXPECT_EQ(error, "cannot create " + dir.file(c.shown) + ": " + c.reason);
    EXPECT_EQ(file.failed_stage(), AtomicFile::Stage::kCreate);
    EXPECT_EQ(file.failure_reason(), c.reason);
    // Nothing to finish or publish after a failed open.
    EXPECT_FALSE(file.commit(error));
    EXPECT_EQ(error, "cannot write " + dir.file(c.shown) + ": the file is not open");
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain"});
}

TEST(AtomicFile, AFailedWriteIsReportedAndRemovesTheTemporaryFile) {
  e2e::TempDir dir;
  dir.write("big.csv", "old\n");
  // Files of this process may grow to 64 KiB; a write beyond fails with EFBIG instead of
  // raising SIGXFSZ.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  AtomicFile file;
  std::string error;
  bool opened = file.open(dir.file("big.csv"), error);
  bool flushed = true;
  for (int i = 0; opened && flushed && i < 100000; ++i) {
    file.text() += "0123456789abcdef";
    flushed = file.flush_if_full();
  }
  const bool finished = opened && file.finish(error);

  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(opened) << error;
  EXPECT_FALSE(flushed);
  EXPECT_FALSE(finished);
  EXPECT_EQ(error, "cannot write " + dir.file("big.csv") + ": File too large");
  EXPECT_EQ(file.failed_stage(), AtomicFile::Stage::kWrite);
  EXPECT_EQ(file.failure_reason(), "File too large");
  EXPECT_FALSE(file.publish(error));
  EXPECT_EQ(dir.read("big.csv"), "old\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.csv"});
}

TEST(AtomicFile, AFailedRenameLeavesWhatStandsUnderTheName) {
  e2e::TempDir dir;
  fs::create_directories(dir.file("index.html/inside"));  // a folder where the file goes
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(dir.file("index.html"), error)) << error;
  file.text() = "<!DOCTYPE html>\n";
  EXPECT_FALSE(file.commit(error));
  EXPECT_EQ(error, "cannot write " + dir.file("index.html") + ": Is a directory");
  EXPECT_EQ(file.failed_stage(), AtomicFile::Stage::kRename);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"index.html"});
  EXPECT_EQ(names_in(dir.file("index.html")), std::vector<std::string>{"inside"});
}

TEST(MakeFolders, CreatesParentsAndRefusesWhatIsNoFolder) {
  e2e::TempDir dir;
  std::string reason;
  EXPECT_TRUE(make_folders(dir.file("a/b/c"), reason)) << reason;
  EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
  EXPECT_TRUE(make_folders(dir.file("a/b"), reason)) << reason;  // already there
  dir.write("plain", "");
  EXPECT_FALSE(make_folders(dir.file("plain"), reason));
  EXPECT_EQ(reason, "Not a directory");
  reason.clear();
  EXPECT_FALSE(make_folders(dir.file("plain/sub"), reason));
  EXPECT_EQ(reason, "Not a directory");
}

}  // namespace
}  // namespace convrt
