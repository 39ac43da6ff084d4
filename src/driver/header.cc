// The two header lines of the table file.
#include "driver/header.h"

namespace convrt {

namespace {

// One hour group of line 2; each label stands over its field of the hour block of the day
// lines.
constexpr char kElementGroup[] =
    "    VV  N  DD FF    TT    TW    TD   U      E    QFE    QFF  WW W1 W2 CL CM CH   ";
constexpr char kDailyText[] = "  TXTX  TNTN  TGTG   SUN   RAIN EVAP  DD FF";
constexpr char kSoilGroup[] = "TS_05 TS_10 TS_20 TS_30 TS_50 TS100   ";

}  // namespace

void WRHEAD(LineSink& table) {
  LineBuilder b;
  b.column(53);
  for (int k = 1; k <= 8; ++k) {
    b.text("HOUR     ");
    b.integer(3 * (k - 1), 2, 2);
    b.text("    UTC");
    b.skip(63);
  }
  // After the last hour group the position stands at column 701; the daily texts are placed
  // back over columns that were only skipped.
  b.column(693);
  b.text("DAILY");
  b.column(706);
  b.text("M  S");
  b.column(726);
  b.text("HOUR    03   UTC");
  b.column(764);
  b.text("HOUR    09   UTC");
  b.column(802);
  b.text("HOUR    15   UTC");
  table.write_line(b);

  b.clear();
  b.text("  III YEAR MON DAY");
  for (int k = 1; k <= 8; ++k) b.text(kElementGroup);
  b.text(kDailyText);
  b.column(713);
  for (int j = 1; j <= 3; ++j) b.text(kSoilGroup);
  table.write_line(b);
}

}  // namespace convrt
