// A month file converted in memory: outcomes and messages, the days kept, the listing entries
// with their record numbers, and the bytes read once to the end.
#include "archive/month_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/sha256.h"
#include "month_gen.h"

namespace convrt::archive {
namespace {

// The bytes of a string, read in pieces of `piece`; -1 once `fail_after` bytes were given.
class StringInput : public InFile {
 public:
  explicit StringInput(std::string bytes, size_t piece = 4096, long fail_after = -1)
      : bytes_(std::move(bytes)), piece_(piece), fail_after_(fail_after) {}
  long read(char* buf, size_t n) override {
    if (fail_after_ >= 0 && pos_ >= static_cast<size_t>(fail_after_)) return -1;
    const size_t k = std::min({n, piece_, bytes_.size() - pos_});
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return static_cast<long>(k);
  }

 private:
  std::string bytes_;
  size_t piece_;
  long fail_after_;
  size_t pos_ = 0;
};

gen::MonthOptions january() {
  gen::MonthOptions o;
  o.station = 745;
  o.year = 2000;
  o.month = 1;
  return o;
}

constexpr MonthKey kJanuary{745, 2000, 1};

ConvertedMonth convert(const std::string& bytes, ReadFacts& facts) {
  StringInput in(bytes, 1000);
  return convert_month_file(in, kJanuary, facts);
}

struct EndingCase {
  const char* what;
  std::vector<std::string> records;
  MonthOutcome outcome;
  const char* message;  // the start of the message
  int days;
};

TEST(MonthFile, EndingsGiveOutcomeMessageAndCompleteDays) {
  const std::vector<std::string> month = gen::month_records(january());
  std::vector<std::string> missing = month;
  missing.erase(missing.begin() + static_cast<long>(gen::record_index(15, 6)));
  std::vector<std::string> key_error = month;
  key_error[gen::record_index(12, 6)].replace(12, 2, "O6");
  std::vector<std::string> short_month(month.begin(), month.end() - 1);
  const EndingCase cases[] = {
      {"complete", month, MonthOutcome::kConverted, "End Of Program With Successful ", 31},
      {"empty",
       {gen::empty_month_record(january())},
       MonthOutcome::kEmpty,
       "End Of Program With Successful ",
       0},
      {"record missing", missing, MonthOutcome::kCancelled, "114 PROGRAM CANCELED", 14},
      {"input ends early", short_month, MonthOutcome::kCancelled, " PROGRAM CANCELED", 30},
      {"key error", key_error, MonthOutcome::kError, "input conversion error in record 91", 11},
      {"no record", {}, MonthOutcome::kError, "end of file", 0},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = gen::join_records(c.records);
    ReadFacts facts;
    const ConvertedMonth m = convert(bytes, facts);
    EXPECT_EQ(m.outcome, c.outcome);
    EXPECT_EQ(m.message.rfind(c.message, 0), 0u) << m.message;
    EXPECT_EQ(m.days_written, c.days);
    EXPECT_EQ(m.days.size(), static_cast<size_t>(c.days));
    // Every byte is read and hashed, also those after the point where the conversion stopped.
    EXPECT_EQ(facts.size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(facts.sha256, sha256_hex(bytes));
    EXPECT_FALSE(facts.read_error);
  }
}

TEST(MonthFile, ListingEntriesCarryRecordColumnsAndEscapedField) {
  std::vector<std::string> month = gen::month_records(january());
  month[gen::record_index(8, 9)].replace(30, 4, "1O43");  // dry bulb 31-34, record 60
  month[gen::record_index(8, 9)].replace(45, 4,
                                         "0\xFF"
                                         "12");           // sea-level pressure, same record
  month[gen::record_index(1, 0)].replace(20, 4, "36 4");  // wind 21-24, record 1
  ReadFacts facts;
  const ConvertedMonth m = convert(gen::join_records(month), facts);
  EXPECT_EQ(m.outcome, MonthOutcome::kConverted);
  ASSERT_EQ(m.listing_entries, 3);
  ASSERT_EQ(m.diagnostics.size(), 3u);
  EXPECT_EQ(m.diagnostics[0].record, 1);
  EXPECT_EQ(m.diagnostics[0].first_col, 21);
  EXPECT_EQ(m.diagnostics[0].last_col, 24);
  EXPECT_EQ(m.diagnostics[0].field, "36 4");
  EXPECT_EQ(m.diagnostics[1].record, 60);
  EXPECT_EQ(m.diagnostics[1].first_col, 31);
  EXPECT_EQ(m.diagnostics[1].last_col, 34);
  EXPECT_EQ(m.diagnostics[1].field, "1O43");
  EXPECT_EQ(m.diagnostics[2].record, 60);
  EXPECT_EQ(m.diagnostics[2].first_col, 46);
  EXPECT_EQ(m.diagnostics[2].last_col, 49);
  EXPECT_EQ(m.diagnostics[2].field, "0\\xFF12");
  // The damaged values are missing, their neighbours not.
  const size_t slot_09 = 3 * DayValues::kHourElements;
  EXPECT_FALSE(m.days[7].hourly[slot_09 + 4]);   // TT
  EXPECT_FALSE(m.days[7].hourly[slot_09 + 10]);  // QFF
  EXPECT_TRUE(m.days[7].hourly[slot_09 + 9]);    // QFE
}

TEST(MonthFile, ReadErrorIsReported) {
  const std::string bytes = gen::join_records(gen::month_records(january()));
  StringInput in(bytes, 4096, 20000);
  ReadFacts facts;
  const ConvertedMonth m = convert_month_file(in, kJanuary, facts);
  EXPECT_TRUE(facts.read_error);
  EXPECT_EQ(m.outcome, MonthOutcome::kError);
}

struct NameCase {
  const char* path;
  bool accepted;
  MonthKey key;
};

TEST(MonthFile, NamesAreKeyedAsTheConverterChecksThem) {
  constexpr NameCase kCases[] = {
      {"archive/745/S7450109.DAT", true, {745, 2001, 9}},
      {"s0019912.dat", true, {1, 1999, 12}},
      {"S7459112.DAT", false, {}},   // 1991
      {"S74A0109.DAT", false, {}},   // not numeric
      {"S7450109.dat", false, {}},   // mixed case
      {"S74501091.DAT", false, {}},  // 13 characters
  };
  for (const NameCase& c : kCases) {
    MonthKey key;
    const std::string refusal = key_of_name(c.path, key);
    EXPECT_EQ(refusal.empty(), c.accepted) << c.path << ": " << refusal;
    if (c.accepted) {
      EXPECT_EQ(key, c.key) << c.path;
    }
  }
}

}  // namespace
}  // namespace convrt::archive
