// The sample archive of the report's tests, built row by row.
#include "sample_archive.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/archive_fixture.h"

namespace convrt::report::testing {

namespace {

std::string date(int year, int month, int day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

// Every observation and day of `days` days of a month, all main values present, except the dry
// bulb of day `no_tt_day` at 12 UTC when given. Temperatures follow the day and the hour.
void fill_days(fixture::ArchiveFixture& f, int station, int year, int month, int days,
               int no_tt_day = 0) {
  for (int d = 1; d <= days; ++d) {
    const std::string day = date(year, month, d);
    for (int h = 0; h < 24; h += 3) {
      char time[32];
      std::snprintf(time, sizeof time, "%sT%02d:00:00Z", day.c_str(), h);
      const double tt = 2.0 + 0.1 * d + (h >= 9 && h <= 15 ? 4.0 : 0.0);
      std::optional<double> tt_value = tt;
      if (d == no_tt_day && h == 12) tt_value.reset();
      f.observation(station, time,
                    {{"tt", tt_value},
                     {"td", tt - 2.0},
                     {"u", 80},
                     {"qff", 1012.5},
                     {"dd", (d * 40 + h * 10) % 360 + 10},
                     {"ff", (d + h) % 16}});
    }
    f.daily(station, day,
            {{"txtx", 6.5 + 0.1 * d},
             {"tntn", 1.5 + 0.1 * d},
             {"rain", d % 3 == 0 ? 2.5 : (d % 3 == 1 ? 0.01 : 0.0)},
             {"sun", 3.0}});
  }
}

}  // namespace

void write_sample_archive(const std::string& path) {
  fixture::ArchiveFixture f(path);
  f.exec("BEGIN");
  f.station(745, "Kelda", 48.5, 32.0, 150.0, "m/s");
  f.station(746, std::string(kHostileName), -35.25, 20.5, 12.0, "kn");
  f.station(750, "Orrin", 50.0, 30.0, 90.0);

  f.month(745, 2000, 1, "converted", "End Of Program With Successful ", 31, 0,
          "archive/745/S7450001.DAT");
  fill_days(f, 745, 2000, 1, 31);
  f.month(745, 2000, 2, "converted", "End Of Program With Successful ", 29, 2,
          "archive/745/S7450002.DAT");
  fill_days(f, 745, 2000, 2, 29);
  f.diagnostic(745, 2000, 2, 67, 31, 34, "1O52");
  f.diagnostic(745, 2000, 2, 123, 46, 49, "<script>");
  f.month(745, 2000, 3, "empty", "End Of Program With Successful ", 0, 0,
          "archive/745/S7450003.DAT");
  f.month(745, 2000, 4, "cancelled", "114 PROGRAM CANCELED", 14, 0, "archive/745/S7450004.DAT");
  fill_days(f, 745, 2000, 4, 14);
  f.month(745, 2000, 6, "error",
          "input conversion error in record 19, columns 13-14 (hour): \"O6\" is not a number", 2, 0,
          "archive/745/S7450006.DAT");
  fill_days(f, 745, 2000, 6, 2);

  f.month(746, 2000, 1, "cancelled", kHostileMessage, 0, 0, kHostilePath);
  f.month(746, 2000, 3, "converted", "End Of Program With Successful ", 31, 0,
          "archive/746/S7460003.DAT");
  fill_days(f, 746, 2000, 3, 31, 9);
  f.month(746, 2000, 6, "converted", "End Of Program With Successful ", 30, 0,
          "archive/746/S7460006.DAT");
  fill_days(f, 746, 2000, 6, 30);

  std::string error;
  db::Statement s = f.db().prepare(
      "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      error);
  ASSERT_TRUE(s.valid()) << error;
  struct FlagRow {
    const char* time;
    const char* element;
    const char* check;
    const char* severity;
    double value;
    std::string_view detail;
  };
  const FlagRow flags[] = {
      {"2000-06-10T12:00:00Z", "tt", "tt_spike", "suspect", 25.1, kHostileDetail},
      {"2000-06-11", "txtx", "tn_above_tx", "wrong", 9.0, "minimum 10.0 above maximum 9.0"},
  };
  for (const FlagRow& r : flags) {
    s.reset();
    s.bind(1, 746).bind_text(2, r.time).bind_text(3, r.element).bind_text(4, r.check);
    s.bind_text(5, r.severity).bind(6, r.value).bind_text(7, r.detail);
    EXPECT_TRUE(s.run()) << f.db().last_error();
  }
  f.exec("COMMIT");
}

void write_wide_archive(const std::string& path, int stations, int first_year, int last_year) {
  fixture::ArchiveFixture f(path);
  f.exec("BEGIN");
  for (int k = 1; k <= stations; ++k) {
    const int station = 100 + k;
    f.station(station, "Station number " + std::to_string(station) + " of the wide archive");
    for (int year = k == 1 ? first_year + 5 : first_year; year <= last_year; ++year) {
      for (int month = 1; month <= 12; ++month) {
        const std::string_view outcome = k == 2 && month == 7   ? "cancelled"
                                         : k == 3 && month == 2 ? "error"
                                                                : "converted";
        f.month(station, year, month, outcome, "", 28);
      }
    }
  }
  f.exec("COMMIT");
}

}  // namespace convrt::report::testing
