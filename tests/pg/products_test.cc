// The climate products on the test server: indices and normals of a generated archive loaded
// into SQLite and into the server give the same files and rows, a correction on the server
// changes them as on SQLite, a load committing during a run changes nothing of it; and the
// products' session of the server: one snapshot joined by every reader, the final and the
// loaded series, a station's rows replaced whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/archive_cli.h"
#include "e2e.h"
#include "pg_fixture.h"
#include "store/pause.h"
#include "store/pg/schema.h"
#include "store/products_session.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace convrt::pgtest {
namespace {

namespace fs = std::filesystem;
namespace pg = convrt::store::pg;
using Kind = store::Outcome::Kind;

// A number as the comparisons write it: the shortest text that reads back as the same double,
// whichever engine gave it.
std::string exact(double v) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc() ? std::string(buffer, end) : "?";
}

// A value the server sent as text: a number in exact form when the text is one, else the text.
std::string exact_text(const std::string& text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && end == text.data() + text.size()) return exact(v);
  return text;
}

// The files of folder `dir`, name: bytes.
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    out[e.path().filename().string()] = s.str();
  }
  return out;
}

class PgProductsTest : public PgTest {
 protected:
  // The rows of `sql` on the server, one line a row, "|" between values, numbers exact.
  std::vector<std::string> server_rows(const std::string& sql) {
    const pg::Rows r = query(sql);
    std::vector<std::string> out;
    for (int i = 0; i < r.rows(); ++i) {
      std::string line;
      for (int k = 0; k < r.columns(); ++k) {
        line += (r.is_null(i, k) ? "NULL" : exact_text(r.text(i, k))) + "|";
      }
      out.push_back(line);
    }
    return out;
  }
  void server_exec(const std::string& sql) {
    pg::Connection c = connect();
    const std::optional<pg::Error> e = c.exec(sql);
    EXPECT_FALSE(e) << sql << ": " << e->message;
  }

  // The same from the SQLite file `path`.
  static std::vector<std::string> file_rows(const std::string& path, const std::string& sql) {
    db::Database db;
    std::string error;
    EXPECT_TRUE(db.open(path, db::Database::Mode::kReadWrite, 1000, error)) << error;
    db::Statement s = db.prepare(sql, error);
    EXPECT_TRUE(s.valid()) << sql << ": " << error;
    std::vector<std::string> out;
    EXPECT_TRUE(db::for_each_row(db, s, error, [&](const db::Statement& r) {
      std::string line;
      for (int k = 0; k < r.column_count(); ++k) {
        switch (r.column_type(k)) {
          case db::Statement::Type::kNull:
            line += "NULL|";
            break;
          case db::Statement::Type::kInteger:
          case db::Statement::Type::kReal:
            line += exact(*r.column_number(k)) + "|";
            break;
          case db::Statement::Type::kText:
          case db::Statement::Type::kBlob:
            line += r.column_text(k) + "|";
            break;
        }
      }
      out.push_back(line);
    })) << error;
    return out;
  }
  static void file_exec(const std::string& path, const std::string& sql) {
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(path, db::Database::Mode::kReadWrite, 1000, error)) << error;
    ASSERT_TRUE(db.exec(sql, error)) << error;
  }

  // The climate_index rows, sorted (the table keeps no order), and the normal rows in the
  // order stored, of the file (a path) or of the server (empty).
  std::vector<std::string> index_rows(const std::string& file) {
    const std::string sql =
        "SELECT station, \"index\", year, month, value FROM climate_index ORDER BY station, "
        "\"index\", year";
    std::vector<std::string> rows = file.empty() ? server_rows(sql) : file_rows(file, sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<std::string> normal_rows(const std::string& file) {
    const std::string sql =
        "SELECT station, period, element, statistic, month, value, years FROM normal ORDER BY "
        "station, period, rowid";
    return file.empty() ? server_rows(sql) : file_rows(file, sql);
  }

  // Runs `args` (a command and its options) against the file and against the server, each
  // into a folder of its own named after `out`; both must succeed.
  void on_both(std::vector<std::string> args, const std::string& out) {
    for (const auto& [db, folder] :
         {std::pair{file_, out + "-file"}, {location(), out + "-server"}}) {
      std::vector<std::string> a = args;
      a.insert(a.end(), {"--db", db, "--out", dir_.file(folder)});
      const e2e::Run r = archive(dir_, a);
      ASSERT_EQ(r.status, 0) << a[0] << " on " << db << ": " << r.err;
    }
  }

  // A tree of two stations over 1992..1997 loaded into the file and into the server.
  void load_both() {
    const e2e::Run gen = e2e::run(
        MONTHGEN_BIN, dir_, "",
        {"--archive", dir_.file("tree"), "--stations", "2", "--years", "1992-1997", "--seed", "7"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    for (const std::string& db : {file_, location()}) {
      const e2e::Run r = archive(dir_, {"load", "--db", db, "--stations",
                                        dir_.file("tree/stations.csv"), dir_.file("tree")});
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_NE(r.out.find("new: 144\n"), std::string::npos) << r.out;
    }
  }

  e2e::TempDir dir_;
  std::string file_ = dir_.file("a.sqlite");
};

const std::vector<std::string> kIndices = {"indices", "--base", "1992-1996", "-j", "2"};
const std::vector<std::string> kNormals = {"normals", "--period", "1992-1997", "-j", "2"};

// Indices and normals from the file and from the server: the same files, byte for byte, and
// the same rows, numbers compared exactly; a correction made on both changes the indices on
// both alike, and the loaded values give the earlier ones.
TEST_F(PgProductsTest, IndicesAndNormalsGiveOnTheServerWhatTheyGiveOnSqlite) {
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(on_both(kIndices, "indices"));
  ASSERT_NO_FATAL_FAILURE(on_both(kNormals, "normals"));
  for (const char* product : {"indices", "normals"}) {
    const std::map<std::string, std::string> from_file =
        files_of(dir_.file(std::string(product) + "-file"));
    EXPECT_EQ(from_file.size(), std::string(product) == "indices" ? 6u : 2u) << product;
    EXPECT_EQ(files_of(dir_.file(std::string(product) + "-server")), from_file) << product;
  }
  const std::vector<std::string> indices = index_rows(file_);
  EXPECT_GT(indices.size(), 100u);
  EXPECT_EQ(index_rows(""), indices);
  const std::vector<std::string> normals = normal_rows(file_);
  EXPECT_GT(normals.size(), 50u);
  EXPECT_EQ(normal_rows(""), normals);
  // The tree's two stations, 101 and 102, over the six years 1992..1997: the normals of that
  // period at both, of six years at most, and an annual index row for each year.
  EXPECT_EQ(server_rows("SELECT DISTINCT station, period FROM normal ORDER BY station"),
            (std::vector<std::string>{"101|1992-1997|", "102|1992-1997|"}));
  EXPECT_EQ(server_rows("SELECT max(years) FROM normal"), std::vector<std::string>{"6|"});
  EXPECT_EQ(server_rows("SELECT count(DISTINCT year) FROM climate_index WHERE station = 102"),
            std::vector<std::string>{"6|"});
  const std::string annual_102 =
      files_of(dir_.file("indices-server")).at("S102_indices_annual.csv");
  EXPECT_NE(annual_102.find("\n1992,"), std::string::npos) << annual_102;
  EXPECT_NE(annual_102.find("\n1997,"), std::string::npos) << annual_102;
  // The normals hold dates (texts) and numbers with a fraction and without one.
  EXPECT_TRUE(std::any_of(normals.begin(), normals.end(), [](const std::string& r) {
    std::vector<std::string> f;
    std::istringstream in(r);
    for (std::string v; std::getline(in, v, '|');) f.push_back(v);
    return f.size() == 7 && f[3].ends_with("_date") && f[5].size() == 10 && f[5][4] == '-';
  }));

  // The highest maximum temperature of 1994 at station 101 corrected to 45.5 on both.
  const std::string correct =
      "INSERT INTO correction(station, time, element, value, reason, corrected_by, corrected_at, "
      "original) SELECT 101, date, 'txtx', 45.5, 'test', 'kim', '2026-01-01T00:00:00Z', txtx "
      "FROM daily WHERE station = 101 AND date = '1994-07-14'";
  file_exec(file_, correct);
  server_exec(correct);
  ASSERT_NO_FATAL_FAILURE(on_both(kIndices, "corrected"));
  const std::map<std::string, std::string> corrected = files_of(dir_.file("corrected-file"));
  EXPECT_EQ(files_of(dir_.file("corrected-server")), corrected);
  const std::string annual = corrected.at("S101_indices_annual.csv");
  EXPECT_NE(annual, files_of(dir_.file("indices-file")).at("S101_indices_annual.csv"));
  EXPECT_NE(annual.find("\n1994,"), std::string::npos);
  EXPECT_NE(annual.substr(annual.find("\n1994,")).find(",45.5"), std::string::npos) << annual;
  EXPECT_EQ(index_rows(""), index_rows(file_));
  EXPECT_NE(index_rows(""), indices);
  const std::vector<std::string> txx = server_rows(
      "SELECT value FROM climate_index WHERE station = 101 AND \"index\" = 'txx' AND year = 1994 "
      "AND month IS NULL");
  EXPECT_EQ(txx, std::vector<std::string>{"45.5|"});

  std::vector<std::string> loaded = kIndices;
  loaded.push_back("--original");
  ASSERT_NO_FATAL_FAILURE(on_both(loaded, "original"));
  EXPECT_EQ(files_of(dir_.file("original-server")), files_of(dir_.file("indices-file")));
  EXPECT_EQ(index_rows(""), indices);
}

// A load that commits while an indices or a normals run holds its snapshot (other bytes of
// every month) changes nothing of that run, whichever worker reads a station: its files and
// rows are those of a run before the load; the next run sees the load.
TEST_F(PgProductsTest, ALoadCommittingDuringARunChangesNothingOfIt) {
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(on_both(kIndices, "before"));
  const std::vector<std::string> rows_before = index_rows("");
  const e2e::Run gen = e2e::run(
      MONTHGEN_BIN, dir_, "",
      {"--archive", dir_.file("other"), "--stations", "2", "--years", "1992-1997", "--seed", "8"});
  ASSERT_EQ(gen.status, 0) << gen.err;

  for (const char* point : {"indices", "normals"}) {
    SCOPED_TRACE(point);
    const bool indices = std::string(point) == "indices";
    const std::string tree = dir_.file(indices ? "other" : "tree");
    if (!indices) {
      // The normals of the state the indices' run left (its load in), then the first months
      // loaded again during the next run.
      std::vector<std::string> args = kNormals;
      args.insert(args.end(), {"--db", location(), "--out", dir_.file("normals-before")});
      ASSERT_EQ(archive(dir_, args).status, 0);
    }
    const std::vector<std::string> normals_before = normal_rows("");
    e2e::Run load{-1, "", ""};
    archive::set_pause_hook([&](std::string_view at) {
      if (at == point) load = archive(dir_, {"load", "--replace", "--db", location(), tree});
    });
    std::vector<std::string> args = indices ? kIndices : kNormals;
    const std::string out = dir_.file(std::string(point) + "-during");
    args.insert(args.end(), {"--db", location(), "--out", out});
    std::ostringstream sout, serr;
    const int status = cli::run_archive(args, sout, serr, false);
    archive::set_pause_hook({});
    ASSERT_EQ(status, 0) << serr.str();
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_NE(load.out.find("replaced: 144"), std::string::npos) << load.out;
    if (indices) {
      EXPECT_EQ(files_of(out), files_of(dir_.file("before-server")));
      EXPECT_EQ(index_rows(""), rows_before);
    } else {
      EXPECT_EQ(files_of(out), files_of(dir_.file("normals-before")));
      EXPECT_EQ(normal_rows(""), normals_before);
    }
    // The next run reads the months loaded.
    args.back() = out + "-after";
    std::ostringstream aout, aerr;
    ASSERT_EQ(cli::run_archive(args, aout, aerr, false), 0) << aerr.str();
    const std::string s101 = indices ? "S101_indices_annual.csv" : "S101_normals.csv";
    EXPECT_NE(files_of(out + "-after").at(s101), files_of(out).at(s101));
  }
}

// Failures name the server without its password: none reachable, no archive in the database.
TEST_F(PgProductsTest, FailuresNameTheServerWithoutPassword) {
  const std::string nowhere = "postgresql:host=" + dir_.file("no-server") +
                              " port=5999 dbname=archive user=clerk password=geheim-9";
  struct Case {
    std::string db;
    std::string message;
  } cases[] = {
      {nowhere, "cannot connect to " + pg::printable_location(nowhere)},
      {location(), "no archive at " + pg::printable_location(location())},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& command : {kIndices, kNormals}) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--db", c.db, "--out", dir_.file("out")});
      const e2e::Run r = archive(dir_, args);
      EXPECT_EQ(r.status, 1) << command[0];
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("geheim-9"), std::string::npos) << r.err;
    }
  }
  EXPECT_FALSE(dir_.exists("out"));
}

// ---- the session --------------------------------------------------------------------------

struct Session {
  std::unique_ptr<store::Store> store;
  std::unique_ptr<store::ProductsSession> products;
};

class PgProductsSessionTest : public PgProductsTest {
 protected:
  void SetUp() override {
    PgProductsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    pg::Connection c = connect();
    PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
    server_exec("INSERT INTO station(station, latitude, wind_speed_unit) VALUES (7, 50, 'kn')");
  }

  Session open() {
    Session s;
    store::Outcome o;
    s.store = store::open_store(location(), o);
    EXPECT_TRUE(s.store) << o.message;
    if (s.store) s.products = s.store->products(o);
    EXPECT_TRUE(s.products) << o.message;
    return s;
  }

  static std::string text(const std::optional<double>& v) { return v ? exact(*v) : "-"; }

  // The days of station 7 in 2001 of `source`, date: "tx tn rain sun".
  static std::map<std::string, std::string> days(store::ProductsReader& r,
                                                 store::ProductSource source) {
    std::map<std::string, std::string> out;
    EXPECT_TRUE(r.days(7, source, 2001, 2001, [&](const store::ProductDay& d) {
                   out[d.date] =
                       text(d.tx) + " " + text(d.tn) + " " + text(d.rain) + " " + text(d.sun);
                 }).ok());
    return out;
  }
};

TEST_F(PgProductsSessionTest, TheFinalSeriesShowsCorrectionsAndReviewsTheLoadedOneDoesNot) {
  server_exec(
      "INSERT INTO daily(station, date, txtx, tntn, rain, sun) VALUES (7, '2000-12-31', 1, NULL, "
      "NULL, NULL), (7, '2001-01-01', 31.5, -1, 0.01, 6), (7, '2001-01-02', 40, 2, NULL, NULL), "
      "(7, '2001-01-03', 35, 3, NULL, NULL), (7, '2002-01-01', 2, NULL, NULL, NULL)");
  server_exec(
      "INSERT INTO observation(station, time, qff, ff) VALUES (7, '2001-01-01T06:00:00Z', 1001, "
      "NULL), (7, '2001-01-01T00:00:00Z', 1000, 4)");
  server_exec(
      "INSERT INTO correction(station, time, element, value, reason, corrected_by, corrected_at, "
      "original) VALUES (7, '2001-01-01', 'txtx', 11.5, 'typing', 'kim', '2026-01-01T00:00:00Z', "
      "31.5), (7, '2001-01-01T06:00:00Z', 'qff', NULL, 'broken', 'kim', '2026-01-01T00:00:00Z', "
      "1001)");
  server_exec(
      "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, status) "
      "VALUES (7, '2001-01-02', 'txtx', 'limits', 'wrong', 40, '', 'rejected'), (7, "
      "'2001-01-03', 'txtx', 'limits', 'wrong', 35, '', 'open'), (7, '2001-01-03', 'tntn', "
      "'step', 'suspect', 3, '', 'open')");
  Session s = open();
  ASSERT_TRUE(s.products);
  store::Outcome o;
  const std::unique_ptr<store::ProductsReader> r = s.products->snapshot(o);
  ASSERT_TRUE(r) << o.message;
  s.products->release();
  EXPECT_EQ(
      days(*r, store::ProductSource::kFinal),
      (std::map<std::string, std::string>{
          {"2001-01-01", "11.5 -1 0.01 6"}, {"2001-01-02", "- 2 - -"}, {"2001-01-03", "- 3 - -"}}));
  EXPECT_EQ(days(*r, store::ProductSource::kOriginal),
            (std::map<std::string, std::string>{{"2001-01-01", "31.5 -1 0.01 6"},
                                                {"2001-01-02", "40 2 - -"},
                                                {"2001-01-03", "35 3 - -"}}));
  const auto hours = [&](store::ProductSource source) {
    std::vector<std::string> out;
    EXPECT_TRUE(r->hours(7, source, 2001, 2001, [&](const store::ProductHour& h) {
                   out.push_back(h.time + " " + text(h.qff) + " " + text(h.ff));
                 }).ok());
    return out;
  };
  EXPECT_EQ(hours(store::ProductSource::kFinal),
            (std::vector<std::string>{"2001-01-01T00:00:00Z 1000 4", "2001-01-01T06:00:00Z - -"}));
  EXPECT_EQ(
      hours(store::ProductSource::kOriginal),
      (std::vector<std::string>{"2001-01-01T00:00:00Z 1000 4", "2001-01-01T06:00:00Z 1001 -"}));
  int none = 0;
  EXPECT_TRUE(r->days(7, store::ProductSource::kFinal, 2001, 2000, [&](const store::ProductDay&) {
                 ++none;
               }).ok());
  EXPECT_EQ(none, 0);
  std::vector<std::string> stations;
  EXPECT_TRUE(r->stations([&](const store::ProductStation& st) {
                 stations.push_back(std::to_string(st.station) + " " + text(st.latitude) + " " +
                                    st.wind_speed_unit);
               }).ok());
  EXPECT_EQ(stations, std::vector<std::string>{"7 50 kn"});
}

// Every reader reads the snapshot taken, whatever commits meanwhile; none is had before it or
// after the release; a new session reads what was committed.
TEST_F(PgProductsSessionTest, EveryReaderReadsTheSnapshotTaken) {
  server_exec("INSERT INTO daily(station, date, txtx) VALUES (7, '2001-01-01', 10)");
  const auto tx = [](store::ProductsReader& r) {
    std::optional<double> v;
    EXPECT_TRUE(
        r.days(7, store::ProductSource::kOriginal, 2001, 2001, [&](const store::ProductDay& d) {
           v = d.tx;
         }).ok());
    return text(v);
  };
  Session s = open();
  ASSERT_TRUE(s.products);
  store::Outcome o;
  EXPECT_FALSE(s.products->reader(o));
  EXPECT_EQ(o.kind, Kind::kOther);
  std::unique_ptr<store::ProductsReader> first = s.products->snapshot(o);
  ASSERT_TRUE(first) << o.message;
  EXPECT_FALSE(s.products->snapshot(o));
  EXPECT_EQ(o.kind, Kind::kOther);
  // The server holds no writer out meanwhile: the update commits at once.
  server_exec("UPDATE daily SET txtx = 20");
  std::unique_ptr<store::ProductsReader> second = s.products->reader(o);
  ASSERT_TRUE(second) << o.message;
  s.products->release();
  EXPECT_FALSE(s.products->reader(o));
  EXPECT_EQ(o.kind, Kind::kOther);
  EXPECT_EQ(tx(*first), "10");
  EXPECT_EQ(tx(*second), "10");
  EXPECT_TRUE(s.products->replace_indices(7, {{"fd", 2001, 0, 3}}).ok());
  EXPECT_EQ(tx(*second), "10");
  Session later = open();
  ASSERT_TRUE(later.products);
  const std::unique_ptr<store::ProductsReader> r = later.products->snapshot(o);
  ASSERT_TRUE(r) << o.message;
  EXPECT_EQ(tx(*r), "20");
}

TEST_F(PgProductsSessionTest, AStationsIndicesAreReplacedWholeOrNotAtAll) {
  server_exec("INSERT INTO station(station) VALUES (8)");
  // A failure in the middle of a replacement: the server refuses the row of 2003.
  server_exec(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
      "'refused'; END $$");
  server_exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON climate_index FOR EACH ROW WHEN (NEW.year = 2003) "
      "EXECUTE FUNCTION refuse()");
  Session s = open();
  ASSERT_TRUE(s.products);
  ASSERT_TRUE(s.products->replace_indices(8, {{"fd", 2001, 0, 9}}).ok());
  const auto rows = [&] {
    return server_rows(
        "SELECT \"index\", year, coalesce(month::text, '-'), value FROM climate_index WHERE "
        "station = 7 ORDER BY \"index\", year, month");
  };
  const std::vector<std::string> first = {"fd|2001|-|3|", "fd|2002|-|4|", "txx|2001|7|30.5|"};
  struct Case {
    const char* what;
    std::vector<store::ClimateIndexRow> rows;
    bool ok;
    std::vector<std::string> after;
  } cases[] = {
      {"first", {{"fd", 2001, 0, 3}, {"fd", 2002, 0, 4}, {"txx", 2001, 7, 30.5}}, true, first},
      {"failing on the last row",
       {{"fd", 2001, 0, 1}, {"fd", 2002, 0, 1}, {"fd", 2003, 0, 1}},
       false,
       first},
      {"a value that is no number", {{"fd", 2001, 0, 1}, {"fd", 2002, 0, NAN}}, false, first},
      {"replacing", {{"su", 2002, 0, 0.1 + 0.2}}, true, {"su|2002|-|0.30000000000000004|"}},
      {"with none", {}, true, {}},
  };
  for (const Case& c : cases) {
    const store::Outcome o = s.products->replace_indices(7, c.rows);
    EXPECT_EQ(o.ok(), c.ok) << c.what << ": " << o.message;
    EXPECT_EQ(rows(), c.after) << c.what;
  }
  EXPECT_EQ(server_rows("SELECT count(*) FROM climate_index WHERE station = 8"),
            std::vector<std::string>{"1|"});
}

// Two runs replacing a station's indices at once: the second waits for the first and then
// replaces its rows; the two do not add up. The first is slowed by the server (a row that
// takes half a second to insert) so that the second starts while it is in flight.
TEST_F(PgProductsSessionTest, TwoReplacementsAtOnceLeaveTheLastOnly) {
  server_exec(
      "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
      "pg_sleep(0.5); RETURN NEW; END $$");
  server_exec(
      "CREATE TRIGGER slow BEFORE INSERT ON climate_index FOR EACH ROW WHEN (NEW.value = 1) "
      "EXECUTE FUNCTION slow()");
  Session first = open(), second = open();
  ASSERT_TRUE(first.products && second.products);
  store::Outcome slow;
  std::thread t([&] { slow = first.products->replace_indices(7, {{"fd", 2001, 0, 1}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const store::Outcome quick = second.products->replace_indices(7, {{"fd", 2001, 0, 2}});
  t.join();
  EXPECT_TRUE(slow.ok()) << slow.message;
  EXPECT_TRUE(quick.ok()) << quick.message;
  EXPECT_EQ(server_rows("SELECT \"index\", year, value FROM climate_index WHERE station = 7"),
            std::vector<std::string>{"fd|2001|2|"});
}

TEST_F(PgProductsSessionTest, NormalsAreReadBackInTheirOrderAndReplacedPerPeriod) {
  const auto cell = [](const char* statistic, int64_t month, std::optional<double> number,
                       const char* date, int years) {
    store::NormalRecord n;
    n.element = "txtx";
    n.statistic = statistic;
    n.month = month;
    n.number = number;
    n.text = date;
    n.years = years;
    return n;
  };
  const std::vector<store::NormalRecord> older = {cell("mean", 1, 1.5, "", 30)};
  const std::vector<store::NormalRecord> cells = {
      cell("mean", 1, 2.25, "", 30),
      cell("mean", 13, std::nullopt, "", 11),
      cell("highest", 1, 14, "", 30),
      cell("highest_date", 1, std::nullopt, "1995-01-09", 30),
      cell("highest_date", 13, std::nullopt, "", 0),
  };
  Session s = open();
  ASSERT_TRUE(s.products);
  ASSERT_TRUE(s.products->replace_normals(7, "1961-1990", older).ok());
  ASSERT_TRUE(s.products->replace_normals(7, "1991-2020", older).ok());
  ASSERT_TRUE(s.products->replace_normals(7, "1991-2020", cells).ok());
  const auto latest = [&](std::string& period) {
    std::vector<std::string> out;
    store::Outcome o;
    std::unique_ptr<store::ReadSession> r = s.store->read(o);
    EXPECT_TRUE(r) << o.message;
    if (!r) return out;
    EXPECT_TRUE(r->latest_normals(7, period, [&](const store::NormalRecord& n) {
                   out.push_back(n.statistic + " " + std::to_string(n.month) + " " +
                                 text(n.number) + " [" + n.text + "] " + std::to_string(n.years));
                 }).ok());
    return out;
  };
  std::string period;
  EXPECT_EQ(latest(period), (std::vector<std::string>{
                                "mean 1 2.25 [] 30",
                                "mean 13 - [] 11",
                                "highest 1 14 [] 30",
                                "highest_date 1 - [1995-01-09] 30",
                                "highest_date 13 - [] 0",
                            }));
  EXPECT_EQ(period, "1991-2020");
  // A whole number keeps its point (it reads back as a double, in a copy too); the month of
  // the year is no month; a missing value is NULL; the other period stays.
  EXPECT_EQ(server_rows("SELECT value FROM normal WHERE statistic = 'highest'"),
            std::vector<std::string>{"14|"});
  EXPECT_EQ(server_rows("SELECT count(*) FROM normal WHERE value = '14.0'"),
            std::vector<std::string>{"1|"});
  EXPECT_EQ(server_rows("SELECT count(*) FROM normal WHERE month IS NULL AND value IS NULL"),
            std::vector<std::string>{"2|"});
  EXPECT_EQ(server_rows("SELECT count(*) FROM normal WHERE period = '1961-1990'"),
            std::vector<std::string>{"1|"});
  // A failing replacement keeps the period's rows.
  server_exec(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
      "'refused'; END $$");
  server_exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON normal FOR EACH ROW WHEN (NEW.statistic = "
      "'lowest') EXECUTE FUNCTION refuse()");
  const store::Outcome o = s.products->replace_normals(
      7, "1991-2020", {cell("mean", 2, 1, "", 30), cell("lowest", 2, -9, "", 30)});
  EXPECT_FALSE(o.ok());
  EXPECT_NE(o.message.find("refused"), std::string::npos) << o.message;
  EXPECT_EQ(latest(period).size(), cells.size());
}

}  // namespace
}  // namespace convrt::pgtest
