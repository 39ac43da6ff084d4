// The conversion for values only against the whole conversion: the same report, days and
// listing entries, and the days as the table prints them.
#include "driver/conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "common/memory_platform.h"
#include "driver/dialogue.h"
#include "driver/unattended.h"
#include "e2e.h"
#include "month_gen.h"
#include "table/day_values.h"

namespace convrt {
namespace {

// Keeps what a conversion hands over.
struct Collected : ConversionObserver {
  std::vector<DayValues> days;
  std::vector<std::tuple<std::string, int32_t, int32_t>> entries;
  void day_line(const DayValues& values) override { days.push_back(values); }
  void listing_entry(const Line& LINE, int32_t IC1, int32_t IC2) override {
    entries.emplace_back(std::string(LINE.columns(1, 200)), IC1, IC2);
  }
};

constexpr char kInput[] = "S7450001.DAT";
constexpr char kTable[] = "S7450001.EXL";
constexpr char kListing[] = "LISTING.LST";
constexpr char kEmpty[] = "EMPTY.EMP";

struct Case {
  const char* what;
  std::vector<std::string> records;
  LoopEnding ending;
  int days;
  int entries;
  int empty_lines;
};

TEST(ConversionValues, SameReportAndValuesAsTheWholeConversion) {
  gen::MonthOptions o;  // January 2000 at station 745
  const std::vector<std::string> month = gen::month_records(o);
  std::vector<std::string> damaged = month;
  damaged[gen::record_index(1, 0)].replace(20, 4, "36 4");  // wind, columns 21-24
  damaged[gen::record_index(8, 9)].replace(30, 4, "1O43");  // dry bulb, columns 31-34
  std::vector<std::string> missing = damaged;
  missing.erase(missing.begin() + static_cast<long>(gen::record_index(15, 6)));
  std::vector<std::string> key_error = month;
  key_error[gen::record_index(12, 6)].replace(12, 2, "O6");
  std::vector<std::string> other_month = month;
  other_month[0].replace(6, 2, "02");
  const Case cases[] = {
      {"complete", month, LoopEnding::kSuccess, 31, 0, 0},
      {"unreadable fields", damaged, LoopEnding::kSuccess, 31, 2, 0},
      {"empty month", {gen::empty_month_record(o)}, LoopEnding::kSuccess, 0, 0, 31},
      {"record missing", missing, LoopEnding::kCancel114, 14, 2, 0},
      {"first record of another month", other_month, LoopEnding::kCancel410, 0, 0, 0},
      {"key error", key_error, LoopEnding::kKeyNotNumeric, 11, 0, 0},
      {"no record", {}, LoopEnding::kNoRecord, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.files[kInput] = gen::join_records(c.records);

    // The whole conversion, as convrt-batch makes it.
    Collected whole;
    std::string error;
    std::unique_ptr<TextOutput> table = create_table_file(fs, kTable, kInput, error);
    ASSERT_TRUE(table) << error;
    const ConversionReport w = convert_unattended(fs.open_read(kInput), kInput, 745, 2000, 1,
                                                  *table, fs, {kListing, kEmpty}, &whole);
    table.reset();

    // The same month for its values only.
    Collected values;
    const ConversionReport v = convert_month_values(*fs.open_read(kInput), 745, 2000, 1, values);

    EXPECT_EQ(v.ending, c.ending);
    EXPECT_EQ(v.days_written, c.days);
    EXPECT_EQ(v.listing_entries, c.entries);
    EXPECT_EQ(v.empty_lines, c.empty_lines);
    EXPECT_EQ(v.ending, w.ending);
    EXPECT_EQ(v.error, w.error);
    EXPECT_EQ(v.days_written, w.days_written);
    EXPECT_EQ(v.listing_entries, w.listing_entries);
    EXPECT_EQ(v.empty_lines, w.empty_lines);
    EXPECT_TRUE(values.days == whole.days);
    EXPECT_EQ(values.entries, whole.entries);

    // The values are those the table prints: its day lines follow the two header lines.
    const std::vector<std::string> lines = e2e::crlf_lines(fs.files[kTable]);
    ASSERT_GE(lines.size(), 2u + static_cast<size_t>(c.days));
    ASSERT_EQ(values.days.size(), static_cast<size_t>(c.days));
    for (size_t d = 0; d < values.days.size(); ++d) {
      EXPECT_TRUE(values.days[d] == line_values(lines[2 + d])) << "day " << d + 1;
    }
    EXPECT_EQ(fs.files.count(kListing), c.entries > 0 ? 1u : 0u);
    EXPECT_EQ(fs.files.count(kEmpty), c.empty_lines > 0 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace convrt
