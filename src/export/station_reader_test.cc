// The plan of an export (stations, months, statuses) and the cursors that lay the archive's
// rows onto every hour and day of a station's period.
#include "export/station_reader.h"

#include <gtest/gtest.h>

#include "common/catalogue.h"
#include "e2e.h"
#include "support/archive_fixture.h"
#include "support/read_session.h"

namespace convrt::exporter {
namespace {

std::unique_ptr<store::ReadSession> open_read(const std::string& path) {
  return fixture::open_read_session(path);
}

std::size_t hourly_index(std::string_view name) {
  const auto h = catalogue::hourly();
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (h[i].name == name) return i;
  }
  return h.size();
}

// Plans the export of `selection` from `db` into `plan`, which must come out with one station.
void plan_one_station(store::ReadSession& db, const archive::Selection& selection,
                      ExportPlan& plan) {
  std::string error;
  ASSERT_TRUE(plan_export(db, selection, plan, error)) << error;
  ASSERT_EQ(plan.stations.size(), 1u);
}

// The rows of an opened hour or day cursor, to its end.
template <class Row, class Cursor>
std::vector<Row> rows_of(Cursor& cursor) {
  std::vector<Row> rows;
  Row row;
  while (cursor.next(row)) rows.push_back(row);
  return rows;
}

TEST(MonthStatus, NamesTheCancellationNumber) {
  EXPECT_EQ(month_status("converted", "End Of Program With Successful "), "converted");
  EXPECT_EQ(month_status("cancelled", "114 PROGRAM CANCELED"), "cancelled:114");
  EXPECT_EQ(month_status("cancelled", "1 PROGRAM CANCELED"), "cancelled:1");
  EXPECT_EQ(month_status("cancelled", " PROGRAM CANCELED"), "cancelled");
  EXPECT_EQ(month_status("empty", ""), "empty");
  EXPECT_EQ(month_status("error", "input conversion error"), "error");
}

TEST(PlanExport, CoversFirstToLastMonthWithAbsentGapsWithinTheSelection) {
  e2e::TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    f.station(745, "KELDO", 52.5, -1.25, 120.0, "m/s");
    f.month(745, 1999, 11, "converted");
    f.month(745, 2000, 1, "cancelled", "410 PROGRAM CANCELED");
    f.month(745, 2000, 3, "empty");
    f.month(745, 2000, 5, "error", "input conversion error");
    f.month(12, 2000, 2, "converted");  // no station row
    f.station(900, "NOMONTHS");
  }
  std::unique_ptr<store::ReadSession> db = open_read(dir.file("a.sqlite"));
  ExportPlan plan;
  std::string error;

  archive::Selection all;
  ASSERT_TRUE(plan_export(*db, all, plan, error)) << error;
  ASSERT_EQ(plan.stations.size(), 2u);
  EXPECT_TRUE(plan.problems.empty());
  EXPECT_EQ(plan.stations[0].info.station, 12);
  EXPECT_TRUE(plan.stations[0].info.name.empty());
  EXPECT_FALSE(plan.stations[0].info.latitude);
  const StationPlan& s = plan.stations[1];
  EXPECT_EQ(s.info.name, "KELDO");
  EXPECT_EQ(s.info.wind_speed_unit, "m/s");
  EXPECT_EQ(s.first, (archive::YearMonth{1999, 11}));
  EXPECT_EQ(s.last, (archive::YearMonth{2000, 5}));
  const std::vector<std::string> want = {"converted", "absent", "cancelled:410", "absent",
                                         "empty",     "absent", "error"};
  EXPECT_EQ(s.status, want);
  EXPECT_EQ(s.first_day, day_number(1999, 11, 1));
  EXPECT_EQ(s.day_count, 30 + 31 + 31 + 29 + 31 + 30 + 31);

  archive::Selection some;
  some.stations = {745, 900, 901};
  some.from = archive::YearMonth{2000, 2};
  ASSERT_TRUE(plan_export(*db, some, plan, error)) << error;
  ASSERT_EQ(plan.stations.size(), 1u);
  // The selection's period from 2000-02 on, not the station's first month in it.
  EXPECT_EQ(plan.stations[0].first, (archive::YearMonth{2000, 2}));
  EXPECT_EQ(plan.stations[0].status,
            (std::vector<std::string>{"absent", "empty", "absent", "error"}));
  ASSERT_EQ(plan.problems.size(), 2u);
  EXPECT_EQ(plan.problems[0], "station 900: the archive holds no month of it from 2000-02 on");
  EXPECT_EQ(plan.problems[1], "station 901: the archive holds no month of it from 2000-02 on");
}

// Month rows that name no station-month a time text can hold are left out and said so; they
// neither stretch nor join another station's period.
// Every station over the same months unless the station table gives its own: opened..closed
// where known, the selection's period otherwise, and never less than the months it has.
TEST(PlanExport, StationPeriodIsItsOpenedToClosedElseTheSelections) {
  e2e::TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    for (const int station : {101, 102, 103, 104}) f.station(station, "S", 1, 2, 3, "m/s");
    f.exec("UPDATE station SET opened = '1999-12', closed = '2000-03' WHERE station = 101");
    f.exec("UPDATE station SET opened = '2000-02' WHERE station = 103");
    f.exec("UPDATE station SET closed = '2000-01' WHERE station = 104");
    f.month(101, 2000, 1);
    f.month(102, 2000, 2);
    f.month(102, 2000, 4);
    f.month(103, 2000, 2);
    f.month(104, 2000, 2);  // after its closed: still exported
  }
  std::unique_ptr<store::ReadSession> db = open_read(dir.file("a.sqlite"));
  struct Want {
    int station;
    archive::YearMonth first, last;
  };
  const auto check = [&](const archive::Selection& selection, std::vector<Want> want) {
    ExportPlan plan;
    std::string error;
    ASSERT_TRUE(plan_export(*db, selection, plan, error)) << error;
    ASSERT_EQ(plan.stations.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].station);
      const StationPlan& p = plan.stations[i];
      EXPECT_EQ(p.info.station, want[i].station);
      EXPECT_EQ(p.first, want[i].first);
      EXPECT_EQ(p.last, want[i].last);
      EXPECT_EQ(p.status.size(), static_cast<std::size_t>((p.last.year - p.first.year) * 12 +
                                                          p.last.month - p.first.month + 1));
    }
  };
  check(archive::Selection{}, {{101, {1999, 12}, {2000, 3}},
                               {102, {2000, 1}, {2000, 4}},
                               {103, {2000, 2}, {2000, 4}},
                               {104, {2000, 1}, {2000, 2}}});
  // A database whose station table predates the period columns: every station over the
  // selection's period.
  {
    fixture::ArchiveFixture f(dir.file("old.sqlite"));
    f.station(101, "S", 1, 2, 3, "m/s");
    f.month(101, 2000, 2);
    f.month(102, 2000, 3);
    f.exec("ALTER TABLE station DROP COLUMN closed; ALTER TABLE station DROP COLUMN opened");
  }
  std::unique_ptr<store::ReadSession> old = open_read(dir.file("old.sqlite"));
  ExportPlan old_plan;
  std::string old_error;
  ASSERT_TRUE(plan_export(*old, archive::Selection{}, old_plan, old_error)) << old_error;
  ASSERT_EQ(old_plan.stations.size(), 2u);
  EXPECT_EQ(old_plan.stations[0].first, (archive::YearMonth{2000, 2}));
  EXPECT_EQ(old_plan.stations[0].last, (archive::YearMonth{2000, 3}));

  archive::Selection part;
  part.from = archive::YearMonth{2000, 1};
  part.to = archive::YearMonth{2000, 2};
  check(part, {{101, {2000, 1}, {2000, 2}},
               {102, {2000, 1}, {2000, 2}},
               {103, {2000, 2}, {2000, 2}},
               {104, {2000, 1}, {2000, 2}}});
}

TEST(PlanExport, LeavesOutMonthRowsOfImpossibleStationsAndMonths) {
  e2e::TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    f.station(745, "KELDO", 52.5, -1.25, 120.0, "kn");
    f.exec(
        "INSERT INTO station(station, name, latitude, longitude, elevation_m, wind_speed_unit) "
        "VALUES (4294968041, 'IMPOSTOR', 1, 2, 3, 'm/s')");
    f.month(745, 2000, 1, "converted");
    f.month(745, 2000, 13, "converted");
    f.month(745, 10000, 1, "converted");
    f.month(746, 2147483647, 12, "converted");
    f.month(747, 0, 5, "converted");
    f.exec("UPDATE month SET station = 4294968041 WHERE station = 747");  // 2^32 + 745
    f.month(748, 2000, 2, "converted");
    f.exec("UPDATE month SET station = 'x748' WHERE station = 748");
  }
  std::unique_ptr<store::ReadSession> db = open_read(dir.file("a.sqlite"));
  ExportPlan plan;
  ASSERT_NO_FATAL_FAILURE(plan_one_station(*db, archive::Selection{}, plan));
  EXPECT_EQ(plan.stations[0].info.station, 745);
  EXPECT_EQ(plan.stations[0].info.name, "KELDO");
  EXPECT_EQ(plan.stations[0].first, (archive::YearMonth{2000, 1}));
  EXPECT_EQ(plan.stations[0].last, (archive::YearMonth{2000, 1}));
  EXPECT_TRUE(plan.problems.empty());
  EXPECT_EQ(plan.warnings,
            (std::vector<std::string>{
                "1 row(s) of table station that name no station (0 to 2147483647) left out (the "
                "first: station 4294968041)",
                "5 row(s) of table month that name no station-month (station 0 to 2147483647, "
                "year 1 to 9999, month 1 to 12) left out (the first: station 745, year 2000, "
                "month 13)"}));
}

TEST(HourCursor, GivesEverySynopticHourAndSkipsOffGridRows) {
  e2e::TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    f.month(745, 2000, 2, "converted");
    f.month(745, 2000, 3, "cancelled", "114 PROGRAM CANCELED");
    f.observation(745, "2000-02-01T00:00:00Z", {{"tt", -0.5}, {"ww", 61}});
    f.observation(745, "2000-02-29T21:00:00Z", {{"tt", 3.0}});
    f.observation(745, "2000-02-29T22:00:00Z", {{"tt", 99.0}});  // not a synoptic hour
    f.observation(745, "2000-03-31T21:00:00Z", {{"qff", 1013.2}});
    f.observation(745, "2000-04-01T00:00:00Z", {{"tt", 7.0}});  // after the selection
  }
  std::unique_ptr<store::ReadSession> db = open_read(dir.file("a.sqlite"));
  ExportPlan plan;
  archive::Selection sel;
  sel.to = archive::YearMonth{2000, 3};
  ASSERT_NO_FATAL_FAILURE(plan_one_station(*db, sel, plan));

  HourCursor cursor;
  std::string error;
  ASSERT_TRUE(cursor.open(*db, plan.stations[0], error)) << error;
  const std::vector<HourRow> rows = rows_of<HourRow>(cursor);
  EXPECT_TRUE(cursor.error().empty()) << cursor.error();
  ASSERT_EQ(rows.size(), (29u + 31u) * 8u);
  const std::size_t tt = hourly_index("tt");
  const std::size_t ww = hourly_index("ww");
  const std::size_t qff = hourly_index("qff");
  EXPECT_EQ(rows[0].values[tt], -0.5);
  EXPECT_EQ(rows[0].values[ww], 61.0);
  EXPECT_FALSE(rows[0].values[qff]);
  EXPECT_FALSE(rows[1].values[tt]);  // 03 UTC: no row
  const HourRow& last_feb = rows[29 * 8 - 1];
  EXPECT_EQ(last_feb.date.day, 29);
  EXPECT_EQ(last_feb.hour, 21);
  EXPECT_EQ(last_feb.values[tt], 3.0);
  EXPECT_EQ(last_feb.month_index, 0u);
  const HourRow& first_mar = rows[29 * 8];
  EXPECT_EQ(first_mar.date.month, 3);
  EXPECT_EQ(first_mar.hour, 0);
  EXPECT_EQ(first_mar.month_index, 1u);
  EXPECT_FALSE(first_mar.values[tt]);  // the 22 UTC row went nowhere
  EXPECT_EQ(rows.back().values[qff], 1013.2);
  EXPECT_EQ(cursor.skipped().count, 1);
  EXPECT_EQ(cursor.skipped().first, "2000-02-29T22:00:00Z");
}

// A key that holds no date at all is passed over and counted wherever it sorts: '' before every
// time, '2000/02/01 00:00' after every time of 2000, 'yesterday' after every date. A time of
// another month is no fault, and not counted.
TEST(Cursors, CountKeysThatAreNoTimesOutsideThePeriodToo) {
  e2e::TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    f.month(745, 2000, 2, "converted");
    f.observation(745, "2000-02-01T00:00:00Z", {{"tt", 1.0}});
    f.observation(745, "", {{"tt", 2.0}});
    f.observation(745, "2000/02/01 00:00", {{"tt", 3.0}});
    f.observation(745, "1999-12-31T00:00:00Z", {{"tt", 4.0}});  // another month
    f.daily(745, "2000-02-01", {{"rain", 0.5}});
    f.daily(745, "yesterday", {{"rain", 9.0}});
    f.soil(745, "2000-02-01T03:00:00Z", 5, -0.3);
    f.soil(745, "x", 5, 1.0);
  }
  std::unique_ptr<store::ReadSession> db = open_read(dir.file("a.sqlite"));
  ExportPlan plan;
  ASSERT_NO_FATAL_FAILURE(plan_one_station(*db, archive::Selection{}, plan));
  std::string error;
  HourCursor hours;
  ASSERT_TRUE(hours.open(*db, plan.stations[0], error)) << error;
  rows_of<HourRow>(hours);
  EXPECT_TRUE(hours.error().empty()) << hours.error();
  EXPECT_EQ(hours.skipped().count, 2);
  EXPECT_EQ(hours.skipped().first, "");
  DayCursor days;
  ASSERT_TRUE(days.open(*db, plan.stations[0], true, error)) << error;
  rows_of<DayRow>(days);
  EXPECT_TRUE(days.error().empty()) << days.error();
  EXPECT_EQ(days.skipped().count, 2);
  EXPECT_EQ(days.skipped().first, "yesterday");
}

TEST(DayCursor, PlacesDailyAndSoilRowsOnTheirDays) {
  e2e::TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    f.month(745, 2000, 1, "converted");
    f.daily(745, "2000-01-01", {{"rain", 0.01}, {"txtx", -0.5}});
    f.daily(745, "2000-01-31", {{"tntn", -20.3}});
    f.soil(745, "2000-01-01T03:00:00Z", 5, -0.3);
    f.soil(745, "2000-01-01T15:00:00Z", 100, 4.5);
    f.soil(745, "2000-01-31T09:00:00Z", 20, 1.0);
    f.soil(745, "2000-01-31T12:00:00Z", 20, 9.0);  // no soil reading at 12 UTC
    f.soil(745, "2000-01-31T09:00:00Z", 15, 9.0);  // no such depth
  }
  std::unique_ptr<store::ReadSession> db = open_read(dir.file("a.sqlite"));
  ExportPlan plan;
  ASSERT_NO_FATAL_FAILURE(plan_one_station(*db, archive::Selection{}, plan));

  DayCursor cursor;
  std::string error;
  ASSERT_TRUE(cursor.open(*db, plan.stations[0], true, error)) << error;
  const std::vector<DayRow> rows = rows_of<DayRow>(cursor);
  EXPECT_TRUE(cursor.error().empty()) << cursor.error();
  ASSERT_EQ(rows.size(), 31u);
  // Daily elements in catalogue order: txtx, tntn, tgtg, sun, rain, ...
  EXPECT_EQ(rows[0].values[0], -0.5);
  EXPECT_EQ(rows[0].values[4], 0.01);
  EXPECT_FALSE(rows[0].values[1]);
  EXPECT_EQ(rows[30].values[1], -20.3);
  EXPECT_FALSE(rows[15].values[0]);
  // Soil: hour index * 6 + depth index.
  EXPECT_EQ(rows[0].soil[0 * 6 + 0], -0.3);
  EXPECT_EQ(rows[0].soil[2 * 6 + 5], 4.5);
  EXPECT_EQ(rows[30].soil[1 * 6 + 2], 1.0);
  int present = 0;
  for (const DayRow& r : rows) {
    for (const auto& ts : r.soil) present += ts.has_value();
  }
  EXPECT_EQ(present, 3);
  EXPECT_EQ(cursor.skipped().count, 2);
}

// Values no day table can print (a text or a blob in a number column, an infinity, a number
// of absurd size) are given as missing and counted, never as some number.
TEST(Cursors, GiveValuesThatAreNotNumbersAsMissingAndCountThem) {
  e2e::TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    f.month(745, 2000, 1, "converted");
    f.exec(
        "INSERT INTO observation(station, time, tt, qff, u) VALUES "
        "(745, '2000-01-01T03:00:00Z', 'abc', -1e300, 97), "
        "(745, '2000-01-01T06:00:00Z', X'3132', 1e400, 0)");
    f.exec(
        "INSERT INTO daily(station, date, rain, txtx, tntn) VALUES "
        "(745, '2000-01-02', 'trace', 1e12, -0.5)");
    f.exec(
        "INSERT INTO soil(station, time, depth_cm, ts) VALUES "
        "(745, '2000-01-02T09:00:00Z', 10, 'warm'), (745, '2000-01-02T09:00:00Z', 20, 2.5)");
  }
  std::unique_ptr<store::ReadSession> db = open_read(dir.file("a.sqlite"));
  ExportPlan plan;
  ASSERT_NO_FATAL_FAILURE(plan_one_station(*db, archive::Selection{}, plan));

  HourCursor hours;
  std::string error;
  ASSERT_TRUE(hours.open(*db, plan.stations[0], error)) << error;
  const std::vector<HourRow> rows = rows_of<HourRow>(hours);
  ASSERT_EQ(rows.size(), 31u * 8u);
  EXPECT_FALSE(rows[1].values[hourly_index("tt")]);
  EXPECT_FALSE(rows[1].values[hourly_index("qff")]);
  EXPECT_EQ(rows[1].values[hourly_index("u")], 97.0);
  EXPECT_FALSE(rows[2].values[hourly_index("tt")]);
  EXPECT_FALSE(rows[2].values[hourly_index("qff")]);
  EXPECT_EQ(rows[2].values[hourly_index("u")], 0.0);
  EXPECT_EQ(hours.bad_values().count, 4);
  EXPECT_EQ(hours.bad_values().first, "tt at 2000-01-01T03:00:00Z");

  DayCursor days;
  ASSERT_TRUE(days.open(*db, plan.stations[0], true, error)) << error;
  const std::vector<DayRow> day_rows = rows_of<DayRow>(days);
  ASSERT_EQ(day_rows.size(), 31u);
  EXPECT_FALSE(day_rows[1].values[0]);          // txtx
  EXPECT_EQ(day_rows[1].values[1], -0.5);       // tntn
  EXPECT_FALSE(day_rows[1].values[4]);          // rain
  EXPECT_FALSE(day_rows[1].soil[1 * 6 + 1]);    // 09 UTC, 10 cm
  EXPECT_EQ(day_rows[1].soil[1 * 6 + 2], 2.5);  // 09 UTC, 20 cm
  EXPECT_EQ(days.bad_values().count, 3);
  EXPECT_EQ(days.bad_values().first, "txtx at 2000-01-02");
}

}  // namespace
}  // namespace convrt::exporter
