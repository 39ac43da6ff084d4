// Corrections and the final views: what each combination of correction and flag makes of a
// loaded value, the refusals that leave the archive untouched, and the corrections file.
#include "steward/correct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "e2e.h"
#include "steward/history.h"
#include "support/archive_fixture.h"

namespace convrt::steward {
namespace {

// Runs corrections against a temporary SQLite archive and reads the outcome back with plain SQL. A
// test fills the archive through the fixture, opens a stewardship session on the same path, passes
// requests to apply_corrections, and then queries the final views, the correction table or the
// audit through the fixture's own connection. The loaded tables are the reference: a correction
// changes what the views show, not what was loaded. The tests of the corrections file call
// parse_corrections without an archive, or run_correct for its exit code and messages.
constexpr const char* kT = "1996-10-13T03:00:00Z";

// The stewardship of the archive at `path`, open for writing; its session null (and the test
// failed) when it cannot be opened.
StewardArchive writing(const std::string& path) {
  StewardArchive a;
  std::string error;
  // An ASSERT needs a function that returns void, so a failure here does not stop the test;
  // callers therefore assert on the session before they use it.
  EXPECT_TRUE(a.open(path, store::StewardAccess::kWrite, error)) << error;
  return a;
}

int64_t count(db::Database& db, const std::string& sql) {
  std::string error;
  const std::optional<int64_t> n = db.query_int(sql, error);
  EXPECT_TRUE(n) << error << " in " << sql;
  // No row count is -1, so a failed query cannot pass for an expected 0.
  return n.value_or(-1);
}

// The single value of `sql`, nullopt for NULL.
std::optional<double> value(db::Database& db, const std::string& sql) {
  std::string error;
  db::Statement s = db.prepare(sql, error);
  EXPECT_TRUE(s.valid()) << error;
  // A query without a row fails here, which keeps an absent row apart from a row whose value is
  // NULL.
  EXPECT_EQ(s.step(), db::Statement::Step::kRow) << sql;
  return s.column_optional_double(0);
}

void flag(fixture::ArchiveFixture& f, const std::string& time, const std::string& element,
          const std::string& severity, const std::string& status, double v) {
  // `v` is the value the flag was raised on, and it matters: a flag whose value differs from the
  // loaded one has no effect in the views. The column name check is quoted because it is an SQL
  // keyword. std::to_string writes six decimals, so 17.3 becomes 17.300000 and still equals the
  // loaded number.
  f.exec(
      "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, "
      "status) VALUES (103, '" +
      time + "', '" + element + "', 'c', '" + severity + "', " + std::to_string(v) + ", 'd', '" +
      status + "')");
}

CorrectionRequest request(const std::string& time, const std::string& element,
                          std::optional<double> v, int depth_cm = 0) {
  // `line` stays 0, as for a request from the command line, so refusals carry no "line N: "
  // prefix.
  CorrectionRequest r;
  r.station = 103;
  r.time = time;
  r.element = element;
  r.depth_cm = depth_cm;
  r.value = v;
  r.reason = "the observer's form";
  return r;
}

// The order of precedence the table pins down: a correction that is not stale wins over a flag,
// even a rejected one. Without a correction, a wrong value is hidden until it is accepted, while a
// suspect one stays visible until it is rejected. Accepting keeps the value and changes the state
// to "accepted".
TEST(FinalViews, EachStateOfAValue) {
  e2e::TempDir dir;
  fixture::ArchiveFixture f(dir.file("a.sqlite"));
  f.station(103);
  // One hour per case, tt 5.0 and td 1.0 in each; a correction or flag always on tt.
  const struct {
    const char* name;
    int day;                 // in October 1996, from the 10th
    const char* correction;  // "" none, "value", "missing", "stale"
    const char* severity;    // "" no flag
    const char* status;
    std::optional<double> tt;
    const char* state;  // tt_qc
  } cases[] = {
      {"original only", 0, "", "", "", 5.0, ""},
      {"corrected", 1, "value", "", "", 6.5, "corrected"},
      {"corrected to missing", 2, "missing", "", "", std::nullopt, "corrected"},
      {"wrong, open", 3, "", "wrong", "open", std::nullopt, "wrong"},
      {"wrong, rejected", 4, "", "wrong", "rejected", std::nullopt, "wrong"},
      {"wrong, accepted", 5, "", "wrong", "accepted", 5.0, "accepted"},
      {"suspect, open", 6, "", "suspect", "open", 5.0, "suspect"},
      {"suspect, rejected", 7, "", "suspect", "rejected", std::nullopt, "wrong"},
      {"suspect, accepted", 8, "", "suspect", "accepted", 5.0, "accepted"},
      {"wrong, rejected and corrected", 9, "value", "wrong", "rejected", 6.5, "corrected"},
  };
  // A flag raised on a value that a later load replaced leaves the new value alone.
  f.observation(103, "1996-10-14T00:00:00Z", {{"tt", 5.0}});
  // The flag names 4.0 but the hour holds 5.0, so this rejected flag must not hide it. Midnight
  // keeps the row clear of the cases below, which use 03:00 on the 10th to the 19th.
  flag(f, "1996-10-14T00:00:00Z", "tt", "wrong", "rejected", 4.0);
  std::vector<CorrectionRequest> corrections;
  for (const auto& c : cases) {
    char time[32];
    std::snprintf(time, sizeof time, "1996-10-%02dT03:00:00Z", 10 + c.day);
    f.observation(103, time, {{"tt", 5.0}, {"td", 1.0}});
    if (*c.severity) flag(f, time, "tt", c.severity, c.status, 5.0);
    if (std::string(c.correction) == "value") corrections.push_back(request(time, "tt", 6.5));
    if (std::string(c.correction) == "missing") {
      corrections.push_back(request(time, "tt", std::nullopt));
    }
  }
  std::string error;
  const StewardArchive a = writing(dir.file("a.sqlite"));
  ASSERT_TRUE(a.session);
  // The flags are in place before the three corrections are written in one call, so the last case
  // has a rejected flag already there when its correction arrives.
  ASSERT_TRUE(apply_corrections(*a.session, corrections, "ana", error)) << error;
  for (const auto& c : cases) {
    char time[32];
    std::snprintf(time, sizeof time, "1996-10-%02dT03:00:00Z", 10 + c.day);
    const std::string at =
        "FROM observation_final WHERE station = 103 AND time = '" + std::string(time) + "'";
    EXPECT_EQ(value(f.db(), "SELECT tt " + at), c.tt) << c.name;
    EXPECT_EQ(value(f.db(), "SELECT td " + at), 1.0) << c.name << ": another element";
    std::string q_error;
    db::Statement q = f.db().prepare(
        "SELECT tt_qc, td_qc FROM observation_qc WHERE time = '" + std::string(time) + "'",
        q_error);
    ASSERT_TRUE(q.valid()) << q_error;
    ASSERT_EQ(q.step(), db::Statement::Step::kRow);
    EXPECT_EQ(q.column_text(0), c.state) << c.name;
    EXPECT_EQ(q.column_text(1), "") << c.name;
    EXPECT_EQ(value(f.db(), "SELECT tt FROM observation WHERE station = 103 AND time = '" +
                                std::string(time) + "'"),
              5.0)
        << c.name << ": the loaded value stays";
  }
  EXPECT_EQ(value(f.db(), "SELECT tt FROM observation_final WHERE time = '1996-10-14T00:00:00Z'"),
            5.0);
  // A stale correction gives way to the loaded value.
  f.exec("UPDATE correction SET stale = 1 WHERE time = '1996-10-11T03:00:00Z'");
  // The 11th is the "corrected" case: its 6.5 is no longer shown once the correction is stale, and
  // 5.0 returns.
  EXPECT_EQ(value(f.db(), "SELECT tt FROM observation_final WHERE time = '1996-10-11T03:00:00Z'"),
            5.0);
  // The same columns as the tables.
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM pragma_table_info('observation_final')"),
            count(f.db(), "SELECT count(*) FROM pragma_table_info('observation')"));
}

TEST(FinalViews, DaysAndSoilDepths) {
  e2e::TempDir dir;
  fixture::ArchiveFixture f(dir.file("a.sqlite"));
  f.station(103);
  f.daily(103, "1996-10-13", {{"txtx", 10.0}, {"tntn", 17.3}, {"dd_day", 90}});
  f.daily(103, "1996-10-14", {{"txtx", 10.0}, {"tntn", 17.3}});
  f.soil(103, kT, 5, 8.0);
  f.soil(103, kT, 20, 9.0);
  f.soil(103, kT, 50, 9.5);
  flag(f, "1996-10-14", "tntn", "wrong", "open", 17.3);
  // The flag is stored without a depth, so only its value ties it to one: 9.5 matches the 50 cm
  // reading, and the readings of 8.0 and 9.0 at the same hour are left alone.
  flag(f, kT, "ts", "wrong", "open", 9.5);  // the 50 cm value
  std::string error;
  const StewardArchive a = writing(dir.file("a.sqlite"));
  ASSERT_TRUE(a.session);
  // A daily element is addressed by its date, an hourly or soil one by its full time, and ts also
  // needs the depth, since three depths share this hour.
  ASSERT_TRUE(apply_corrections(*a.session,
                                {request("1996-10-13", "tntn", 7.3),
                                 request("1996-10-13", "dd_day", 180), request(kT, "ts", 8.5, 20)},
                                "ana", error))
      << error;
  const auto day = [&](const char* column, const char* date) {
    return value(f.db(), std::string("SELECT ") + column +
                             " FROM daily_final WHERE station = 103 AND date = '" + date + "'");
  };
  EXPECT_EQ(day("tntn", "1996-10-13"), 7.3);
  EXPECT_EQ(day("dd_day", "1996-10-13"), 180);
  EXPECT_EQ(day("txtx", "1996-10-13"), 10.0);
  EXPECT_EQ(day("tntn", "1996-10-14"), std::nullopt);
  const auto soil = [&](int depth) {
    // No time is given because the archive holds a single soil hour, so each depth has one row.
    return value(f.db(), "SELECT ts FROM soil_final WHERE station = 103 AND depth_cm = " +
                             std::to_string(depth));
  };
  EXPECT_EQ(soil(5), 8.0);
  EXPECT_EQ(soil(20), 8.5);
  EXPECT_EQ(soil(50), std::nullopt);
}

TEST(Correct, RefusalsWriteNothing) {
  e2e::TempDir dir;
  fixture::ArchiveFixture f(dir.file("a.sqlite"));
  f.station(103, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "kn");
  f.observation(103, kT, {{"tt", 5.0}});
  f.daily(103, "1996-10-13", {{"tntn", 17.3}});
  // A valid request goes first in every case, so a refusal of the second one also has to keep the
  // first from being written.
  const CorrectionRequest good = request("1996-10-13", "tntn", 7.3);
  CorrectionRequest no_reason = request(kT, "tt", 4.0);
  // A reason of blanks alone is refused like an empty one.
  no_reason.reason = " ";
  // Two layers refuse here. check_request stops unknown elements, blank reasons, wrong depths,
  // fractions of whole-number elements and values that are not finite; the store stops values
  // beyond the limits and times or days the archive lacks. NaN and infinity are caught before the
  // limits, so they get their own message. The last case sends the same point twice, which the map
  // in apply_corrections notices.
  const struct {
    const char* name;
    CorrectionRequest bad;
    const char* error_part;
  } cases[] = {
      {"unknown element", request(kT, "tx", 4.0), "unknown element \"tx\""},
      {"a key column", request(kT, "station", 4.0), "unknown element"},
      {"above the limit", request(kT, "tt", 60.1), "out of the limits of tt (-80.0 to 60.0"},
      {"below the limit", request(kT, "tt", -80.1), "out of the limits"},
      {"wind in knots", request(kT, "ff", 150), "out of the limits of ff"},
      {"a code figure above its table", request(kT, "ww", 100), "of ww (0 to 99)"},
      {"not a number", request(kT, "tt", std::nan("")), "is not a number"},
      {"infinite", request(kT, "tt", HUGE_VAL), "is not a number"},
      {"a time the archive lacks", request("1996-10-13T04:00:00Z", "tt", 4.0),
       "the archive holds no observation"},
      {"a day the archive lacks", request("1996-10-12", "tntn", 4.0), "holds no day"},
      {"an hourly element at a date", request("1996-10-13", "tt", 4.0), "holds no observation"},
      {"soil without a depth", request(kT, "ts", 4.0), "needs its depth"},
      {"a depth for tt", request(kT, "tt", 4.0, 20), "only the soil temperature"},
      {"a code figure with decimals", request(kT, "ww", 4.5), "is a whole number"},
      {"no reason", no_reason, "the reason is empty"},
      {"the same point twice", good, "corrected twice"},
  };
  // One session serves all the cases, so a refusal must also leave it fit for the next call.
  const StewardArchive a = writing(dir.file("a.sqlite"));
  ASSERT_TRUE(a.session);
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(apply_corrections(*a.session, {good, c.bad}, "ana", error)) << c.name;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(count(f.db(), "SELECT count(*) FROM correction"), 0) << c.name;
    EXPECT_EQ(count(f.db(), "SELECT count(*) FROM audit"), 0) << c.name;
  }
}

TEST(Correct, AWriteRefusedOnTheThirdRowLeavesNothing) {
  e2e::TempDir dir;
  fixture::ArchiveFixture f(dir.file("a.sqlite"));
  f.station(103);
  for (const char* day : {"1996-10-13", "1996-10-14", "1996-10-15"})
    f.daily(103, day, {{"tntn", 17.3}});
  // The trigger counts the rows already inserted by the running transaction, so the first two
  // inserts pass and the third fails. In SQLite, RAISE(ABORT) undoes the failing statement but
  // keeps the transaction's earlier changes; the first two corrections and their audit entries go
  // only when the whole transaction is rolled back.
  f.exec(
      "CREATE TRIGGER third BEFORE INSERT ON correction WHEN (SELECT count(*) FROM correction) "
      "= 2 BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  std::string error;
  const StewardArchive a = writing(dir.file("a.sqlite"));
  ASSERT_TRUE(a.session);
  EXPECT_FALSE(
      apply_corrections(*a.session,
                        {request("1996-10-13", "tntn", 7.3), request("1996-10-14", "tntn", 7.4),
                         request("1996-10-15", "tntn", 7.5)},
                        "ana", error));
  EXPECT_NE(error.find("the disk is full"), std::string::npos) << error;
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM correction"), 0);
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM audit"), 0);
  // The archive takes the next command.
  f.exec("DROP TRIGGER third");
  EXPECT_TRUE(apply_corrections(*a.session, {request("1996-10-13", "tntn", 7.3)}, "ana", error))
      << error;
  // Exactly one entry: the failed call left none behind.
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM audit"), 1);
}

TEST(Correct, AgainReplacesTheEarlierOneAndAuditsBoth) {
  e2e::TempDir dir;
  fixture::ArchiveFixture f(dir.file("a.sqlite"));
  f.station(103);
  f.daily(103, "1996-10-13", {{"tntn", 17.3}});
  std::string error;
  const StewardArchive a = writing(dir.file("a.sqlite"));
  ASSERT_TRUE(a.session);
  ASSERT_TRUE(apply_corrections(*a.session, {request("1996-10-13", "tntn", 7.3)}, "ana", error));
  // With the first correction stale, the final value is 17.3 again, and that is what the second
  // audit entry must record as old, not 7.3.
  f.exec("UPDATE correction SET stale = 1");
  ASSERT_TRUE(apply_corrections(*a.session, {request("1996-10-13", "tntn", 7.4)}, "ben", error));
  // The replacement keeps the loaded 17.3 as its original, takes the new name and clears the stale
  // mark.
  EXPECT_EQ(count(f.db(),
                  "SELECT count(*) FROM correction WHERE value = 7.4 AND original = "
                  "17.3 AND corrected_by = 'ben' AND stale = 0"),
            1);
  // old -> new of each entry: the loaded value, then the first correction (made stale, the
  // final value was the loaded one again).
  EXPECT_EQ(count(f.db(),
                  "SELECT count(*) FROM audit WHERE action = 'correct' AND old = 17.3 "
                  "AND new = 7.3 AND by = 'ana'"),
            1);
  EXPECT_EQ(count(f.db(),
                  "SELECT count(*) FROM audit WHERE action = 'correct' AND old = 17.3 "
                  "AND new = 7.4 AND by = 'ben'"),
            1);
}

TEST(CorrectionsFile, ReadsRowsAndNamesTheBadLine) {
  std::vector<CorrectionRequest> rows;
  std::string error;
  ASSERT_TRUE(
      parse_corrections("station,time,element,value,reason\r\n"
                        "103,1996-10-13,tntn,7.3,\"form, page 2\"\r\n"
                        "\r\n"
                        "103,1996-10-13T03:00:00Z,ts,,\"said \"\"void\"\"\",20\n",
                        rows, error))
      << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].reason, "form, page 2");
  // A spreadsheet's CSV UTF-8 starts with a byte-order mark before the header.
  std::vector<CorrectionRequest> marked;
  // If the mark stayed on the first field, it would not equal "station", and the header would be
  // refused as a row with a bad station.
  ASSERT_TRUE(
      parse_corrections("\xEF\xBB\xBFstation,time,element,value,reason\r\n"
                        "103,1996-10-13,tntn,7.3,form\r\n",
                        marked, error))
      << error;
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].line, 2);
  EXPECT_EQ(rows[0].value, 7.3);
  EXPECT_EQ(rows[0].line, 2);
  EXPECT_EQ(rows[1].value, std::nullopt);
  EXPECT_EQ(rows[1].reason, "said \"void\"");
  EXPECT_EQ(rows[1].depth_cm, 20);
  EXPECT_EQ(rows[1].line, 4);

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"103,1996-10-13,tntn,7.3,ok\n103,1996-10-13,tntn,7.3\n", "line 2: expected"},
      {"x03,1996-10-13,tntn,7.3,ok\n", "line 1: station \"x03\""},
      {"103,1996-10-13,tntn,7,3,ok,x\n", "line 1: expected"},
      {"103,1996-10-13,tntn,seven,ok\n", "line 1: value \"seven\""},
      {"103,1996-10-13,tntn,7.3,\"open\n", "line 1: a quoted field"},
      {"103,1996-10-13,ts,7.3,ok,deep\n", "line 1: depth \"deep\""},
  };
  for (const auto& b : bad) {
    // parse_corrections appends to its output and leaves the rows before a bad line in it, so the
    // vector is emptied for each text.
    rows.clear();
    EXPECT_FALSE(parse_corrections(b.text, rows, error)) << b.text;
    EXPECT_NE(error.find(b.error), std::string::npos) << b.text << ": " << error;
  }
}

TEST(CorrectionsFile, AFileThatCannotBeReadOrHoldsNoCorrectionIsAnError) {
  e2e::TempDir dir;
  {
    // The block destroys the fixture and leaves its archive on disk for run_correct.
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    f.station(103);
  }
  dir.write("header.csv", "station,time,element,value,reason\n");
  dir.write("empty.csv", "");
  // A header alone and an empty file both parse without error and are refused for giving no
  // request. The missing file fails on opening, while on Linux a folder opens and fails on the
  // first read, so the two take different error paths. In all four cases run_correct returns
  // before it opens the archive.
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {dir.file("header.csv"), "header.csv holds no correction"},
      {dir.file("empty.csv"), "empty.csv holds no correction"},
      {dir.file("none.csv"), "cannot read " + dir.file("none.csv") + ": No such file"},
      {dir.path(), "cannot read " + dir.path() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    CorrectOptions o;
    o.db = dir.file("a.sqlite");
    o.by = "ana";
    o.file = c.file;
    std::ostringstream out, err;
    EXPECT_EQ(run_correct(o, out, err), 1) << c.file;
    EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "") << c.file;
  }
}

}  // namespace
}  // namespace convrt::steward
