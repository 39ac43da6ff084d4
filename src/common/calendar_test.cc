// Four-digit years and month lengths.
#include "common/calendar.h"

#include <gtest/gtest.h>

namespace convrt {
namespace {

TEST(Calendar, FullYear) {
  const int cases[][2] = {{51, 1951}, {99, 1999}, {92, 1992}, {91, 1991},
                          {0, 2000},  {50, 2050}, {5, 2005},  {-5, 1995}};
  for (const auto& c : cases) EXPECT_EQ(FULLYR(c[0]), c[1]) << c[0];
}

TEST(Calendar, MonthLength) {
  const int cases[][3] = {{1, 2000, 31}, {4, 2000, 30}, {2, 1992, 29}, {2, 2000, 29},
                          {2, 2004, 29}, {2, 1997, 28}, {2, 2001, 28}, {12, 2050, 31},
                          {9, 1999, 30}, {0, 2000, 0},  {13, 2000, 0}, {-1, 2000, 0}};
  for (const auto& c : cases) EXPECT_EQ(MONLEN(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
}

}  // namespace
}  // namespace convrt
