// What the export reads through the store: series with the final or the loaded values and their
// quality states, the open flags and corrections of a period, the stations' periods, and one
// snapshot shared by the readers of worker threads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "e2e.h"
#include "store/shared_snapshot.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/store_backends.h"

namespace convrt::store {
namespace {

using fixture::hour_index;

// An archive of station 745 with the months `months` of 2000, three days each, whose 00 UTC
// temperature on day d is d / 10.
struct Archive {
  e2e::TempDir dir;
  std::string path = dir.file("a.sqlite");

  std::unique_ptr<Store> store() {
    Outcome o;
    std::unique_ptr<Store> s = open_store(path, o);
    EXPECT_TRUE(s) << o.message;
    return s;
  }
  void put_months(std::vector<int> months, std::optional<std::string> opened = std::nullopt) {
    WriteOptions options;
    options.create = true;
    options.loaded_at = "2024-05-01T12:00:00Z";
    Outcome o;
    std::unique_ptr<WriteSession> w = store()->write(options, o);
    ASSERT_TRUE(w) << o.message;
    StationRow station;
    station.station = 745;
    station.name = "KELDO";
    station.wind_speed_unit = "m/s";
    station.opened = opened;
    ASSERT_TRUE(w->put_stations({station}, {}).ok());
    size_t failed = 0;
    for (const int month : months) {
      MonthWrite m;
      m.tag = static_cast<size_t>(month);
      m.key = {745, 2000, month};
      m.file.path = "/data/S745000" + std::to_string(month) + ".DAT";
      m.file.sha256 = std::string(64, 'a');
      m.month.outcome = MonthOutcome::kConverted;
      m.month.days_written = 3;
      m.month.days.resize(3);
      for (size_t d = 0; d < 3; ++d) {
        m.month.days[d].hourly[hour_index("TT")] = static_cast<double>(d + 1) / 10.0;
      }
      ASSERT_TRUE(w->put(std::move(m), failed).ok());
    }
    ASSERT_TRUE(w->commit(failed).ok());
  }
  void exec(const std::string& sql) {
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(path, db::Database::Mode::kReadWrite, 0, error)) << error;
    ASSERT_TRUE(db.exec(sql, error)) << error;
  }
  std::unique_ptr<ReadSession> reader() {
    Outcome o;
    std::unique_ptr<ReadSession> r = store()->read(o);
    EXPECT_TRUE(r) << o.message;
    return r;
  }
};

// A correction of the 1st, an unused value on the 2nd (wrong, open), a suspect one on the 3rd,
// an accepted flag on the 1st, and a corrected soil temperature at 03 UTC of the 1st at 5 cm.
void steward(Archive& a) {
  a.exec(
      "INSERT INTO correction(station, time, element, value, reason, corrected_by, corrected_at, "
      "original) VALUES (745, '2000-01-01T00:00:00Z', 'tt', 5.0, 'form', 'ana', "
      "'2026-01-01T00:00:00Z', 0.1); "
      "INSERT INTO correction(station, time, element, depth_cm, value, reason, corrected_by, "
      "corrected_at) VALUES (745, '2000-01-01T03:00:00Z', 'ts', 5, 2.5, 'form', 'ana', "
      "'2026-01-01T00:00:00Z'); "
      "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, status) "
      "VALUES (745, '2000-01-02T00:00:00Z', 'tt', 'c', 'wrong', 0.2, 'd', 'open'), "
      "(745, '2000-01-03T00:00:00Z', 'tt', 'c', 'suspect', 0.3, 'd', 'open'), "
      "(745, '2000-01-01T00:00:00Z', 'qff', 'c', 'wrong', NULL, 'd', 'accepted')");
}

TEST(SeriesRead, FinalOrLoadedValuesWithOrWithoutTheirStates) {
  Archive a;
  a.put_months({1});
  steward(a);
  std::unique_ptr<ReadSession> r = a.reader();
  ASSERT_TRUE(r);
  const size_t n = catalogue::hourly().size();
  const size_t tt = hour_index("TT");
  using V = std::optional<double>;
  const struct {
    const char* name;
    SeriesRead read;
    std::vector<V> tt;                // at 00 UTC of the 1st, 2nd and 3rd
    std::vector<std::string> states;  // of tt then; empty without states
    V soil;                           // 03 UTC of the 1st at 5 cm
    std::string soil_state;
  } cases[] = {
      {"loaded", {}, {0.1, 0.2, 0.3}, {}, std::nullopt, ""},
      {"final", {Values::kFinal, false}, {5.0, std::nullopt, 0.3}, {}, 2.5, ""},
      {"loaded with states",
       {Values::kOriginal, true},
       {0.1, 0.2, 0.3},
       {"corrected", "wrong", "suspect"},
       std::nullopt,
       "corrected"},
      {"final with states",
       {Values::kFinal, true},
       {5.0, std::nullopt, 0.3},
       {"corrected", "wrong", "suspect"},
       2.5,
       "corrected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o;
    std::unique_ptr<RowCursor> hours =
        r->series(Series::kHours, 745, {2000, 1}, {2000, 2}, o, c.read);
    ASSERT_TRUE(hours) << o.message;
    std::vector<V> seen;
    std::vector<std::string> states;
    std::vector<std::string> qff_states;
    while (hours->next(o)) {
      const ValueRow& row = hours->row();
      if (row.key().substr(11) != "00:00:00Z") continue;
      seen.push_back(row.value(tt).number);
      if (c.read.states) {
        states.push_back(row.text(n + tt));
        qff_states.push_back(row.text(n + hour_index("QFF")));
      }
    }
    EXPECT_TRUE(o.ok()) << o.message;
    EXPECT_EQ(seen, c.tt);
    EXPECT_EQ(states, c.states);
    if (c.read.states) {
      EXPECT_EQ(qff_states, (std::vector<std::string>{"accepted", "", ""}));
    }
    std::unique_ptr<RowCursor> soil =
        r->series(Series::kSoil, 745, {2000, 1}, {2000, 2}, o, c.read);
    ASSERT_TRUE(soil) << o.message;
    ASSERT_TRUE(soil->next(o)) << o.message;
    EXPECT_EQ(soil->row().key(), "2000-01-01T03:00:00Z");
    EXPECT_EQ(soil->row().integer(0), 5);
    EXPECT_EQ(soil->row().value(1).number, c.soil);
    if (c.read.states) {
      EXPECT_EQ(soil->row().text(2), c.soil_state);
    }
  }
  // An archive without the stewardship views has its loaded values only.
  a.exec("DROP VIEW observation_qc; DROP TABLE correction");
  std::unique_ptr<ReadSession> old = a.reader();
  ASSERT_TRUE(old);
  Outcome o;
  EXPECT_TRUE(old->series(Series::kHours, 745, {2000, 1}, {2000, 2}, o));
  EXPECT_FALSE(old->series(Series::kHours, 745, {2000, 1}, {2000, 2}, o, {Values::kFinal, false}));
  EXPECT_NE(o.message.find("correction"), std::string::npos) << o.message;
}

TEST(SeriesRead, CountsTheOpenFlagsAndCorrectionsOfAPeriod) {
  Archive a;
  a.put_months({1, 2});
  steward(a);
  a.exec(
      "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, status) "
      "VALUES (745, '2000-02-01T00:00:00Z', 'tt', 'c', 'wrong', 0.1, 'd', 'rejected'), "
      "(746, '2000-01-01T00:00:00Z', 'tt', 'c', 'wrong', 0.1, 'd', 'open')");
  std::unique_ptr<ReadSession> r = a.reader();
  ASSERT_TRUE(r);
  const struct {
    int station;
    YearMonth first, end;
    int64_t open_flags, corrections;
  } cases[] = {
      {745, {2000, 1}, {2000, 2}, 2, 2},  // the accepted flag is no open one
      {745, {2000, 2}, {2000, 3}, 0, 0},  // nor the rejected one
      {745, {1999, 12}, {2000, 3}, 2, 2}, {746, {2000, 1}, {2000, 2}, 1, 0},
      {745, {2000, 3}, {2001, 1}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.station) + " from " + std::to_string(c.first.month));
    QualityCounts counts{10, 20};  // added to
    ASSERT_TRUE(r->count_quality(c.station, c.first, c.end, counts).ok());
    EXPECT_EQ(counts.open_flags, 10 + c.open_flags);
    EXPECT_EQ(counts.corrections, 20 + c.corrections);
  }
}

TEST(SeriesRead, StationsCarryTheirPeriodWhereTheTableHasIt) {
  const struct {
    const char* name;
    const char* edit;
    std::string opened, closed;
  } cases[] = {
      {"opened only", "", "1999-12", ""},
      {"both", "UPDATE station SET closed = '2000-02'", "1999-12", "2000-02"},
      {"a table without the columns",
       "ALTER TABLE station DROP COLUMN closed; ALTER TABLE station DROP COLUMN opened", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a;
    a.put_months({1}, "1999-12");
    if (*c.edit != '\0') a.exec(c.edit);
    std::unique_ptr<ReadSession> r = a.reader();
    ASSERT_TRUE(r);
    LeftOutRows left_out;
    std::vector<StationFacts> seen;
    ASSERT_TRUE(r->stations(Order::kByKey, left_out, [&](const StationFacts& f) {
                   seen.push_back(f);
                 }).ok());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "KELDO");
    EXPECT_EQ(seen[0].opened, c.opened);
    EXPECT_EQ(seen[0].closed, c.closed);
  }
}

int64_t months_of(ReadSession& r) {
  int64_t n = 0;
  EXPECT_TRUE(r.months(Order::kAsStored, [&](const MonthRecord&) { ++n; }).ok());
  return n;
}

// The workers' readers see the run's snapshot; when a commit came between the snapshot and
// their opening, or no workers were asked for, there are none and the session reads alone.
TEST(SharedSnapshot, WorkersShareTheSnapshotOrThereAreNone) {
  const struct {
    const char* name;
    bool with_workers;
    bool commit_before_workers;
    bool shared;
  } cases[] = {
      {"nothing committed", true, false, true},
      {"a commit in between", true, true, false},
      {"no workers asked for", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a;
    a.put_months({1});
    Outcome o;
    std::unique_ptr<SharedSnapshot> snapshot = a.store()->shared_snapshot(c.with_workers, o);
    ASSERT_TRUE(snapshot) << o.message;
    if (c.commit_before_workers) a.put_months({2});
    std::vector<std::unique_ptr<ReadSession>> readers;
    bool shared = !c.shared;
    ASSERT_TRUE(snapshot->workers(3, readers, shared).ok());
    EXPECT_EQ(shared, c.shared);
    EXPECT_EQ(readers.size(), c.shared ? 3u : 0u);
    a.put_months({3});  // committed after the workers opened: none of them sees it
    EXPECT_EQ(months_of(snapshot->session()), 1);
    for (const auto& reader : readers) EXPECT_EQ(months_of(*reader), 1);
  }
  e2e::TempDir empty;
  const std::string none = empty.file("none.sqlite");
  for (const bool with_workers : {true, false}) {
    Outcome o;
    std::unique_ptr<Store> s = open_store(none, o);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->shared_snapshot(with_workers, o));
    EXPECT_EQ(o.message, "no archive database at " + none) << with_workers;
  }
}

}  // namespace
}  // namespace convrt::store
