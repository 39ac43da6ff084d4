// Tests of the day table: clearing, completion of an hour and the end of the day.
#include "table/day_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace convrt {
namespace {

FldResult valid(float val, int32_t ival = 0) { return {val, ival, IST_VALID}; }
constexpr FldResult kBlank{RMISS5, IMISS5, IST_BLANK};
constexpr FldResult kMissing{RMISS5, IMISS5, IST_MISSING};

// The results of a record whose fields the table does not care about: nothing valid.
HourFields nothing_valid() {
  return {kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank};
}

// A table with a value other than its marker in every entry.
DayTable filled_table() {
  DayTable t;
  for (size_t k = 0; k < 8; ++k) {
    t.VV[k] = t.TT[k] = t.TW[k] = t.TD[k] = t.E[k] = t.QFE[k] = t.QFF[k] = 1.5f;
    t.N[k] = t.DD[k] = t.FF[k] = t.U[k] = 7;
    t.WW[k] = t.W1[k] = t.W2[k] = t.CL[k] = t.CM[k] = t.CH[k] = 3;
  }
  t.TXTX = t.TNTN = t.TGTG = t.EVAP = 2.5f;
  t.RAIN = 4.0f;
  t.NRAIN = 2;
  t.DDDAY = 360;
  t.FFDAY = 15;
  for (size_t d = 0; d < 6; ++d) t.TS03[d] = t.TS09[d] = t.TS15[d] = 8.0f;
  for (size_t i = 0; i < t.SUN.size(); ++i) t.SUN[i] = static_cast<float>(i);
  t.XSUN = 1.0f;
  t.XRAIN = 2.0f;
  return t;
}

// Every entry CLRDAY sets, at the markers the day table is cleared to.
void expect_cleared(const DayTable& t) {
  for (size_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    for (float v : {t.VV[k], t.TT[k], t.TW[k], t.TD[k], t.E[k], t.QFE[k], t.QFF[k]}) {
      EXPECT_EQ(v, 1.0E10f);
    }
    for (int32_t v : {t.N[k], t.DD[k], t.FF[k], t.U[k]}) EXPECT_EQ(v, 9999999);
    for (int32_t v : {t.WW[k], t.W1[k], t.W2[k], t.CL[k], t.CM[k], t.CH[k]}) {
      EXPECT_EQ(v, 999999);
    }
  }
  for (size_t d = 0; d < 6; ++d) {
    EXPECT_EQ(t.TS03[d], 1.0E10f);
    EXPECT_EQ(t.TS09[d], 1.0E10f);
    EXPECT_EQ(t.TS15[d], 1.0E10f);
  }
  for (float v : {t.TXTX, t.TNTN, t.TGTG, t.EVAP}) EXPECT_EQ(v, 1.0E10f);
  EXPECT_EQ(t.RAIN, 0.0f);
  EXPECT_EQ(t.NRAIN, 0);
  EXPECT_EQ(t.DDDAY, 999999);
  EXPECT_EQ(t.FFDAY, 999999);
}

TEST(DayTableClear, FreshTableIsClearedWithSunshineMissing) {
  const DayTable t;
  expect_cleared(t);
  for (float s : t.SUN) EXPECT_EQ(s, 1.0E10f);
  EXPECT_EQ(t.XSUN, 1.0E10f);
  EXPECT_EQ(t.XRAIN, 1.0E10f);
}

TEST(DayTableClear, ClearDayResetsEverythingButSunshineOfTheMonth) {
  DayTable t = filled_table();
  CLRDAY(t);
  expect_cleared(t);
  // The sunshine of earlier days of the month survives the start of a new day.
  for (size_t i = 0; i < t.SUN.size(); ++i) EXPECT_EQ(t.SUN[i], static_cast<float>(i));
  EXPECT_EQ(t.XSUN, 1.0f);
  EXPECT_EQ(t.XRAIN, 2.0f);
}

TEST(DayTableClear, EmptyMonthClearingAlsoSetsItsSunshineAndPrecipitation) {
  DayTable t = filled_table();
  clear_empty_month(t);
  expect_cleared(t);
  EXPECT_EQ(t.XSUN, 1.0E10f);
  EXPECT_EQ(t.XRAIN, 1.0E10f);
}

TEST(DayTableHour, HourlyWindIsSplitOnlyWhenValid) {
  struct Case {
    const char* name;
    FldResult wind;
    int32_t dd, ff;
  } const cases[] = {
      {"direction and speed", valid(27010.0f, 27010), 270, 10},
      {"calm", valid(0.0f, 0), 0, 0},
      {"north, low speed", valid(36001.0f, 36001), 360, 1},
      // Not valid: the cleared marker stays, not a split of 99999.
      {"blank", kBlank, 9999999, 9999999},
      {"rejected", kMissing, 9999999, 9999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DayTable t;
    HourFields f = nothing_valid();
    f.wind = c.wind;
    COMPHR(4, t, f);
    EXPECT_EQ(t.DD[3], c.dd);
    EXPECT_EQ(t.FF[3], c.ff);
    // Only the record's own slot is touched.
    EXPECT_EQ(t.DD[2], 9999999);
    EXPECT_EQ(t.DD[4], 9999999);
  }
}

TEST(DayTableHour, PressuresAndTemperaturesAreCopiedWhateverTheirStatus) {
  DayTable t;
  HourFields f = nothing_valid();
  f.qff = valid(1013.2f, 10132);
  f.qfe = kMissing;
  f.tt = valid(-12.5f, -125);
  f.tw = kBlank;
  COMPHR(7, t, f);
  EXPECT_EQ(t.QFF[6], 1013.2f);
  EXPECT_EQ(t.QFE[6], 99999.0f);
  EXPECT_EQ(t.TT[6], -12.5f);
  EXPECT_EQ(t.TW[6], 99999.0f);
  EXPECT_EQ(t.E[6], 1.0E10f);
  EXPECT_EQ(t.TT[5], 1.0E10f);
}

TEST(DayTableHour, VapourPressureNeedsThreeValidFieldsAndAConsistentReading) {
  struct Case {
    const char* name;
    FldResult qfe, tt, tw;
    float e;  // expected vapour pressure; 1.0E10 when it stays missing
  } const cases[] = {
      // Psychrometer over water at 880 hPa, 25.0 / 18.0 degrees: 15.695 hPa.
      {"all valid", valid(880.0f, 8800), valid(25.0f, 250), valid(18.0f, 180), 15.695f},
      {"wet bulb blank", valid(880.0f, 8800), valid(25.0f, 250), kBlank, 1.0E10f},
      {"dry bulb rejected", valid(880.0f, 8800), kMissing, valid(18.0f, 180), 1.0E10f},
      {"pressure blank", kBlank, valid(25.0f, 250), valid(18.0f, 180), 1.0E10f},
      // Both bulbs at the decoder's 99999.0 would make a "consistent" saturated reading.
      {"both bulbs blank", valid(880.0f, 8800), kBlank, kBlank, 1.0E10f},
      // Wet bulb above dry bulb: the humidity computation refuses the reading.
      {"wet above dry", valid(880.0f, 8800), valid(20.0f, 200), valid(25.0f, 250), 1.0E10f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DayTable t;
    t.TD[0] = 13.7f;  // the record's own dew point and humidity, stored by the element layout
    t.U[0] = 50;
    HourFields f = nothing_valid();
    f.qfe = c.qfe;
    f.tt = c.tt;
    f.tw = c.tw;
    COMPHR(1, t, f);
    if (c.e == 1.0E10f) {
      EXPECT_EQ(t.E[0], 1.0E10f);
    } else {
      EXPECT_NEAR(t.E[0], c.e, 0.0005f);
    }
    EXPECT_EQ(t.TT[0], c.tt.VAL);
    EXPECT_EQ(t.TW[0], c.tw.VAL);
    EXPECT_EQ(t.TD[0], 13.7f);
    EXPECT_EQ(t.U[0], 50);
  }
}

TEST(DayTableHour, ExtremeTemperaturesComeFromTheirOwnSlots) {
  DayTable t;
  HourFields f = nothing_valid();
  f.tntn = valid(-2.3f, -23);
  f.txtx = valid(31.2f, 312);
  // Slots other than 2 and 6 never take an extreme, even when the results are valid.
  for (int32_t slot : {1, 3, 4, 5, 7, 8}) COMPHR(slot, t, f);
  EXPECT_EQ(t.TNTN, 1.0E10f);
  EXPECT_EQ(t.TXTX, 1.0E10f);

  COMPHR(2, t, f);
  EXPECT_EQ(t.TNTN, -2.3f);
  EXPECT_EQ(t.TXTX, 1.0E10f);
  COMPHR(6, t, f);
  EXPECT_EQ(t.TXTX, 31.2f);

  // The status is not looked at: a blank or rejected field stores the decoder's missing value.
  f.tntn = kBlank;
  f.txtx = kMissing;
  COMPHR(2, t, f);
  COMPHR(6, t, f);
  EXPECT_EQ(t.TNTN, 99999.0f);
  EXPECT_EQ(t.TXTX, 99999.0f);
}

TEST(DayTablePrecipitation, DailyTotalFromValidReports) {
  struct Report {
    int32_t slot;
    FldResult rain;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    int32_t nrain;
    float rain;
  } const cases[] = {
      {"no report valid", {{1, kBlank}, {3, kMissing}, {5, kBlank}, {7, kMissing}}, 0, 1.0E10f},
      {"one report of no precipitation",
       {{1, kBlank}, {3, valid(0.0f, 0)}, {5, kBlank}, {7, kMissing}},
       1,
       0.0f},
      // 12 + 3 + 0.01 + 0.5 mm, added in single precision hour by hour.
      {"four amounts",
       {{1, valid(12.0f, 1200)}, {3, valid(3.0f, 300)}, {5, valid(0.01f, 1)}, {7, valid(0.5f, 50)}},
       4,
       ((12.0f + 3.0f) + 0.01f) + 0.5f},
      // Trace, trace, 0.1 mm, trace: the single-precision running sum is 0.13000001, while a
      // sum formed in double precision and rounded once would be 0.12999999.
      {"small amounts",
       {{1, valid(0.01f, 1)}, {3, valid(0.01f, 1)}, {5, valid(0.1f, 10)}, {7, valid(0.01f, 1)}},
       4,
       ((0.01f + 0.01f) + 0.1f) + 0.01f},
      // A record whose hour carries no precipitation counts as not reported, whatever it
      // holds.
      {"valid result of an hour without precipitation",
       {{1, kBlank}, {2, valid(5.0f, 500)}, {8, valid(0.0f, 0)}},
       0,
       1.0E10f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DayTable t;
    CLRDAY(t);
    for (const Report& r : c.reports) {
      HourFields f = nothing_valid();
      f.rain = r.rain;
      COMPHR(r.slot, t, f);
    }
    ENDDAY(t);
    EXPECT_EQ(t.NRAIN, c.nrain);
    EXPECT_EQ(t.RAIN, c.rain);
  }
}

TEST(DayTableHour, SlotOutsideTheDayChangesNothing) {
  HourFields f = nothing_valid();
  f.wind = valid(27010.0f, 27010);
  f.rain = valid(3.0f, 300);
  f.tt = valid(25.0f, 250);
  for (int32_t slot : {0, 9, -1}) {
    SCOPED_TRACE(slot);
    DayTable t;
    COMPHR(slot, t, f);
    EXPECT_EQ(t, DayTable{});
  }
}

}  // namespace
}  // namespace convrt
