// The CSV files of a station, checked as text: the header a user's script addresses, the
// exact numbers, the empty cells and the status of every row.
#include "export/csv_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e.h"
#include "support/archive_fixture.h"
#include "support/read_session.h"

namespace convrt::exporter {
namespace {

// Splits only at CR LF, so a bare LF stays inside a line and fails the comparison. The closing CR
// LF adds no empty line at the end, and a last line without one is marked: "a\r\nb" gives "a" and
// "b<no CR LF>".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

class CsvExport : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The fixture lives only in this block, so it is destroyed before open_session reads the
      // database.
      fixture::ArchiveFixture f(dir_.file("a.sqlite"));
      f.station(745, "KELDO", 52.5, -1.25, 120.0, "kn");
      f.month(745, 2000, 1, "converted");
      f.month(745, 2000, 3, "cancelled", " PROGRAM CANCELED");
      // A null beside real zeros: vv must come out as an empty cell, dd and ff as 0.
      f.observation(745, "2000-01-01T00:00:00Z",
                    {{"vv", std::nullopt},
                     {"dd", 0},
                     {"ff", 0},
                     {"tt", -0.5},
                     {"e", 0.85},
                     {"qff", 1013.2},
                     {"ww", 61},
                     {"n", 9}});
      f.observation(745, "2000-03-02T21:00:00Z", {{"tt", -12.5}, {"u", 100}});
      f.daily(745, "2000-01-01", {{"txtx", -0.5}, {"rain", 0.01}, {"evap", 0.0}, {"ff_day", 5}});
      f.daily(745, "2000-03-02", {{"rain", 12.34}, {"dd_day", 360}});
      // These two readings fall in the first and the last of the 18 soil columns (3 hours by 6
      // depths), so a shifted column shows at either end.
      f.soil(745, "2000-01-01T03:00:00Z", 5, -0.3);
      f.soil(745, "2000-01-01T15:00:00Z", 100, 4.5);
    }
    open_session();
  }

  // A read session of the archive as it stands now (a session reads the state it began with).
  void open_session() {
    db_ = fixture::open_read_session(dir_.file("a.sqlite"));
    ASSERT_TRUE(db_);
    std::string error;
    ASSERT_TRUE(plan_export(*db_, archive::Selection{}, plan_, error)) << error;
    // This also holds when a test calls open_session again: the new plan replaces the old one
    // instead of adding its station a second time.
    ASSERT_EQ(plan_.stations.size(), 1u);
  }

  // Declared first and so destroyed last, after the session that reads a file in it.
  e2e::TempDir dir_;
  std::unique_ptr<store::ReadSession> db_;
  ExportPlan plan_;
};

TEST_F(CsvExport, HourFileHasEveryHourWithExactNumbersAndStatus) {
  // In the station's own unit the speeds stay whole numbers.
  const StationResult r = write_csv(*db_, plan_.stations[0], dir_.path(), WindUnit::kKnots);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.warnings.empty());
  const std::vector<std::string> lines = lines_of(dir_.read("S745_3h.csv"));
  // The header and 91 days of 8 hours make 729 lines; 2000 is a leap year.
  ASSERT_EQ(lines.size(), 1u + (31u + 29u + 31u) * 8u);
  EXPECT_EQ(lines[0], "station,time,vv,n,dd,ff,tt,tw,td,u,e,qfe,qff,ww,w1,w2,cl,cm,ch,status");
  EXPECT_EQ(lines[1], "745,2000-01-01T00:00:00Z,,9,0,0,-0.5,,,,0.85,,1013.2,61,,,,,,converted");
  // The soil reading stored for this hour goes to the daily file, so the row here is empty.
  EXPECT_EQ(lines[2], "745,2000-01-01T03:00:00Z,,,,,,,,,,,,,,,,,,converted");
  // February is not in the archive: its hours are there, empty, and say so.
  EXPECT_EQ(lines[1 + 31 * 8], "745,2000-02-01T00:00:00Z,,,,,,,,,,,,,,,,,,absent");
  // With the header at index 0, day d and hour slot h (both from 0) stand at 1 + d * 8 + h: 29
  // February at 21:00 is 1 + 59 * 8 + 7 = 480.
  EXPECT_EQ(lines[(31 + 29) * 8], "745,2000-02-29T21:00:00Z,,,,,,,,,,,,,,,,,,absent");
  EXPECT_EQ(lines[1 + (31 + 29 + 1) * 8 + 7],
            "745,2000-03-02T21:00:00Z,,,,,-12.5,,,100,,,,,,,,,,cancelled");
  EXPECT_EQ(lines.back(), "745,2000-03-31T21:00:00Z,,,,,,,,,,,,,,,,,,cancelled");
}

TEST_F(CsvExport, DayFileHasEveryDayWithSoilColumnsByHourAndDepth) {
  // The station reports knots: 5 kn is written as 2.6 m/s.
  const StationResult r =
      write_csv(*db_, plan_.stations[0], dir_.path(), WindUnit::kMetresPerSecond);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.files.size(), 2u);
  const std::vector<std::string> lines = lines_of(dir_.read("S745_daily.csv"));
  ASSERT_EQ(lines.size(), 1u + 31u + 29u + 31u);
  EXPECT_EQ(lines[0],
            "station,date,txtx,tntn,tgtg,sun,rain,evap,dd_day,ff_day,"
            "ts_03h_5cm,ts_03h_10cm,ts_03h_20cm,ts_03h_30cm,ts_03h_50cm,ts_03h_100cm,"
            "ts_09h_5cm,ts_09h_10cm,ts_09h_20cm,ts_09h_30cm,ts_09h_50cm,ts_09h_100cm,"
            "ts_15h_5cm,ts_15h_10cm,ts_15h_20cm,ts_15h_30cm,ts_15h_50cm,ts_15h_100cm,status");
  // 5 kn times 0.5144 is 2.57, written with one decimal as 2.6. The 16 soil columns between the
  // two readings stay empty.
  EXPECT_EQ(lines[1], "745,2000-01-01,-0.5,,,,0.01,0.0,,2.6,-0.3,,,,,,,,,,,,,,,,,4.5,converted");
  EXPECT_EQ(lines[2], "745,2000-01-02,,,,,,,,,,,,,,,,,,,,,,,,,,,converted");
  EXPECT_EQ(lines[32], "745,2000-02-01,,,,,,,,,,,,,,,,,,,,,,,,,,,absent");
  EXPECT_EQ(lines[1 + 31 + 29 + 1], "745,2000-03-02,,,,,12.34,,360,,,,,,,,,,,,,,,,,,,,cancelled");
}

TEST_F(CsvExport, FinalValuesWithTheirStatesOrTheLoadedOnes) {
  {
    fixture::ArchiveFixture f(dir_.file("a.sqlite"));
    // One flag for each outcome. An open wrong empties the final value, an open suspect empties it
    // only when masked, and an accepted one keeps the value in every mode. A rejected one empties
    // the final value and has the state wrong, although its severity is suspect.
    f.exec(
        "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, "
        "status) VALUES (745, '2000-01-01T00:00:00Z', 'tt', 'c', 'wrong', -0.5, 'd', 'open'), "
        "(745, '2000-01-01T00:00:00Z', 'qff', 'c', 'suspect', 1013.2, 'd', 'open'), "
        "(745, '2000-01-01T00:00:00Z', 'e', 'c', 'wrong', 0.85, 'd', 'accepted'), "
        "(745, '2000-01-01T03:00:00Z', 'ts', 'c', 'suspect', -0.3, 'd', 'rejected')");
    // The final txtx becomes 0.5 and the loaded one stays -0.5; the state is corrected in both.
    f.exec(
        "INSERT INTO correction(station, time, element, value, reason, corrected_by, "
        "corrected_at, original) VALUES (745, '2000-01-01', 'txtx', 0.5, 'form', 'ana', "
        "'2026-01-01T00:00:00Z', -0.5)");
  }
  open_session();
  const struct {
    const char* name;
    // The initializers below give original, states and mask, in this order.
    ReadMode mode;
    const char* hour;  // the line of 2000-01-01T00:00:00Z
    const char* day;   // the first fields of the line of 2000-01-01
  } cases[] = {
      {"final values with states",
       {false, true, false},
       "2000-01-01T00:00:00Z,,,9,,0,,0,,,wrong,,,,,,,0.85,accepted,,,1013.2,suspect,61,,,,,,,,,,,,"
       "converted",
       "2000-01-01,0.5,corrected,,,,,,,0.01,,0.0,,,,5,,,wrong,"},
      {"masked",
       {false, true, true},
       "2000-01-01T00:00:00Z,,,9,,0,,0,,,wrong,,,,,,,0.85,accepted,,,,suspect,61,,,,,,,,,,,,"
       "converted",
       "2000-01-01,0.5,corrected,,,,,,,0.01,,0.0,,,,5,,,wrong,"},
      {"loaded values with states",
       {true, true, false},
       "2000-01-01T00:00:00Z,,,9,,0,,0,,-0.5,wrong,,,,,,,0.85,accepted,,,1013.2,suspect,61,,,,,,,,"
       ",,,,converted",
       "2000-01-01,-0.5,corrected,,,,,,,0.01,,0.0,,,,5,,-0.3,wrong,"},
      {"final values without states",
       {false, false, false},
       "2000-01-01T00:00:00Z,,9,0,0,,,,,0.85,,1013.2,61,,,,,,converted",
       "2000-01-01,0.5,,,,0.01,"},
  };
  for (const auto& c : cases) {
    // A copy, so that the mode of one case does not reach the next.
    StationPlan plan = plan_.stations[0];
    plan.mode = c.mode;
    // Every case writes the same two file names, so they are read back before the next case
    // replaces them. In knots ff_day stays 5.
    const StationResult r = write_csv(*db_, plan, dir_.path(), WindUnit::kKnots);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    const std::vector<std::string> hours = lines_of(dir_.read("S745_3h.csv"));
    ASSERT_GT(hours.size(), 2u) << c.name;
    EXPECT_EQ(hours[0], csv_hours_header(c.mode.states)) << c.name;
    EXPECT_EQ(hours[1], "745," + std::string(c.hour)) << c.name;
    const std::vector<std::string> days = lines_of(dir_.read("S745_daily.csv"));
    ASSERT_GT(days.size(), 2u) << c.name;
    const std::string day = "745," + std::string(c.day);
    // Only the start of the row is compared; with states it reaches the state of the first soil
    // column.
    EXPECT_EQ(days[1].substr(0, day.size()), day) << c.name << ": " << days[1];
  }
  // The 33 characters end inside dd_qc, enough to show each value column followed by its state.
  EXPECT_EQ(csv_hours_header(true).substr(0, 33), "station,time,vv,vv_qc,n,n_qc,dd,d");
}

// write_csv does not create the folder itself: it fails on the hour file, names that path and
// lists no file as written.
TEST_F(CsvExport, AFolderThatCannotTakeFilesLeavesNothing) {
  const StationResult r =
      write_csv(*db_, plan_.stations[0], dir_.file("missing/folder"), WindUnit::kMetresPerSecond);
  EXPECT_FALSE(r.ok);
  // Searched for rather than compared whole, so the test does not depend on the rest of the
  // message.
  EXPECT_NE(r.error.find("cannot create " + dir_.file("missing/folder/S745_3h.csv")),
            std::string::npos)
      << r.error;
  EXPECT_TRUE(r.files.empty());
}

}  // namespace
}  // namespace convrt::exporter
