// The climate products' session on a real SQLite file: the final and the loaded values of the
// daily series, the station-months and stations, one snapshot shared by every reader while
// other writers are held out, and a station's indices and normals replaced in one transaction.
#include "store/products_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "e2e.h"
#include "store/sqlite.h"
#include "support/archive_fixture.h"

namespace convrt::store {
namespace {

using Kind = Outcome::Kind;

// Each test fills an archive in a temporary directory, opens it with open_products, and compares
// what the readers pass, or what a replacement leaves in the tables, with rows written as short
// text lines. Session keeps the store beside the products session that came from it. Where the
// fixture stands in a block of its own, it is gone before the session opens; elsewhere it stays
// open as a second connection to the same file, to write against the session or to look at the
// tables behind it. The helpers report a failure with EXPECT and carry on, so a test must ASSERT
// on the pointers it gets before using them.
struct Session {
  std::unique_ptr<Store> store;
  // Declared after the store, so it is destroyed before it: members go in reverse order.
  std::unique_ptr<ProductsSession> products;
};

Session open_products(const std::string& path) {
  Session s;
  Outcome o;
  s.store = open_store(path, o);
  EXPECT_TRUE(s.store) << o.message;
  // A missing file is not refused by open_store but here, by products(), so both steps report
  // their own message.
  if (s.store) s.products = s.store->products(o);
  EXPECT_TRUE(s.products) << o.message;
  return s;
}

// A reader of a session's snapshot, the archive released again.
std::unique_ptr<ProductsReader> snapshot_reader(ProductsSession& s) {
  Outcome o;
  std::unique_ptr<ProductsReader> r = s.snapshot(o);
  EXPECT_TRUE(r) << o.message;
  // The reader stays on its snapshot after this, but the session gives no further ones. A test
  // that needs a second reader has to call snapshot() and reader() itself, before release().
  s.release();
  return r;
}

// A failed query gives -1, which no count(*) can be, so the caller's comparison fails as well.
int64_t count(db::Database& db, const std::string& sql) {
  std::string error;
  const std::optional<int64_t> n = db.query_int(sql, error);
  EXPECT_TRUE(n) << error;
  return n.value_or(-1);
}

// "12.5", "-" for none: a value as the tables of cases write it.
std::string text(const std::optional<double>& v) {
  if (!v) return "-";
  std::ostringstream out;
  // A stream's default is six significant digits without trailing zeros: 1000.0 gives "1000" and
  // -1.0 gives "-1". Values in the cases must fit in six digits, or the expected text would have
  // to be the rounded one.
  out << *v;
  return out.str();
}

// One day stands for each way a value can change between the two series. Both series are read
// through the same reader, so a difference between them comes from the source asked for and not
// from another state of the archive.
TEST(ProductsSession, TheFinalSeriesShowsCorrectionsAndReviewsTheLoadedOneDoesNot) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  {
    fixture::ArchiveFixture f(path);
    f.station(7, "Seven", 50.0, 10.0, 100.0, "kn");
    f.month(7, 2001, 1);
    f.daily(7, "2000-12-31", {{"txtx", 1.0}});  // before the years read
    f.daily(7, "2001-01-01", {{"txtx", 31.5}, {"tntn", -1.0}, {"rain", 0.01}, {"sun", 6.0}});
    f.daily(7, "2001-01-02", {{"txtx", 40.0}, {"tntn", 2.0}});
    f.daily(7, "2001-01-03", {{"txtx", 35.0}, {"tntn", 3.0}});
    f.daily(7, "2001-01-04", {{"txtx", 33.0}});
    f.daily(7, "2002-01-01", {{"txtx", 2.0}});  // after them
    // Put in by SQL because it has to be a text: SQLite keeps a text that does not read as a
    // number as it is, even in a numeric column. Both series must then show tntn of that day as
    // missing.
    f.exec("UPDATE daily SET tntn = 'n/a' WHERE date = '2001-01-04'");
    f.observation(7, "2001-01-01T00:00:00Z", {{"qff", 1000.0}, {"ff", 4.0}});
    f.observation(7, "2001-01-01T06:00:00Z", {{"qff", 1001.0}});
    // 1 January: txtx corrected; 2 January: txtx flagged wrong and rejected; 3 January: an
    // open flag of severity wrong on txtx, one of severity suspect on tntn; the 06 UTC pressure
    // corrected to missing.
    f.exec(
        "INSERT INTO correction(station, time, element, value, reason, corrected_by, "
        "corrected_at, original) VALUES (7, '2001-01-01', 'txtx', 11.5, 'typing', 'kim', "
        "'2026-01-01T00:00:00Z', 31.5), (7, '2001-01-01T06:00:00Z', 'qff', NULL, 'broken', "
        "'kim', '2026-01-01T00:00:00Z', 1001)");
    // In the final series 40 (rejected) and 35 (open and wrong) go missing, while tntn 3 stays: a
    // suspect flag alone takes no value away.
    f.exec(
        "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, status) "
        "VALUES (7, '2001-01-02', 'txtx', 'limits', 'wrong', 40, '', 'rejected'), (7, "
        "'2001-01-03', 'txtx', 'limits', 'wrong', 35, '', 'open'), (7, '2001-01-03', 'tntn', "
        "'step', 'suspect', 3, '', 'open')");
  }
  Session s = open_products(path);
  ASSERT_TRUE(s.products);
  const std::unique_ptr<ProductsReader> r = snapshot_reader(*s.products);
  ASSERT_TRUE(r);
  // Keyed by date because days() promises no order; a comparison of lists could fail on a correct
  // reader.
  const auto days = [&](ProductSource source) {
    std::map<std::string, std::string> out;  // date: "tx tn rain sun"
    EXPECT_TRUE(r->days(7, source, 2001, 2001, [&](const ProductDay& d) {
                   out[d.date] =
                       text(d.tx) + " " + text(d.tn) + " " + text(d.rain) + " " + text(d.sun);
                 }).ok());
    return out;
  };
  // A list this time, since hours() does promise time order and the comparison below is to hold it
  // to that.
  const auto hours = [&](ProductSource source) {
    std::vector<std::string> out;  // "time qff ff", in time order
    EXPECT_TRUE(r->hours(7, source, 2001, 2001, [&](const ProductHour& h) {
                   out.push_back(h.time + " " + text(h.qff) + " " + text(h.ff));
                 }).ok());
    return out;
  };
  const std::map<std::string, std::string> final_days = days(ProductSource::kFinal);
  const std::map<std::string, std::string> loaded_days = days(ProductSource::kOriginal);
  struct Case {
    const char* date;
    const char* final_values;  // tx tn rain sun
    const char* loaded_values;
  } cases[] = {
      {"2001-01-01", "11.5 -1 0.01 6", "31.5 -1 0.01 6"},  // corrected
      {"2001-01-02", "- 2 - -", "40 2 - -"},               // rejected
      {"2001-01-03", "- 3 - -", "35 3 - -"},               // open and wrong; open and suspect
      {"2001-01-04", "33 - - -", "33 - - -"},              // a text is no number
  };
  // The loop below looks only at the dates it names. The count of four is what shows that
  // 2000-12-31 and 2002-01-01, the days just outside the span, were not passed.
  EXPECT_EQ(final_days.size(), std::size(cases));
  EXPECT_EQ(loaded_days.size(), std::size(cases));
  for (const Case& c : cases) {
    // at() throws on a date that is not there; "none" turns that into an ordinary mismatch,
    // reported with its date.
    EXPECT_EQ(final_days.count(c.date) ? final_days.at(c.date) : "none", c.final_values) << c.date;
    EXPECT_EQ(loaded_days.count(c.date) ? loaded_days.at(c.date) : "none", c.loaded_values)
        << c.date;
  }
  // The 06 UTC observation keeps its row though its only value was corrected to missing: a
  // correction to NULL empties the value and does not remove the time.
  EXPECT_EQ(hours(ProductSource::kFinal),
            (std::vector<std::string>{"2001-01-01T00:00:00Z 1000 4", "2001-01-01T06:00:00Z - -"}));
  EXPECT_EQ(hours(ProductSource::kOriginal), (std::vector<std::string>{
                                                 "2001-01-01T00:00:00Z 1000 4",
                                                 "2001-01-01T06:00:00Z 1001 -",
                                             }));
  // Years without a row, and a span that ends before it begins, give none.
  for (const auto& [first, last] : {std::pair{1990, 1999}, std::pair{2001, 2000}}) {
    int n = 0;
    // Finding nothing is a success with no call of the row function, not a failed read.
    EXPECT_TRUE(
        r->days(7, ProductSource::kFinal, first, last, [&](const ProductDay&) { ++n; }).ok());
    EXPECT_EQ(n, 0) << first << "-" << last;
  }
}

// The rows go in against their key order (station 9 before 7, month 12 before 2), so a reader that
// passed them as inserted would fail.
TEST(ProductsSession, StationMonthsInKeyOrderAndEveryStationRow) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  {
    fixture::ArchiveFixture f(path);
    f.station(9, "Nine", -33.5, 18.0, 10.0, "m/s");
    f.station(7, "Seven");
    f.month(9, 2002, 3);
    f.month(7, 2001, 12);
    f.month(7, 2001, 2);
  }
  Session s = open_products(path);
  ASSERT_TRUE(s.products);
  const std::unique_ptr<ProductsReader> r = snapshot_reader(*s.products);
  ASSERT_TRUE(r);
  std::vector<MonthKey> months;
  ASSERT_TRUE(r->months([&](const MonthKey& k) { months.push_back(k); }).ok());
  // Month 2 comes before 12, which holds only when months are ordered as numbers; as texts "12"
  // would come first.
  EXPECT_EQ(months, (std::vector<MonthKey>{{7, 2001, 2}, {7, 2001, 12}, {9, 2002, 3}}));
  std::map<int64_t, std::string> stations;  // station: "latitude unit"
  ASSERT_TRUE(r->stations([&](const ProductStation& st) {
                 stations[st.station] = text(st.latitude) + " " + st.wind_speed_unit;
               }).ok());
  // Station 7 was made with a name only: "-" for no latitude, the separating space, then an empty
  // unit. The map compares the rows' contents and leaves their order unchecked.
  EXPECT_EQ(stations, (std::map<int64_t, std::string>{{7, "- "}, {9, "-33.5 m/s"}}));
}

TEST(ProductsSession, EveryReaderReadsTheSnapshotTakenAndOtherWritersWaitMeanwhile) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  // Not in a block of its own: this connection is the other writer for the rest of the test.
  fixture::ArchiveFixture f(path);
  f.station(7);
  f.month(7, 2001, 1);
  f.daily(7, "2001-01-01", {{"txtx", 10.0}});
  // Gives the value of the last day passed, which is enough while the archive holds a single day.
  const auto tx = [](ProductsReader& r) {
    std::optional<double> v;
    EXPECT_TRUE(r.days(7, ProductSource::kOriginal, 2001, 2001, [&](const ProductDay& d) {
                   v = d.tx;
                 }).ok());
    return text(v);
  };
  Session s = open_products(path);
  ASSERT_TRUE(s.products);
  Outcome o;
  EXPECT_FALSE(s.products->reader(o));  // no snapshot taken yet
  EXPECT_EQ(o.kind, Kind::kOther);
  std::unique_ptr<ProductsReader> first = s.products->snapshot(o);
  ASSERT_TRUE(first) << o.message;
  // The refusal must leave the first snapshot as it was; the reads through `first` further down
  // depend on it.
  EXPECT_FALSE(s.products->snapshot(o));  // one snapshot per session
  EXPECT_EQ(o.kind, Kind::kOther);
  // While the readers are made, another writer finds the archive held.
  f.db().set_busy_timeout(0);
  std::string error;
  // With a busy timeout of 0 the update is refused at once instead of waiting for the session to
  // let go.
  EXPECT_FALSE(f.db().exec("UPDATE daily SET txtx = 20", error));
  // The low byte is the primary result code, so an extended form of busy passes too: 517 & 0xFF is
  // 5.
  EXPECT_EQ(f.db().last_code() & 0xFF, 5) << error;  // SQLITE_BUSY
  std::unique_ptr<ProductsReader> second = s.products->reader(o);
  ASSERT_TRUE(second) << o.message;
  s.products->release();
  EXPECT_FALSE(s.products->reader(o));  // released: no more readers of this snapshot
  // Committed before either reader has been asked for a day. That both still give 10 shows that a
  // reader is fixed to the snapshot when it is made, not at its first query.
  f.exec("UPDATE daily SET txtx = 20");
  EXPECT_EQ(tx(*first), "10");
  EXPECT_EQ(tx(*second), "10");
  // The session's own writes go on beside its readers; a new session reads what was committed.
  EXPECT_TRUE(s.products->replace_indices(7, {{"fd", 2001, 0, 3}}).ok());
  // Opened while the first session and its readers are still alive: an old snapshot in use does
  // not keep a new one from seeing the committed 20.
  Session later = open_products(path);
  ASSERT_TRUE(later.products);
  const std::unique_ptr<ProductsReader> r = snapshot_reader(*later.products);
  ASSERT_TRUE(r);
  EXPECT_EQ(tx(*r), "20");
}

TEST(ProductsSession, OpeningWhatIsNoArchive) {
  e2e::TempDir dir;
  dir.write("text.sqlite", "this is not a database, only a few words of text in a file\n");
  struct Case {
    std::string path;
    Kind kind;
    std::string message;  // a part of it
  } cases[] = {
      {dir.file("none.sqlite"), Kind::kOther, "no archive database at"},
      {dir.file("text.sqlite"), Kind::kNotADatabase, "is not an archive database"},
  };
  for (const Case& c : cases) {
    Outcome o;
    const std::unique_ptr<Store> st = open_store(c.path, o);
    // The store itself is had in both cases; it is products() that looks at the file and refuses
    // it.
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->products(o)) << c.path;
    EXPECT_EQ(o.kind, c.kind) << c.path << ": " << o.message;
    EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
  }
}

// The indices of station 7 as "index year month value" lines, in (index, year, month) order.
std::vector<std::string> index_rows(db::Database& db) {
  std::vector<std::string> out;
  std::string error;
  // An annual index has no month in the table and is shown as "-", as in "fd 2001 - 3". The
  // ordering uses the stored month, and SQLite sorts NULL first, so the annual value precedes the
  // months of its year.
  db::Statement s = db.prepare(
      "SELECT \"index\", year, coalesce(month, '-'), value FROM climate_index WHERE station = 7 "
      "ORDER BY \"index\", year, month",
      error);
  EXPECT_TRUE(s.valid()) << error;
  EXPECT_TRUE(db::for_each_row(db, s, error, [&](const db::Statement& r) {
    out.push_back(r.column_text(0) + " " + r.column_text(1) + " " + r.column_text(2) + " " +
                  text(r.column_number(3)));
  })) << error;
  return out;
}

TEST(ProductsSession, AStationsIndicesAreReplacedWholeOrNotAtAll) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  fixture::ArchiveFixture f(path);
  f.station(7);
  f.station(8);
  // A failure in the middle of a replacement: the engine refuses the row of 2003.
  f.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON climate_index WHEN NEW.year = 2003 BEGIN SELECT "
      "RAISE(ABORT, 'refused'); END");
  Session s = open_products(path);
  ASSERT_TRUE(s.products);
  // A row of another station, there to be counted at the end: a replacement that deleted by
  // anything wider than the station would lose it.
  ASSERT_TRUE(s.products->replace_indices(8, {{"fd", 2001, 0, 9}}).ok());
  const std::vector<std::string> first = {"fd 2001 - 3", "fd 2002 - 4", "txx 2001 7 30.5"};
  // The cases run in order on one archive, each starting from what the one before left. Both
  // failing cases therefore expect the rows of the first case, with fd 2001 still 3 and not the 1
  // they tried to write before their bad row. The empty list at the end is a replacement too: it
  // clears the station.
  struct Case {
    const char* what;
    std::vector<ClimateIndexRow> rows;
    bool ok;
    std::vector<std::string> after;  // station 7's rows
  } cases[] = {
      {"first", {{"fd", 2001, 0, 3}, {"fd", 2002, 0, 4}, {"txx", 2001, 7, 30.5}}, true, first},
      {"failing on the last row",
       {{"fd", 2001, 0, 1}, {"fd", 2002, 0, 1}, {"fd", 2003, 0, 1}},
       false,
       first},
      {"a value that is no number", {{"fd", 2001, 0, 1}, {"fd", 2002, 0, NAN}}, false, first},
      {"replacing", {{"su", 2002, 0, 12}}, true, {"su 2002 - 12"}},
      {"with none", {}, true, {}},
  };
  for (const Case& c : cases) {
    const Outcome o = s.products->replace_indices(7, c.rows);
    EXPECT_EQ(o.ok(), c.ok) << c.what << ": " << o.message;
    EXPECT_EQ(index_rows(f.db()), c.after) << c.what;
  }
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM climate_index WHERE station = 8"), 1);
}

TEST(ProductsSession, NormalsWrittenAreReadBackInTheirOrderAndReplacedPerPeriod) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  {
    fixture::ArchiveFixture f(path);
    f.station(7);
  }
  // Month 13 stands for the year. A cell has a number, a date as text, or neither, which is a
  // missing value.
  const auto cell = [](const char* statistic, int64_t month, std::optional<double> number,
                       const char* date, int years) {
    NormalRecord n;
    n.element = "txtx";
    n.statistic = statistic;
    n.month = month;
    n.number = number;
    n.text = date;
    n.years = years;
    return n;
  };
  const std::vector<NormalRecord> older = {cell("mean", 1, 1.5, "", 30)};
  // Neither alphabetical nor by month: "highest" after "mean" and month 1 again after 13, so only
  // a store that keeps the order of writing gives them back like this.
  const std::vector<NormalRecord> cells = {
      cell("mean", 1, 2.25, "", 30),
      cell("mean", 13, std::nullopt, "", 11),
      cell("highest", 1, 14, "", 30),
      cell("highest_date", 1, std::nullopt, "1995-01-09", 30),
      cell("highest_date", 13, std::nullopt, "", 0),
  };
  Session s = open_products(path);
  ASSERT_TRUE(s.products);
  ASSERT_TRUE(s.products->replace_normals(7, "1961-1990", older).ok());
  ASSERT_TRUE(s.products->replace_normals(7, "1991-2020", older).ok());
  // The second write of this period: 2.25 has to take the place of 1.5 for the mean of January,
  // not stand beside it.
  ASSERT_TRUE(s.products->replace_normals(7, "1991-2020", cells).ok());
  const auto latest = [&](std::string& period) {
    std::vector<std::string> out;
    // A new read session at each call, so that it sees what has been committed since the last one.
    std::unique_ptr<ReadSession> r = fixture::read_session(path);
    EXPECT_TRUE(r);
    // ASSERT cannot be used here, as it returns without a value and this lambda returns a list.
    if (!r) return out;
    EXPECT_TRUE(r->latest_normals(7, period, [&](const NormalRecord& n) {
                   out.push_back(n.element + " " + n.statistic + " " + std::to_string(n.month) +
                                 " " + text(n.number) + " [" + n.text + "] " +
                                 std::to_string(n.years));
                 }).ok());
    return out;
  };
  std::string period;
  EXPECT_EQ(latest(period), (std::vector<std::string>{
                                "txtx mean 1 2.25 [] 30",
                                "txtx mean 13 - [] 11",
                                "txtx highest 1 14 [] 30",
                                "txtx highest_date 1 - [1995-01-09] 30",
                                "txtx highest_date 13 - [] 0",
                            }));
  EXPECT_EQ(period, "1991-2020");
  fixture::ArchiveFixture f(path);
  // The other period stays; the month of the year is no month; a missing value is NULL.
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM normal WHERE period = '1961-1990'"), 1);
  // The two are the cells of month 13, which have neither number nor date; read back above, they
  // carry month 13 again.
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM normal WHERE month IS NULL AND value IS NULL"), 2);
  // A failing replacement keeps the period's rows.
  f.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON normal WHEN NEW.statistic = 'lowest' BEGIN SELECT "
      "RAISE(ABORT, 'refused'); END");
  // The mean is accepted before the trigger refuses the second row, so the call fails with its
  // work half done.
  const Outcome o = s.products->replace_normals(
      7, "1991-2020", {cell("mean", 2, 1, "", 30), cell("lowest", 2, -9, "", 30)});
  EXPECT_FALSE(o.ok());
  EXPECT_NE(o.message.find("refused"), std::string::npos) << o.message;
  // Five rows mean the old ones are back and the new mean is gone; one row would be the half-done
  // replacement, six an addition to the old rows.
  EXPECT_EQ(latest(period).size(), cells.size());
}

}  // namespace
}  // namespace convrt::store
