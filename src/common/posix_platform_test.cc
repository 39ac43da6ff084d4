// Tests of the POSIX file system's outputs over an existing file: a file that the new one only
// repeats is left standing as it is, and any difference, a second link or a file swapped in
// meanwhile makes the new file replace it.
#include "common/posix_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace convrt {
namespace {

// The inode of `path`; 0 when there is nothing there.
ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names in `dir` other than `keep`.
std::vector<std::string> others_in(const std::string& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename() != keep) names.push_back(e.path().filename().string());
  }
  return names;
}

// Writes `pieces` one write each to `name` through the file system and closes it.
bool write_through(FileSystem& fs, const std::string& name, const std::vector<std::string>& pieces,
                   std::string& error) {
  std::unique_ptr<OutFile> file = fs.create(name, error);
  if (!file) return false;
  for (const std::string& p : pieces) {
    if (!file->write(p)) return false;
  }
  return file->close();
}

TEST(PosixFileSystem, AnExistingFileIsKeptOnlyWhenTheNewOneRepeatsItExactly) {
  const std::string old_bytes = "line one\r\nline two\r\n";
  const std::string big(300000, 'x');  // more than one read of the old file
  struct Case {
    const char* what;
    std::string old_bytes;
    std::vector<std::string> pieces;  // the writes of the new file
    bool kept;
  };
  const Case cases[] = {
      {"the same bytes in one write", old_bytes, {old_bytes}, true},
      {"the same bytes in three writes", old_bytes, {"line", " one\r\nline ", "two\r\n"}, true},
      {"the same large file", big, {big.substr(0, 100000), big.substr(100000)}, true},
      {"an empty file over an empty one", "", {}, true},
      {"a byte changed", old_bytes, {"line one\r\nline twO\r\n"}, false},
      {"a difference in the second write", old_bytes, {"line one\r\n", "line 2\r\n"}, false},
      {"longer", old_bytes, {old_bytes, "line three\r\n"}, false},
      {"shorter: the old file's beginning", old_bytes, {"line one\r\n"}, false},
      {"empty over a file", old_bytes, {}, false},
      {"a file over an empty one", "", {old_bytes}, false},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    dir.write("S7450001.EXL", c.old_bytes);
    const std::string name = dir.file("S7450001.EXL");
    const ino_t before = inode_of(name);
    PosixFileSystem fs;
    std::string error;
    ASSERT_TRUE(write_through(fs, name, c.pieces, error)) << c.what << ": " << error;
    std::string expected;
    for (const std::string& p : c.pieces) expected += p;
    EXPECT_EQ(dir.read("S7450001.EXL"), expected) << c.what;
    EXPECT_EQ(inode_of(name) == before, c.kept) << c.what;
    EXPECT_TRUE(others_in(dir.path(), "S7450001.EXL").empty()) << c.what;
  }
}

TEST(PosixFileSystem, AFileOfTwoLinksOrOneSwappedInIsReplacedEvenWhenTheBytesAgree) {
  const std::string bytes = "day line\r\n";
  {
    // A second name of the old file keeps the old file; the output name gets a file of its own.
    e2e::TempDir dir;
    dir.write("S7450001.EXL", bytes);
    const std::string name = dir.file("S7450001.EXL");
    ASSERT_EQ(::link(name.c_str(), dir.file("other.txt").c_str()), 0);
    PosixFileSystem fs;
    std::string error;
    ASSERT_TRUE(write_through(fs, name, {bytes}, error)) << error;
    EXPECT_NE(inode_of(name), inode_of(dir.file("other.txt")));
    EXPECT_EQ(dir.read("S7450001.EXL"), bytes);
    EXPECT_EQ(dir.read("other.txt"), bytes);
  }
  {
    // Another file put at the name while the new one is written is replaced by the new one.
    e2e::TempDir dir;
    dir.write("S7450001.EXL", bytes);
    dir.write("swapped.txt", "another file\r\n");
    const std::string name = dir.file("S7450001.EXL");
    PosixFileSystem fs;
    std::string error;
    std::unique_ptr<OutFile> file = fs.create(name, error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->write(bytes));
    ASSERT_EQ(std::rename(dir.file("swapped.txt").c_str(), name.c_str()), 0);
    const ino_t swapped = inode_of(name);
    ASSERT_TRUE(file->close()) << file->failure();
    EXPECT_EQ(dir.read("S7450001.EXL"), bytes);
    EXPECT_NE(inode_of(name), swapped);
    EXPECT_TRUE(others_in(dir.path(), "S7450001.EXL").empty());
  }
}

TEST(PosixFileSystem, AFileKeptOrNotTheOldOneStandsUntilTheClose) {
  // Dropped before its close, the new file leaves the old one as it was, whatever was written.
  const std::string bytes = "day line\r\n";
  for (const std::string& written : {bytes, std::string("other line\r\n")}) {
    e2e::TempDir dir;
    dir.write("S7450001.EXL", bytes);
    const std::string name = dir.file("S7450001.EXL");
    const ino_t before = inode_of(name);
    {
      PosixFileSystem fs;
      std::string error;
      std::unique_ptr<OutFile> file = fs.create(name, error);
      ASSERT_TRUE(file) << error;
      ASSERT_TRUE(file->write(written));
    }
    EXPECT_EQ(dir.read("S7450001.EXL"), bytes) << written;
    EXPECT_EQ(inode_of(name), before) << written;
    EXPECT_TRUE(others_in(dir.path(), "S7450001.EXL").empty()) << written;
  }
}

}  // namespace
}  // namespace convrt
