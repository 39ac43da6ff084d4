// Whole conversions through the real binary: a complete month, a cancellation in mid-month and
// an empty month, with the files checked byte for byte where the layout fixes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "month_gen.h"

namespace convrt {
namespace {

using e2e::banner;
using e2e::crlf_lines;
using e2e::run_convrt;
using e2e::TempDir;

// Columns a..b (1-based) of a line.
std::string cols(const std::string& line, int a, int b) {
  return line.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1));
}

// The text F5.1 prints for a four-column signed temperature field (sign digit, tenths).
std::string temperature_text(const std::string& field) {
  const int tenths = std::stoi(field.substr(1));
  std::string t =
      (tenths >= 10 ? std::to_string(tenths / 10) : "") + "." + std::to_string(tenths % 10);
  if (field[0] == '1' && tenths != 0) t = "-" + t;
  return std::string(5 - t.size(), ' ') + t;
}

// Columns 19-823 of a line whose every value field is missing, laid out from the field columns
// of the day line: (first column, width) of each field.
std::string all_missing_fields() {
  std::string line(823, ' ');
  const size_t hour_fields[][2] = {{20, 5}, {27, 1}, {29, 3}, {33, 2}, {36, 5}, {42, 5},
                                   {48, 5}, {54, 3}, {58, 6}, {65, 6}, {72, 6}, {80, 2},
                                   {84, 1}, {87, 1}, {90, 1}, {93, 1}, {96, 1}};
  for (size_t slot = 0; slot < 8; ++slot) {
    for (const auto& f : hour_fields) line.replace(f[0] - 1 + 81 * slot, f[1], f[1], '*');
  }
  const size_t daily[][2] = {{668, 5}, {674, 5}, {680, 5}, {686, 5},
                             {692, 6}, {699, 4}, {704, 3}, {708, 2}};
  for (const auto& f : daily) line.replace(f[0] - 1, f[1], f[1], '*');
  for (size_t j = 0; j < 3; ++j) {
    for (size_t d = 0; d < 6; ++d) line.replace(712 + 38 * j + 6 * d, 5, 5, '*');
  }
  return line.substr(18);
}

TEST(ConversionE2E, CompleteMonth) {
  TempDir dir;
  const std::vector<std::string> recs = gen::month_records(gen::MonthOptions{});
  dir.write("S7450001.DAT", gen::join_records(recs));
  const e2e::Run r = run_convrt(dir, "S7450001.DAT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + "End Of Program With Successful \n");
  const std::string bytes = dir.read("S7450001.EXL");
  ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  const std::vector<std::string> lines = crlf_lines(bytes);
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(lines[0].size(), 817u);
  EXPECT_EQ(lines[1].size(), 826u);
  for (int day = 1; day <= 31; ++day) {
    const std::string& l = lines[static_cast<size_t>(day + 1)];
    ASSERT_EQ(l.size(), 823u) << day;
    const std::string& last = recs[static_cast<size_t>(day * 8 - 1)];  // the day's 21 UTC record
    EXPECT_EQ(cols(l, 1, 5), cols(last, 2, 6));
    EXPECT_EQ(cols(l, 7, 10), "2000");
    EXPECT_EQ(cols(l, 13, 14), "01");
    EXPECT_EQ(cols(l, 17, 18), cols(last, 11, 12));
    for (int slot = 1; slot <= 8; ++slot) {
      const std::string& rec = recs[static_cast<size_t>((day - 1) * 8 + slot - 1)];
      const int o = 81 * (slot - 1);
      // Dry bulb (record 31-34) prints in 36-40, the wet bulb (144-147) in 42-46 of the slot.
      EXPECT_EQ(cols(l, 36 + o, 40 + o), temperature_text(cols(rec, 31, 34))) << day << "/" << slot;
      EXPECT_EQ(cols(l, 42 + o, 46 + o), temperature_text(cols(rec, 144, 147)));
      // Present weather (61-62) as I2 in 80-81; humidity (148-150) as I3 in 54-56.
      EXPECT_EQ(std::stoi(cols(l, 80 + o, 81 + o)), std::stoi(cols(rec, 61, 62)));
      EXPECT_EQ(std::stoi(cols(l, 54 + o, 56 + o)), std::stoi(cols(rec, 148, 150)));
    }
    // Every field of a generated month is valid: no asterisks anywhere.
    EXPECT_EQ(l.find('*'), std::string::npos) << day;
  }
  EXPECT_FALSE(dir.exists("listing"));
}

TEST(ConversionE2E, CancellationInMidMonthKeepsTheCompleteDays) {
  TempDir dir;
  std::vector<std::string> recs = gen::month_records(gen::MonthOptions{});
  recs.erase(recs.begin() + (5 - 1) * 8 + 2);  // the 06 UTC record of day 5
  dir.write("S7450001.DAT", gen::join_records(recs));
  const e2e::Run r = run_convrt(dir, "S7450001.DAT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + "114 PROGRAM CANCELED\n");
  const std::vector<std::string> lines = crlf_lines(dir.read("S7450001.EXL"));
  ASSERT_EQ(lines.size(), 2u + 4 + 3);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)].size(), 823u);
  EXPECT_EQ(lines[6], "  Invalid Record In Input File Column 1-14");
  EXPECT_EQ(lines[7], "  Please Quality Control This File with Program Brelvane");
  EXPECT_EQ(lines[8], "   2000    1    5");
}

TEST(ConversionE2E, EmptyMonthGoesToTheFileOfTheFirstArgument) {
  TempDir dir;
  gen::MonthOptions o;
  o.month = 4;
  dir.write("S7450004.DAT", gen::join_records({gen::empty_month_record(o)}));
  const e2e::Run r = run_convrt(dir, "S7450004.DAT\n", {"  april.emp  "});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + "End Of Program With Successful \n");  // no question
  EXPECT_EQ(crlf_lines(dir.read("S7450004.EXL")).size(), 2u);
  const std::string bytes = dir.read("april.emp");
  const std::vector<std::string> lines = crlf_lines(bytes);
  ASSERT_EQ(lines.size(), 30u);
  ASSERT_EQ(bytes.size(), 30u * 825);
  for (int day = 1; day <= 30; ++day) {
    const std::string& l = lines[static_cast<size_t>(day - 1)];
    ASSERT_EQ(l.size(), 823u);
    char dd[3];
    std::snprintf(dd, sizeof dd, "%02d", day);
    EXPECT_EQ(cols(l, 1, 18), std::string("48745 2000  04  ") + dd);
    // Every value field is asterisks exactly as wide as the field, blanks between.
    EXPECT_EQ(cols(l, 19, 823), all_missing_fields());
  }
}

}  // namespace
}  // namespace convrt
