// The edit rules of the fixed-column line builder, at every rounding edge.
#include "common/line_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace convrt {
namespace {

std::string real_text(float v, int w, int d) {
  LineBuilder b;
  b.real(v, w, d);
  return std::string(b.line());
}

std::string int_text(int32_t v, int w, int m = 1) {
  LineBuilder b;
  b.integer(v, w, m);
  return std::string(b.line());
}

struct RealCase {
  float value;
  int w, d;
  const char* text;
};

TEST(LineBuilderReal, EditRules) {
  const RealCase cases[] = {
      {0.5f, 5, 1, "   .5"},     // no digit before the point
      {-0.3f, 5, 1, "  -.3"},    // minus sign, still no leading zero
      {0.0f, 6, 2, "   .00"},    // zero is a point and d zeros
      {-0.0f, 6, 2, "   .00"},   // negative zero prints as zero
      {0.125f, 6, 2, "   .13"},  // 0.125 is exact in binary: a true half rounds away from zero
      {-0.125f, 6, 2, "  -.13"},
      {0.25f, 5, 1, "   .3"},
      {0.35f, 5, 1, "   .3"},  // the float 0.35 is 0.3499999940...: below the half
      {0.45f, 5, 1, "   .4"},  // the float 0.45 is 0.4499999880...: below the half
      {0.15f, 5, 1, "   .2"},  // the float 0.15 is 0.1500000059...: above the half
      {15.694959f, 6, 2, " 15.69"},
      {0.85f, 6, 2, "   .85"},
      {-12.5f, 5, 1, "-12.5"},
      {-0.5f, 5, 1, "  -.5"},
      {1013.2f, 6, 1, "1013.2"},
      {10000.0f, 6, 1, "******"},
      {99.9f, 4, 1, "99.9"},
      {100.0f, 4, 1, "****"},
      {-100.0f, 5, 1, "*****"},
      {99.96f, 4, 1, "****"},   // rounds up to 100.0, which no longer fits
      {-0.04f, 5, 1, "   .0"},  // rounds to zero: written without sign
      {1.0E-30f, 5, 1, "   .0"},
      {16777216.0f, 12, 2, " 16777216.00"},
      {99999.0f, 4, 1, "****"},
      {99999.0f, 5, 1, "*****"},
      {99999.0f, 6, 1, "******"},
      {99999.0f, 6, 2, "******"},
      {1.0E10f, 4, 1, "****"},
      {1.0E10f, 5, 1, "*****"},
      {1.0E10f, 6, 1, "******"},
      {1.0E10f, 6, 2, "******"},
      {1.0E20f, 6, 2, "******"},
      {-3.4E38f, 6, 2, "******"},
      {INFINITY, 5, 1, "*****"},
      {NAN, 5, 1, "*****"},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(real_text(c.value, c.w, c.d), c.text)
        << "value " << c.value << " in F" << c.w << "." << c.d;
  }
}

TEST(LineBuilderReal, EveryTenthAndHundredthOfTheRecordFields) {
  // Decoded temperatures are tenths m / 10 in single precision; each must print its own digits.
  for (int m = -999; m <= 9999; ++m) {
    const float v = static_cast<float>(m) / 10.0f;
    const int a = m < 0 ? -m : m;
    std::string want = std::to_string(a / 10);
    if (want == "0") want.clear();
    want += '.';
    want += std::to_string(a % 10);
    if (m < 0) want.insert(0, 1, '-');
    want.insert(0, 6 - want.size(), ' ');
    ASSERT_EQ(real_text(v, 6, 1), want) << m;
  }
}

struct IntCase {
  int32_t value;
  int w, m;
  const char* text;
};

TEST(LineBuilderInteger, EditRules) {
  const IntCase cases[] = {
      {8, 1, 1, "8"},
      {10, 1, 1, "*"},
      {-1, 1, 1, "*"},
      {5, 2, 1, " 5"},
      {100, 2, 1, "**"},
      {-5, 3, 1, " -5"},
      {7, 2, 2, "07"},
      {31, 2, 2, "31"},
      {2005, 4, 1, "2005"},
      {999, 3, 1, "999"},
      {9999999, 3, 1, "***"},
      {99999, 2, 1, "**"},
      {INT32_MIN, 11, 1, "-2147483648"},
      {0, 3, 1, "  0"},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(int_text(c.value, c.w, c.m), c.text) << c.value << " in I" << c.w << "." << c.m;
  }
}

TEST(LineBuilderPosition, AbsoluteColumnsSkipsAndLineEnd) {
  LineBuilder b;
  b.column(5);
  b.text("AB");
  b.skip(10);  // skipped columns do not lengthen the line
  EXPECT_EQ(b.line(), "    AB");
  b.column(2);  // moving back writes over the skipped blanks
  b.text("x");
  EXPECT_EQ(b.line(), " x  AB");
  b.column(9);
  b.text("  ");  // written blanks are part of the line
  EXPECT_EQ(b.line(), " x  AB    ");
  std::string out;
  b.append_to(out);
  EXPECT_EQ(out, " x  AB    \r\n");
  b.clear();
  EXPECT_EQ(b.line(), "");
  b.column(3);
  b.text("Z");
  EXPECT_EQ(b.line(), "  Z");
}

TEST(LineBuilderPosition, WritesPastTheLongestLineAreDropped) {
  LineBuilder b;
  b.column(LineBuilder::kMaxColumns);
  b.text("xyz");
  EXPECT_EQ(b.line().size(), static_cast<size_t>(LineBuilder::kMaxColumns));
  EXPECT_EQ(b.line().back(), 'x');
}

}  // namespace
}  // namespace convrt
