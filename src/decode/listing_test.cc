// Tests of the five-line diagnostic listing entry.
#include "decode/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace convrt {
namespace {

// One blank, then a hyphen under every column of the record and an asterisk under columns 10,
// 20, ..., 100, so the columns can be counted off.
std::string ruler_line() {
  std::string r = " ";
  for (int col = 1; col <= 100; ++col) r += col % 10 == 0 ? '*' : '-';
  return r + "\r\n";
}

TEST(ListingEntry, FiveLinesWithRulerRecordHalvesAndField) {
  // Characters at the first and last column of each half show where the halves are cut.
  Line line;
  line.set(1, '2');
  line.set(100, 'A');
  line.set(101, 'B');
  line.set(200, 'Z');
  line.set(31, '-');
  line.set(32, '1');
  line.set(33, '2');
  line.set(34, '3');
  CollectingSink listing;
  write_listing_entry(listing, line, 31, 34);

  const std::string first_half =
      " 2" + std::string(29, ' ') + "-123" + std::string(65, ' ') + "A\r\n";
  const std::string second_half = " B" + std::string(98, ' ') + "Z\r\n";
  const std::vector<std::string> want = {"\r\n", ruler_line(), first_half, second_half,
                                         " COL.  31- 34 ==> -123\r\n"};
  EXPECT_EQ(listing.lines, want);
}

TEST(ListingEntry, BlanksOfRecordAndFieldAreKept) {
  // A blank record still gives 101-character record lines, and the field's trailing blank is
  // written.
  Line line;
  line.set(56, '1');
  line.set(57, '2');
  CollectingSink listing;
  write_listing_entry(listing, line, 56, 58);
  ASSERT_EQ(listing.lines.size(), 5u);
  EXPECT_EQ(listing.lines[2], " " + std::string(55, ' ') + "12" + std::string(43, ' ') + "\r\n");
  EXPECT_EQ(listing.lines[3], std::string(101, ' ') + "\r\n");
  EXPECT_EQ(listing.lines[4], " COL.  56- 58 ==> 12 \r\n");
}

TEST(ListingEntry, ColumnNumbersRightAlignedInThreeColumns) {
  Line line;
  line.set(7, 'x');
  line.set(155, '/');
  const struct {
    int32_t ic1;
    int32_t ic2;
    std::string_view last;
  } cases[] = {
      {7, 7, " COL.   7-  7 ==> x\r\n"},
      {151, 155, " COL. 151-155 ==>     /\r\n"},
      {199, 201, " COL. 199-201 ==>    \r\n"},  // past the record: blanks
      {1000, 1000, " COL. ***-*** ==>  \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    CollectingSink listing;
    write_listing_entry(listing, line, c.ic1, c.ic2);
    ASSERT_EQ(listing.lines.size(), 5u);
    EXPECT_EQ(listing.lines[4], c.last);
  }
}

}  // namespace
}  // namespace convrt
