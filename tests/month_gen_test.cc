// Tests of the synthetic month generator: record order and key columns, element fields that the
// field decoder reads as valid in their own hours, blank columns elsewhere, consistent weather
// and reproducible output.
#include "month_gen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/record.h"
#include "decode/fld200.h"
#include "psychro/humidity.h"

namespace convrt::gen {
namespace {

// Counts the lines of the diagnostic listing; a generated record must not produce any.
class CountingSink : public LineSink {
 public:
  int lines = 0;
  void write_line(const LineBuilder&) override { ++lines; }
};

// Hours whose records carry a field, as a set of slots (slot k is 3k UTC).
using Hours = unsigned;
constexpr Hours at(std::initializer_list<int> hours) {
  Hours h = 0;
  for (int hour : hours) h |= 1u << (hour / 3);
  return h;
}
constexpr Hours kEveryHour = at({0, 3, 6, 9, 12, 15, 18, 21});

// A column in front of or near a field that must hold one character when the field is filled.
struct Indicator {
  int col;
  char c;
};

// The element fields of the 200-column record with the hours that read them and their group
// indicator columns.
struct Field {
  const char* name;
  int ic1;
  int ic2;
  Hours hours;
  std::vector<Indicator> indicators;
};

const std::vector<Field>& fields() {
  static const std::vector<Field> kFields = {
      {"VV", 18, 19, kEveryHour, {}},
      {"N", 20, 20, kEveryHour, {}},
      {"wind", 21, 24, kEveryHour, {}},
      {"TT", 31, 34, kEveryHour, {{30, '1'}}},
      {"TD", 36, 39, kEveryHour, {{35, '2'}}},
      {"QFE", 41, 44, kEveryHour, {{40, '3'}}},
      {"QFF", 46, 49, kEveryHour, {{45, '4'}}},
      {"WW", 61, 62, kEveryHour, {}},
      {"W1", 63, 63, kEveryHour, {}},
      {"W2", 64, 64, kEveryHour, {}},
      {"CL", 67, 67, kEveryHour, {}},
      {"CM", 68, 68, kEveryHour, {}},
      {"CH", 69, 69, kEveryHour, {}},
      {"TW", 144, 147, kEveryHour, {{143, '9'}}},
      {"U", 148, 150, kEveryHour, {}},
      {"TS_05", 165, 168, at({3, 9, 15}), {{164, '1'}}},
      {"TS_10", 170, 173, at({3, 9, 15}), {{169, '1'}}},
      {"TS_20", 175, 178, at({3, 9, 15}), {{174, '1'}}},
      {"TS_30", 180, 183, at({3, 9, 15}), {{179, '1'}}},
      {"TS_50", 185, 188, at({3, 9, 15}), {{184, '1'}}},
      {"TS100", 190, 193, at({3, 9, 15}), {{189, '1'}}},
      {"RAIN", 56, 58, at({0, 6, 12, 18}), {{55, '6'}, {15, '1'}}},
      {"TGTG", 90, 92, at({6}), {{88, '3'}}},
      {"EVAP", 104, 106, at({6}), {{103, '5'}}},
      {"SUN", 110, 112, at({18}), {{108, '5'}, {109, '5'}}},
      {"TNTN", 84, 87, at({3}), {{83, '2'}}},
      {"TXTX", 79, 82, at({15}), {{78, '1'}}},
      {"daily wind", 151, 155, at({21}), {}},
  };
  return kFields;
}

bool carries(const Field& f, int hour) { return (f.hours >> (hour / 3)) & 1u; }

// Months that differ in season, calendar, station and seed.
const std::vector<MonthOptions>& sample_months() {
  static const std::vector<MonthOptions> kMonths = {
      {745, "48", 2000, 1, 1},     {3, "48", 2013, 7, 7},   {128, "31", 1997, 2, 99},
      {999, "48", 2050, 10, 4242}, {745, "48", 1992, 4, 0}, {510, "48", 2024, 12, 77},
  };
  return kMonths;
}

std::string two_digits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

TEST(MonthGenLayout, RecordsFollowTheMonthInDayAndHourOrder) {
  struct Case {
    int station;
    int year;
    int month;
    size_t records;
    const char* key_prefix;  // columns 1-10
  };
  const Case cases[] = {
      {745, 2000, 1, 248, "2487450001"},
      {12, 1997, 2, 224, "2480129702"},
      {745, 2000, 2, 232, "2487450002"},
      {301, 2001, 11, 240, "2483010111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_prefix);
    const std::vector<std::string> recs = month_records({c.station, "48", c.year, c.month, 5});
    ASSERT_EQ(recs.size(), c.records);
    for (size_t i = 0; i < recs.size(); ++i) {
      const int day = static_cast<int>(i / 8) + 1;
      const int hour = 3 * static_cast<int>(i % 8);
      ASSERT_EQ(recs[i].size(), 200u) << "record " << i;
      EXPECT_EQ(recs[i].substr(0, 14), c.key_prefix + two_digits(day) + two_digits(hour))
          << "record " << i;
    }
  }
}

TEST(MonthGenLayout, MonthOutsideTheYearGivesNoRecords) {
  EXPECT_TRUE(month_records({745, "48", 2000, 0, 1}).empty());
  EXPECT_TRUE(month_records({745, "48", 2000, 13, 1}).empty());
}

TEST(MonthGenFields, EveryFieldOfItsHourDecodesValid) {
  for (const MonthOptions& opt : sample_months()) {
    SCOPED_TRACE(testing::Message()
                 << "station " << opt.station << " " << opt.year << "-" << opt.month);
    CountingSink listing;
    for (const std::string& rec : month_records(opt)) {
      const Line line(rec);
      const int hour = std::stoi(rec.substr(12, 2));
      for (const Field& f : fields()) {
        if (!carries(f, hour)) continue;
        const FldResult r = FLD200(line, f.ic1, f.ic2, listing);
        EXPECT_EQ(r.IST, IST_VALID)
            << f.name << " in " << rec.substr(0, 14) << ": \""
            << rec.substr(static_cast<size_t>(f.ic1 - 1), static_cast<size_t>(f.ic2 - f.ic1 + 1))
            << "\"";
      }
    }
    EXPECT_EQ(listing.lines, 0);
  }
}

TEST(MonthGenFields, ColumnsOutsideTheFieldsOfTheHourAreBlank) {
  for (const MonthOptions& opt : sample_months()) {
    for (const std::string& rec : month_records(opt)) {
      const int hour = std::stoi(rec.substr(12, 2));
      // 0: must be blank; 1: part of a field; otherwise the indicator character required.
      std::string expect(201, '\0');
      for (const Field& f : fields()) {
        if (!carries(f, hour)) continue;
        for (int c = f.ic1; c <= f.ic2; ++c) expect[static_cast<size_t>(c)] = 1;
        for (const Indicator& ind : f.indicators) expect[static_cast<size_t>(ind.col)] = ind.c;
      }
      for (int c = 15; c <= 200; ++c) {
        const char want = expect[static_cast<size_t>(c)];
        const char got = rec[static_cast<size_t>(c - 1)];
        if (want == 1) continue;
        if (want != 0) {
          EXPECT_EQ(got, want) << "column " << c << " of " << rec.substr(0, 14);
        } else if (c == 15) {
          // Without an amount the precipitation indicator may say "not scheduled" ("4"), never
          // that an amount or a dry period is reported.
          EXPECT_TRUE(got == ' ' || got == '4') << rec.substr(0, 14) << ": '" << got << "'";
        } else {
          EXPECT_EQ(got, ' ') << "column " << c << " of " << rec.substr(0, 14);
        }
      }
    }
  }
}

// Decoded value of one field of a record.
float value(const std::string& rec, int ic1, int ic2) {
  CountingSink listing;
  return FLD200(Line(rec), ic1, ic2, listing).VAL;
}
int code(const std::string& rec, int ic1, int ic2) {
  CountingSink listing;
  return FLD200(Line(rec), ic1, ic2, listing).IVAL;
}

TEST(MonthGenWeather, HourlyValuesAreConsistent) {
  for (const MonthOptions& opt : sample_months()) {
    for (const std::string& rec : month_records(opt)) {
      SCOPED_TRACE(rec.substr(0, 14));
      const float tt = value(rec, 31, 34);
      const float td = value(rec, 36, 39);
      const float tw = value(rec, 144, 147);
      const float qfe = value(rec, 41, 44);
      const float qff = value(rec, 46, 49);
      EXPECT_LE(tw, tt);
      EXPECT_LT(td, tt);
      EXPECT_EQ(HUMCAL(qfe, tt, tw).ISTAT, 1) << qfe << " " << tt << " " << tw;
      EXPECT_GE(qff, 950.0f);
      EXPECT_LE(qff, 1040.0f);
      EXPECT_LT(qfe, qff);
      EXPECT_GT(qfe, qff - 60.0f);
      EXPECT_LE(code(rec, 20, 20), 8) << "total cloud in oktas";
      // No cloud types without cloud.
      if (code(rec, 20, 20) == 0) {
        EXPECT_EQ(rec.substr(66, 3), "000");
      }
      // Past weather 1 is the higher code.
      EXPECT_GE(code(rec, 63, 63), code(rec, 64, 64));
    }
  }
}

TEST(MonthGenWeather, DailyValuesAgreeWithTheHours) {
  for (const MonthOptions& opt : sample_months()) {
    const std::vector<std::string> recs = month_records(opt);
    for (size_t d = 0; d < recs.size() / 8; ++d) {
      const std::string* day = &recs[8 * d];
      SCOPED_TRACE(day[0].substr(0, 12));
      const float tntn = value(day[1], 84, 87);
      const float txtx = value(day[5], 79, 82);
      for (int slot : {0, 1}) EXPECT_LE(tntn, value(day[slot], 31, 34));
      for (int slot : {1, 2, 3, 4, 5}) EXPECT_GE(txtx, value(day[slot], 31, 34));
      EXPECT_LE(value(day[2], 90, 92), tntn) << "grass minimum below the air minimum";
      EXPECT_LT(value(day[6], 110, 112), 15.0f);
      // The daily wind is calm exactly on a day whose observations were all calm.
      bool all_calm = true;
      for (int slot = 0; slot < 8; ++slot) all_calm = all_calm && code(day[slot], 21, 24) == 0;
      EXPECT_EQ(code(day[7], 151, 155) == 0, all_calm);
    }
  }
}

TEST(MonthGenWeather, MonthsShowCalmWetAndSeasonalWeather) {
  int calm = 0;
  int wet = 0;
  double january = 0.0;
  double july = 0.0;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    for (int month : {1, 7}) {
      for (const std::string& rec : month_records({745, "48", 2005, month, seed})) {
        calm += rec.substr(20, 4) == "0000";
        const int hour = std::stoi(rec.substr(12, 2));
        if (hour % 6 == 0 && value(rec, 56, 58) >= 0.1f) ++wet;
        (month == 1 ? january : july) += value(rec, 31, 34);
      }
    }
  }
  EXPECT_GT(calm, 0);
  EXPECT_GT(wet, 0);
  EXPECT_LT(january + 10.0 * 3 * 248, july) << "July at least 10 degrees warmer on average";
}

TEST(MonthGenDeterminism, EqualOptionsGiveEqualRecordsAndSeedsDiffer) {
  const MonthOptions a{745, "48", 2000, 1, 1};
  MonthOptions b = a;
  b.seed = 2;
  const std::vector<std::string> recs = month_records(a);
  EXPECT_EQ(month_records(a), recs);
  const std::vector<std::string> other = month_records(b);
  ASSERT_EQ(other.size(), recs.size());
  size_t differing = 0;
  for (size_t i = 0; i < recs.size(); ++i) differing += recs[i] != other[i];
  EXPECT_GT(differing, recs.size() / 2);
}

TEST(MonthGenDeterminism, SingleObservationMatchesTheMonth) {
  const MonthOptions opt{745, "48", 2000, 1, 3};
  const std::vector<std::string> recs = month_records(opt);
  for (auto [day, hour] : {std::pair{1, 0}, {1, 3}, {15, 6}, {20, 18}, {31, 21}}) {
    EXPECT_EQ(observation_record(opt, day, hour),
              recs[static_cast<size_t>(8 * (day - 1) + hour / 3)])
        << day << " " << hour;
  }
}

TEST(MonthGenDeterminism, ObservationOutsideTheMonthHasOnlyItsKey) {
  const MonthOptions opt{745, "48", 1997, 2, 3};
  EXPECT_EQ(observation_record(opt, 29, 0),
            "2487459702"
            "2900" +
                std::string(186, ' '));
  EXPECT_EQ(observation_record(opt, 1, 4),
            "2487459702"
            "0104" +
                std::string(186, ' '));
}

TEST(MonthGenKeyRecord, PlacesTheKeyFieldsAtTheirColumns) {
  struct Case {
    std::string got;
    std::string key;  // columns 1-14
  };
  const Case cases[] = {
      {key_record('8', 745, 0, 1, 31, 21), "84874500013121"},
      {key_record('2', 7, 99, 12, 5, 3, "12"), "21200799120503"},
      {key_record(' ', 0, 50, 2, 29, 0, "4"),
       " 4 000500229"
       "00"},
      {key_record('2', 1000, 100, -1, 1, 21),
       "248*****"
       "**0121"},
      {empty_month_record({745, "48", 2000, 2, 1}), "84874500022921"},
      {empty_month_record({745, "48", 1997, 2, 1}), "84874597022821"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.got.size(), 200u);
    EXPECT_EQ(c.got.substr(0, 14), c.key);
    EXPECT_EQ(c.got.find_first_not_of(' ', 14), std::string::npos) << c.key;
  }
}

TEST(MonthGenFiles, JoinAndNames) {
  EXPECT_EQ(join_records({"ab", "cd"}), "ab\r\ncd\r\n");
  EXPECT_EQ(join_records({"ab", "cd"}, "\n"), "ab\ncd\n");
  EXPECT_EQ(join_records({}), "");
  EXPECT_EQ(month_file_name(745, 2000, 1), "S7450001.DAT");
  EXPECT_EQ(month_file_name(5, 1992, 12), "S0059212.DAT");
  EXPECT_EQ(month_file_name(1000, 2000, 1), "");
  EXPECT_EQ(month_file_name(745, 2000, 13), "");
}

}  // namespace
}  // namespace convrt::gen
