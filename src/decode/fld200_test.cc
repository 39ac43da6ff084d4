// Tests of the field decoder: digit reading, blank and unreadable fields, and the element rules
// of the synoptic fields with their context columns.
#include "decode/fld200.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace convrt {
namespace {

// Expected outcome of a decode.
struct Want {
  // The order is status, value, integer, unlike FldResult, which puts IST last, so a braced list
  // written for one does not fit the other.
  int32_t ist;
  float val;
  int32_t ival;
};
// The literals are spelled out instead of using RMISS5 and IMISS5, so changing those constants
// makes the tests fail. 99999 is exactly representable as a float, which the exact comparison in
// expect_decodes relies on.
constexpr Want kMissing{IST_MISSING, 99999.0f, 99999};
constexpr Want kBlankField{IST_BLANK, 99999.0f, 99999};
constexpr Want Valid(float val, int32_t ival) { return {IST_VALID, val, ival}; }

// Decodes IC1..IC2 of `line`, checks the three results and that no listing entry was written.
void expect_decodes(const Line& line, int32_t ic1, int32_t ic2, const Want& want) {
  CollectingSink listing;
  const FldResult r = FLD200(line, ic1, ic2, listing);
  EXPECT_EQ(r.IST, want.ist);
  // The comparison is exact, without tolerance, so an expected value must round to the very float
  // the decoder returns. A negative zero still equals 0.0f.
  EXPECT_EQ(r.VAL, want.val);
  EXPECT_EQ(r.IVAL, want.ival);
  EXPECT_TRUE(listing.lines.empty()) << "unexpected listing entry";
}

struct ValueCase {
  std::string_view digits;
  Want want;
};

// One element field with the context its rule requires: every value is decoded with that
// context in place, and every valid value becomes missing when any one context column is
// replaced by a wrong character.
struct ContextField {
  const char* name;
  int32_t ic1;
  int32_t ic2;
  std::vector<Put> context;
  // Each entry is tried on its own, on top of the right context. With {13, "21"} in place, {14,
  // "8"} changes the hour to "28" and leaves column 13 alone.
  std::vector<Put> wrong_context;
  std::vector<ValueCase> values;
};

// Builds a record holding just the context and the digits, then checks the decode. For a valid
// value it repeats the decode once per wrong context entry and expects missing each time, which
// shows that the rule really consults that column.
void check_field(const ContextField& f) {
  SCOPED_TRACE(f.name);
  for (const ValueCase& v : f.values) {
    SCOPED_TRACE(std::string("field ") + std::string(v.digits));
    Line line;
    for (const Put& p : f.context) place(line, p);
    place(line, {f.ic1, v.digits});
    expect_decodes(line, f.ic1, f.ic2, v.want);
    // A value that is missing in the right context would be missing in a wrong one too, so
    // decoding it again would prove nothing about the context.
    if (v.want.ist != IST_VALID) continue;
    for (const Put& wrong : f.wrong_context) {
      SCOPED_TRACE("column " + std::to_string(wrong.col) + " holding '" + std::string(wrong.text) +
                   "'");
      // A fresh copy for each entry keeps exactly one context column wrong at a time; reusing one
      // line would let earlier wrong characters hide a column the decoder ignores.
      Line bad = line;
      place(bad, wrong);
      expect_decodes(bad, f.ic1, f.ic2, kMissing);
    }
  }
}

// The step of the visibility scale, widened to double as the product is formed.
constexpr double kStep = static_cast<double>(0.100001f);

// Codes 0 to 50 count single steps. From 56 to 80 the count is (code - 50) * 10, so 56 gives 60
// and 80 gives 300. From 81 to 89 it rises by 50 per code, from 350 to 750. The expected products
// are formed in double and narrowed to float once, and the order of the factors can affect the
// last bit, which the exact comparison would notice.
TEST(Fld200Visibility, CodeBandsAndUnusedCodes) {
  const ValueCase cases[] = {
      {"00", Valid(0.0f, 0)},
      {"05", Valid(static_cast<float>(5 * kStep), 5)},
      {"50", Valid(static_cast<float>(50 * kStep), 50)},
      {"51", kMissing},
      {"55", kMissing},
      {"56", Valid(static_cast<float>(6 * kStep * 10), 60)},
      {"80", Valid(static_cast<float>(30 * kStep * 10), 300)},
      {"81", Valid(static_cast<float>(350 * kStep), 350)},
      {"89", Valid(static_cast<float>(750 * kStep), 750)},
      {"90", kMissing},
      {"95", kMissing},
      {"99", kMissing},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.digits);
    expect_decodes(record({{18, c.digits}}), 18, 19, c.want);
  }
}

TEST(Fld200Visibility, StepIsSlightlyAboveOneTenth) {
  // Code 50 is 5.00005 km, not 5.0 km: the scale step is 0.100001.
  CollectingSink listing;
  const FldResult r = FLD200(record({{18, "50"}}), 18, 19, listing);
  EXPECT_NE(r.VAL, 5.0f);
  // Neighbouring floats near 5 lie about 4.8e-7 apart, so 1e-6 leaves room for rounding while
  // staying far below the 5e-5 that separates this value from 5.0.
  EXPECT_NEAR(r.VAL, 5.00005, 1e-6);
}

// The two direction digits are multiplied by ten and placed before the two speed digits: "2705"
// becomes 270 * 100 + 5 = 27005. Direction 36 is accepted and 37 is not, and a zero in one half is
// valid only when the other half is zero too.
TEST(Fld200Wind, DirectionInTensAndSpeed) {
  const ValueCase cases[] = {
      {"0000", Valid(0.0f, 0)},  // calm
      {"0005", kMissing},        // speed without direction
      {"2700", kMissing},        // direction without speed
      {"2705", Valid(27005.0f, 27005)},
      {"0101", Valid(1001.0f, 1001)},
      {"3601", Valid(36001.0f, 36001)},
      {"3701", kMissing},
      {"9905", kMissing},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.digits);
    expect_decodes(record({{21, c.digits}}), 21, 24, c.want);
  }
}

// Here the direction has three digits in whole degrees and the speed two, so the number is kept as
// read: "36015" is 360 and 15. "36115" fails on direction 361, while "00015" and "12000" each have
// just one half zero.
TEST(Fld200Wind, DailyWindOnlyInThe21UtcRecord) {
  check_field({"daily wind",
               151,
               155,
               {{13, "21"}},
               {{14, "8"}, {14, "0"}, {14, " "}},
               {
                   {"36015", Valid(36015.0f, 36015)},
                   {"00000", Valid(0.0f, 0)},
                   {"00101", Valid(101.0f, 101)},
                   {"00015", kMissing},
                   {"12000", kMissing},
                   {"36115", kMissing},
               }});
}

// The first digit is the sign, 0 for plus and 1 for minus, and the other three are tenths: "1123"
// is -12.3 with IVAL -123. The limit of 60.0 is inclusive for both signs, and a sign digit of 2 or
// 9 makes the field missing.
const std::vector<ValueCase> kTenthsTemperatures = {
    {"0000", Valid(0.0f, 0)},
    {"0123", Valid(12.3f, 123)},
    {"1123", Valid(-12.3f, -123)},
    {"0600", Valid(60.0f, 600)},
    {"1600", Valid(-60.0f, -600)},
    {"1000", Valid(0.0f, 0)},
    {"0601", kMissing},
    {"1601", kMissing},
    {"2005", kMissing},
    {"9123", kMissing},
};

// The maximum and minimum need an hour as well as a group indicator. Their wrong entries in column
// 14 turn "15" into "18" or "13", and "03" into "05" or "09", so an hour that is right for one
// temperature is also shown to be wrong for another.
TEST(Fld200Temperature, FourColumnFieldsWithTheirGroupIndicators) {
  const ContextField fields[] = {
      {"dry bulb", 31, 34, {{30, "1"}}, {{30, "2"}, {30, " "}}, kTenthsTemperatures},
      {"dew point", 36, 39, {{35, "2"}}, {{35, "1"}, {35, " "}}, kTenthsTemperatures},
      {"wet bulb", 144, 147, {{143, "9"}}, {{143, "8"}, {143, " "}}, kTenthsTemperatures},
      {"maximum at 15 UTC",
       79,
       82,
       {{13, "15"}, {78, "1"}},
       {{78, "2"}, {14, "8"}, {14, "3"}},
       kTenthsTemperatures},
      {"minimum at 03 UTC",
       84,
       87,
       {{13, "03"}, {83, "2"}},
       {{83, "1"}, {14, "5"}, {14, "9"}},
       kTenthsTemperatures},
  };
  for (const ContextField& f : fields) check_field(f);
}

TEST(Fld200Temperature, SoilDepthsAt03And09And15Utc) {
  for (int depth = 1; depth <= 6; ++depth) {
    // The six fields are five columns apart, each with its indicator just before it: depth 1 gives
    // columns 165-168 with the indicator in 164, depth 6 gives 190-193 with it in 189.
    const int ic1 = 160 + 5 * depth;
    const int front = ic1 - 1;
    for (std::string_view hour : {"03", "09", "15"}) {
      SCOPED_TRACE(std::string("hour ") + std::string(hour));
      // The wrong second hour digits 0, 1, 6 and 8 suit all three hours, since none of them turns
      // "03", "09" or "15" into another accepted hour. A 3, 5 or 9 could do so and break the
      // expectation of missing.
      check_field({"soil",
                   ic1,
                   ic1 + 3,
                   {{13, hour}, {front, "1"}},
                   {{front, "2"}, {front, " "}, {14, "0"}, {14, "1"}, {14, "6"}, {14, "8"}},
                   {{"0123", Valid(12.3f, 123)}, {"1050", Valid(-5.0f, -50)}, {"2005", kMissing}}});
    }
  }
}

// The digits after the sign are whole degrees, so VAL and IVAL are the same number: "112" is -12
// in both, not -1.2. The indicator stands in column 88, with column 89 between it and the field.
TEST(Fld200Temperature, GrassMinimumInWholeDegreesAt06Utc) {
  check_field({"grass minimum",
               90,
               92,
               {{13, "06"}, {88, "3"}},
               {{88, "2"}, {88, " "}, {14, "0"}, {14, "3"}},
               {
                   {"112", Valid(-12.0f, -12)},
                   {"012", Valid(12.0f, 12)},
                   {"100", Valid(0.0f, 0)},
                   {"060", Valid(60.0f, 60)},
                   {"160", Valid(-60.0f, -60)},
                   {"061", kMissing},
                   {"161", kMissing},
                   {"212", kMissing},
               }});
}

// The field holds the last four digits in tenths. Low numbers get the lost thousands digit back,
// so "0123" becomes 10123, or 1012.3, while "9876" stays 987.6. Both ends of the accepted range
// are covered: "6500" and "0569" are valid, "6499" and "0570" are not.
const std::vector<ValueCase> kPressures = {
    {"0123", Valid(1012.3f, 10123)},
    {"9876", Valid(987.6f, 9876)},
    {"0569", Valid(1056.9f, 10569)},
    {"6500", Valid(650.0f, 6500)},
    {"9999", Valid(999.9f, 9999)},
    {"0000", Valid(1000.0f, 10000)},
    {"0570", kMissing},
    {"5699", kMissing},
    {"6499", kMissing},
    {"6000", kMissing},
};

TEST(Fld200Pressure, ThousandsDigitRestoredAndRangeChecked) {
  check_field({"station pressure", 41, 44, {{40, "3"}}, {{40, "4"}, {40, " "}}, kPressures});
  check_field({"sea-level pressure", 46, 49, {{45, "4"}}, {{45, "3"}, {45, " "}}, kPressures});
}

// IVAL counts hundredths, so "001" is 1.0 with IVAL 100. Figures up to 989 are whole millimetres;
// from 991 on they are tenths above 990, so "999" gives 0.9 and IVAL 90. The wrong digits for
// column 14 lead to none of the four accepted hours.
TEST(Fld200Precipitation, CodeFiguresInHundredthsOfMillimetres) {
  const std::vector<ValueCase> amounts = {
      {"000", kMissing},
      {"001", Valid(1.0f, 100)},
      {"500", Valid(500.0f, 50000)},
      {"989", Valid(989.0f, 98900)},
      {"990", Valid(0.01f, 1)},  // trace
      {"991", Valid(0.1f, 10)},
      {"999", Valid(0.9f, 90)},
  };
  for (std::string_view hour : {"00", "06", "12", "18"}) {
    SCOPED_TRACE(std::string("hour ") + std::string(hour));
    check_field({"precipitation",
                 56,
                 58,
                 {{13, hour}, {15, "1"}, {55, "6"}},
                 {{55, "5"}, {55, " "}, {15, "3"}, {15, " "}, {14, "3"}, {14, "1"}, {14, "9"}},
                 amounts});
  }
}

// An all-blank amount is not simply blank here: column 15 decides whether it means a true zero, no
// report or a missing value. Indicator "3" therefore gives status valid from a field without
// digits.
TEST(Fld200Precipitation, BlankFieldFollowsTheIndicator) {
  const struct {
    std::string_view indicator;
    Want want;
  } cases[] = {
      {" ", kBlankField}, {"4", kBlankField}, {"3", Valid(0.0f, 0)}, {"1", kMissing},
      {"2", kMissing},    {"0", kMissing},    {"/", kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("column 15 '") + std::string(c.indicator) + "'");
    // Neither the hour nor the group indicator matters for a blank amount: 03 UTC, no "6".
    expect_decodes(record({{13, "03"}, {15, c.indicator}}), 56, 58, c.want);
    // Repeats the decode with the hour and group indicator that an amount in digits requires; the
    // result must not change.
    expect_decodes(record({{13, "06"}, {15, c.indicator}, {55, "6"}}), 56, 58, c.want);
  }
}

TEST(Fld200Humidity, OneToHundredPercent) {
  const ValueCase cases[] = {
      {"000", kMissing},           {"001", Valid(1.0f, 1)}, {"055", Valid(55.0f, 55)},
      {"100", Valid(100.0f, 100)}, {"101", kMissing},       {"999", kMissing},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.digits);
    expect_decodes(record({{148, c.digits}}), 148, 150, c.want);
  }
}

// The indicator takes two columns, and the wrong entries spoil each in turn, giving "45" and "54",
// so a rule that looked at one digit alone would fail.
TEST(Fld200Sunshine, TenthsOfHoursAt18Utc) {
  check_field({"sunshine",
               110,
               112,
               {{13, "18"}, {108, "55"}},
               {{108, "4"}, {109, "4"}, {108, " "}, {14, "5"}, {14, "2"}},
               {
                   {"000", Valid(0.0f, 0)},
                   {"001", Valid(0.1f, 1)},
                   {"149", Valid(14.9f, 149)},
                   {"150", kMissing},
                   {"999", kMissing},
               }});
}

TEST(Fld200Evaporation, TenthsOfMillimetresAt06Utc) {
  check_field({"evaporation",
               104,
               106,
               {{13, "06"}, {103, "5"}},
               {{103, "4"}, {103, " "}, {14, "0"}, {14, "8"}},
               {
                   {"000", Valid(0.0f, 0)},
                   {"123", Valid(12.3f, 123)},
                   {"500", Valid(50.0f, 500)},
                   {"501", kMissing},
               }});
}

// Without an element rule IVAL is the number read and VAL a tenth of it, whatever the context:
// "12345" gives 1234.5. Rules are matched on both column numbers, so a range that merely starts
// like a known field, such as 21-23, lands here.
TEST(Fld200NoRule, NumberAndItsTenth) {
  const struct {
    int32_t ic1;
    int32_t ic2;
    std::string_view digits;
    Want want;
  } cases[] = {
      {63, 63, "7", Valid(0.7f, 7)},       // past weather 1
      {20, 20, "9", Valid(0.9f, 9)},       // cloud cover has no range limit
      {61, 62, "00", Valid(0.0f, 0)},      // present weather
      {61, 62, "95", Valid(9.5f, 95)},     //
      {69, 69, "9", Valid(0.9f, 9)},       // high cloud
      {21, 23, "270", Valid(27.0f, 270)},  // not the wind field: the column pair must match
      {31, 33, "123", Valid(12.3f, 123)},  // not the dry-bulb field, no indicator needed
      {18, 18, "9", Valid(0.9f, 9)},       // not the visibility field
      {194, 198, "12345", Valid(1234.5f, 12345)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ic1) + "-" + std::to_string(c.ic2));
    expect_decodes(record({{c.ic1, c.digits}}), c.ic1, c.ic2, c.want);
  }
}

TEST(Fld200Blank, BlankFieldsAreBlankWithoutEntry) {
  // The hour and the dry-bulb indicator are set so that the daily wind and dry-bulb fields have
  // their context in place; an empty field must still be blank, not missing. Range 201-203 lies
  // wholly beyond the record.
  const Line line = record({{13, "21"}, {30, "1"}});
  const struct {
    int32_t ic1;
    int32_t ic2;
  } fields[] = {{31, 34}, {18, 19}, {63, 63}, {151, 155}, {201, 203}};
  for (const auto& f : fields) {
    SCOPED_TRACE(std::to_string(f.ic1) + "-" + std::to_string(f.ic2));
    expect_decodes(line, f.ic1, f.ic2, kBlankField);
  }
}

TEST(Fld200Range, InvertedRangeIsMissingWithoutEntry) {
  // The same columns in the right order would decode as valid, so the missing result can come only
  // from the inversion.
  const Line line = record({{18, "50"}, {30, "10123"}});
  expect_decodes(line, 34, 31, kMissing);
  expect_decodes(line, 19, 18, kMissing);
}

std::string ruler() {
  std::string r;
  for (int i = 0; i < 10; ++i) r += "---------*";
  return r;
}

// The five lines of the entry for `line`, ending with `last` (the column line).
std::vector<std::string> entry(const Line& line, std::string_view last) {
  const auto framed = [](std::string_view text) {
    std::string s = " ";
    s += text;
    s += "\r\n";
    return s;
  };
  std::string column_line(last);
  column_line += "\r\n";
  // The first line is a bare line end without the leading blank, and `last` brings its own blank,
  // so neither goes through framed(). The record is read at the time of the call, so the field
  // must already be in place.
  return {"\r\n", framed(ruler()), framed(line.columns(1, 100)), framed(line.columns(101, 200)),
          column_line};
}

// The byte cases split their literals because a hex escape takes in all hex digits that follow it:
// joined to "\xB3", the "4" would become part of the escape.
TEST(Fld200Unreadable, EntryShowsTheFieldAsItStands) {
  const struct {
    int32_t ic1;
    int32_t ic2;
    std::string_view text;
    std::string_view last_line;
  } cases[] = {
      {31, 34, " 123", " COL.  31- 34 ==>  123"},
      {31, 34, "1 23", " COL.  31- 34 ==> 1 23"},
      {31, 34, "123 ", " COL.  31- 34 ==> 123 "},
      {31, 34, "-123", " COL.  31- 34 ==> -123"},
      {31, 34, "+123", " COL.  31- 34 ==> +123"},
      {31, 34, "////", " COL.  31- 34 ==> ////"},
      {31, 34, "12A3", " COL.  31- 34 ==> 12A3"},
      {31, 34, "1.23", " COL.  31- 34 ==> 1.23"},
      {18, 19, "9 ", " COL.  18- 19 ==> 9 "},
      {63, 63, "/", " COL.  63- 63 ==> /"},
      {56, 58, "1 2", " COL.  56- 58 ==> 1 2"},  // the blank rule takes only all blanks
      {151, 155, "3601/", " COL. 151-155 ==> 3601/"},
      {190, 193, "\t123", " COL. 190-193 ==> \t123"},
      // A byte with its top bit set is no digit, whatever its low seven bits look like.
      {31, 34,
       "12\xB3"
       "4",
       " COL.  31- 34 ==> 12\xB3"
       "4"},
      {148, 150,
       "\xB9"
       "00",
       " COL. 148-150 ==> \xB9"
       "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    Line line =
        record({{1, "2  74500010121"}, {15, "1"}, {30, "1"}, {55, "6"}, {189, "1"}, {196, "END"}});
    // Placed last so that it overwrites any surrounding text in the same columns.
    place(line, {c.ic1, c.text});
    CollectingSink listing;
    const FldResult r = FLD200(line, c.ic1, c.ic2, listing);
    EXPECT_EQ(r.IST, IST_MISSING);
    EXPECT_EQ(r.VAL, 99999.0f);
    EXPECT_EQ(r.IVAL, 99999);
    // A rule's rejection returns the same status and values, so the written entry is what proves
    // that the field was found unreadable.
    EXPECT_EQ(listing.lines, entry(line, c.last_line));
  }
}

TEST(Fld200Unreadable, FieldRunningPastTheRecordReadsBlanksThere) {
  // Column 200 is the last one, so the field reads "12" and a blank. Digits mixed with a blank are
  // unreadable, and the entry shows the trailing blank.
  const Line line = record({{199, "12"}});
  CollectingSink listing;
  const FldResult r = FLD200(line, 199, 201, listing);
  EXPECT_EQ(r.IST, IST_MISSING);
  EXPECT_EQ(listing.lines, entry(line, " COL. 199-201 ==> 12 "));
}

TEST(Fld200Unreadable, EntriesFollowTheOrderOfTheCalls) {
  const Line line = record({{18, "5/"}, {30, "10123"}, {63, "X"}});
  CollectingSink listing;
  FLD200(line, 18, 19, listing);
  FLD200(line, 31, 34, listing);  // valid: writes nothing
  FLD200(line, 63, 63, listing);
  std::vector<std::string> want = entry(line, " COL.  18- 19 ==> 5/");
  const std::vector<std::string> second = entry(line, " COL.  63- 63 ==> X");
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(listing.lines, want);
}

TEST(Fld200NoState, RoundingParametersSetAfreshEveryCall) {
  // The precipitation field works in hundredths; the pressure decoded next is in tenths again.
  const Line line =
      record({{13, "06"}, {15, "1"}, {40, "30123"}, {55, "6001"}, {103, "5123"}, {143, "9/123"}});
  expect_decodes(line, 56, 58, Valid(1.0f, 100));
  expect_decodes(line, 41, 44, Valid(1012.3f, 10123));
  // Decoding the amount again after the pressure tests the change of scale in the other direction
  // too.
  expect_decodes(line, 56, 58, Valid(1.0f, 100));
  expect_decodes(line, 104, 106, Valid(12.3f, 123));
  // An unreadable field in between changes nothing either.
  CollectingSink listing;
  EXPECT_EQ(FLD200(line, 144, 147, listing).IST, IST_MISSING);
  expect_decodes(line, 41, 44, Valid(1012.3f, 10123));
}

}  // namespace
}  // namespace convrt
