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
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"745", true, 745},        {" 45", true, 45},  {"4 5", true, 45}, {"45 ", true, 45},
      {"  ", true, 0},           {"", true, 0},      {"-5", true, -5},  {"+7", true, 7},
      {" -5", true, -5},         {"\t1\t", true, 1}, {"-", true, 0},    {"5-", false, 0},
      {"--5", false, 0},         {"4A", false, 0},   {"/", false, 0},   {"1.", false, 0},
      {"99999999999", false, 0},
  };
  for (const Case& c : cases) {
    const auto v = read_decimal(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
    if (v && c.ok) {
      EXPECT_EQ(*v, c.value) << '"' << c.text << '"';
    }
  }
  EXPECT_FALSE(read_decimal(std::string_view("1\0", 2)).has_value());  // NUL is no blank
}

}  // namespace
}  // namespace convrt
