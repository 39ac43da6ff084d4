// The progress line: its text at the rounding edges, its redraws and its erasing.
#include "common/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace convrt {
namespace {

TEST(Progress, Text) {
  struct Case {
    size_t done, total;
    double seconds;
    const char* unit;
    const char* text;
  };
  const Case cases[] = {
      {0, 2000, 0.5, "files", "0/2000 files, -- files/s, -- left"},
      {5, 10, 0.0, "files", "5/10 files, -- files/s, -- left"},
      {50, 200, 10.0, "files", "50/200 files, 5.0 files/s, 0:30 left"},
      {1, 7201, 1.0, "files", "1/7201 files, 1.0 files/s, 2:00:00 left"},
      {200, 200, 4.0, "files", "200/200 files, 50.0 files/s, 0:00 left"},
      {3, 10, 2.0, "stations", "3/10 stations, 1.5 stations/s, 0:05 left"},
      // 59.5 s left rounds up to a whole minute; 3599.5 s to an hour.
      {2, 121, 1.0, "files", "2/121 files, 2.0 files/s, 1:00 left"},
      {2, 7201, 1.0, "files", "2/7201 files, 2.0 files/s, 1:00:00 left"},
      {12, 10, 1.0, "files", "10/10 files, 10.0 files/s, 0:00 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text(c.done, c.total, c.seconds, c.unit), c.text);
  }
}

TEST(Progress, ClockText) {
  EXPECT_EQ(clock_text(-3), "0:00");
  EXPECT_EQ(clock_text(0.49), "0:00");
  EXPECT_EQ(clock_text(59.5), "1:00");
  EXPECT_EQ(clock_text(3599.49), "59:59");
  EXPECT_EQ(clock_text(3599.5), "1:00:00");
  EXPECT_EQ(clock_text(36000 + 61), "10:01:01");
}

TEST(Progress, DrawPadsOverLongerLinesAndEraseBlanksTheLine) {
  std::ostringstream out;
  ProgressLine line(&out, "files");
  line.draw("abcdef");
  line.draw("xy");
  line.erase();
  line.erase();  // nothing shown any more: no output
  line.draw("z");
  EXPECT_EQ(out.str(), "\rabcdef\rxy    \r      \r\rz");
}

TEST(Progress, FirstForcedAndLastUpdatesAlwaysShow) {
  std::ostringstream out;
  ProgressLine line(&out, "files");
  line.update(0, 3);
  line.update(2, 3, /*force=*/true);
  line.update(3, 3);  // the last: drawn whatever the time
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("\r0/3 files, -- files/s, -- left", 0), 0u) << text;
  EXPECT_NE(text.find("\r2/3 files"), std::string::npos) << text;
  EXPECT_NE(text.find("\r3/3 files"), std::string::npos) << text;
}

}  // namespace
}  // namespace convrt
