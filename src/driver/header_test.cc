// The two header lines, checked column by column against the layout of the table.
#include "driver/header.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace convrt {
namespace {

// Lays the expected texts at their first columns over a blank line of `length` characters.
std::string lay_out(int length, const std::map<int, std::string>& texts) {
  std::string line(static_cast<size_t>(length), ' ');
  for (const auto& [col, text] : texts) {
    EXPECT_LE(col - 1 + static_cast<int>(text.size()), length) << col;
    line.replace(static_cast<size_t>(col - 1), text.size(), text);
  }
  return line;
}

TEST(Header, LineOneColumns) {
  CollectingSink out;
  WRHEAD(out);
  ASSERT_EQ(out.lines.size(), 2u);
  const std::string& l1 = out.lines[0];
  ASSERT_EQ(l1.size(), 817u + 2);
  EXPECT_EQ(l1.substr(817), "\r\n");
  std::map<int, std::string> texts = {{53, "HOUR     00    UTC"},
                                      {134, "HOUR     03    UTC"},
                                      {215, "HOUR     06    UTC"},
                                      {296, "HOUR     09    UTC"},
                                      {377, "HOUR     12    UTC"},
                                      {458, "HOUR     15    UTC"},
                                      {539, "HOUR     18    UTC"},
                                      {620, "HOUR     21    UTC"},
                                      {693, "DAILY"},
                                      {706, "M  S"},
                                      {726, "HOUR    03   UTC"},
                                      {764, "HOUR    09   UTC"},
                                      {802, "HOUR    15   UTC"}};
  EXPECT_EQ(l1.substr(0, 817), lay_out(817, texts));
  EXPECT_NE(l1[816], ' ');  // no trailing blanks
}

TEST(Header, LineTwoColumns) {
  CollectingSink out;
  WRHEAD(out);
  const std::string& l2 = out.lines[1];
  ASSERT_EQ(l2.size(), 826u + 2);
  EXPECT_EQ(l2.substr(826), "\r\n");
  std::map<int, std::string> texts = {{3, "III"}, {7, "YEAR"}, {12, "MON"}, {16, "DAY"}};
  // Label offsets within an hour group, counted from the group's first column.
  const std::map<int, std::string> group = {
      {5, "VV"},  {9, "N"},   {12, "DD"}, {15, "FF"},  {21, "TT"},  {27, "TW"},
      {33, "TD"}, {38, "U"},  {45, "E"},  {50, "QFE"}, {57, "QFF"}, {62, "WW"},
      {65, "W1"}, {68, "W2"}, {71, "CL"}, {74, "CM"},  {77, "CH"}};
  for (int k = 1; k <= 8; ++k) {
    for (const auto& [off, label] : group) texts[19 + 81 * (k - 1) + off - 1] = label;
  }
  const std::map<int, std::string> daily = {{669, "TXTX"}, {675, "TNTN"}, {681, "TGTG"},
                                            {688, "SUN"},  {694, "RAIN"}, {699, "EVAP"},
                                            {705, "DD"},   {708, "FF"}};
  texts.insert(daily.begin(), daily.end());
  const char* soil[] = {"TS_05", "TS_10", "TS_20", "TS_30", "TS_50", "TS100"};
  for (int j = 0; j < 3; ++j) {
    for (int d = 0; d < 6; ++d) texts[713 + 38 * j + 6 * d] = soil[d];
  }
  EXPECT_EQ(l2.substr(0, 826), lay_out(826, texts));
  EXPECT_EQ(l2.substr(823, 3), "   ");  // the line ends with three written blanks
}

}  // namespace
}  // namespace convrt
