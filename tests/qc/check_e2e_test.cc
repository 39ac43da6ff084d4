// End to end: generated archives (clean, and with planted faults) loaded by convrt-archive load
// and checked by convrt-archive check; the flags read back from the database and the CSV file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "store/sqlite.h"

namespace convrt {
namespace {

struct Row {
  int station;
  std::string time, element, check, severity;
  bool operator==(const Row&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << r.station << " " << r.time << " " << r.element << " " << r.check << " "
             << r.severity;
  }
};

std::vector<Row> flags(const std::string& path) {
  db::Database db;
  std::string error;
  EXPECT_TRUE(db.open(path, db::Database::Mode::kReadOnly, 1000, error)) << error;
  db::Statement s = db.prepare(
      "SELECT station, time, element, \"check\", severity FROM qc_flag ORDER BY station, time, "
      "element, \"check\"",
      error);
  EXPECT_TRUE(s.valid()) << error;
  std::vector<Row> rows;
  while (s.valid() && s.step() == db::Statement::Step::kRow) {
    rows.push_back({static_cast<int>(s.column_int(0)), s.column_text(1), s.column_text(2),
                    s.column_text(3), s.column_text(4)});
  }
  return rows;
}

// Writes a generated archive into DIR/arc and loads it into DIR/a.sqlite; `realistic` gives it
// missing values, traces, calms and an obscured sky.
void generate_and_load(const e2e::TempDir& dir, bool faults, bool realistic = false) {
  std::vector<std::string> args = {"--archive", "arc", "--stations", "8", "--years", "2019-2020"};
  if (faults) args.push_back("--faults");
  if (realistic) args.push_back("--realistic");
  const e2e::Run gen = e2e::run(MONTHGEN_BIN, dir, "", args);
  ASSERT_EQ(gen.status, 0) << gen.err;
  const e2e::Run load =
      e2e::run(CONVRT_ARCHIVE_BIN, dir, "",
               {"load", "--db", "a.sqlite", "--stations", "arc/stations.csv", "arc"});
  // The faulted archive holds a month that ends in an input conversion error.
  ASSERT_EQ(load.status, faults ? 1 : 0) << load.out << load.err;
}

TEST(CheckEndToEnd, CleanGeneratedArchiveRaisesNoFlag) {
  e2e::TempDir dir;
  generate_and_load(dir, false);
  const e2e::Run r = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"check", "--db", "a.sqlite"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("station-months checked: 192\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("flags: 0 (wrong: 0, suspect: 0)\n"), std::string::npos) << r.out;
  EXPECT_EQ(flags(dir.file("a.sqlite")), std::vector<Row>{});
}

// What real archives have (gaps, traces, calms, an obscured sky at fog, weather that persists)
// is no fault: the realistic clean archive of 16 station-years raises no flag either.
TEST(CheckEndToEnd, RealisticCleanArchiveRaisesNoFlag) {
  e2e::TempDir dir;
  generate_and_load(dir, false, true);
  const e2e::Run r = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"check", "--db", "a.sqlite"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(flags(dir.file("a.sqlite")), std::vector<Row>{});
  // The gaps are there: the archive is not the clean one.
  db::Database db;
  std::string error;
  ASSERT_TRUE(db.open(dir.file("a.sqlite"), db::Database::Mode::kReadOnly, 1000, error)) << error;
  EXPECT_GT(db.query_int("SELECT count(*) FROM observation WHERE tt IS NULL", error), 0);
  EXPECT_GT(db.query_int("SELECT count(*) FROM daily WHERE rain = 0.01", error), 0);
  EXPECT_GT(db.query_int("SELECT count(*) FROM observation WHERE n = 9", error), 0);
}

// The check each planted kind must raise, on the fault's element and time; kinds that only the
// loader sees (empty, cancelled, damaged, key error) raise none, nor does the rain amount with
// an extra digit on two years, too short a record for the climatological checks.
struct Expected {
  std::string_view kind;
  std::string_view check;
  std::string_view companion;  // a second check the fault raises at the same place, documented
                               // with the fault: "" for none
  std::string_view companion2 = "";  // a third, likewise
  // A check that may flag the fault's observation too, depending on the weather there: "" for
  // none.
  std::string_view may = "";
};
constexpr Expected kExpected[] = {
    {"td_above_tt", "td_above_tt", ""},
    {"tw_above_tt", "tw_above_tt", ""},
    {"tn_above_tx", "tn_above_tx", "tn_above_hourly"},  // also above the lowest dry bulb
    {"tx_below_hourly", "tx_below_hourly", ""},
    {"tt_jump", "tt_step", ""},
    {"tt_spike", "tt_spike", ""},
    {"qff_jump", "pressure_step", ""},
    {"flat_line", "flat_line", ""},
    // Also steps up and back down, and lies above the limits of its elevation.
    // The psychrometer's dew point moves with a station pressure 170 hPa off, by more than the
    // tolerance when the wet bulb is some 4 degC or more below the dry bulb.
    {"qfe_above_qff", "qfe_above_qff", "pressure_spike", "qfe_range", "td_vs_psychrometer"},
    {"rain_without_weather", "rain_without_weather", ""},
    {"weather_without_rain", "weather_without_rain", ""},
    {"sun_above_daylength", "sun_above_daylength", ""},
    {"tg_above_tn", "tg_above_tn", ""},
    {"duplicate_month", "duplicate_month", ""},
    {"repeated_month", "repeated_month", ""},
    {"fog_unchanged_visibility", "fog_visibility", ""},
};

struct Fault {
  int station;
  std::string time, element, kind;
};

std::vector<Fault> read_faults(const std::string& text) {
  std::vector<Fault> faults;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "station,time,element,kind\r");
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::string field;
    std::istringstream l(line);
    while (std::getline(l, field, ',')) f.push_back(field);
    if (f.size() == 3) f.emplace_back();  // getline drops a last empty field
    EXPECT_EQ(f.size(), 4u) << line;
    if (f.size() != 4) continue;
    faults.push_back({std::stoi(f[0]), f[1], f[2], f[3]});
  }
  return faults;
}

TEST(CheckEndToEnd, EveryPlantedFaultIsFlaggedAndNothingElse) {
  e2e::TempDir dir;
  generate_and_load(dir, true);
  const e2e::Run r =
      e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"check", "--db", "a.sqlite", "--csv", "flags.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Fault> faults = read_faults(dir.read("arc/faults.csv"));
  std::vector<Row> left = flags(dir.file("a.sqlite"));

  std::set<std::string_view> planted;
  for (const Fault& f : faults) planted.insert(f.kind);
  for (const Expected& e : kExpected) EXPECT_TRUE(planted.contains(e.kind)) << e.kind;

  // Takes the flag of `check` at `station` out of `left`: the flag of the fault's element and
  // time, or for a fault of a whole month (no element) the flag within that month; nullopt
  // when there is none.
  const auto take = [&](int station, std::string_view check, const std::string& time,
                        const std::string& element) -> std::optional<Row> {
    const auto it = std::find_if(left.begin(), left.end(), [&](const Row& row) {
      if (row.station != station || row.check != check) return false;
      if (element.empty()) return row.element.empty() && row.time.rfind(time, 0) == 0;
      return row.time == time && row.element == element;
    });
    if (it == left.end()) return std::nullopt;
    Row found = *it;
    left.erase(it);
    return found;
  };
  for (const Fault& f : faults) {
    const auto e = std::find_if(std::begin(kExpected), std::end(kExpected),
                                [&](const Expected& x) { return x.kind == f.kind; });
    if (e == std::end(kExpected)) continue;
    SCOPED_TRACE(std::to_string(f.station) + " " + f.kind);
    const std::optional<Row> flag = take(f.station, e->check, f.time, f.element);
    ASSERT_TRUE(flag.has_value()) << "no " << e->check << " flag";
    for (std::string_view companion : {e->companion, e->companion2}) {
      if (companion.empty()) continue;
      EXPECT_TRUE(take(f.station, companion, f.time, f.element)) << "no " << companion;
    }
    // A check that compares elements names each of them: the fault's other elements of these
    // checks, on its day.
    std::erase_if(left, [&](const Row& row) {
      return row.station == f.station && (row.check == flag->check || row.check == e->companion) &&
             row.time.substr(0, 10) == f.time.substr(0, 10);
    });
    if (!e->may.empty()) {
      std::erase_if(left, [&](const Row& row) {
        return row.station == f.station && row.check == e->may && row.time == f.time;
      });
    }
    if (f.kind == "duplicate_month") {
      // The copied station-month is flagged too, at the same month.
      const auto twin = std::find_if(left.begin(), left.end(), [&](const Row& row) {
        return row.check == "duplicate_month" && row.time == flag->time;
      });
      ASSERT_NE(twin, left.end()) << "no flag of the original month";
      EXPECT_NE(twin->station, f.station);
      left.erase(twin);
    }
  }
  // Nothing else: no neighbour of a fault and no clean month is flagged.
  EXPECT_EQ(left, std::vector<Row>{});

  // A second run writes the same flags and the same file.
  const std::vector<Row> first = flags(dir.file("a.sqlite"));
  const std::string csv = dir.read("flags.csv");
  const e2e::Run again =
      e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"check", "--db", "a.sqlite", "--csv", "flags.csv"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, r.out);
  EXPECT_EQ(flags(dir.file("a.sqlite")), first);
  EXPECT_EQ(dir.read("flags.csv"), csv);
  // The flags, and the checks that could not run: at least the two climatological ones at
  // each of the 8 stations, on two years.
  long not_run = 0;
  for (size_t at = csv.find(",not run,"); at != std::string::npos;
       at = csv.find(",not run,", at + 1)) {
    ++not_run;
  }
  EXPECT_GE(not_run, 16);
  EXPECT_NE(csv.find(",climate_outlier,not run,,\"2 years of record, at least 10 needed\"\r\n"),
            std::string::npos)
      << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'),
            static_cast<long>(first.size()) + 1 + not_run);
}

// The table of checks, printed without a database: each check with its elements, threshold
// and source.
TEST(CheckEndToEnd, ListPrintsTheCheckTable) {
  e2e::TempDir dir;
  const e2e::Run r = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"check", "--list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("gross_limit (wrong)\n  elements:  all\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\ncalm_with_speed (wrong)\n  elements:  dd, ff\n  flags:     calm "
                       "(direction 0) with a wind speed above 0\n  threshold: 0 station unit\n"
                       "  source:    WMO-No. 306, code table 0877\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nclimate_outlier (suspect)\n  elements:  txtx, tntn, tgtg\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("archive.sqlite")));
}

TEST(CheckEndToEnd, StationAndPeriodOptionsSelectWhatIsReplaced) {
  e2e::TempDir dir;
  generate_and_load(dir, true);
  const std::vector<Fault> faults = read_faults(dir.read("arc/faults.csv"));
  const auto flat = std::find_if(faults.begin(), faults.end(),
                                 [](const Fault& f) { return f.kind == "flat_line"; });
  ASSERT_NE(flat, faults.end());
  const std::string month = flat->time.substr(0, 7);

  const e2e::Run r = e2e::run(CONVRT_ARCHIVE_BIN, dir, "",
                              {"check", "--db", "a.sqlite", "--station",
                               std::to_string(flat->station), "--from", month, "--to", month});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("station-months checked: 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(flags(dir.file("a.sqlite")),
            (std::vector<Row>{{flat->station, flat->time, "tt", "flat_line", "suspect"}}));

  const e2e::Run missing = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"check", "--db", "none.sqlite"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no archive database at none.sqlite"), std::string::npos)
      << missing.err;
}

}  // namespace
}  // namespace convrt
