// How the bytes of an input file become 200-column records.
#include "driver/record_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory_platform.h"

namespace convrt {
namespace {

// The records of `bytes`, each with its trailing blanks removed.
std::vector<std::string> records(const std::string& bytes) {
  MemoryFileSystem fs;
  fs.files["in"] = bytes;
  auto in = fs.open_read("in");
  RecordReader reader(*in);
  std::vector<std::string> out;
  Line line;
  while (reader.next(line) == RecordReader::Status::kRecord) {
    std::string r(line.all());
    r.erase(r.find_last_not_of(' ') + 1);
    out.push_back(r);
  }
  return out;
}

TEST(RecordReader, LinesBecomeRecords) {
  using R = std::vector<std::string>;
  const std::string long_line = std::string(199, 'x') + "yz" + std::string(70000, 'q');
  struct Case {
    std::string bytes;
    R want;
  };
  const Case cases[] = {
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},  // an empty line is a record of blanks
      {"\n", {""}},
      {"\r\n", {""}},
      {"x", {"x"}},          // no line end after the last line
      {"x\r", {"x"}},        // a carriage return at the very end is the line end too
      {"a\rb\n", {"a\rb"}},  // inside a line it is data
      {"", {}},
      {"\x1a", {}},
      {std::string("ab\x1a\0\x1a", 5), {"ab"}},  // the end-of-file run at the very end
      {"a\x1a b", {"a\x1a b"}},                  // a run followed by data is data
      {"a\n\x1a\n", {"a", "\x1a"}},              // not at the very end: data
      {long_line + "\n" + long_line + "\x1a",
       {std::string(199, 'x') + "y", std::string(199, 'x') + "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(records(c.bytes), c.want) << '"' << c.bytes.substr(0, 20);
}

TEST(RecordReader, MovingBackDeliversTheLastRecordAgain) {
  MemoryFileSystem fs;
  fs.files["in"] = "first\nsecond\n";
  auto in = fs.open_read("in");
  RecordReader reader(*in);
  Line line;
  ASSERT_EQ(reader.next(line), RecordReader::Status::kRecord);
  reader.back();
  ASSERT_EQ(reader.next(line), RecordReader::Status::kRecord);
  EXPECT_EQ(line.columns(1, 6), "first ");
  EXPECT_EQ(reader.record_number(), 1);
  ASSERT_EQ(reader.next(line), RecordReader::Status::kRecord);
  EXPECT_EQ(line.columns(1, 6), "second");
  EXPECT_EQ(reader.record_number(), 2);
  EXPECT_EQ(reader.next(line), RecordReader::Status::kEnd);
}

}  // namespace
}  // namespace convrt
