// The checks on small fixture archives: for each check a value just inside and just outside its
// threshold; the selection, the replacement of earlier flags, the CSV file and the errors.
#include "qc/check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/value_text.h"
#include "e2e.h"
#include "psychro/humidity.h"
#include "qc/checks.h"
#include "store/sqlite.h"
#include "support/archive_fixture.h"

namespace convrt::qc {
namespace {

using fixture::ArchiveFixture;

constexpr int kStation = 745;

std::string T(int day, int hour, int month = 1) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2000-%02d-%02dT%02d:00:00Z", month, day, hour);
  return buf;
}

std::string D(int day, int month = 1) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "2000-%02d-%02d", month, day);
  return buf;
}

// The fixture's clean weather: a diurnal cycle of 8 degC on a slow warming, the dew point and
// wet bulb below the dry bulb, the extremes around the dry bulbs, a pressure that changes a
// little every hour, no precipitation and no weather; `offset` moves the temperatures.
double tt_of(int month, int day, int slot, double offset = 0.5) {
  const double x = month + 0.3 * day + offset + 4.0 * std::sin(std::numbers::pi * (slot - 3) / 4.0);
  return std::round(x * 10.0) / 10.0;
}
double qff_of(int day, int slot) { return 1015.0 + 0.1 * ((day * 8 + slot) % 7); }

// The difference in hPa between the vapour pressure at `td` and at the dew point that the
// psychrometer gives for `tt`, `tw` and `qfe`.
double psychrometer_gap(double tt, double tw, double td, double qfe) {
  const HumResult h =
      HUMCAL(static_cast<float>(qfe), static_cast<float>(tt), static_cast<float>(tw));
  return std::abs(ESWAT(td + 273.15) - ESWAT(static_cast<double>(h.TD) + 273.15));
}

// The wet bulb (to 0.1 degC, between the dew point and the dry bulb) whose psychrometer dew
// point comes nearest to `td`.
double tw_of(double tt, double td, double qfe) {
  double best = tt;
  for (double tw = std::round(td * 10) / 10; tw <= tt + 1e-9; tw = std::round(tw * 10 + 1) / 10) {
    if (psychrometer_gap(tt, tw, td, qfe) < psychrometer_gap(tt, best, td, qfe)) best = tw;
  }
  return best;
}

void clean_month(ArchiveFixture& f, int station, int month, int days, double offset = 0.5) {
  f.exec("BEGIN");
  f.month(station, 2000, month, "converted", "End Of Program With Successful ", days);
  for (int day = 1; day <= days; ++day) {
    double lo = 99, hi = -99;
    for (int slot = 0; slot < 8; ++slot) {
      const double tt = tt_of(month, day, slot, offset);
      const double qff = qff_of(day, slot);
      lo = std::min(lo, tt);
      hi = std::max(hi, tt);
      f.observation(station, T(day, 3 * slot, month),
                    {{"vv", 20.0},
                     {"n", 4},
                     {"dd", 180},
                     {"ff", 4},
                     {"tt", tt},
                     {"tw", tw_of(tt, tt - 2.5, qff - 12)},
                     {"td", tt - 2.5},
                     {"u", 80},
                     {"e", 7.0},
                     {"qfe", qff - 12},
                     {"qff", qff},
                     {"ww", 2},
                     {"w1", 1},
                     {"w2", 1},
                     {"cl", 1},
                     {"cm", 2},
                     {"ch", 0}});
    }
    f.daily(station, D(day, month),
            {{"txtx", hi + 0.5},
             {"tntn", lo - 0.5},
             {"tgtg", std::floor(lo - 2.5)},
             {"sun", 2.0 + 0.1 * day},
             {"rain", 0.0},
             {"evap", 0.5},
             {"dd_day", 180},
             {"ff_day", 5}});
    for (int hour : {3, 9, 15}) {
      for (int depth : {5, 10, 20, 30, 50, 100}) {
        f.soil(station, T(day, hour, month), depth, 2.0 + 0.01 * depth + 0.1 * day);
      }
    }
  }
  f.exec("COMMIT");
}

// Sets one stored value (NULL for nullopt). `key` is the time or date; soil needs its depth.
void set(ArchiveFixture& f, std::string_view table, std::string_view column, int station,
         std::string_view key, std::optional<double> value, int depth_cm = 0) {
  const std::string key_column = table == "daily" ? "date" : "time";
  std::string sql = "UPDATE " + std::string(table) + " SET " + std::string(column) +
                    " = ?1 WHERE station = ?2 AND " + key_column + " = ?3";
  if (table == "soil") sql += " AND depth_cm = ?4";
  std::string error;
  db::Statement s = f.db().prepare(sql, error);
  ASSERT_TRUE(s.valid()) << error;
  s.bind(1, value).bind(2, station).bind_text(3, key);
  if (table == "soil") s.bind(4, depth_cm);
  ASSERT_TRUE(s.run()) << f.db().last_error();
  ASSERT_EQ(sqlite3_changes(f.db().handle()), 1) << table << " " << column << " " << key;
}

struct FlagRow {
  int station;
  std::string time, element, check, severity;
  std::optional<double> value;
  std::string detail;
  bool operator==(const FlagRow&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const FlagRow& r) {
    o << "{" << r.station << " " << r.time << " " << r.element << " " << r.check << " "
      << r.severity << " ";
    if (r.value) {
      o << *r.value;
    } else {
      o << "NULL";
    }
    return o << " \"" << r.detail << "\"}";
  }
};

std::vector<FlagRow> flags(ArchiveFixture& f) {
  std::string error;
  db::Statement s = f.db().prepare(
      "SELECT station, time, element, \"check\", severity, value, detail FROM qc_flag "
      "ORDER BY station, time, element, \"check\", detail",
      error);
  EXPECT_TRUE(s.valid()) << error;
  std::vector<FlagRow> rows;
  while (s.valid() && s.step() == db::Statement::Step::kRow) {
    rows.push_back({static_cast<int>(s.column_int(0)), s.column_text(1), s.column_text(2),
                    s.column_text(3), s.column_text(4), s.column_optional_double(5),
                    s.column_text(6)});
  }
  return rows;
}

struct Outcome {
  int status;
  std::string out, err;
};

Outcome check(const std::string& db, archive::Selection selection = {}, std::string csv = "") {
  CheckOptions o;
  o.db = db;
  o.selection = std::move(selection);
  o.csv = std::move(csv);
  std::ostringstream out, err;
  const int status = run_check(o, out, err);
  return {status, out.str(), err.str()};
}

// ---------------------------------------------------------------------------------------------
// One check at a time: each case edits a clean month of station 745 (January 2000, 10 days) and
// names the flags it expects from the checks it looks at; those checks must flag exactly that.

struct Edit {
  std::string table, column, key;
  std::optional<double> value;
  int depth_cm = 0;
};

struct Expect {
  std::string check, time, element;
  bool operator==(const Expect&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Expect& e) {
    return o << "{" << e.check << " " << e.time << " " << e.element << "}";
  }
};

struct Site {
  std::optional<double> latitude = 50.0;
  std::optional<double> elevation = 100.0;
  std::optional<std::string> unit = "m/s";
};

// The other side of a threshold: the case's edits with `value` as the last edit's value, named
// `name`, flag `expect`. A case with an empty name here has no other side.
struct Beyond {
  std::string name;
  std::optional<double> value;
  std::vector<Expect> expect;
};

struct Case {
  std::string name;
  std::vector<Edit> edits;
  std::vector<std::string> checks;  // the checks whose flags are compared
  std::vector<Expect> expect;
  Beyond beyond = {};
  Site site = {};
};

double tt(int day, int hour) { return tt_of(1, day, hour / 3); }

using Edits = std::vector<Edit>;

// The edits of `a`, then those of `b`.
Edits operator+(Edits a, const Edits& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Dry bulbs of 5.0 degC at `count` observations from slot `first_slot` of `first_day`.
Edits flat_tt(int first_day, int first_slot, int count) {
  Edits edits;
  for (int i = 0; i < count; ++i) {
    const int n = first_slot + i;
    edits.push_back({"observation", "tt", T(first_day + n / 8, 3 * (n % 8)), 5.0});
  }
  return edits;
}

// `column` at `v` on `days` days in a row from `first_day`.
Edits daily_run(std::string_view column, int first_day, int days, double v) {
  Edits edits;
  for (int d = first_day; d < first_day + days; ++d)
    edits.push_back({"daily", std::string(column), D(d), v});
  return edits;
}

// A maximum of 30.0 on `days` days, every other day first, so that no run of 5 forms.
Edits maximum_on_days(int days) {
  Edits edits;
  for (int i = 0; i < days; ++i)
    edits.push_back({"daily", "txtx", D(i < 5 ? 1 + 2 * i : 2 * (i - 5) + 2), 30.0});
  return edits;
}

// Dry bulbs rounded to the half degree, from the 1st on, until `want` of the month's 80 end in
// .0 or .5.
Edits halves(int want) {
  Edits edits;
  int count = 0;
  for (int d = 1; d <= 10; ++d) {
    for (int h = 0; h < 24; h += 3) count += std::llround(tt(d, h) * 10) % 5 == 0;
  }
  for (int d = 1; d <= 10 && count < want; ++d) {
    for (int h = 0; h < 24 && count < want; h += 3) {
      if (std::llround(tt(d, h) * 10) % 5 == 0) continue;
      edits.push_back({"observation", "tt", T(d, h), std::round(tt(d, h) * 2) / 2});
      ++count;
    }
  }
  return edits;
}

// Cloud cover `n` at every observation of the 5th.
Edits cloud_all_day(double n) {
  Edits edits;
  for (int h = 0; h < 24; h += 3) edits.push_back({"observation", "n", T(5, h), n});
  return edits;
}

// The flags of `check` on the 5th's sunshine and on each of its cloud covers.
std::vector<Expect> sun_and_clouds_flagged(const std::string& check) {
  std::vector<Expect> expect = {{check, D(5), "sun"}};
  for (int h = 0; h < 24; h += 3) expect.push_back({check, T(5, h), "n"});
  return expect;
}

// The fixture's dew point at 12 UTC on the 5th lowered a tenth at a time, as long as it stays
// within 0.5 hPa of the psychrometer's; a tenth lower is the first one beyond.
double last_td_within_psychrometer() {
  const double t = tt(5, 12), qfe = qff_of(5, 4) - 12, tw = tw_of(t, t - 2.5, qfe);
  double td = t - 2.5;
  while (psychrometer_gap(t, tw, std::round((td - 0.1) * 10) / 10, qfe) <= 0.5) {
    td = std::round((td - 0.1) * 10) / 10;
  }
  return td;
}

// Each row a case; a row with a `beyond` is two, the value just inside its threshold and the
// one just outside.
std::vector<Case> rows() {
  const double hi5 = tt(5, 15), lo5 = tt(5, 3);  // the extremes of the 5th's dry bulbs
  const double tx5 = hi5 + 0.5, tn5 = lo5 - 0.5;
  const double td_inside = last_td_within_psychrometer();
  const std::vector<std::string> step_and_spike = {"tt_step", "tt_spike"};
  return {
      // Gross limits.
      {"tt at its limit",
       {{"observation", "tt", T(5, 12), 60.0}},
       {"gross_limit"},
       {},
       {"tt above its limit", 60.1, {{"gross_limit", T(5, 12), "tt"}}}},
      {"qff at its limit",
       {{"observation", "qff", T(5, 12), 870.0}},
       {"gross_limit"},
       {},
       {"qff below its limit", 869.9, {{"gross_limit", T(5, 12), "qff"}}}},
      {"humidity 0",
       {{"observation", "u", T(5, 12), 0}},
       {"gross_limit"},
       {{"gross_limit", T(5, 12), "u"}}},
      {"wind 75 m/s",
       {{"observation", "ff", T(5, 12), 75}},
       {"gross_limit"},
       {},
       {"wind 76 m/s", 76, {{"gross_limit", T(5, 12), "ff"}}}},
      {"wind 76 kn",
       {{"observation", "ff", T(5, 12), 76}},
       {"gross_limit"},
       {},
       {},
       {50.0, 100.0, "kn"}},
      {"daily wind 76 in an unknown unit",
       {{"daily", "ff_day", D(5), 76}},
       {"gross_limit"},
       {},
       {"daily wind 146 in an unknown unit", 146, {{"gross_limit", D(5), "ff_day"}}},
       {50.0, 100.0, std::nullopt}},
      {"evaporation above its limit",
       {{"daily", "evap", D(5), 50.1}},
       {"gross_limit"},
       {{"gross_limit", D(5), "evap"}}},
      {"soil at its limit",
       {{"soil", "ts", T(5, 9), 70.0, 20}},
       {"gross_limit"},
       {},
       {"soil above its limit", 70.1, {{"gross_limit", T(5, 9), "ts"}}}},
      // Code figures: whole numbers of their table only.
      {"cloud cover 4.5 is no code figure",
       {{"observation", "n", T(5, 12), 4.5}},
       {"gross_limit"},
       {{"gross_limit", T(5, 12), "n"}}},
      {"present weather 61.5 is no code figure",
       {{"observation", "ww", T(5, 12), 61.5}},
       {"gross_limit"},
       {{"gross_limit", T(5, 12), "ww"}}},
      {"past weather 9 is a code figure",
       {{"observation", "w1", T(5, 12), 9}},
       {"gross_limit"},
       {}},
      // Sunshine and the day length: 8.23 h at 50 N on 5 January, 16.20 h at 50 S.
      {"sunshine within the day length",
       {{"daily", "sun", D(5), 8.7}},
       {"sun_above_daylength"},
       {},
       {"sunshine above the day length", 8.8, {{"sun_above_daylength", D(5), "sun"}}}},
      {"sunshine of a southern summer",
       {{"daily", "sun", D(5), 14.9}},
       {"sun_above_daylength"},
       {},
       {},
       {-50.0, 100.0, "m/s"}},
      {"sunshine at an unknown latitude",
       {{"daily", "sun", D(5), 14.9}},
       {"sun_above_daylength", "gross_limit"},
       {},
       {},
       {std::nullopt, 100.0, "m/s"}},
      // Dew point and wet bulb.
      {"dew point at the tolerance",
       {{"observation", "td", T(5, 12), tt(5, 12) + 0.5}},
       {"td_above_tt"},
       {},
       {"dew point above the dry bulb",
        tt(5, 12) + 0.6,
        {{"td_above_tt", T(5, 12), "td"}, {"td_above_tt", T(5, 12), "tt"}}}},
      {"wet bulb at the tolerance",
       {{"observation", "tw", T(5, 12), tt(5, 12) + 0.5}},
       {"tw_above_tt"},
       {},
       {"wet bulb above the dry bulb",
        tt(5, 12) + 0.6,
        {{"tw_above_tt", T(5, 12), "tt"}, {"tw_above_tt", T(5, 12), "tw"}}}},
      // Extremes.
      {"minimum equal to the maximum",
       {{"daily", "tntn", D(5), tx5}},
       {"tn_above_tx"},
       {},
       {"minimum above the maximum",
        tx5 + 0.1,
        {{"tn_above_tx", D(5), "tntn"}, {"tn_above_tx", D(5), "txtx"}}}},
      {"maximum 1.0 below the highest dry bulb",
       {{"daily", "txtx", D(5), hi5 - 1.0}},
       {"tx_below_hourly"},
       {},
       {"maximum 1.1 below the highest dry bulb",
        hi5 - 1.1,
        {{"tx_below_hourly", D(5), "txtx"}, {"tx_below_hourly", T(5, 15), "tt"}}}},
      {"minimum 1.0 above the lowest dry bulb",
       {{"daily", "tntn", D(5), lo5 + 1.0}},
       {"tn_above_hourly"},
       {},
       {"minimum 1.1 above the lowest dry bulb",
        lo5 + 1.1,
        {{"tn_above_hourly", D(5), "tntn"}, {"tn_above_hourly", T(5, 3), "tt"}}}},
      {"maximum 6.0 above the highest dry bulb",
       {{"daily", "txtx", D(5), hi5 + 6.0}},
       {"tx_above_hourly"},
       {},
       {"maximum 6.1 above the highest dry bulb",
        hi5 + 6.1,
        {{"tx_above_hourly", D(5), "txtx"}, {"tx_above_hourly", T(5, 15), "tt"}}}},
      {"maximum 6.1 above the highest of seven dry bulbs",
       {{"daily", "txtx", D(5), hi5 + 6.1}, {"observation", "tt", T(5, 0), std::nullopt}},
       {"tx_above_hourly"},
       {}},
      {"minimum 6.0 below the lowest dry bulb",
       {{"daily", "tntn", D(5), lo5 - 6.0}},
       {"tn_below_hourly"},
       {},
       {"minimum 6.1 below the lowest dry bulb",
        lo5 - 6.1,
        {{"tn_below_hourly", D(5), "tntn"}, {"tn_below_hourly", T(5, 3), "tt"}}}},
      {"grass minimum 5.0 above the minimum",
       {{"daily", "tgtg", D(5), tn5 + 5.0}},
       {"tg_above_tn"},
       {},
       {"grass minimum 5.1 above the minimum",
        tn5 + 5.1,
        {{"tg_above_tn", D(5), "tgtg"}, {"tg_above_tn", D(5), "tntn"}}}},
      // Station pressure.
      {"station pressure at the tolerance",
       {{"observation", "qfe", T(5, 12), qff_of(5, 4) + 0.5}},
       {"qfe_above_qff"},
       {},
       {"station pressure above sea-level pressure",
        qff_of(5, 4) + 0.6,
        {{"qfe_above_qff", T(5, 12), "qfe"}, {"qfe_above_qff", T(5, 12), "qff"}}}},
      {"station pressure above sea-level pressure at sea level",
       {{"observation", "qfe", T(5, 12), qff_of(5, 4) + 0.6}},
       {"qfe_above_qff"},
       {},
       {},
       {50.0, 0.0, "m/s"}},
      {"station pressure above sea-level pressure, elevation unknown",
       {{"observation", "qfe", T(5, 12), qff_of(5, 4) + 0.6}},
       {"qfe_above_qff"},
       {},
       {},
       {50.0, std::nullopt, "m/s"}},
      // Precipitation and weather. The day's amount is that of 18 UTC the day before to 18 UTC.
      {"two traces without weather",
       {{"daily", "rain", D(5), 0.02}},
       {"rain_without_weather"},
       {},
       {"measurable precipitation without weather", 0.1, {{"rain_without_weather", D(5), "rain"}}}},
      {"precipitation with rain at 09 UTC",
       {{"daily", "rain", D(5), 4.0}, {"observation", "ww", T(5, 9), 61}},
       {"rain_without_weather"},
       {}},
      {"precipitation with rain at 21 UTC the day before",
       {{"daily", "rain", D(5), 4.0}, {"observation", "ww", T(4, 21), 61}},
       {"rain_without_weather"},
       {}},
      {"precipitation with rain only after 18 UTC",
       {{"daily", "rain", D(5), 4.0}, {"observation", "ww", T(5, 21), 61}},
       {"rain_without_weather"},
       {{"rain_without_weather", D(5), "rain"}}},
      {"precipitation with past weather rain",
       {{"daily", "rain", D(5), 4.0}, {"observation", "w1", T(5, 12), 6}},
       {"rain_without_weather"},
       {}},
      // A figure beyond its table says nothing of the weather (the gross limits flag it).
      {"precipitation with a present weather beyond its table",
       {{"daily", "rain", D(5), 4.0}, {"observation", "ww", T(5, 9), 1e12}},
       {"rain_without_weather"},
       {{"rain_without_weather", D(5), "rain"}}},
      {"precipitation with a past weather of 6.5",
       {{"daily", "rain", D(5), 4.0}, {"observation", "w1", T(5, 12), 6.5}},
       {"rain_without_weather"},
       {{"rain_without_weather", D(5), "rain"}}},
      {"a present weather beyond its table on a dry day",
       {{"observation", "ww", T(5, 6), 1e12}},
       {"weather_without_rain"},
       {}},
      {"rain falling on a dry day",
       {{"observation", "ww", T(5, 6), 61}},
       {"weather_without_rain"},
       {{"weather_without_rain", D(5), "rain"}, {"weather_without_rain", D(5), "ww"}}},
      {"rain falling on a day with a trace",
       {{"observation", "ww", T(5, 6), 61}, {"daily", "rain", D(5), 0.01}},
       {"weather_without_rain"},
       {}},
      {"diamond dust on a dry day",
       {{"observation", "ww", T(5, 6), 76}},
       {"weather_without_rain"},
       {}},
      {"rain falling at 21 UTC counts for the next day",
       {{"observation", "ww", T(5, 21), 63}},
       {"weather_without_rain"},
       {{"weather_without_rain", D(6), "rain"}, {"weather_without_rain", D(6), "ww"}}},
      {"rain falling on a day without an amount",
       {{"observation", "ww", T(5, 6), 61}, {"daily", "rain", D(5), std::nullopt}},
       {"weather_without_rain"},
       {}},
      // Steps and spikes of the dry bulb: the last observation may step, an inner one spike.
      {"a step of 9.0",
       {{"observation", "tt", T(10, 21), tt(10, 18) + 9.0}},
       step_and_spike,
       {},
       {"a step up of 9.1", tt(10, 18) + 9.1, {{"tt_step", T(10, 21), "tt"}}}},
      {"a step down of 9.1",
       {{"observation", "tt", T(10, 21), tt(10, 18) - 9.1}},
       step_and_spike,
       {{"tt_step", T(10, 21), "tt"}}},
      // The neighbours of 03 UTC on the 5th read the same, 0.2 degC.
      {"a spike of 9.0",
       {{"observation", "tt", T(5, 3), tt(5, 0) + 9.0}},
       step_and_spike,
       {},
       {"a spike up of 9.1", tt(5, 0) + 9.1, {{"tt_spike", T(5, 3), "tt"}}}},
      {"a spike down of 9.1",
       {{"observation", "tt", T(5, 3), tt(5, 6) - 9.1}},
       step_and_spike,
       {{"tt_spike", T(5, 3), "tt"}}},
      {"a spike before a missing value is a step",
       {{"observation", "tt", T(5, 12), tt(5, 9) + 20.0},
        {"observation", "tt", T(5, 15), std::nullopt}},
       step_and_spike,
       {{"tt_step", T(5, 12), "tt"}}},
      {"no step across a missing value",
       {{"observation", "tt", T(5, 12), std::nullopt},
        {"observation", "tt", T(5, 15), 40.0},
        {"observation", "tt", T(5, 18), std::nullopt}},
       step_and_spike,
       {}},
      // Pressure.
      {"a pressure step of 9.0",
       {{"observation", "qff", T(10, 21), qff_of(10, 6) + 9.0}},
       {"pressure_step", "pressure_spike"},
       {},
       {"a sea-level pressure step of 9.1",
        qff_of(10, 6) + 9.1,
        {{"pressure_step", T(10, 21), "qff"}}}},
      {"a station pressure spike of 9.1",
       {{"observation", "qfe", T(5, 12), std::max(qff_of(5, 3), qff_of(5, 5)) - 12 + 9.1}},
       {"pressure_step", "pressure_spike"},
       {{"pressure_spike", T(5, 12), "qfe"}}},
      // Steps of the dew point and the humidity (80 % all month).
      {"a dew-point step of 9.0",
       {{"observation", "td", T(10, 21), tt(10, 18) - 2.5 + 9.0}},
       {"td_step", "td_spike"},
       {},
       {"a dew-point step of 9.1", tt(10, 18) - 2.5 + 9.1, {{"td_step", T(10, 21), "td"}}}},
      {"a humidity step of 60",
       {{"observation", "u", T(10, 21), 20}},
       {"u_step"},
       {},
       {"a humidity step of 61", 19, {{"u_step", T(10, 21), "u"}}}},
      // Calm: direction 0 with speed 0 only.
      {"calm",
       {{"observation", "dd", T(5, 12), 0}, {"observation", "ff", T(5, 12), 0}},
       {"calm_with_speed", "direction_without_speed"},
       {},
       {"calm with a speed of 1",
        1,
        {{"calm_with_speed", T(5, 12), "dd"}, {"calm_with_speed", T(5, 12), "ff"}}}},
      {"a direction with speed 0",
       {{"observation", "ff", T(5, 12), 0}},
       {"calm_with_speed", "direction_without_speed"},
       {{"direction_without_speed", T(5, 12), "dd"}, {"direction_without_speed", T(5, 12), "ff"}}},
      // Humidity against dry bulb and dew point: a dew point equal to the dry bulb gives 100 %.
      {"humidity 10 below saturation",
       {{"observation", "td", T(5, 12), tt(5, 12)}, {"observation", "u", T(5, 12), 90}},
       {"u_vs_td"},
       {},
       {"humidity 11 below saturation",
        89,
        {{"u_vs_td", T(5, 12), "td"}, {"u_vs_td", T(5, 12), "tt"}, {"u_vs_td", T(5, 12), "u"}}}},
      // Dew point against the psychrometer: 0.5 hPa of vapour pressure.
      {"dew point just inside the psychrometer's",
       {{"observation", "td", T(5, 12), td_inside}},
       {"td_vs_psychrometer"},
       {},
       {"dew point just outside the psychrometer's",
        std::round((td_inside - 0.1) * 10) / 10,
        {{"td_vs_psychrometer", T(5, 12), "qfe"},
         {"td_vs_psychrometer", T(5, 12), "td"},
         {"td_vs_psychrometer", T(5, 12), "tt"},
         {"td_vs_psychrometer", T(5, 12), "tw"}}}},
      // Fog, mist and visibility.
      {"fog below 1 km",
       {{"observation", "ww", T(5, 12), 45}, {"observation", "vv", T(5, 12), 0.9}},
       {"fog_visibility", "visibility_without_weather"},
       {}},
      {"fog at 1 km",
       {{"observation", "ww", T(5, 12), 45}, {"observation", "vv", T(5, 12), 1.0}},
       {"fog_visibility"},
       {{"fog_visibility", T(5, 12), "vv"}, {"fog_visibility", T(5, 12), "ww"}}},
      {"fog in patches at 20 km", {{"observation", "ww", T(5, 12), 41}}, {"fog_visibility"}, {}},
      {"mist at 5 km",
       {{"observation", "ww", T(5, 12), 10}, {"observation", "vv", T(5, 12), 5.0}},
       {"mist_visibility"},
       {},
       {"mist at 5.1 km",
        5.1,
        {{"mist_visibility", T(5, 12), "vv"}, {"mist_visibility", T(5, 12), "ww"}}}},
      {"visibility of 1 km without weather",
       {{"observation", "vv", T(5, 12), 1.0}},
       {"visibility_without_weather"},
       {},
       {"visibility of 0.9 km without weather",
        0.9,
        {{"visibility_without_weather", T(5, 12), "vv"},
         {"visibility_without_weather", T(5, 12), "ww"}}}},
      {"visibility of 0.9 km in haze",
       {{"observation", "vv", T(5, 12), 0.9}, {"observation", "ww", T(5, 12), 5}},
       {"visibility_without_weather"},
       {}},
      // Cloud cover 0 (the fixture reports low cloud 1 and medium cloud 2).
      {"1 okta with rain and cloud types",
       {{"observation", "n", T(5, 12), 1}, {"observation", "ww", T(5, 12), 61}},
       {"clear_with_precipitation", "clear_with_clouds"},
       {}},
      {"no cloud with rain and cloud types",
       {{"observation", "n", T(5, 12), 0}, {"observation", "ww", T(5, 12), 61}},
       {"clear_with_precipitation", "clear_with_clouds"},
       {{"clear_with_clouds", T(5, 12), "cl"},
        {"clear_with_clouds", T(5, 12), "cm"},
        {"clear_with_clouds", T(5, 12), "n"},
        {"clear_with_precipitation", T(5, 12), "n"},
        {"clear_with_precipitation", T(5, 12), "ww"}}},
      {"no cloud and no cloud types",
       {{"observation", "n", T(5, 12), 0},
        {"observation", "cl", T(5, 12), 0},
        {"observation", "cm", T(5, 12), 0}},
       {"clear_with_precipitation", "clear_with_clouds"},
       {}},
      // Cloud cover and sunshine over the day (8.23 h of day at 50 N on 5 January).
      {"overcast all day with 4.0 h of sunshine",
       Edits{{"daily", "sun", D(5), 4.0}} + cloud_all_day(8),
       {"overcast_with_sunshine"},
       {}},
      {"overcast all day with 4.1 h of sunshine",
       Edits{{"daily", "sun", D(5), 4.1}} + cloud_all_day(8),
       {"overcast_with_sunshine"},
       sun_and_clouds_flagged("overcast_with_sunshine")},
      {"clear all day without sunshine",
       Edits{{"daily", "sun", D(5), 0.0}} + cloud_all_day(1),
       {"clear_without_sunshine"},
       sun_and_clouds_flagged("clear_without_sunshine")},
      {"clear all day without sunshine in the polar night",
       Edits{{"daily", "sun", D(5), 0.0}} + cloud_all_day(1),
       {"clear_without_sunshine"},
       {},
       {},
       {70.0, 100.0, "m/s"}},
      {"clear all day with sunshine",
       Edits{{"daily", "sun", D(5), 0.1}} + cloud_all_day(1),
       {"clear_without_sunshine"},
       {}},
      // Daily values repeated: on 9 or 10 days of the month, on 4 or 5 days in a row.
      {"a maximum on 9 days", maximum_on_days(9), {"toomany"}, {}},
      {"a maximum on 10 days", maximum_on_days(10), {"toomany"}, {{"toomany", D(1), "txtx"}}},
      {"a maximum on 4 days in a row", daily_run("txtx", 3, 4, 30.0), {"flat"}, {}},
      {"a maximum on 5 days in a row",
       daily_run("txtx", 3, 5, 30.0),
       {"flat"},
       {{"flat", D(3), "txtx"},
        {"flat", D(4), "txtx"},
        {"flat", D(5), "txtx"},
        {"flat", D(6), "txtx"},
        {"flat", D(7), "txtx"}}},
      {"rain of 2.0 mm on 5 days in a row",
       daily_run("rain", 3, 5, 2.0),
       {"flat"},
       {{"flat", D(3), "rain"},
        {"flat", D(4), "rain"},
        {"flat", D(5), "rain"},
        {"flat", D(6), "rain"},
        {"flat", D(7), "rain"}}},
      {"traces on 5 days in a row", daily_run("rain", 1, 10, 0.01), {"flat", "toomany"}, {}},
      // Rounding: of the month's 80 dry bulbs 63 or 64 end in .0 or .5.
      {"63 dry bulbs of 80 at .0 or .5", halves(63), {"rounding"}, {}},
      {"64 dry bulbs of 80 at .0 or .5", halves(64), {"rounding"}, {{"rounding", D(1), "tt"}}},
      // Limits of the latitude band and season: -72 to 32 degC in a winter at 50 N.
      {"dry bulb of 32.0 in January at 50 N",
       {{"observation", "tt", T(5, 12), 32.0}},
       {"band_limit"},
       {},
       {"dry bulb of 32.1 in January at 50 N", 32.1, {{"band_limit", T(5, 12), "tt"}}}},
      {"maximum of 32.1 in January at 50 S (summer)",
       {{"daily", "txtx", D(5), 32.1}},
       {"band_limit"},
       {},
       {},
       {-50.0, 100.0, "m/s"}},
      {"maximum of 32.1 in January at 50 N",
       {{"daily", "txtx", D(5), 32.1}},
       {"band_limit"},
       {{"band_limit", D(5), "txtx"}}},
      // Station pressure at sea level: 870 to 1085 hPa.
      {"station pressure 1085.0 at sea level",
       {{"observation", "qfe", T(5, 12), 1085.0}},
       {"qfe_range"},
       {},
       {"station pressure 1085.1 at sea level", 1085.1, {{"qfe_range", T(5, 12), "qfe"}}},
       {50.0, 0.0, "m/s"}},
      // Flat lines of the dry bulb.
      {"seven equal dry bulbs", flat_tt(5, 0, 7), {"flat_line"}, {}},
      {"eight equal dry bulbs", flat_tt(5, 0, 8), {"flat_line"}, {{"flat_line", T(5, 0), "tt"}}},
      {"eight equal dry bulbs over midnight",
       flat_tt(5, 4, 8),
       {"flat_line"},
       {{"flat_line", T(5, 12), "tt"}}},
      {"eight equal dry bulbs with a gap",
       flat_tt(5, 0, 8) + Edits{{"observation", "tt", T(5, 9), std::nullopt}},
       {"flat_line"},
       {}},
  };
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Case& row : rows()) {
    all.push_back(row);
    if (row.beyond.name.empty()) continue;
    Case outside = row;
    outside.name = row.beyond.name;
    outside.edits.back().value = row.beyond.value;
    outside.expect = row.beyond.expect;
    outside.beyond = {};
    all.push_back(outside);
  }
  return all;
}

TEST(Checks, EachCheckJustInsideAndOutsideItsThreshold) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    ArchiveFixture f(db);
    f.station(kStation, "Keldo", c.site.latitude, 30.0, c.site.elevation, c.site.unit);
    clean_month(f, kStation, 1, 10);
    for (const Edit& e : c.edits) set(f, e.table, e.column, kStation, e.key, e.value, e.depth_cm);

    const Outcome r = check(db);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Expect> got;
    for (const FlagRow& row : flags(f)) {
      if (std::find(c.checks.begin(), c.checks.end(), row.check) == c.checks.end()) continue;
      got.push_back({row.check, row.time, row.element});
    }
    EXPECT_EQ(got, c.expect);
  }
}

// The clean month itself raises no flag at all, so every flag above comes from its edit.
TEST(Checks, CleanFixtureMonthHasNoFlags) {
  e2e::TempDir dir;
  ArchiveFixture f(dir.file("a.sqlite"));
  f.station(kStation, "Keldo", 50.0, 30.0, 100.0, "m/s");
  clean_month(f, kStation, 1, 10);
  clean_month(f, kStation, 2, 10);
  const Outcome r = check(dir.file("a.sqlite"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(flags(f).empty());
}

// A check that cannot run at a station says so, with the reason, in the summary, the CSV file
// and qc_run; a station that has what the check needs gets a row "run".
TEST(Checks, ChecksThatCannotRunAreToldWithTheirReason) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  f.station(745, "K", std::nullopt, 30.0, std::nullopt, "m/s");
  f.station(746, "L", 50.0, 30.0, 100.0, "m/s");
  clean_month(f, 745, 1, 10);
  clean_month(f, 746, 1, 10);
  const Outcome r = check(db, {}, dir.file("flags.csv"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nnot run:\n"
                       "  sun_above_daylength: latitude unknown, at 1 station: 745\n"
                       "  qfe_above_qff: elevation unknown, at 1 station: 745\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  climate_outlier: 1 year of record, at least 10 needed, at 2 "
                       "stations: 745 746\n"),
            std::string::npos)
      << r.out;
  const std::string csv = dir.read("flags.csv");
  EXPECT_NE(csv.find("\r\n745,,,sun_above_daylength,not run,,latitude unknown\r\n"),
            std::string::npos)
      << csv;
  EXPECT_EQ(csv.find("746,,,sun_above_daylength"), std::string::npos) << csv;

  std::string error;
  db::Statement s = f.db().prepare(
      "SELECT station, status, reason FROM qc_run WHERE \"check\" = 'sun_above_daylength' "
      "ORDER BY station",
      error);
  ASSERT_TRUE(s.valid()) << error;
  std::vector<std::string> rows;
  while (s.step() == db::Statement::Step::kRow) {
    rows.push_back(std::to_string(s.column_int(0)) + " " + s.column_text(1) + " " +
                   s.column_text(2));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"745 not run latitude unknown", "746 run "}));
  const std::optional<int64_t> total = f.db().query_int("SELECT count(*) FROM qc_run", error);
  EXPECT_EQ(total, static_cast<int64_t>(2 * kChecks.size()));
}

// Station 745 at 50 N with the Januaries of the `years` years to 2000, each of `days` days,
// whose values `fill(year)` writes.
void januaries(ArchiveFixture& f, int years, int days, const std::function<void(int)>& fill) {
  f.station(kStation, "K", 50.0, 30.0, 100.0, "m/s");
  f.exec("BEGIN");
  for (int y = 2001 - years; y <= 2000; ++y) {
    f.month(kStation, y, 1, "converted", "", days);
    fill(y);
  }
  f.exec("COMMIT");
}

// The climatological limits from the station's own record: Januaries whose maxima alternate
// 4.0 and 6.0 degC (quartiles 4 and 6, limits -2 to 12) and whose rain is 10.0 mm every day
// (99th percentile 10, limit 20); with 9 years the checks do not run.
TEST(Checks, ClimatologicalLimitsFromTheStationsOwnRecord) {
  for (const int years : {9, 10}) {
    SCOPED_TRACE(years);
    e2e::TempDir dir;
    const std::string db = dir.file("a.sqlite");
    ArchiveFixture f(db);
    januaries(f, years, 31, [&](int y) {
      for (int d = 1; d <= 31; ++d) {
        char date[32];
        std::snprintf(date, sizeof date, "%04d-01-%02d", y, d);
        const double tx = d % 2 == 0 ? 4.0 : 6.0;
        f.daily(kStation, date, {{"txtx", tx}, {"tntn", tx - 6.0}, {"rain", 10.0}});
      }
    });
    set(f, "daily", "txtx", kStation, "2000-01-10", 12.0);
    set(f, "daily", "txtx", kStation, "2000-01-20", 12.1);
    set(f, "daily", "tntn", kStation, "2000-01-21", -8.1);
    set(f, "daily", "rain", kStation, "2000-01-12", 20.0);
    set(f, "daily", "rain", kStation, "2000-01-14", 20.1);
    const Outcome r = check(db);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    for (const FlagRow& row : flags(f)) {
      if (row.check.rfind("climate", 0) == 0)
        got.push_back(row.time + " " + row.element + " " + row.check);
    }
    if (years == 9) {
      EXPECT_EQ(got, std::vector<std::string>{});
      EXPECT_NE(r.out.find("  climate_outlier: 9 years of record, at least 10 needed, at 1 "
                           "station: 745\n"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(got, (std::vector<std::string>{"2000-01-14 rain climate_rain",
                                               "2000-01-20 txtx climate_outlier",
                                               "2000-01-21 tntn climate_outlier"}));
      EXPECT_EQ(r.out.find("climate_outlier:"), std::string::npos) << r.out;
    }
  }
}

// Wind speed in the other unit: Januaries of 13 days with a speed of 4 at every observation
// (104 speeds), the last one at 6 (1.5 times, just inside) and then with one speed of 7 (just
// outside); with 9 years the check does not run.
TEST(Checks, WindSpeedInTheOtherUnitAgainstTheStationsUsualMonth) {
  for (const int years : {9, 10}) {
    SCOPED_TRACE(years);
    e2e::TempDir dir;
    const std::string db = dir.file("a.sqlite");
    ArchiveFixture f(db);
    januaries(f, years, 13, [&](int y) {
      for (int d = 1; d <= 13; ++d) {
        for (int h = 0; h < 24; h += 3) {
          char time[32];
          std::snprintf(time, sizeof time, "%04d-01-%02dT%02d:00:00Z", y, d, h);
          f.observation(kStation, time, {{"dd", 180}, {"ff", y == 2000 ? 6 : 4}});
        }
      }
    });
    const auto wind_flags = [&] {
      std::vector<std::string> got;
      for (const FlagRow& row : flags(f)) {
        if (row.check == "wind_unit") got.push_back(row.time + " " + row.element);
      }
      return got;
    };
    Outcome r = check(db);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wind_flags(), std::vector<std::string>{});
    set(f, "observation", "ff", kStation, "2000-01-07T12:00:00Z", 7);
    r = check(db);
    ASSERT_EQ(r.status, 0) << r.err;
    if (years == 9) {
      EXPECT_EQ(wind_flags(), std::vector<std::string>{});
      EXPECT_NE(r.out.find("  wind_unit: 9 years of months with 100 wind speeds, at least 10 "
                           "needed, at 1 station: 745\n"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(wind_flags(), std::vector<std::string>{"2000-01-01T00:00:00Z ff"});
      EXPECT_EQ(r.out.find("wind_unit:"), std::string::npos) << r.out;
    }
  }
}

// Three stations 33 km apart share their weather, each with a little noise of its own: station
// 2 has a maximum 8 degC too high on one day, station 3 a barometer 6 hPa high from July 1999 to
// June 2000. Only the odd one out is flagged; with a radius of 10 km nothing runs.
TEST(Checks, NeighbourChecksNameTheOddStationOut) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  for (int st = 1; st <= 3; ++st) f.station(st, "S", 50.0 + 0.3 * (st - 1), 30.0, 100.0, "m/s");
  const auto noise = [](int64_t n, int st) {
    return static_cast<double>((n * 7919 + st * 104729) % 61) / 100.0 - 0.3;
  };
  f.exec("BEGIN");
  for (int st = 1; st <= 3; ++st) {
    for (int y = 1999; y <= 2000; ++y) {
      for (int m = 1; m <= 12; ++m) f.month(st, y, m, "converted", "", 28);
    }
    for (int64_t n = day_number(CivilDate{1999, 1, 1}); n <= day_number(CivilDate{2000, 12, 31});
         ++n) {
      const CivilDate d = civil_date(n);
      const double common = 8.0 * std::sin(2 * std::numbers::pi * static_cast<double>(n) / 365.25) +
                            static_cast<double>((n * 2654435761LL) % 1000) / 1000.0 * 6.0 - 3.0;
      const double tx = std::round((common + 5.0 + noise(n, st)) * 10) / 10;
      const double tn = std::round((common - 5.0 + noise(n + 3, st)) * 10) / 10;
      const bool biased = st == 3 && d >= CivilDate{1999, 7, 1} && d < CivilDate{2000, 7, 1};
      const double qff = std::round((1013.0 + 10.0 * std::sin(static_cast<double>(n) * 0.9) +
                                     noise(n + 5, st) + (biased ? 6.0 : 0.0)) *
                                    10) /
                         10;
      const std::string date = time_text(d);
      f.daily(st, date,
              {{"txtx", d == CivilDate{2000, 6, 15} && st == 2 ? tx + 8.0 : tx}, {"tntn", tn}});
      f.observation(st, date + "T12:00:00Z", {{"qff", qff}});
    }
  }
  f.exec("COMMIT");
  const auto neighbour_flags = [&] {
    std::vector<std::string> got;
    for (const FlagRow& row : flags(f)) {
      if (row.check.rfind("neighbour", 0) == 0) {
        got.push_back(std::to_string(row.station) + " " + row.time + " " + row.element + " " +
                      row.check);
      }
    }
    return got;
  };
  Outcome r = check(db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(neighbour_flags(), (std::vector<std::string>{"2 2000-06-15 txtx neighbour_anomaly",
                                                         "3 1999-07-01 qff neighbour_break",
                                                         "3 2000-07-01 qff neighbour_break"}));
  EXPECT_EQ(r.out.find("neighbour_anomaly:"), std::string::npos) << r.out;

  CheckOptions o;
  o.db = db;
  o.radius_km = 10;
  std::ostringstream out, err;
  ASSERT_EQ(run_check(o, out, err), 0) << err.str();
  EXPECT_EQ(neighbour_flags(), std::vector<std::string>{});
  EXPECT_NE(out.str().find("  neighbour_anomaly: no station within 10 km, at 3 stations: 001 002 "
                           "003\n"),
            std::string::npos)
      << out.str();
}

// ---------------------------------------------------------------------------------------------
// Duplicates.

std::vector<Expect> flags_of(ArchiveFixture& f, std::string_view check_id) {
  std::vector<Expect> got;
  for (const FlagRow& row : flags(f)) {
    if (row.check == check_id) got.push_back({std::to_string(row.station), row.time, row.element});
  }
  return got;
}

TEST(Checks, DuplicateMonthsOfTwoStationsAreBothFlagged) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  clean_month(f, 101, 1, 10, 0.5);
  clean_month(f, 102, 1, 10, 0.5);  // the same values as 101
  clean_month(f, 103, 1, 10, 0.7);
  clean_month(f, 101, 2, 10, 0.5);  // February of 101 and 102 differ
  clean_month(f, 102, 2, 10, 0.6);
  ASSERT_EQ(check(db).status, 0);
  const std::vector<Expect> both = {{"101", "2000-01-01", ""}, {"102", "2000-01-01", ""}};
  EXPECT_EQ(flags_of(f, "duplicate_month"), both);
  for (const FlagRow& row : flags(f)) {
    if (row.check != "duplicate_month") continue;
    EXPECT_EQ(row.severity, "suspect");
    EXPECT_FALSE(row.value.has_value());
    EXPECT_NE(
        row.detail.find(row.station == 101 ? "station 102 in 2000-01" : "station 101 in 2000-01"),
        std::string::npos)
        << row.detail;
  }

  // Checking one station still finds its twin among the others, and flags only itself.
  f.exec("DELETE FROM qc_flag");
  ASSERT_EQ(check(db, archive::Selection{{102}, {}, {}}).status, 0);
  EXPECT_EQ(flags_of(f, "duplicate_month"), (std::vector<Expect>{{"102", "2000-01-01", ""}}));
}

TEST(Checks, SparseMonthsAreNotComparedAsDuplicates) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  // Seven dry bulbs each and codes: too few measured values to tell a copy from chance.
  for (int station : {101, 102}) {
    f.month(station, 2000, 1);
    for (int slot = 0; slot < 7; ++slot) {
      f.observation(station, T(1, 3 * slot), {{"tt", 1.0 + slot}, {"ww", 2}, {"n", 8}});
    }
  }
  ASSERT_EQ(check(db).status, 0);
  EXPECT_TRUE(flags_of(f, "duplicate_month").empty());
}

// Copies every value of `day` of `from_month` that the fixture's weather varies (the rest agree
// anyway) onto the same day of `to_month`.
void copy_day(ArchiveFixture& f, int day, int from_month, int to_month) {
  const auto copy = [&](std::string_view table, std::string_view column, const std::string& from,
                        const std::string& to) {
    const std::string key = table == "daily" ? "date" : "time";
    std::string error;
    db::Statement s = f.db().prepare(
        "UPDATE " + std::string(table) + " SET " + std::string(column) + " = (SELECT " +
            std::string(column) + " FROM " + std::string(table) + " WHERE station = ?1 AND " + key +
            " = ?2) WHERE station = ?1 AND " + key + " = ?3",
        error);
    ASSERT_TRUE(s.valid()) << error;
    s.bind(1, kStation).bind_text(2, from).bind_text(3, to);
    ASSERT_TRUE(s.run()) << f.db().last_error();
  };
  for (int slot = 0; slot < 8; ++slot) {
    for (std::string_view column : {"tt", "tw", "td", "qfe", "qff"}) {
      copy("observation", column, T(day, 3 * slot, from_month), T(day, 3 * slot, to_month));
    }
  }
  for (std::string_view column : {"txtx", "tntn", "tgtg"}) {
    copy("daily", column, D(day, from_month), D(day, to_month));
  }
}

TEST(Checks, DaysRepeatingThePreviousMonthAreFlaggedOnceInTheLaterMonth) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  clean_month(f, kStation, 1, 10);
  clean_month(f, kStation, 2, 10);
  clean_month(f, kStation, 4, 10);
  // February's days 2 to 4 repeat January's; April's 1st repeats January's 1st, which is not
  // the month before.
  for (int day : {2, 3, 4}) copy_day(f, day, 1, 2);
  copy_day(f, 1, 1, 4);
  ASSERT_EQ(check(db).status, 0);
  EXPECT_EQ(flags_of(f, "repeated_month"), (std::vector<Expect>{{"745", "2000-02-02", ""}}));
  for (const FlagRow& r : flags(f)) {
    if (r.check != "repeated_month") continue;
    EXPECT_EQ(r.detail,
              "3 days from 2000-02-02 to 2000-02-04 with the same values as the same days of "
              "2000-01");
  }
}

// ---------------------------------------------------------------------------------------------
// The selection, replacing the flags, the summary and the CSV file.

// Two stations, January and February, each month with a sea-level pressure above its limit on
// the 5th (also a spike).
void two_stations_two_months(ArchiveFixture& f) {
  for (int station : {745, 746}) {
    f.station(station, "S", 50.0, 30.0, 100.0, "m/s");
    for (int month : {1, 2}) {
      clean_month(f, station, month, 10, station == 745 ? 0.5 : 0.8);
      set(f, "observation", "qff", station, T(5, 3, month), 1090.0);
    }
  }
}

std::vector<std::string> keys(ArchiveFixture& f) {
  std::vector<std::string> k;
  for (const FlagRow& r : flags(f))
    k.push_back(std::to_string(r.station) + " " + r.time + " " + r.check);
  return k;
}

TEST(Checks, ReRunsReplaceTheSelectionsFlagsAndLeaveTheRest) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  two_stations_two_months(f);
  const auto observed = [&] {
    std::string error;
    db::Statement s = f.db().prepare(
        "SELECT group_concat(station || time || ifnull(tt, '-') || ifnull(qff, '-'), ';') FROM "
        "(SELECT * FROM observation ORDER BY station, time)",
        error);
    EXPECT_TRUE(s.valid() && s.step() == db::Statement::Step::kRow) << error;
    return s.column_text(0);
  };
  const std::string before = observed();

  const Outcome first = check(db);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<FlagRow> all = flags(f);
  const std::vector<std::string> expected = {
      "745 2000-01-05T03:00:00Z gross_limit", "745 2000-01-05T03:00:00Z pressure_spike",
      "745 2000-02-05T03:00:00Z gross_limit", "745 2000-02-05T03:00:00Z pressure_spike",
      "746 2000-01-05T03:00:00Z gross_limit", "746 2000-01-05T03:00:00Z pressure_spike",
      "746 2000-02-05T03:00:00Z gross_limit", "746 2000-02-05T03:00:00Z pressure_spike"};
  EXPECT_EQ(keys(f), expected);

  // The same again: the same rows, none doubled; the observations untouched.
  ASSERT_EQ(check(db).status, 0);
  EXPECT_EQ(flags(f), all);
  EXPECT_EQ(observed(), before);

  // After a repair of station 746 in February, a check of just that station-month drops its
  // flags and keeps every other.
  set(f, "observation", "qff", 746, T(5, 3, 2), 1015.0);
  const Outcome part = check(db, archive::Selection{{746}, {{2000, 2}}, {{2000, 2}}});
  ASSERT_EQ(part.status, 0) << part.err;
  EXPECT_NE(part.out.find("station-months checked: 1\n"), std::string::npos) << part.out;
  std::vector<std::string> left(expected.begin(), expected.begin() + 6);
  EXPECT_EQ(keys(f), left);
}

// A spike on the last observation of a checked period is told by the first of the next month,
// one on the first by the last of the month before, though those months are not checked.
TEST(Checks, TheEdgesOfThePeriodSeeTheNeighbouringMonths) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  f.station(kStation, "K", 50.0, 30.0, 100.0, "m/s");
  clean_month(f, kStation, 1, 31);
  clean_month(f, kStation, 2, 3, 9.5);  // continues January's warming
  ASSERT_EQ(check(db).status, 0);
  ASSERT_TRUE(flags(f).empty());

  set(f, "observation", "tt", kStation, T(31, 21, 1), tt_of(1, 31, 6) + 9.5);
  ASSERT_EQ(check(db, archive::Selection{{}, {}, {{2000, 1}}}).status, 0);
  EXPECT_EQ(flags_of(f, "tt_spike"), (std::vector<Expect>{{"745", T(31, 21, 1), "tt"}}));

  set(f, "observation", "tt", kStation, T(31, 21, 1), tt_of(1, 31, 7));
  set(f, "observation", "tt", kStation, T(1, 0, 2), tt_of(1, 31, 7) + 9.5);
  ASSERT_EQ(check(db, archive::Selection{{}, {{2000, 2}}, {}}).status, 0);
  // January's flag stays: that month was not checked again.
  EXPECT_EQ(flags_of(f, "tt_spike"),
            (std::vector<Expect>{{"745", T(31, 21, 1), "tt"}, {"745", T(1, 0, 2), "tt"}}));
}

TEST(Checks, SummaryCountsEveryCheck) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  two_stations_two_months(f);
  const Outcome r = check(db, archive::Selection{{745}, {}, {}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("  td_above_tt")),
            "station-months checked: 2\n"
            "flags: 4 (wrong: 2, suspect: 2)\n"
            "  gross_limit            wrong          2\n"
            "  sun_above_daylength    wrong          0\n");
  EXPECT_NE(r.out.find("\n  pressure_spike         suspect        2\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  repeated_month         suspect        0\n"), std::string::npos)
      << r.out;
}

TEST(Checks, CsvFileHoldsTheSelectionsFlags) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  f.station(kStation, "K", 50.0, 30.0, 100.0, "m/s");
  clean_month(f, kStation, 1, 10);
  set(f, "observation", "tt", kStation, T(5, 12), 60.5);
  set(f, "daily", "rain", kStation, D(6), 4.0);
  for (int slot = 0; slot < 8; ++slot)
    set(f, "observation", "qff", kStation, T(8, 3 * slot), 1020.0);
  set(f, "observation", "n", kStation, T(7, 12), 4.5);
  ASSERT_EQ(check(db, {}, dir.file("flags.csv")).status, 0);
  const std::string csv = dir.read("flags.csv");
  EXPECT_EQ(csv.substr(0, csv.find("\r\n") + 2),
            "station,time,element,check,severity,value,detail\r\n");
  EXPECT_NE(csv.find("\r\n745,2000-01-05T12:00:00Z,tt,gross_limit,wrong,60.5,tt 60.5 degC "
                     "outside -80.0 to 60.0\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\r\n745,2000-01-06,rain,rain_without_weather,suspect,4.00,"),
            std::string::npos)
      << csv;
  // A value that the element's decimals would not show as it is keeps its own digits.
  EXPECT_NE(csv.find("\r\n745,2000-01-07T12:00:00Z,n,gross_limit,wrong,4.5,n 4.5 is not a figure "
                     "of WMO code table 2700\r\n"),
            std::string::npos)
      << csv;
  // A detail with a comma is quoted.
  EXPECT_NE(csv.find("\r\n745,2000-01-08T00:00:00Z,qff,flat_line,suspect,1020.0,\"qff 1020.0 in 8 "
                     "consecutive observations, to 2000-01-08T21:00:00Z\"\r\n"),
            std::string::npos)
      << csv;
  // Nothing but the file itself is left in the folder.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("a.sqlite", 0) != 0 && name != ".stdin") ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(Checks, RowsAtNoSynopticHourAreNamedAndLeftOut) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  f.station(kStation, "K", 50.0, 30.0, 100.0, "m/s");
  clean_month(f, kStation, 1, 10);
  f.observation(kStation, "2000-01-05T04:00:00Z", {{"tt", 70.0}});
  f.observation(kStation, "2000-01-05 06:00", {{"tt", 70.0}});
  // Of the length and the hour of a synoptic time, but not one: they would stand for 03 UTC.
  f.observation(kStation, "2000-01-05T03:30:00Z", {{"tt", 70.0}});
  f.observation(kStation, "2000-01-05T03:00:00+", {{"tt", 70.0}});
  f.daily(kStation, "2000-01-07+", {{"txtx", 70.0}});
  f.soil(kStation, "2000-01-05T09:00:01Z", 20, 70.5);
  set(f, "observation", "tt", kStation, T(6, 12), 60.5);
  const Outcome r = check(db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "convrt-archive: 6 rows with a time that is not a synoptic hour or a date were not "
            "checked\n");
  // The dry bulb of 60.5 degC is also far from what its dew point and humidity give, and
  // outside the limits of a January at 50 N; the extremes check names it beside the maximum.
  EXPECT_EQ(keys(f),
            (std::vector<std::string>{
                "745 2000-01-06 tx_below_hourly", "745 2000-01-06T12:00:00Z u_vs_td",
                "745 2000-01-06T12:00:00Z band_limit", "745 2000-01-06T12:00:00Z gross_limit",
                "745 2000-01-06T12:00:00Z tt_spike", "745 2000-01-06T12:00:00Z tx_below_hourly",
                "745 2000-01-06T12:00:00Z u_vs_td", "745 2000-01-06T12:00:00Z u_vs_td"}));
}

// A value that SQLite holds as text or bytes (written by some other program) is no number: it
// is flagged where it stands and read as missing, never as the 0 that SQLite converts it to.
TEST(Checks, StoredValuesThatAreNoNumbersAreWrongAndReadAsMissing) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  f.station(kStation, "K", 50.0, 30.0, 100.0, "m/s");
  clean_month(f, kStation, 1, 10);
  const auto put = [&](const std::string& sql, const std::string& key, std::string_view bytes,
                       bool blob) {
    std::string error;
    db::Statement s = f.db().prepare(sql, error);
    ASSERT_TRUE(s.valid()) << error;
    if (blob) {
      s.bind_blob(1, bytes);
    } else {
      s.bind_text(1, bytes);
    }
    s.bind(2, kStation).bind_text(3, key);
    ASSERT_TRUE(s.run()) << f.db().last_error();
    ASSERT_EQ(sqlite3_changes(f.db().handle()), 1) << sql;
  };
  put("UPDATE observation SET tt = ?1 WHERE station = ?2 AND time = ?3", T(5, 12), "abc", false);
  // Text that begins with a number is no number either (SQLite would read 12).
  put("UPDATE observation SET td = ?1 WHERE station = ?2 AND time = ?3", T(5, 15), "12abc", false);
  // Rain falls at 06 UTC on the 6th: a day amount read as 0 would raise weather_without_rain.
  set(f, "observation", "ww", kStation, T(6, 6), 61);
  put("UPDATE daily SET rain = ?1 WHERE station = ?2 AND date = ?3", D(6),
      std::string_view("\0\xff", 2), true);
  put("UPDATE soil SET ts = ?1 WHERE station = ?2 AND time = ?3 AND depth_cm = 20", T(5, 9), "",
      false);
  // A number beyond any reading, and an infinity, are no readings either.
  f.exec("UPDATE observation SET tt = 1e300 WHERE station = 745 AND time = '" + T(5, 18) + "'");
  f.exec("UPDATE observation SET td = -9e999 WHERE station = 745 AND time = '" + T(5, 21) + "'");
  const Outcome r = check(db, {}, dir.file("flags.csv"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<FlagRow> expected = {{kStation, T(5, 9), "ts", "gross_limit", "wrong",
                                          std::nullopt, "ts at 20 cm holds \"\", not a number"},
                                         {kStation, T(5, 12), "tt", "gross_limit", "wrong",
                                          std::nullopt, "tt holds \"abc\", not a number"},
                                         {kStation, T(5, 15), "td", "gross_limit", "wrong",
                                          std::nullopt, "td holds \"12abc\", not a number"},
                                         {kStation, T(5, 18), "tt", "gross_limit", "wrong",
                                          std::nullopt, "tt holds \"1.0e+300\", not a number"},
                                         {kStation, T(5, 21), "td", "gross_limit", "wrong",
                                          std::nullopt, "td holds \"-Inf\", not a number"},
                                         {kStation, D(6), "rain", "gross_limit", "wrong",
                                          std::nullopt, "rain holds \"\\x00\\xFF\", not a number"}};
  EXPECT_EQ(flags(f), expected);
  EXPECT_NE(dir.read("flags.csv")
                .find("\r\n745,2000-01-05T12:00:00Z,tt,gross_limit,wrong,,"
                      "\"tt holds \"\"abc\"\", not a number\"\r\n"),
            std::string::npos)
      << dir.read("flags.csv");
}

// A check of part of the archive writes there the flags a check of the whole writes there:
// a flat line that runs on past the part is told whole, and a duplicate of a month outside the
// part is found.
TEST(Checks, APartOfTheArchiveGetsTheFlagsOfTheWholeCheck) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  ArchiveFixture f(db);
  f.station(101, "A", 50.0, 30.0, 100.0, "m/s");
  f.station(102, "B", 50.0, 30.0, 100.0, "m/s");
  clean_month(f, 101, 1, 31);
  clean_month(f, 101, 2, 3, 9.5);  // continues January's warming
  for (int n = 0; n < 24; ++n) {   // 31 January 00 UTC to 2 February 21 UTC
    const std::string time = n < 8 ? T(31, 3 * n, 1) : T(n / 8, 3 * (n % 8), 2);
    set(f, "observation", "tt", 101, time, 5.0);
    set(f, "observation", "tw", 101, time, 4.0);
    set(f, "observation", "td", 101, time, 2.5);
  }
  clean_month(f, 102, 1, 31, 0.7);
  clean_month(f, 102, 3, 31, -1.3);  // the same values as 102's January

  ASSERT_EQ(check(db).status, 0);
  const std::vector<FlagRow> whole = flags(f);
  ASSERT_EQ(flags_of(f, "flat_line"), (std::vector<Expect>{{"101", T(31, 0, 1), "td"},
                                                           {"101", T(31, 0, 1), "tt"},
                                                           {"101", T(31, 0, 1), "tw"}}));
  ASSERT_EQ(flags_of(f, "duplicate_month"),
            (std::vector<Expect>{{"102", "2000-01-01", ""}, {"102", "2000-03-01", ""}}));

  const archive::Selection parts[] = {
      {{}, {}, {{2000, 1}}},
      {{}, {{2000, 2}}, {}},
      {{}, {{2000, 3}}, {{2000, 3}}},
      {{102}, {}, {}},
      {{101}, {{2000, 1}}, {{2000, 1}}},
  };
  for (const archive::Selection& part : parts) {
    SCOPED_TRACE(testing::Message() << "selection " << &part - parts);
    ASSERT_EQ(check(db).status, 0);
    const Outcome r = check(db, part);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(flags(f), whole);
  }
}

TEST(Checks, FailuresLeaveTheDatabaseAsItWas) {
  e2e::TempDir dir;
  const std::string db = dir.file("a.sqlite");
  {
    const Outcome r = check(db);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no archive database at " + db), std::string::npos) << r.err;
  }
  ArchiveFixture f(db);
  f.station(kStation, "K", 50.0, 30.0, 100.0, "m/s");
  clean_month(f, kStation, 1, 10);
  set(f, "observation", "tt", kStation, T(5, 12), 60.5);
  {
    const Outcome r = check(db, {}, dir.file("missing/flags.csv"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write " + dir.file("missing/flags.csv")), std::string::npos)
        << r.err;
    EXPECT_TRUE(flags(f).empty());
  }
  {
    const Outcome r = check(db, {}, db);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("names the database"), std::string::npos) << r.err;
    EXPECT_TRUE(flags(f).empty());
  }
  {
    dir.write("not.sqlite", "this is not a database, just text\n");
    const Outcome r = check(dir.file("not.sqlite"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not an archive database"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace convrt::qc
