// Tests of the day line: days built from the records of known field values and written line by
// line, every field checked at its columns, and the all-missing lines of an empty month.
#include "table/day_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "table/elements.h"
#include "test_support.h"

namespace convrt {
namespace {

// Columns a..b of a line (1-based, both included).
std::string cols(const std::string& line, int a, int b) {
  if (static_cast<int>(line.size()) < b) return "<line too short>";
  return line.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1));
}

struct Span {
  int first, last;
};

// Fields of the hour block of slot 1; slot s is 81*(s-1) columns further right.
const std::map<std::string, Span> kHourFields = {
    {"VV", {20, 24}},  {"N", {27, 27}},  {"DD", {29, 31}}, {"FF", {33, 34}}, {"TT", {36, 40}},
    {"TW", {42, 46}},  {"TD", {48, 52}}, {"U", {54, 56}},  {"E", {58, 63}},  {"QFE", {65, 70}},
    {"QFF", {72, 77}}, {"WW", {80, 81}}, {"W1", {84, 84}}, {"W2", {87, 87}}, {"CL", {90, 90}},
    {"CM", {93, 93}},  {"CH", {96, 96}}};
const std::map<std::string, Span> kDailyFields = {
    {"TXTX", {668, 672}}, {"TNTN", {674, 678}}, {"TGTG", {680, 684}},  {"SUN", {686, 690}},
    {"RAIN", {692, 697}}, {"EVAP", {699, 702}}, {"DDDAY", {704, 706}}, {"FFDAY", {708, 709}}};

std::string hour_field(const std::string& line, int slot, const std::string& name) {
  const Span s = kHourFields.at(name);
  const int off = 81 * (slot - 1);
  return cols(line, s.first + off, s.last + off);
}
std::string daily_field(const std::string& line, const std::string& name) {
  const Span s = kDailyFields.at(name);
  return cols(line, s.first, s.last);
}
// Soil block j (1: 03, 2: 09, 3: 15 UTC), depth d (1..6).
std::string soil_field(const std::string& line, int j, int d) {
  const int first = 713 + 38 * (j - 1) + 6 * (d - 1);
  return cols(line, first, first + 4);
}

using Day = std::array<Line, 8>;

// The key columns of the record of slot s of 17 January 2000, station 745.
Line keyed_record(int slot) {
  Line l;
  char hour[3];
  std::snprintf(hour, sizeof hour, "%02d", 3 * (slot - 1));
  place(l, 1, "240745000117");
  place(l, 13, hour);
  return l;
}

// Visibility code of each slot and what it prints in F5.1: codes up to 50 are c x 0.100001 km
// (05 -> .500005, 50 -> 5.00005), 56..80 are (c-50) x 10 x 0.100001 (56 -> 6.00006), 81..89 are
// (300 + 50 (c-80)) x 0.100001 (81 -> 35.00035, 89 -> 75.00075).
constexpr std::array<std::string_view, 8> kVisCode = {"50", "56", "81", "89",
                                                      "10", "05", "00", "20"};
constexpr std::array<std::string_view, 8> kVisText = {"  5.0", "  6.0", " 35.0", " 75.0",
                                                      "  1.0", "   .5", "   .0", "  2.0"};

// A day in which every field is valid. Every record carries the daily fields too (they must be
// read from their own hour only); the soil temperatures differ by hour: 20.d at 03 UTC, 40.d at
// 09 UTC, -6.d at 15 UTC for depth d.
Day valid_day() {
  Day day;
  for (int s = 1; s <= 8; ++s) {
    Line& l = day[static_cast<size_t>(s - 1)];
    l = keyed_record(s);
    place(l, 15, "1");  // precipitation reported in group 6
    place(l, 18, kVisCode[static_cast<size_t>(s - 1)]);
    place(l, 20, "8");
    place(l, 21, s == 5 ? "0000" : "2705");  // 2705: 270 degrees, speed 5 (27005); 0000 calm
    place(l, 30, "10250");                   // dry bulb 25.0
    place(l, 35, "20137");                   // dew point 13.7
    place(l, 40, "38800");                   // station pressure 880.0 hPa
    place(l, 45, "40132");                   // sea-level pressure 1013.2 hPa
    place(l, 61, "05722");                   // WW 05, W1 7, W2 2
    place(l, 67, "341");                     // CL 3, CM 4, CH 1
    place(l, 78, "10312");                   // maximum 31.2
    place(l, 83, "21023");                   // minimum -2.3
    place(l, 88, "3 105");                   // grass minimum -5
    place(l, 103, "5045");                   // evaporation 4.5
    place(l, 108, "55093");                  // sunshine 9.3
    place(l, 143, "90180");                  // wet bulb 18.0
    place(l, 148, "050");                    // humidity 50
    place(l, 151, "36015");                  // daily wind 360 / 15
    // Sign digit and the first two magnitude digits of the soil fields of each hour; the
    // hours without soil observations carry fields that would be rejected (99.9 degrees).
    constexpr std::array<std::string_view, 8> kSoilLead = {"099", "020", "099", "040",
                                                           "099", "106", "099", "099"};
    for (int d = 1; d <= 6; ++d) {
      place(l, 159 + 5 * d, "1");  // group indicator in front of the field
      place(l, 160 + 5 * d, kSoilLead[static_cast<size_t>(s - 1)]);
      place(l, 163 + 5 * d, std::to_string(d));
    }
  }
  // 00, 06, 12, 18 UTC amounts: 12 mm, 3 mm, trace (990: 0.01 mm), 0.5 mm (995).
  place(day[0], 55, "6012");
  place(day[2], 55, "6003");
  place(day[4], 55, "6990");
  place(day[6], 55, "6995");
  return day;
}

// The text each hour field of slot `s` of the valid day prints. Dry bulb 25.0, wet bulb 18.0
// at 880.0 hPa: vapour pressure 15.694959 hPa, F6.2 " 15.69".
std::string valid_hour_text(int s, const std::string& name) {
  if (name == "VV") return std::string(kVisText[static_cast<size_t>(s - 1)]);
  if (name == "DD") return s == 5 ? "  0" : "270";
  if (name == "FF") return s == 5 ? " 0" : " 5";
  static const std::map<std::string, std::string> same_every_hour = {
      {"N", "8"},      {"TT", " 25.0"},   {"TW", " 18.0"},   {"TD", " 13.7"}, {"U", " 50"},
      {"E", " 15.69"}, {"QFE", " 880.0"}, {"QFF", "1013.2"}, {"WW", " 5"},    {"W1", "7"},
      {"W2", "2"},     {"CL", "3"},       {"CM", "4"},       {"CH", "1"}};
  return same_every_hour.at(name);
}

// Runs the day through the table and returns its line.
std::string run_day(const Day& day, int IDAY, DayTable& t, CollectingSink& listing) {
  CLRDAY(t);
  for (int s = 1; s <= 8; ++s) {
    HourFields f;
    GETELM(day[static_cast<size_t>(s - 1)], s, IDAY, t, f, listing);
    COMPHR(s, t, f);
  }
  ENDDAY(t);
  CollectingSink table;
  WRDAY(t, day[7], 2000, IDAY, table);
  EXPECT_EQ(table.lines.size(), 1u);
  if (table.lines.empty()) return {};
  EXPECT_EQ(table.lines[0].size(), 825u);
  EXPECT_EQ(table.lines[0].substr(823), "\r\n");
  return table.text(0);
}

std::string run_day(const Day& day) {
  DayTable t;
  CollectingSink listing;
  return run_day(day, 17, t, listing);
}

TEST(DayWriterLine, EveryFieldValid) {
  DayTable t;
  CollectingSink listing;
  const std::string line = run_day(valid_day(), 17, t, listing);
  ASSERT_EQ(line.size(), 823u);
  EXPECT_TRUE(listing.lines.empty());

  // Station 40745, year 2000, month 01 and day 17 of the 21 UTC record.
  EXPECT_EQ(cols(line, 1, 18), "40745 2000  01  17");

  for (int s = 1; s <= 8; ++s) {
    SCOPED_TRACE(s);
    for (const char* name : {"VV", "N", "DD", "FF", "TT", "TW", "TD", "U", "E", "QFE", "QFF", "WW",
                             "W1", "W2", "CL", "CM", "CH"}) {
      EXPECT_EQ(hour_field(line, s, name), valid_hour_text(s, name)) << name;
    }
  }

  // 12 + 3 + 0.01 + 0.5 = 15.51 mm.
  const std::map<std::string, std::string> daily = {
      {"TXTX", " 31.2"},  {"TNTN", " -2.3"}, {"TGTG", " -5.0"}, {"SUN", "  9.3"},
      {"RAIN", " 15.51"}, {"EVAP", " 4.5"},  {"DDDAY", "360"},  {"FFDAY", "15"}};
  for (const auto& [name, text] : daily) EXPECT_EQ(daily_field(line, name), text) << name;

  for (int d = 1; d <= 6; ++d) {
    SCOPED_TRACE(d);
    const std::string dd = std::to_string(d);
    EXPECT_EQ(soil_field(line, 1, d), " 20." + dd);
    EXPECT_EQ(soil_field(line, 2, d), " 40." + dd);
    EXPECT_EQ(soil_field(line, 3, d), " -6." + dd);
  }

  // Every column that no field owns is blank.
  std::string owned(823, ' ');
  auto own = [&](int a, int b) {
    for (int c = a; c <= b; ++c) owned[static_cast<size_t>(c - 1)] = 'x';
  };
  own(1, 5);
  own(7, 10);
  own(13, 14);
  own(17, 18);
  for (int s = 1; s <= 8; ++s) {
    for (const auto& [name, span] : kHourFields) {
      own(span.first + 81 * (s - 1), span.last + 81 * (s - 1));
    }
  }
  for (const auto& [name, span] : kDailyFields) own(span.first, span.last);
  for (int j = 1; j <= 3; ++j) {
    for (int d = 1; d <= 6; ++d) {
      const int first = 713 + 38 * (j - 1) + 6 * (d - 1);
      own(first, first + 4);
    }
  }
  for (size_t i = 0; i < owned.size(); ++i) {
    if (owned[i] == ' ') {
      EXPECT_EQ(line[i], ' ') << "column " << i + 1;
    }
  }
}

TEST(DayWriterLine, EveryFieldBlank) {
  Day day;
  for (int s = 1; s <= 8; ++s) day[static_cast<size_t>(s - 1)] = keyed_record(s);
  const std::string line = run_day(day);
  ASSERT_EQ(line.size(), 823u);
  EXPECT_EQ(cols(line, 1, 18), "40745 2000  01  17");
  for (int s = 1; s <= 8; ++s) {
    SCOPED_TRACE(s);
    for (const auto& [name, span] : kHourFields) {
      EXPECT_EQ(hour_field(line, s, name),
                std::string(static_cast<size_t>(span.last - span.first + 1), '*'))
          << name;
    }
  }
  // A blank daily wind is 99999, which splits into 999 and 99 and prints as digits.
  const std::map<std::string, std::string> daily = {
      {"TXTX", "*****"},  {"TNTN", "*****"}, {"TGTG", "*****"}, {"SUN", "*****"},
      {"RAIN", "******"}, {"EVAP", "****"},  {"DDDAY", "999"},  {"FFDAY", "99"}};
  for (const auto& [name, text] : daily) EXPECT_EQ(daily_field(line, name), text) << name;
  for (int j = 1; j <= 3; ++j) {
    for (int d = 1; d <= 6; ++d) EXPECT_EQ(soil_field(line, j, d), "*****") << j << " " << d;
  }
}

TEST(DayWriterLine, OneHourWithDoubtfulReadings) {
  struct Case {
    const char* name;
    std::function<void(Line&)> change;  // applied to the 06 UTC record
    std::map<std::string, std::string> expected;
  } const cases[] = {
      {"blank wet bulb",
       [](Line& l) { place(l, 144, "    "); },
       {{"TW", "*****"},
        {"E", "******"},
        {"TT", " 25.0"},
        {"QFE", " 880.0"},
        {"TD", " 13.7"},
        {"U", " 50"}}},
      // The psychrometer formula gives a vapour pressure above saturation at the dry bulb.
      {"dry bulb below wet bulb",
       [](Line& l) {
         place(l, 31, "0200");
         place(l, 144, "0250");
       },
       {{"TT", " 20.0"}, {"TW", " 25.0"}, {"E", "******"}}},
      // Iced wet bulb at 1013.2 hPa, 0.5 / -0.1 degrees: 5.6143 hPa.
      {"wet bulb below zero",
       [](Line& l) {
         place(l, 31, "0005");
         place(l, 41, "0132");
         place(l, 144, "1001");
       },
       {{"TT", "   .5"}, {"TW", "  -.1"}, {"QFE", "1013.2"}, {"E", "  5.61"}}},
      {"blank wind", [](Line& l) { place(l, 21, "    "); }, {{"DD", "***"}, {"FF", "**"}}},
      {"blank dew point and humidity",
       [](Line& l) {
         place(l, 36, "    ");
         place(l, 148, "   ");
       },
       {{"TD", "*****"}, {"U", "***"}, {"E", " 15.69"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Day day = valid_day();
    c.change(day[2]);
    const std::string line = run_day(day);
    for (const auto& [name, text] : c.expected) {
      EXPECT_EQ(hour_field(line, 3, name), text) << name;
      // The neighbouring hours keep the values of the valid day.
      EXPECT_EQ(hour_field(line, 2, name), valid_hour_text(2, name)) << name;
      EXPECT_EQ(hour_field(line, 4, name), valid_hour_text(4, name)) << name;
    }
  }
}

TEST(DayWriterLine, PrecipitationTotal) {
  // Sets the precipitation group of a record: indicator in column 15, "6" and amount in 55-58.
  auto rain = [](Line& l, std::string_view indicator, std::string_view group) {
    place(l, 15, indicator);
    place(l, 55, group);
  };
  struct Case {
    const char* name;
    std::function<void(Day&)> change;
    std::string text;
  } const cases[] = {
      {"four amounts summed", [](Day&) {}, " 15.51"},
      {"no report valid",
       [&](Day& d) {
         rain(d[0], " ", "6   ");  // blank, no indicator: blank
         rain(d[2], "1", "6000");  // code 000 is not an amount
         rain(d[4], "4", "6   ");  // blank, indicator 4: blank
         rain(d[6], "1", "5012");  // not in group 6
       },
       "******"},
      // Indicator 3 with a blank amount is a valid report of no precipitation.
      {"one report of none",
       [&](Day& d) {
         rain(d[0], " ", "6   ");
         rain(d[2], "3", "6   ");
         rain(d[4], " ", "6   ");
         rain(d[6], "1", "6000");
       },
       "   .00"},
      // The 03, 09, 15 and 21 UTC records would each report none if their columns were read.
      {"filled fields of other hours ignored",
       [&](Day& d) {
         for (size_t k = 0; k < 8; ++k) rain(d[k], k % 2 == 0 ? " " : "3", "6   ");
       },
       "******"},
      {"one trace",
       [&](Day& d) {
         rain(d[0], "1", "6990");
         for (size_t k : {2u, 4u, 6u}) rain(d[k], " ", "6   ");
       },
       "   .01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Day day = valid_day();
    c.change(day);
    EXPECT_EQ(daily_field(run_day(day), "RAIN"), c.text);
  }
}

TEST(DayWriterLine, DailyWind) {
  struct Case {
    const char* name;
    std::string_view field;
    std::string text;  // columns 704-709: direction, a blank, speed
  } const cases[] = {
      {"valid", "36015", "360 15"},
      {"blank", "     ", "999 99"},
      {"unreadable", "36/15", "999 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Day day = valid_day();
    place(day[7], 151, c.field);
    EXPECT_EQ(cols(run_day(day), 704, 709), c.text);
  }
}

TEST(DayWriterLine, SoilFieldsOnlyFromTheirHours) {
  Day day = valid_day();
  // Unreadable soil fields in the 00 UTC record are never looked at.
  for (int d = 1; d <= 6; ++d) place(day[0], 160 + 5 * d, "-1/0");
  // One unreadable soil field at 03 UTC: listed and missing.
  place(day[1], 165, "2/01");
  DayTable t;
  CollectingSink listing;
  const std::string line = run_day(day, 17, t, listing);
  ASSERT_EQ(listing.lines.size(), 5u);
  EXPECT_EQ(listing.text(4), " COL. 165-168 ==> 2/01");
  EXPECT_EQ(soil_field(line, 1, 1), "*****");
  EXPECT_EQ(soil_field(line, 1, 2), " 20.2");
  EXPECT_EQ(soil_field(line, 2, 1), " 40.1");
  EXPECT_EQ(soil_field(line, 3, 6), " -6.6");
}

TEST(DayWriterLine, SunshineOfEachDayKept) {
  DayTable t;
  CollectingSink listing;
  Day day1 = valid_day();  // 9.3 h
  Day day2 = valid_day();
  place(day2[6], 110, "120");  // 12.0 h
  Day day3 = valid_day();
  place(day3[6], 110, "   ");  // blank
  run_day(day1, 1, t, listing);
  run_day(day2, 2, t, listing);
  run_day(day3, 3, t, listing);
  // After the third day each day's line still shows its own sunshine.
  const std::array<std::string, 3> expected = {"  9.3", " 12.0", "*****"};
  for (int d = 1; d <= 3; ++d) {
    CollectingSink table;
    WRDAY(t, day3[7], 2000, d, table);
    ASSERT_EQ(table.lines.size(), 1u);
    EXPECT_EQ(daily_field(table.text(0), "SUN"), expected[static_cast<size_t>(d - 1)]) << d;
  }
}

// Edits of single values at their columns, from a table holding only that value.
TEST(DayWriterLine, FieldEdits) {
  struct Case {
    const char* name;
    std::function<void(DayTable&)> set;
    int first, last;
    std::string text;
  } const cases[] = {
      {"E 15.694959", [](DayTable& t) { t.E[0] = 15.694959f; }, 58, 63, " 15.69"},
      {"E 0.85", [](DayTable& t) { t.E[0] = 0.85f; }, 58, 63, "   .85"},
      {"TT -12.5", [](DayTable& t) { t.TT[0] = -12.5f; }, 36, 40, "-12.5"},
      {"TT -0.5", [](DayTable& t) { t.TT[0] = -0.5f; }, 36, 40, "  -.5"},
      {"TT 0.0", [](DayTable& t) { t.TT[0] = 0.0f; }, 36, 40, "   .0"},
      {"TT -0.3 at 21 UTC", [](DayTable& t) { t.TT[7] = -0.3f; }, 36 + 567, 40 + 567, "  -.3"},
      {"QFE 1013.2", [](DayTable& t) { t.QFE[0] = 1013.2f; }, 65, 70, "1013.2"},
      {"QFF 10000.0", [](DayTable& t) { t.QFF[0] = 10000.0f; }, 72, 77, "******"},
      {"EVAP 99.9", [](DayTable& t) { t.EVAP = 99.9f; }, 699, 702, "99.9"},
      {"EVAP 100.0", [](DayTable& t) { t.EVAP = 100.0f; }, 699, 702, "****"},
      {"RAIN 0.125", [](DayTable& t) { t.RAIN = 0.125f; }, 692, 697, "   .13"},
      {"RAIN -0.125", [](DayTable& t) { t.RAIN = -0.125f; }, 692, 697, "  -.13"},
      {"WW 5", [](DayTable& t) { t.WW[0] = 5; }, 80, 81, " 5"},
      {"WW 100", [](DayTable& t) { t.WW[0] = 100; }, 80, 81, "**"},
      {"N 8", [](DayTable& t) { t.N[0] = 8; }, 27, 27, "8"},
      {"N -1", [](DayTable& t) { t.N[0] = -1; }, 27, 27, "*"},
      {"CH 9 at 21 UTC", [](DayTable& t) { t.CH[7] = 9; }, 663, 663, "9"},
      {"DD 360 at 21 UTC", [](DayTable& t) { t.DD[7] = 360; }, 29 + 567, 31 + 567, "360"},
      {"TXTX 60.0", [](DayTable& t) { t.TXTX = 60.0f; }, 668, 672, " 60.0"},
      {"TS09(1) 1.25", [](DayTable& t) { t.TS09[0] = 1.25f; }, 751, 755, "  1.3"},
      {"TS15(6) -100.0", [](DayTable& t) { t.TS15[5] = -100.0f; }, 819, 823, "*****"},
      {"TS15(6) -99.9", [](DayTable& t) { t.TS15[5] = -99.9f; }, 819, 823, "-99.9"},
      {"SUN of day 31", [](DayTable& t) { t.SUN[30] = 14.9f; }, 686, 690, " 14.9"},
  };
  Line last = keyed_record(8);
  place(last, 11, "31");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DayTable t;
    c.set(t);
    CollectingSink table;
    WRDAY(t, last, 2000, 31, table);
    ASSERT_EQ(table.lines.size(), 1u);
    const std::string line = table.text(0);
    EXPECT_EQ(line.size(), 823u);
    EXPECT_EQ(cols(line, c.first, c.last), c.text);
  }
}

TEST(DayWriterLine, KeyColumnsCopiedAsTheyStand) {
  Line last;
  place(last, 1, "2 7 5 0 0 9");  // station " 7 5 ", month "0 ", day "9 "
  place(last, 13, "21");
  CollectingSink table;
  WRDAY(DayTable{}, last, 1999, 9, table);
  ASSERT_EQ(table.lines.size(), 1u);
  EXPECT_EQ(cols(table.text(0), 1, 18), " 7 5  1999  0   9 ");
}

TEST(DayWriterEmptyMonth, AllMissingLinesForEachDay) {
  // The first record of an empty month: type 8, station 745 of April 2000.
  Line first;
  place(first, 1, "840745000430");
  place(first, 13, "21");
  DayTable t;
  // Whatever the table held before (a sunshine value included), the lines show none of it.
  CollectingSink listing;
  run_day(valid_day(), 1, t, listing);
  clear_empty_month(t);
  CollectingSink out;
  WREMPT(t, first, 2000, 30, out);
  ASSERT_EQ(out.lines.size(), 30u);
  for (size_t i = 0; i < out.lines.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(out.lines[i].size(), 825u);
    EXPECT_EQ(out.lines[i].substr(823), "\r\n");
    const std::string line = out.text(i);
    std::string key = i + 1 < 10 ? "40745 2000  04  0" : "40745 2000  04  ";
    key += std::to_string(i + 1);
    EXPECT_EQ(cols(line, 1, 18), key);
    for (int s = 1; s <= 8; ++s) {
      for (const auto& [name, span] : kHourFields) {
        EXPECT_EQ(hour_field(line, s, name),
                  std::string(static_cast<size_t>(span.last - span.first + 1), '*'))
            << name << " slot " << s;
      }
    }
    // The cleared daily wind (999999) does not fit I3 and I2 either.
    const std::map<std::string, std::string> daily = {
        {"TXTX", "*****"},  {"TNTN", "*****"}, {"TGTG", "*****"}, {"SUN", "*****"},
        {"RAIN", "******"}, {"EVAP", "****"},  {"DDDAY", "***"},  {"FFDAY", "**"}};
    for (const auto& [name, text] : daily) EXPECT_EQ(daily_field(line, name), text) << name;
    for (int j = 1; j <= 3; ++j) {
      for (int d = 1; d <= 6; ++d) EXPECT_EQ(soil_field(line, j, d), "*****");
    }
  }
}

TEST(DayWriterEmptyMonth, NoDaysNoLines) {
  CollectingSink out;
  WREMPT(DayTable{}, keyed_record(1), 2000, 0, out);
  EXPECT_TRUE(out.lines.empty());
}

}  // namespace
}  // namespace convrt
