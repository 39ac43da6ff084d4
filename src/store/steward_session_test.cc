// The stewardship session on a real SQLite file: reviews and corrections each written whole in
// one transaction with their audit entries or not at all, the loaded value kept beside a
// correction, the refusals of points the archive lacks and of values beyond their limits, the
// append-only audit, and the selections of flags, audit entries and stale corrections.
#include "store/steward_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/who.h"
#include "support/archive_fixture.h"

namespace convrt::store {
namespace {

using Kind = Outcome::Kind;

// These tests drive a stewardship session on a temporary SQLite archive and judge it by what the
// tables hold afterwards. Stewarded fills the archive through the fixture's own database handle,
// session() opens the same path through open_store() and steward(), and count() reads the results
// back through the fixture's handle rather than the session. Tests that write from a case table
// build a new archive for each case, so rows of one case cannot count in the next. Failures midway
// come from triggers that fail_insert() writes.
constexpr const char* kT1 = "1996-10-13T03:00:00Z";
constexpr const char* kT2 = "1996-10-14T03:00:00Z";

// An archive of station 103 (wind in knots) with two hours, a day and a soil row, and of
// station 104 (wind in m/s) with one hour; an open flag on each of 103's hours.
struct Stewarded {
  // The order of these members matters: path is made from dir and f is opened on path, and
  // destruction runs the other way round, so the store and the fixture's handle go before the
  // directory object.
  e2e::TempDir dir;
  std::string path = dir.file("a.sqlite");
  fixture::ArchiveFixture f{path};
  // Held by the fixture so that the store lives as long as the session a test took from it; the
  // tests declare the fixture first, so the session goes first.
  std::unique_ptr<Store> store;

  Stewarded() {
    // The two wind units differ on purpose: the limits of ff are in m/s, so a corrected speed of
    // 100 is about 51.4 m/s at station 103 and passes, while at station 104 it is 100 m/s, above
    // 75, and is refused.
    f.station(103, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "kn");
    f.station(104, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "m/s");
    f.observation(103, kT1, {{"tt", 5.0}, {"ff", 20.0}});
    f.observation(103, kT2, {{"tt", 70.0}});
    f.observation(104, kT1, {{"ff", 20.0}});
    f.daily(103, "1996-10-13", {{"tntn", 17.3}});
    f.soil(103, kT1, 20, 9.0);
    // Both flags name station 103 and element tt and differ only in time, which is what lets
    // flag_id() find one by its time alone.
    for (const char* time : {kT1, kT2}) {
      f.exec(std::string("INSERT INTO qc_flag(station, time, element, \"check\", severity, value, "
                         "detail) VALUES (103, '") +
             time + "', 'tt', 'gross_limit', 'wrong', 5, 'd')");
    }
  }

  // Opens the store anew on each call and replaces the one held, so a session taken earlier should
  // have ended before the next call. Null after a failure already reported here; callers that go
  // on to use the result assert it first.
  std::unique_ptr<StewardSession> session(StewardAccess access = StewardAccess::kWrite) {
    Outcome o;
    store = open_store(path, o);
    EXPECT_TRUE(store) << o.message;
    if (!store) return nullptr;
    std::unique_ptr<StewardSession> s = store->steward(access, o);
    EXPECT_TRUE(s) << o.message;
    return s;
  }

  // Runs a query that gives one whole number. A query that fails reports its SQL and yields -1, a
  // value no count can have, so the comparison in the caller fails as well instead of passing by
  // chance.
  int64_t count(const std::string& sql) {
    std::string error;
    const std::optional<int64_t> n = f.db().query_int(sql, error);
    EXPECT_TRUE(n) << error << " in " << sql;
    return n.value_or(-1);
  }

  // The number by which review() knows a flag is its rowid. A time with two flags would make this
  // ambiguous, so a test that adds flags must keep the times distinct or select them another way.
  int64_t flag_id(const char* time) {
    return count(std::string("SELECT rowid FROM qc_flag WHERE time = '") + time + "'");
  }
};

// The engine refusing the n-th insert into `table` (counting from 1) as a full disk would.
std::string fail_insert(const std::string& table, int n) {
  // The trigger compares the rows already in the table with n - 1, so the table must start empty:
  // for n = 2 the first insert sees 0 rows and passes, the second sees 1 and is aborted. ABORT
  // undoes the failing statement but leaves the transaction open, so earlier writes vanish only if
  // the session rolls back.
  return "CREATE TRIGGER fail BEFORE INSERT ON " + table + " WHEN (SELECT count(*) FROM " + table +
         ") = " + std::to_string(n - 1) + " BEGIN SELECT RAISE(ABORT, 'the disk is full'); END";
}

TEST(StewardSession, OpensWhatTheCommandsOpen) {
  e2e::TempDir dir;
  Outcome o;
  // Opening succeeds although no file is there, because open_store() only chooses the backend; the
  // missing archive shows when a session is asked for.
  std::unique_ptr<Store> store = open_store(dir.file("none.sqlite"), o);
  ASSERT_TRUE(store) << o.message;
  // Write access is tried too, since a stewardship session must not create an archive that is
  // missing: the second pass expects the same message as the first.
  for (const StewardAccess access : {StewardAccess::kRead, StewardAccess::kWrite}) {
    EXPECT_EQ(store->steward(access, o), nullptr);
    EXPECT_EQ(o.message, "no archive database at " + dir.file("none.sqlite"));
  }
  dir.write("text.sqlite", "not a database, not at all, but long enough to be read as one");
  store = open_store(dir.file("text.sqlite"), o);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->steward(StewardAccess::kRead, o), nullptr);
  EXPECT_EQ(o.kind, Kind::kNotADatabase) << o.message;

  // Who acts when nobody is named: the login name, as the load's audit entries have it.
  Stewarded a;
  EXPECT_EQ(a.session()->default_by(), archive::login_name());
}

TEST(StewardSession, AReviewIsWrittenWholeWithItsAuditOrNotAtAll) {
  // In the case with 999 a valid flag comes first, so a review that wrote flag by flag without
  // undoing would leave the first one rejected. The flag named twice must be reviewed and audited
  // once.
  const struct {
    const char* name;
    std::vector<int> flags;  // 1: the flag at kT1, 2: at kT2, else a number no flag has
    const char* fault;       // "" none, else the insert into audit that fails
    int fail_at;
    const char* error;  // "" for success
  } cases[] = {
      {"one flag", {1}, "", 0, ""},
      {"two flags, one named twice", {2, 1, 2}, "", 0, ""},
      {"a flag that does not exist",
       {1, 999},
       "",
       0,
       "no flag 999 in the archive (`flags` lists their numbers)"},
      {"no flag", {}, "", 0, "no flag to review"},
      {"the second audit entry fails", {1, 2}, "audit", 2, "the disk is full"},
  };
  for (const auto& c : cases) {
    Stewarded a;
    if (*c.fault) a.f.exec(fail_insert(c.fault, c.fail_at));
    // Turns the case's small numbers into rowids: {2, 1, 2} becomes the flags at kT2, kT1 and kT2
    // again, while 999 is passed as it is and matches no flag.
    std::vector<int64_t> ids;
    for (const int n : c.flags)
      ids.push_back(n == 1 ? a.flag_id(kT1) : n == 2 ? a.flag_id(kT2) : n);
    const std::unique_ptr<StewardSession> s = a.session();
    ASSERT_TRUE(s);
    const Outcome o = s->review(ids, Verdict::kReject, "bad sensor", "ana");
    if (*c.error) {
      EXPECT_FALSE(o.ok()) << c.name;
      EXPECT_EQ(o.message, c.error) << c.name;
      // Looks at each column a review fills, not at the status alone, so a half-undone review is
      // caught too.
      EXPECT_EQ(a.count("SELECT count(*) FROM qc_flag WHERE status <> 'open' OR reviewed_by IS "
                        "NOT NULL OR note IS NOT NULL"),
                0)
          << c.name << ": nothing kept";
      EXPECT_EQ(a.count("SELECT count(*) FROM audit"), 0) << c.name;
      continue;
    }
    ASSERT_TRUE(o.ok()) << c.name << ": " << o.message;
    // The number of distinct flags in the successful cases: {1} gives 1, and {2, 1, 2} gives 2
    // although it has three entries.
    const int64_t reviewed = c.flags.size() > 1 ? 2 : 1;
    // The underscores of LIKE match one character each, so the pattern fixes the shape of the UTC
    // time stamp without depending on the clock.
    EXPECT_EQ(a.count("SELECT count(*) FROM qc_flag WHERE status = 'rejected' AND reviewed_by = "
                      "'ana' AND note = 'bad sensor' AND reviewed_at LIKE '20__-__-__T__:__:__Z'"),
              reviewed)
        << c.name;
    // Comparing each entry's time with the latest reviewed_at requires one time stamp for the
    // whole review, shared by the flags and their audit entries.
    EXPECT_EQ(a.count("SELECT count(*) FROM audit WHERE action = 'reject' AND by = 'ana' AND "
                      "station = 103 AND element = 'tt' AND old = 'open' AND new = 'rejected' AND "
                      "reason = 'bad sensor' AND time IN ('1996-10-13T03:00:00Z', "
                      "'1996-10-14T03:00:00Z') AND at = (SELECT max(reviewed_at) FROM qc_flag)"),
              reviewed)
        << c.name;
    // The count above passes over entries that do not match; this total catches a surplus one,
    // such as a second entry for the flag named twice.
    EXPECT_EQ(a.count("SELECT count(*) FROM audit"), reviewed) << c.name;
  }
}

// A flag keeps just its latest review, so the earlier verdict survives in the audit alone. The
// second entry must therefore take its old status from the row as it stands, 'rejected', and not
// assume 'open'.
TEST(StewardSession, AReviewAgainAuditsTheStatusItReplaces) {
  Stewarded a;
  const std::unique_ptr<StewardSession> s = a.session();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->review({a.flag_id(kT1)}, Verdict::kReject, "bad sensor", "ana").ok());
  ASSERT_TRUE(s->review({a.flag_id(kT1)}, Verdict::kAccept, "read again", "ben").ok());
  EXPECT_EQ(a.count("SELECT count(*) FROM audit WHERE action = 'accept' AND old = 'rejected' AND "
                    "new = 'accepted' AND by = 'ben'"),
            1);
  EXPECT_EQ(a.count("SELECT count(*) FROM qc_flag WHERE status = 'accepted' AND note = 'read "
                    "again' AND reviewed_by = 'ben'"),
            1);
}

// Builds a correction with a fixed reason. Depth 0 stands for values that have no depth; a soil
// value gives its depth in cm. The apostrophe in the reason has to come through the session's
// writes unharmed, and the queries below double it as SQL requires.
Correction correction(int station, const std::string& time, const std::string& element,
                      std::optional<double> value, int depth_cm = 0) {
  Correction c;
  c.station = station;
  c.time = time;
  c.element = element;
  c.depth_cm = depth_cm;
  c.value = value;
  c.reason = "the observer's form";
  return c;
}

TEST(StewardSession, ACorrectionKeepsTheLoadedValueAndIsAudited) {
  // The soil case shows the two ways a depth is kept: the correction row has element ts with
  // depth_cm 20, while the audit, which is searched by element alone, has them joined as ts@20.
  const struct {
    const char* name;
    Correction c;
    const char* table;  // where the loaded value lies, and the condition on its row
    const char* where;
    const char* audit_element;
    double loaded;
  } cases[] = {
      {"an hourly value", correction(103, kT1, "tt", 6.5), "observation",
       "time = '1996-10-13T03:00:00Z'", "tt", 5.0},
      {"a value made missing", correction(103, kT1, "tt", std::nullopt), "observation",
       "time = '1996-10-13T03:00:00Z'", "tt", 5.0},
      {"a day's value", correction(103, "1996-10-13", "tntn", 7.3), "daily", "date = '1996-10-13'",
       "tntn", 17.3},
      {"a soil value at its depth", correction(103, kT1, "ts", 8.5, 20), "soil",
       "time = '1996-10-13T03:00:00Z' AND depth_cm = 20", "ts@20", 9.0},
      {"a wind speed in knots beyond the limit in m/s", correction(103, kT1, "ff", 100),
       "observation", "time = '1996-10-13T03:00:00Z'", "ff", 20},
  };
  for (const auto& c : cases) {
    Stewarded a;
    const std::unique_ptr<StewardSession> s = a.session();
    ASSERT_TRUE(s);
    size_t refused = 0;
    // The empty braces pass no screen, so the session's own checks are the only ones applied here.
    const Outcome o = s->correct({c.c}, "ana", {}, refused);
    ASSERT_TRUE(o.ok()) << c.name << ": " << o.message;
    // A missing value needs IS NULL, because = NULL is true for no row. A number is written with
    // six decimals, 6.5 as 6.500000, which SQL reads back as the same number. The text serves both
    // the correction's value and the audit's new column.
    const std::string value = c.c.value ? "= " + std::to_string(*c.c.value) : "IS NULL";
    EXPECT_EQ(a.count("SELECT count(*) FROM correction WHERE station = 103 AND time = '" +
                      c.c.time + "' AND element = '" + c.c.element +
                      "' AND depth_cm = " + std::to_string(c.c.depth_cm) + " AND value " + value +
                      " AND original = " + std::to_string(c.loaded) +
                      " AND corrected_by = 'ana' AND reason = 'the observer''s form' AND stale = "
                      "0 AND corrected_at LIKE '20__-__-__T__:__:__Z'"),
              1)
        << c.name;
    // The correction lies in a table of its own and the row from the load is not touched; for the
    // day's value, daily still holds 17.3 while the correction holds 7.3.
    EXPECT_EQ(a.count(std::string("SELECT count(*) FROM ") + c.table + " WHERE station = 103 AND " +
                      c.where + " AND " + c.c.element + " = " + std::to_string(c.loaded)),
              1)
        << c.name << ": the loaded value stays";
    EXPECT_EQ(a.count("SELECT count(*) FROM audit WHERE action = 'correct' AND by = 'ana' AND "
                      "station = 103 AND time = '" +
                      c.c.time + "' AND element = '" + c.audit_element +
                      "' AND old = " + std::to_string(c.loaded) + " AND new " + value +
                      " AND reason = 'the observer''s form'"),
              1)
        << c.name;
    EXPECT_EQ(a.count("SELECT count(*) FROM audit"), 1) << c.name;
  }
}

TEST(StewardSession, ACorrectionRefusedOrFailingMidwayKeepsNothing) {
  // Valid in each case and put at index 0, so that there is an earlier write to undo when the
  // correction at index 1 fails.
  const Correction good = correction(103, "1996-10-13", "tntn", 7.3);
  // The expected `refused` is 1, the index of the bad correction, when that correction itself is
  // at fault, and SIZE_MAX when the engine fails and no single one is to blame. The limit cases
  // lie just outside, 60.1 against 60.0 and -80.1 against -80.0. NaN has its own case because each
  // ordering comparison with it is false, so a test for "below or above" alone would let it
  // through.
  const struct {
    const char* name;
    Correction bad;  // after `good`
    bool screened;   // refused by the caller's screen
    const char* fault;
    size_t refused;
    const char* error;
  } cases[] = {
      {"above the limit", correction(103, kT1, "tt", 60.1), false, "", 1,
       "station 103 1996-10-13T03:00:00Z tt: 60.1 is out of the limits of tt (-80.0 to 60.0 "
       "degC)"},
      {"below the limit", correction(103, kT1, "tt", -80.1), false, "", 1, "out of the limits"},
      {"a wind speed beyond the station's unit", correction(104, kT1, "ff", 100), false, "", 1,
       "station 104 1996-10-13T03:00:00Z ff: 100 is out of the limits of ff (0 to 75"},
      {"no number", correction(103, kT1, "tt", std::nan("")), false, "", 1, "out of the limits"},
      {"a time the archive lacks", correction(103, "1996-10-13T04:00:00Z", "tt", 4.0), false, "", 1,
       "station 103 1996-10-13T04:00:00Z tt: the archive holds no observation of the station at "
       "1996-10-13T04:00:00Z"},
      {"a day the archive lacks", correction(103, "1996-10-12", "tntn", 4.0), false, "", 1,
       "holds no day of the station at 1996-10-12"},
      {"another station", correction(105, kT1, "tt", 4.0), false, "", 1, "holds no observation"},
      {"a soil depth the archive lacks", correction(103, kT1, "ts", 4.0, 50), false, "", 1,
       "station 103 1996-10-13T03:00:00Z ts at 50 cm: the archive holds no observation"},
      {"a depth of an hourly value", correction(103, kT1, "tt", 4.0, 20), false, "", 1,
       "holds no observation"},
      {"an element the catalogue lacks", correction(103, kT1, "tx", 4.0), false, "", 1,
       "unknown element \"tx\""},
      {"a key column", correction(103, kT1, "station", 4.0), false, "", 1, "unknown element"},
      {"refused by the screen", correction(103, kT1, "tt", 4.0), true, "", 1, "screened out"},
      {"the second write fails", correction(103, kT1, "tt", 4.0), false, "correction", SIZE_MAX,
       "the disk is full"},
      {"the second audit entry fails", correction(103, kT1, "tt", 4.0), false, "audit", SIZE_MAX,
       "the disk is full"},
  };
  for (const auto& c : cases) {
    Stewarded a;
    // With n = 2 the row for `good` goes in and the one for the bad correction is aborted. The
    // fault in audit strikes later still, when the bad correction has reached its audit entry.
    if (*c.fault) a.f.exec(fail_insert(c.fault, 2));
    const std::unique_ptr<StewardSession> s = a.session();
    ASSERT_TRUE(s);
    std::vector<size_t> screened;
    // Notes each index it is asked about and refuses index 1 in the screen's own case only; a
    // default Outcome is kOk and lets the correction through.
    const auto screen = [&](size_t i) {
      screened.push_back(i);
      return c.screened && i == 1 ? failure(Kind::kOther, "screened out") : Outcome{};
    };
    // Starts at a value no case expects, so both 1 and SIZE_MAX must have been set by correct().
    size_t refused = 0;
    const Outcome o = s->correct({good, c.bad}, "ana", screen, refused);
    EXPECT_FALSE(o.ok()) << c.name;
    EXPECT_NE(o.message.find(c.error), std::string::npos) << c.name << ": " << o.message;
    EXPECT_EQ(refused, c.refused) << c.name;
    // Holds for the cases the session refuses itself as well, so the screen must be asked about a
    // correction even when its point or value is then refused.
    EXPECT_EQ(screened, (std::vector<size_t>{0, 1})) << c.name << ": each screened, in order";
    // Zero rows means that `good` is gone too, not merely that the bad correction was left out.
    EXPECT_EQ(a.count("SELECT count(*) FROM correction"), 0) << c.name;
    EXPECT_EQ(a.count("SELECT count(*) FROM audit"), 0) << c.name;
  }
}

TEST(StewardSession, ACorrectionAgainReplacesTheEarlierOne) {
  Stewarded a;
  const std::unique_ptr<StewardSession> s = a.session();
  ASSERT_TRUE(s);
  size_t refused = 0;
  ASSERT_TRUE(s->correct({correction(103, "1996-10-13", "tntn", 7.3)}, "ana", {}, refused).ok());
  ASSERT_TRUE(s->correct({correction(103, "1996-10-13", "tntn", 7.4)}, "ben", {}, refused).ok());
  EXPECT_EQ(a.count("SELECT count(*) FROM correction"), 1);
  EXPECT_EQ(a.count("SELECT count(*) FROM correction WHERE value = 7.4 AND original = 17.3 AND "
                    "corrected_by = 'ben'"),
            1);
  // The second entry replaces the final value the first made.
  EXPECT_EQ(a.count("SELECT count(*) FROM audit WHERE old = 7.3 AND new = 7.4 AND by = 'ben'"), 1);
}

TEST(StewardSession, AReadSessionWritesNothing) {
  Stewarded a;
  const std::unique_ptr<StewardSession> s = a.session(StewardAccess::kRead);
  ASSERT_TRUE(s);
  size_t refused = 0;
  EXPECT_FALSE(s->review({a.flag_id(kT1)}, Verdict::kAccept, "fine", "ana").ok());
  EXPECT_FALSE(s->correct({correction(103, kT1, "tt", 4.0)}, "ana", {}, refused).ok());
  // The refusal concerns the session and not a particular correction, hence SIZE_MAX rather than
  // index 0.
  EXPECT_EQ(refused, SIZE_MAX);
  EXPECT_EQ(a.count("SELECT count(*) FROM qc_flag WHERE status <> 'open'"), 0);
  EXPECT_EQ(a.count("SELECT count(*) FROM correction") + a.count("SELECT count(*) FROM audit"), 0);
}

TEST(StewardSession, TheAuditRefusesUpdateAndDelete) {
  Stewarded a;
  {
    // The session ends with this block, before the fixture's handle tries its own statements, so
    // that what stops them is the triggers and not a lock held by the session.
    const std::unique_ptr<StewardSession> s = a.session();
    ASSERT_TRUE(s);
    size_t refused = 0;
    ASSERT_TRUE(s->correct({correction(103, "1996-10-13", "tntn", 7.3)}, "ana", {}, refused).ok());
  }
  std::string error;
  // The third statement needs a guard of its own: when REPLACE removes a conflicting row, SQLite
  // fires no delete trigger unless recursive triggers are on, so a ban on DELETE alone would let
  // an entry be rewritten under its old id.
  for (const char* sql : {"UPDATE audit SET by = 'eve'", "DELETE FROM audit",
                          "INSERT OR REPLACE INTO audit(id, at, by, action) SELECT id, at, "
                          "'eve', action FROM audit"}) {
    EXPECT_FALSE(a.f.db().exec(sql, error)) << sql;
    EXPECT_NE(error.find("append-only"), std::string::npos) << sql << ": " << error;
  }
  EXPECT_EQ(a.count("SELECT count(*) FROM audit WHERE by = 'ana' AND old = 17.3"), 1);
  // A trigger dropped by hand is made again when the archive is next opened for writing.
  a.f.exec("DROP TRIGGER audit_no_delete; DROP TRIGGER audit_no_replace");
  // Asking for a write session is enough to bring the triggers back; the session itself is dropped
  // at once, before the DELETE is tried again.
  ASSERT_TRUE(a.session());
  EXPECT_FALSE(a.f.db().exec("DELETE FROM audit", error));
  EXPECT_NE(error.find("append-only"), std::string::npos) << error;
  EXPECT_EQ(a.count("SELECT count(*) FROM audit"), 1);
}

StewardSelection of_stations(std::vector<int> stations) {
  StewardSelection s;
  s.stations = std::move(stations);
  return s;
}

// Either end may be left out and is then open. The end month is included: up to October 1996 still
// takes in the flag of 14 October.
StewardSelection of_months(std::optional<YearMonth> from, std::optional<YearMonth> to) {
  StewardSelection s;
  s.from = from;
  s.to = to;
  return s;
}

TEST(StewardSession, SelectionsOfFlagsAuditAndStaleCorrections) {
  Stewarded a;
  // The audit table is empty before this, so the entries get the numbers 1 to 4 in the order
  // given. The stale correction has original 17.0 while the daily row holds 17.3, which sets apart
  // the value it was made against from the one now loaded.
  a.f.exec(
      "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, status) "
      "VALUES (104, '1996-11-02T00:00:00Z', 'ff', 'step', 'suspect', 20, 'd', 'accepted'); "
      "INSERT INTO correction(station, time, element, value, reason, corrected_by, corrected_at, "
      "original, stale) VALUES (103, '1996-10-13', 'tntn', 7.3, 'form', 'ana', "
      "'2026-01-01T00:00:00Z', 17.0, 1), (103, '1996-10-13T03:00:00Z', 'tt', 6.0, 'form', 'ana', "
      "'2026-01-01T00:00:00Z', 5.0, 0); "
      "INSERT INTO audit(at, by, action, station, time, element, old, new, reason) VALUES "
      "('2026-01-01T00:00:00Z', 'ana', 'correct', 103, '1996-10-13', 'tntn', 17.0, 7.3, 'form'), "
      "('2026-01-01T00:00:00Z', 'ana', 'correct', 104, '1996-11-02', 'tt', NULL, 2, 'y'), "
      "('2026-01-01T00:00:00Z', 'ana', 'accept', 103, '1996-10-14T03:00:00Z', 'tt', 'open', "
      "'accepted', 'z'), "
      "('2026-01-01T00:00:00Z', 'ana', 'replace month', NULL, NULL, NULL, 'aa', 'bb', 'w')");
  const std::unique_ptr<StewardSession> s = a.session(StewardAccess::kRead);
  ASSERT_TRUE(s);
  // Entry 4 names neither station nor time: it is expected for a single station and up to a month,
  // but not from a month on. The check and the status narrow the flags alone, so those two cases
  // expect the full audit and stale lists.
  const struct {
    const char* name;
    StewardSelection where;
    std::vector<std::string> checks;
    std::string status;
    std::vector<std::string> flags;  // station time of each, in order
    std::vector<int64_t> audit;      // the numbers of the entries
    std::vector<std::string> stale;  // station time
  } cases[] = {
      {"everything",
       {},
       {},
       "",
       {"103 1996-10-13T03:00:00Z", "103 1996-10-14T03:00:00Z", "104 1996-11-02T00:00:00Z"},
       {1, 2, 3, 4},
       {"103 1996-10-13"}},
      {"one station", of_stations({104}), {}, "", {"104 1996-11-02T00:00:00Z"}, {2, 4}, {}},
      {"from a month on",
       of_months(YearMonth{1996, 11}, std::nullopt),
       {},
       "",
       {"104 1996-11-02T00:00:00Z"},
       {2},
       {}},
      {"up to a month",
       of_months(std::nullopt, YearMonth{1996, 10}),
       {},
       "",
       {"103 1996-10-13T03:00:00Z", "103 1996-10-14T03:00:00Z"},
       {1, 3, 4},
       {"103 1996-10-13"}},
      {"a check", {}, {"step"}, "", {"104 1996-11-02T00:00:00Z"}, {1, 2, 3, 4}, {"103 1996-10-13"}},
      {"a status",
       {},
       {},
       "open",
       {"103 1996-10-13T03:00:00Z", "103 1996-10-14T03:00:00Z"},
       {1, 2, 3, 4},
       {"103 1996-10-13"}},
  };
  for (const auto& c : cases) {
    std::vector<ReviewedFlag> flags;
    FlagSelection selection;
    selection.where = c.where;
    selection.checks = c.checks;
    selection.status = c.status;
    ASSERT_TRUE(s->flags(selection, flags).ok()) << c.name;
    std::vector<std::string> got;
    for (const ReviewedFlag& f : flags) got.push_back(std::to_string(f.station) + " " + f.time);
    EXPECT_EQ(got, c.flags) << c.name;
    std::vector<AuditRecord> audit;
    ASSERT_TRUE(s->audit(c.where, audit).ok()) << c.name;
    std::vector<int64_t> ids;
    for (const AuditRecord& r : audit) ids.push_back(r.id);
    EXPECT_EQ(ids, c.audit) << c.name;
    std::vector<StaleCorrection> stale;
    ASSERT_TRUE(s->stale_corrections(c.where, stale).ok()) << c.name;
    // The vector is used again for the stale corrections, so the flags' keys must go first.
    got.clear();
    for (const StaleCorrection& k : stale) got.push_back(std::to_string(k.station) + " " + k.time);
    EXPECT_EQ(got, c.stale) << c.name;
  }
  // The values as stored: a number, a text, nothing; the stale correction with the loaded value.
  std::vector<AuditRecord> audit;
  ASSERT_TRUE(s->audit({}, audit).ok());
  // Asserted rather than expected, as the lines below index the entries; they come in the order of
  // their numbers, so audit[0] is entry 1.
  ASSERT_EQ(audit.size(), 4u);
  EXPECT_EQ(audit[0].old_value.number, 17.0);
  EXPECT_TRUE(audit[1].old_value.none);
  EXPECT_EQ(audit[2].new_value.text, "accepted");
  EXPECT_FALSE(audit[2].new_value.number);
  EXPECT_EQ(audit[3].station, std::nullopt);
  std::vector<StaleCorrection> stale;
  ASSERT_TRUE(s->stale_corrections({}, stale).ok());
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].original, 17.0);
  EXPECT_EQ(stale[0].value, 7.3);
  // The value in the daily row now, read beside the original 17.0 and the correction 7.3, so that
  // a reviewer can compare all three.
  EXPECT_EQ(stale[0].current, 17.3);
  std::vector<ReviewedFlag> flags;
  FlagSelection of_104;
  of_104.where = of_stations({104});
  ASSERT_TRUE(s->flags(of_104, flags).ok());
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].status, "accepted");
  EXPECT_EQ(flags[0].value, 20.0);
  EXPECT_EQ(flags[0].check, "step");
}

}  // namespace
}  // namespace convrt::store
