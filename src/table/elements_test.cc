// Tests of the element layout: which fields each hour's record has decoded, in which order,
// and where the results are stored.
#include "table/elements.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.h"

namespace convrt {
namespace {

// "HH" of the record of slot s, whose hour is 3*(s-1) UTC.
std::string hour_of(int slot) {
  char h[3];
  std::snprintf(h, sizeof h, "%02d", 3 * (slot - 1));
  return h;
}

// The column ranges named in the last line of each listing entry (" COL. 165-168 ==> ...").
std::vector<std::pair<int, int>> listed_fields(const CollectingSink& listing) {
  std::vector<std::pair<int, int>> out;
  for (const std::string& l : listing.lines) {
    int a = 0, b = 0;
    if (std::sscanf(l.c_str(), " COL. %d-%d", &a, &b) == 2) out.emplace_back(a, b);
  }
  return out;
}

TEST(ElementsOrder, EachHourDecodesItsFieldsInOrder) {
  // Fields of every hour, then the ones of particular hours.
  const std::vector<std::pair<int, int>> every_hour = {
      {18, 19}, {20, 20}, {21, 24}, {31, 34}, {36, 39}, {41, 44},   {46, 49},  {61, 62},
      {63, 63}, {64, 64}, {67, 67}, {68, 68}, {69, 69}, {144, 147}, {148, 150}};
  const std::vector<std::pair<int, int>> soil = {{165, 168}, {170, 173}, {175, 178},
                                                 {180, 183}, {185, 188}, {190, 193}};
  const std::pair<int, int> rain{56, 58}, grass{90, 92}, evap{104, 106}, sun{110, 112},
      tmin{84, 87}, tmax{79, 82}, daily_wind{151, 155};
  const std::vector<std::vector<std::pair<int, int>>> extra_by_slot = {
      {rain},               // 00
      {},                   // 03: soil, then the minimum (added below)
      {rain, grass, evap},  // 06
      {},                   // 09: soil only
      {rain},               // 12
      {},                   // 15: soil, then the maximum
      {rain, sun},          // 18
      {daily_wind},         // 21
  };

  // Every column from 15 on holds "/", so every field decoded is unreadable and listed.
  const std::string slashes(186, '/');
  for (int slot = 1; slot <= 8; ++slot) {
    SCOPED_TRACE(slot);
    const Line l = record({{1, "240745000117"}, {13, hour_of(slot)}, {15, slashes}});
    std::vector<std::pair<int, int>> expected = every_hour;
    if (slot == 2 || slot == 4 || slot == 6)
      expected.insert(expected.end(), soil.begin(), soil.end());
    const auto& extra = extra_by_slot[static_cast<size_t>(slot - 1)];
    expected.insert(expected.end(), extra.begin(), extra.end());
    if (slot == 2) expected.push_back(tmin);
    if (slot == 6) expected.push_back(tmax);

    DayTable t;
    HourFields f;
    CollectingSink listing;
    GETELM(l, slot, 1, t, f, listing);
    EXPECT_EQ(listed_fields(listing), expected);
    EXPECT_EQ(listing.lines.size(), 5 * expected.size());
    if (slot % 2 == 0) {
      EXPECT_EQ(f.rain.IST, IST_MISSING);  // not decoded: the missing result
    }
  }
}

// A 09 UTC record with every field of the hour valid (and its soil fields).
Line valid_0900() {
  return record({{1, "240745000117"}, {13, "09"},
                 {15, "1"},           {18, "50"},  // visibility code 50: 50 x 0.100001 = 5.00005 km
                 {20, "8"},                        // cloud cover
                 {21, "2705"},                     // 270 degrees, 5: 27005
                 {30, "10250"},                    // dry bulb +25.0
                 {35, "20137"},                    // dew point +13.7
                 {40, "38800"},  // station pressure 880.0 (first digit 8: no thousands)
                 {45, "40132"},  // sea-level pressure 1013.2
                 {61, "05722"},       {67, "341"},
                 {143, "90180"},  // WW 05, W1 7, W2 2, CL 3 CM 4 CH 1
                 {148, "050"},    // humidity 50 %
                 {164, "10101"},      {169, "10102"},
                 {174, "10103"},      {179, "10104"},
                 {184, "10105"},      {189, "11106"}});
}

TEST(ElementsStore, HourFieldsGoToTheirSlotOrAreKeptForTheHour) {
  DayTable t;
  HourFields f;
  CollectingSink listing;
  GETELM(valid_0900(), 4, 17, t, f, listing);
  EXPECT_TRUE(listing.lines.empty());

  EXPECT_FLOAT_EQ(t.VV[3], 5.00005f);
  EXPECT_EQ(t.N[3], 8);
  EXPECT_EQ(t.TD[3], 13.7f);
  EXPECT_EQ(t.WW[3], 5);
  EXPECT_EQ(t.W1[3], 7);
  EXPECT_EQ(t.W2[3], 2);
  EXPECT_EQ(t.CL[3], 3);
  EXPECT_EQ(t.CM[3], 4);
  EXPECT_EQ(t.CH[3], 1);
  EXPECT_EQ(t.U[3], 50);
  // Left for the completion of the hour, not yet in the table.
  EXPECT_EQ(f.wind.IVAL, 27005);
  EXPECT_EQ(f.wind.IST, IST_VALID);
  EXPECT_EQ(f.tt.VAL, 25.0f);
  EXPECT_EQ(f.qfe.VAL, 880.0f);
  EXPECT_EQ(f.qff.VAL, 1013.2f);
  EXPECT_EQ(f.tw.VAL, 18.0f);
  EXPECT_EQ(t.TT[3], 1.0E10f);
  EXPECT_EQ(t.DD[3], 9999999);
  EXPECT_EQ(f.rain.IST, IST_MISSING);

  // 09 UTC soil temperatures; the last depth has sign digit 1: -10.6.
  const std::array<float, 6> ts09 = {10.1f, 10.2f, 10.3f, 10.4f, 10.5f, -10.6f};
  EXPECT_EQ(t.TS09, ts09);
  EXPECT_EQ(t.TS03, DayTable::kDepths);
  EXPECT_EQ(t.TS15, DayTable::kDepths);

  // Nothing else of the table moved: the other slots, the daily block, the sunshine.
  DayTable untouched;
  untouched.VV[3] = t.VV[3];
  untouched.N[3] = t.N[3];
  untouched.TD[3] = t.TD[3];
  untouched.WW[3] = t.WW[3];
  untouched.W1[3] = t.W1[3];
  untouched.W2[3] = t.W2[3];
  untouched.CL[3] = t.CL[3];
  untouched.CM[3] = t.CM[3];
  untouched.CH[3] = t.CH[3];
  untouched.U[3] = t.U[3];
  untouched.TS09 = t.TS09;
  EXPECT_EQ(t, untouched);
}

TEST(ElementsStore, SoilTemperaturesGoToTheArrayOfTheHour) {
  struct Case {
    int slot;
    std::array<float, 6> DayTable::*soil;
  } const cases[] = {{2, &DayTable::TS03}, {4, &DayTable::TS09}, {6, &DayTable::TS15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    const Line l = record({{13, hour_of(c.slot)},
                           {164, "10200"},
                           {169, "10201"},
                           {174, "10202"},
                           {179, "10203"},
                           {184, "10204"},
                           {189, "10205"}});
    DayTable t;
    HourFields f;
    CollectingSink listing;
    GETELM(l, c.slot, 1, t, f, listing);
    const std::array<float, 6> expected = {20.0f, 20.1f, 20.2f, 20.3f, 20.4f, 20.5f};
    EXPECT_EQ(t.*c.soil, expected);
    for (auto other : {&DayTable::TS03, &DayTable::TS09, &DayTable::TS15}) {
      if (other != c.soil) {
        EXPECT_EQ(t.*other, DayTable::kDepths);
      }
    }
  }
}

TEST(ElementsStore, DailyFieldsFromTheirOwnRecords) {
  // The daily fields, with their group indicators, in every record of the day; each decoder
  // rule also checks the hour, but the element layout must not even try the other hours.
  auto day_record = [](int slot) {
    return record({{13, hour_of(slot)},
                   {15, "1"},
                   {55, "6012"},      // 12 mm
                   {78, "10312"},     // maximum +31.2
                   {83, "21023"},     // minimum -2.3
                   {88, "3 105"},     // grass minimum -5
                   {103, "5045"},     // evaporation 4.5 mm
                   {108, "55093"},    // sunshine 9.3 h
                   {151, "36015"}});  // daily wind 360 / 15
  };
  DayTable t;
  for (int slot = 1; slot <= 8; ++slot) {
    SCOPED_TRACE(slot);
    HourFields f;
    CollectingSink listing;
    GETELM(day_record(slot), slot, 5, t, f, listing);
    EXPECT_TRUE(listing.lines.empty());
    if (slot % 2 == 1) {
      EXPECT_EQ(f.rain.IST, IST_VALID);
      EXPECT_EQ(f.rain.VAL, 12.0f);
    } else {
      EXPECT_EQ(f.rain.IST, IST_MISSING);
    }
    if (slot == 2) {
      EXPECT_EQ(f.tntn.VAL, -2.3f);
    }
    if (slot == 6) {
      EXPECT_EQ(f.txtx.VAL, 31.2f);
    }
    COMPHR(slot, t, f);
  }
  EXPECT_EQ(t.TNTN, -2.3f);
  EXPECT_EQ(t.TXTX, 31.2f);
  EXPECT_EQ(t.TGTG, -5.0f);
  EXPECT_EQ(t.EVAP, 4.5f);
  EXPECT_EQ(t.DDDAY, 360);
  EXPECT_EQ(t.FFDAY, 15);
  EXPECT_EQ(t.NRAIN, 4);
  EXPECT_EQ(t.RAIN, 48.0f);
  for (size_t i = 0; i < t.SUN.size(); ++i) EXPECT_EQ(t.SUN[i], i == 4 ? 9.3f : 1.0E10f);
}

TEST(ElementsStore, DailyWindIsSplitWhateverItsStatus) {
  struct Case {
    const char* name;
    std::string_view field;
    int32_t dd, ff;
  } const cases[] = {
      {"valid", "36015", 360, 15},
      {"calm", "00000", 0, 0},
      // 99999 from a blank or rejected field splits into 999 and 99.
      {"blank", "     ", 999, 99},
      {"direction above 360", "36115", 999, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DayTable t;
    HourFields f;
    CollectingSink listing;
    GETELM(record({{13, "21"}, {151, c.field}}), 8, 1, t, f, listing);
    EXPECT_EQ(t.DDDAY, c.dd);
    EXPECT_EQ(t.FFDAY, c.ff);
  }
}

TEST(ElementsStore, SlotOutsideTheDayDecodesNothing) {
  const Line l = record({{13, "00"}, {15, std::string(186, '/')}});
  for (int32_t slot : {0, 9}) {
    SCOPED_TRACE(slot);
    DayTable t;
    HourFields f;
    CollectingSink listing;
    GETELM(l, slot, 1, t, f, listing);
    EXPECT_TRUE(listing.lines.empty());
    EXPECT_EQ(t, DayTable{});
    EXPECT_EQ(f.rain.IST, IST_MISSING);
  }
}

TEST(ElementsStore, SunshineOutsideTheMonthIsNotStored) {
  DayTable t;
  HourFields f;
  CollectingSink listing;
  GETELM(record({{13, "18"}, {108, "55093"}}), 7, 32, t, f, listing);
  EXPECT_EQ(t.SUN, DayTable{}.SUN);
}

}  // namespace
}  // namespace convrt
