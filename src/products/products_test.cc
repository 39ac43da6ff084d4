// The indices and normals commands on small archives built row by row: their files, their
// tables (replaced, not added to, on a second run), a database made before the tables, and
// the failures a user meets.
#include "products/products.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#include "cli/archive_cli.h"
#include "common/value_text.h"
#include "e2e.h"
#include "products/series.h"
#include "store/products_session.h"
#include "support/archive_fixture.h"

namespace convrt::products {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = cli::run_archive(args, out, err, false);
  return {status, out.str(), err.str()};
}

std::string date_text(int y, int m, int d) { return time_text(CivilDate{y, m, d}); }

// Station 7 at 50 degN with the months and days of `first`..`last`: TX 10, TN 5, 2 mm; in
// every year TN -1 on the first three days of January and a trace on 1 February.
void fill_station(fixture::ArchiveFixture& f, int first, int last, double tx = 10) {
  f.station(7, "Seven", 50.0, 10.0, 100.0, "kn");
  f.exec("BEGIN");
  for (int y = first; y <= last; ++y) {
    for (int m = 1; m <= 12; ++m) {
      f.month(7, y, m);
      for (int d = 1; d <= days_in_month(y, m); ++d) {
        const double tn = m == 1 && d <= 3 ? -1 : 5;
        const double rain = m == 2 && d == 1 ? 0.01 : 2;
        f.daily(7, date_text(y, m, d), {{"txtx", tx}, {"tntn", tn}, {"rain", rain}});
      }
    }
  }
  f.exec("COMMIT");
}

// The archive `dir`/a.sqlite with station 7 from `first` to `last` (as fill_station writes it)
// and whatever `more` adds; returns its path.
std::string archive_of_seven(const e2e::TempDir& dir, int first, int last,
                             const std::function<void(fixture::ArchiveFixture&)>& more = {}) {
  const std::string db = dir.file("a.sqlite");
  fixture::ArchiveFixture f(db);
  fill_station(f, first, last);
  if (more) more(f);
  return db;
}

// The synoptic hour `hour` of 1 March 2001.
std::string march_first_at(int hour) {
  return "2001-03-01T" + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00Z";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int64_t count(db::Database& db, const std::string& sql) {
  std::string error;
  const std::optional<int64_t> n = db.query_int(sql, error);
  EXPECT_TRUE(n) << error;
  return n.value_or(-1);
}

TEST(ProductsCommand, IndicesFilesAndTableReplacedPerStation) {
  e2e::TempDir dir;
  const std::string db = archive_of_seven(dir, 2001, 2002);
  const Outcome r =
      run({"indices", "--db", db, "--base", "2001-2002", "-j", "2", "--out", dir.file("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "indices of 1 of 1 station (3 files) into " + dir.file("out") + "\n");
  const std::vector<std::string> annual = lines(dir.read("out/S007_indices_annual.csv"));
  ASSERT_EQ(annual.size(), 3u);
  EXPECT_EQ(annual[0],
            "year,fd,su,id,tr,gsl,txx,tnx,txn,tnn,tn10p,tx10p,tn90p,tx90p,wsdi,csdi,dtr,rx1day,"
            "rx5day,sdii,r10mm,r20mm,rnnmm,cdd,cwd,r95ptot,r99ptot,prcptot");
  // fd 3; gsl: warm (mean 7.5) from 4 January to the year's end.
  EXPECT_EQ(annual[1].substr(0, 28), "2001,3,0,0,0,362,10,5,10,-1,");
  const std::vector<std::string> monthly = lines(dir.read("out/S007_indices_monthly.csv"));
  ASSERT_EQ(monthly.size(), 25u);
  EXPECT_EQ(monthly[0], "year,month,txx,tnx,txn,tnn,tn10p,tx10p,tn90p,tx90p,dtr,rx1day,rx5day");
  EXPECT_EQ(monthly[2].substr(0, 17), "2001,2,10,5,10,5,");
  {
    // The netCDF file read back: years on the time axis, the values, a missing one as fill.
    int nc = -1;
    ASSERT_EQ(nc_open(dir.file("out/S007_indices.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
    int time = -1, fd = -1, txx = -1, gsl = -1;
    ASSERT_EQ(nc_inq_varid(nc, "time", &time), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(nc, "fd", &fd), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(nc, "txx_mon", &txx), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(nc, "gsl", &gsl), NC_NOERR);
    double t[2] = {}, f[2] = {}, m[24] = {};
    EXPECT_EQ(nc_get_var_double(nc, time, t), NC_NOERR);
    EXPECT_EQ(nc_get_var_double(nc, fd, f), NC_NOERR);
    EXPECT_EQ(nc_get_var_double(nc, txx, m), NC_NOERR);
    EXPECT_EQ(t[0], static_cast<double>(day_number(2001, 1, 1) - day_number(1951, 1, 1)));
    EXPECT_EQ(t[1], static_cast<double>(day_number(2002, 1, 1) - day_number(1951, 1, 1)));
    EXPECT_EQ(f[0], 3);
    EXPECT_EQ(m[23], 10);
    char units[64] = {};
    EXPECT_EQ(nc_get_att_text(nc, time, "units", units), NC_NOERR);
    EXPECT_STREQ(units, "days since 1951-01-01 00:00:00");
    nc_close(nc);
  }

  fixture::ArchiveFixture check(db);
  EXPECT_EQ(count(check.db(),
                  "SELECT value FROM climate_index WHERE station = 7 AND \"index\" "
                  "= 'fd' AND year = 2001 AND month IS NULL"),
            3);
  EXPECT_EQ(count(check.db(),
                  "SELECT value FROM climate_index WHERE station = 7 AND \"index\" "
                  "= 'cwd' AND year = 2002"),
            364);  // the trace is a dry day: 2 February 2001 to 31 January 2002
  EXPECT_EQ(count(check.db(),
                  "SELECT value FROM climate_index WHERE \"index\" = 'rx1day' AND "
                  "year = 2001 AND month = 2"),
            2);
  const int64_t rows = count(check.db(), "SELECT count(*) FROM climate_index");
  EXPECT_GT(rows, 27 * 2);
  // A second run replaces the station's rows.
  check.exec("UPDATE daily SET tntn = 5 WHERE date = '2001-01-01'");
  ASSERT_EQ(run({"indices", "--db", db, "--base", "2001-2002", "--out", dir.file("out")}).status,
            0);
  EXPECT_EQ(count(check.db(), "SELECT count(*) FROM climate_index"), rows);
  EXPECT_EQ(count(check.db(),
                  "SELECT value FROM climate_index WHERE \"index\" = 'fd' AND year "
                  "= 2001 AND month IS NULL"),
            2);
}

TEST(ProductsCommand, ADatabaseMadeBeforeTheTablesGetsThem) {
  e2e::TempDir dir;
  const std::string db = archive_of_seven(dir, 2001, 2001, [](fixture::ArchiveFixture& f) {
    f.exec("DROP TABLE climate_index; DROP TABLE normal");
  });
  EXPECT_EQ(run({"indices", "--db", db, "--out", dir.file("i")}).status, 0);
  EXPECT_EQ(run({"normals", "--db", db, "--period", "2001-2001", "--out", dir.file("n")}).status,
            0);
}

TEST(ProductsCommand, FailuresAndUsage) {
  e2e::TempDir dir;
  const std::string db = archive_of_seven(dir, 2001, 2001);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of the error stream
  } cases[] = {
      {{"indices", "--db", db, "--station", "8", "--out", dir.file("o")},
       1,
       "station 8: the archive holds no month of it"},
      {{"indices", "--db", db, "--from", "1990", "--to", "1995", "--out", dir.file("o")},
       1,
       "nothing to compute"},
      {{"indices", "--db", db, "--from", "2002", "--to", "2001", "--out", dir.file("o")},
       2,
       "--to 2001 lies before --from 2002"},
      {{"indices", "--db", db, "--base", "1990-1961", "--out", dir.file("o")}, 2, "YYYY-YYYY"},
      {{"indices", "--db", db, "--base", "61-90", "--out", dir.file("o")}, 2, "YYYY-YYYY"},
      {{"indices", "--db", dir.file("none.sqlite"), "--out", dir.file("o")},
       1,
       "no archive database at"},
      {{"indices", "--db", db}, 2, "--out"},
      {{"normals", "--db", db, "--period", "1961-1990", "--out", dir.file("o")},
       1,
       "nothing to compute"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[3] << " " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST(ProductsCommand, NormalsFileAndTable) {
  e2e::TempDir dir;
  // Eight synoptic hours of wind in knots on one day, and the four main ones on the next.
  const std::string db = archive_of_seven(dir, 2001, 2002, [](fixture::ArchiveFixture& f) {
    for (int h = 0; h < 24; h += 3)
      f.observation(7, march_first_at(h), {{"ff", 10.0}, {"qff", 1000.0 + h}});
  });
  const Outcome r = run({"normals", "--db", db, "--period", "2001-2002", "--out", dir.file("n")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> csv = lines(dir.read("n/S007_normals.csv"));
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv[0],
            "element,statistic,unit,jan,feb,mar,apr,may,jun,jul,aug,sep,oct,nov,dec,annual,"
            "years_jan,years_feb,years_mar,years_apr,years_may,years_jun,years_jul,years_aug,"
            "years_sep,years_oct,years_nov,years_dec,years_annual");
  EXPECT_EQ(csv[2],
            "txtx,mean,degC,10,10,10,10,10,10,10,10,10,10,10,10,10,2,2,2,2,2,2,2,2,2,2,2,2,2");
  // February's total loses a millimetre to the trace.
  bool rain = false;
  for (const std::string& line : csv) {
    if (line.rfind("rain,total,mm,62,54,62,", 0) == 0) rain = true;
  }
  EXPECT_TRUE(rain) << dir.read("n/S007_normals.csv");
  fixture::ArchiveFixture check(db);
  EXPECT_EQ(count(check.db(),
                  "SELECT years FROM normal WHERE station = 7 AND period = "
                  "'2001-2002' AND element = 'tntn' AND statistic = 'lowest' AND "
                  "month IS NULL"),
            2);
  EXPECT_EQ(count(check.db(),
                  "SELECT count(*) FROM normal WHERE value = '2001-01-01' AND "
                  "statistic = 'lowest_date'"),
            2);  // January and the year
  // A month of wind needs 26 of its 31 days: one day of wind is no monthly mean.
  EXPECT_EQ(count(check.db(),
                  "SELECT count(*) FROM normal WHERE element = 'ff' AND value IS "
                  "NOT NULL"),
            0);
}

TEST(ProductsCommand, IndicesAndNormalsReadTheFinalValues) {
  e2e::TempDir dir;
  // A maximum of 31.5 on 10 July corrected to 11.5, a maximum of 40 on 20 July flagged wrong
  // and rejected, a minimum of -1 on 2 January corrected to 3.
  const std::string db = archive_of_seven(dir, 2001, 2001, [](fixture::ArchiveFixture& f) {
    f.exec("UPDATE daily SET txtx = 31.5 WHERE date = '2001-07-10'");
    f.exec("UPDATE daily SET txtx = 40 WHERE date = '2001-07-20'");
    f.exec(
        "INSERT INTO correction(station, time, element, value, reason, corrected_by, "
        "corrected_at, original) VALUES (7, '2001-07-10', 'txtx', 11.5, 'typing', 'kim', "
        "'2026-01-01T00:00:00Z', 31.5), (7, '2001-01-02', 'tntn', 3, 'typing', 'kim', "
        "'2026-01-01T00:00:00Z', -1)");
    f.exec(
        "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, "
        "status) VALUES (7, '2001-07-20', 'txtx', 'limits', 'wrong', 40, '', 'rejected')");
  });
  const auto annual = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"indices",   "--db",  db,           "--base",
                                     "2001-2001", "--out", dir.file("i")};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return lines(dir.read("i/S007_indices_annual.csv")).at(1).substr(0, 25);
  };
  // year,fd,su,id,tr,gsl,txx: the final values leave 2 frost days, no summer day, txx 11.5.
  EXPECT_EQ(annual({}), "2001,2,0,0,0,362,11.5,5,1");
  EXPECT_EQ(annual({"--original"}), "2001,3,2,0,0,362,40,5,10,");
  const auto july_txtx = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"normals",   "--db",  db,           "--period",
                                     "2001-2001", "--out", dir.file("n")};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line : lines(dir.read("n/S007_normals.csv"))) {
      if (line.rfind("txtx,highest,", 0) == 0) return line;
    }
    return std::string("no highest maximum");
  };
  EXPECT_EQ(july_txtx({}).rfind("txtx,highest,degC,10,10,10,10,10,10,11.5,10,", 0), 0u);
  EXPECT_EQ(july_txtx({"--original"}).rfind("txtx,highest,degC,10,10,10,10,10,10,40,10,", 0), 0u);
}

TEST(ProductsSeries, DailyMeansOfTheSynopticHoursAndTheWindInMetresPerSecond) {
  const double n = NAN;
  struct Case {
    double hours[8];
    double mean;  // NaN: none
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, 4.5},
      {{1, n, 3, n, 5, n, 7, n}, 4},  // the four main hours
      {{1, 2, 3, 4, 5, 6, n, 8}, n},  // 18 UTC missing
  };
  for (const Case& c : cases) {
    const double got = synoptic_daily_mean(c.hours);
    if (std::isnan(c.mean)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_DOUBLE_EQ(got, c.mean);
    }
  }
  e2e::TempDir dir;
  fixture::ArchiveFixture f(dir.file("a.sqlite"));
  f.station(7, "Seven", -20.0, 10.0, 100.0, "kn");
  f.month(7, 2001, 3);
  for (int h = 0; h < 24; h += 3) f.observation(7, march_first_at(h), {{"ff", 10.0}});
  f.daily(7, "2001-03-02", {{"rain", 0.01}, {"txtx", 12.5}});
  std::vector<StationSpan> spans;
  std::vector<int> missing;
  std::string error;
  store::Outcome o;
  const std::unique_ptr<store::Store> st = store::open_store(dir.file("a.sqlite"), o);
  ASSERT_TRUE(st) << o.message;
  const std::unique_ptr<store::ProductsSession> session = st->products(o);
  ASSERT_TRUE(session) << o.message;
  const std::unique_ptr<store::ProductsReader> reader = session->snapshot(o);
  ASSERT_TRUE(reader) << o.message;
  session->release();
  ASSERT_TRUE(list_stations(*reader, {}, spans, missing, error)) << error;
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].latitude, -20.0);
  DaySeries s;
  ASSERT_TRUE(read_series(*reader, spans[0], true, Source::kFinal, s, error)) << error;
  EXPECT_EQ(s.first_year, 2001);
  EXPECT_EQ(s.days(), 365u);
  EXPECT_NEAR(s.ff[static_cast<std::size_t>(s.index(2001, 3, 1))], 10 * 1852.0 / 3600, 1e-12);
  EXPECT_EQ(s.rain[static_cast<std::size_t>(s.index(2001, 3, 2))], 0.0);
  EXPECT_EQ(s.tx[static_cast<std::size_t>(s.index(2001, 3, 2))], 12.5);
  EXPECT_TRUE(std::isnan(s.tx[0]));
}

}  // namespace
}  // namespace convrt::products
