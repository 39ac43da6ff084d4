// The record and the decimal reading of key fields and name characters.
#include "common/record.h"

#include <gtest/gtest.h>

namespace convrt {
namespace {

TEST(Record, ShortLineReadsAsBlanksAndLongLineIsCut) {
  Line l("2ab");
  EXPECT_EQ(l.at(1), '2');
  EXPECT_EQ(l.at(3), 'b');
  EXPECT_EQ(l.at(4), ' ');
  EXPECT_EQ(l.at(200), ' ');
  Line longer(std::string(199, 'x') + "yz");
  l.assign("a");  // a new, shorter line leaves no character of the old one behind
  EXPECT_EQ(l.columns(1, 3), "a  ");
  EXPECT_EQ(longer.at(200), 'y');
  EXPECT_EQ(longer.columns(199, 200), "xy");
  EXPECT_EQ(longer.columns(200, 201), "");
}

TEST(Record, ReadDecimal) {
  // The file name's fields skip blanks and tabs; a record's key fields skip blanks only.
  struct Case {
    const char* text;
    bool ok_in_name;
    bool ok_in_key;
    int32_t value;
  };
  const Case cases[] = {
      {"745", true, true, 745},  {" 45", true, true, 45},
      {"4 5", true, true, 45},   {"45 ", true, true, 45},
      {"  ", true, true, 0},     {"", true, true, 0},
      {"-5", true, true, -5},    {"+7", true, true, 7},
      {" -5", true, true, -5},   {"-", true, true, 0},
      {"\t1\t", true, false, 1}, {"1\t", true, false, 1},
      {"\t-5", true, false, -5}, {"\t", true, false, 0},
      {"5-", false, false, 0},   {"--5", false, false, 0},
      {"4A", false, false, 0},   {"/", false, false, 0},
      {"1.", false, false, 0},   {"99999999999", false, false, 0},
  };
  for (const Case& c : cases) {
    for (const Skipped skipped : {Skipped::kBlanksAndTabs, Skipped::kBlanks}) {
      const bool ok = skipped == Skipped::kBlanksAndTabs ? c.ok_in_name : c.ok_in_key;
      const auto v = read_decimal(c.text, skipped);
      const char* where = skipped == Skipped::kBlanks ? " in a key field" : " in the name";
      EXPECT_EQ(v.has_value(), ok) << '"' << c.text << '"' << where;
      if (v && ok) {
        EXPECT_EQ(*v, c.value) << '"' << c.text << '"' << where;
      }
    }
  }
  for (const Skipped skipped : {Skipped::kBlanksAndTabs, Skipped::kBlanks}) {
    EXPECT_FALSE(read_decimal(std::string_view("1\0", 2), skipped).has_value());  // NUL is no blank
  }
}

}  // namespace
}  // namespace convrt
