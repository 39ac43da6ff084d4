// convrt-archive load end to end: the values in the database against the day tables that
// convrt-batch writes for the same months, and a table of element cases with the values the
// table prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/catalogue.h"
#include "common/value_text.h"
#include "load_support.h"
#include "month_gen.h"

namespace convrt::loadtest {
namespace {

namespace cat = convrt::catalogue;
namespace fs = std::filesystem;

// A field of a day line as printed: nullopt for blanks and asterisks, else the number.
std::optional<double> printed(const std::string& line, int first, int last) {
  if (static_cast<size_t>(first - 1) >= line.size()) return std::nullopt;
  std::string text =
      line.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
  const size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos || text.find_first_not_of("* ") == std::string::npos) {
    return std::nullopt;
  }
  text = text.substr(b, text.find_last_not_of(' ') - b + 1);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "not a number in the table: \"" << text << "\"";
  return v;
}

// One row of a CSV file without line breaks inside fields.
std::vector<std::string> csv_row(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The column list "vv, n, ..." of elements.
std::string column_list(std::span<const cat::Element> elements) {
  std::string s;
  for (const cat::Element& e : elements) s += (s.empty() ? "" : ", ") + std::string(e.name);
  return s;
}

void expect_value(db::Statement& row, int col, const std::optional<double>& want,
                  const std::string& where) {
  if (!want) {
    EXPECT_TRUE(row.is_null(col)) << where << ": " << row.column_text(col) << " for asterisks";
    return;
  }
  ASSERT_FALSE(row.is_null(col)) << where << ": NULL for " << *want;
  EXPECT_EQ(row.column_double(col), *want) << where;
}

// Every station-month of a generated archive with every kind of fault: outcome, message, day
// count and listing entries as convrt-batch reports them, every value as its table prints it,
// every diagnostic row as its listing shows it.
TEST(LoadValues, EveryValueIsWhatTheTableOfTheSameMonthPrints) {
  e2e::TempDir dir;
  monthgen(dir, {"--archive", "arch", "--stations", "4", "--years", "2019-2020", "--faults"});
  const e2e::Run batch =
      e2e::run(CONVRT_BATCH_BIN, dir, "", {"--out", "exl", "--report", "report.csv", "arch"});
  ASSERT_LE(batch.status, 1) << batch.err;
  const e2e::Run load =
      archive(dir, {"load", "--db", "a.sqlite", "--stations", "arch/stations.csv", "arch"});
  EXPECT_EQ(load.status, 1) << "the archive holds cancelled and failed months\n" << load.err;
  expect_whole_months(dir.file("a.sqlite"));

  db::Database db = open_db(dir.file("a.sqlite"));
  std::string error;
  db::Statement month = db.prepare(
      "SELECT outcome, message, days_written, listing_entries, path, path_bytes FROM month WHERE "
      "station = ?1 AND year = ?2 AND month = ?3",
      error);
  db::Statement obs = db.prepare(
      "SELECT " + column_list(cat::hourly()) + " FROM observation WHERE station = ?1 AND time = ?2",
      error);
  db::Statement daily = db.prepare(
      "SELECT " + column_list(cat::daily()) + " FROM daily WHERE station = ?1 AND date = ?2",
      error);
  db::Statement soil =
      db.prepare("SELECT ts FROM soil WHERE station = ?1 AND time = ?2 AND depth_cm = ?3", error);
  db::Statement diag = db.prepare(
      "SELECT record, first_col, last_col, field FROM diagnostic WHERE station = ?1 AND year = "
      "?2 AND month = ?3 ORDER BY rowid",
      error);
  ASSERT_TRUE(month.valid() && obs.valid() && daily.valid() && soil.valid() && diag.valid())
      << error;

  const std::vector<std::string> report = e2e::crlf_lines(dir.read("report.csv"));
  ASSERT_GT(report.size(), 90u);  // 4 stations x 24 months and the header
  std::map<std::string, int> outcomes;
  for (size_t r = 1; r < report.size(); ++r) {
    const std::vector<std::string> f = csv_row(report[r]);
    ASSERT_EQ(f.size(), 5u) << report[r];
    const std::string& path = f[0];
    const std::string name = fs::path(path).filename().string();
    SCOPED_TRACE(path);
    const int station = std::stoi(name.substr(1, 3));
    const int year = 2000 + std::stoi(name.substr(4, 2));
    const int mon = std::stoi(name.substr(6, 2));
    const int days = std::stoi(f[3]);
    const std::string stem = name.substr(0, 8);
    const bool empty = f[1] == "empty" || fs::exists(dir.file("exl/" + stem + ".EMP"));

    month.reset();
    month.bind(1, station).bind(2, year).bind(3, mon);
    ASSERT_EQ(month.step(), db::Statement::Step::kRow) << "no month row";
    // convrt-batch reports an empty month as "empty" or as converted with an empty-month file.
    const std::string outcome = empty ? "empty" : f[1];
    const bool success = outcome == "converted" || outcome == "empty";
    ++outcomes[outcome];
    EXPECT_EQ(month.column_text(0), outcome);
    EXPECT_EQ(month.column_text(1), success ? "End Of Program With Successful " : f[2]);
    EXPECT_EQ(month.column_int(2), days);
    EXPECT_EQ(month.column_int(3), std::stoi(f[4]));
    EXPECT_EQ(month.column_text(4), stored_path(dir, path));
    EXPECT_EQ(month.column_text(5), stored_path(dir, path));

    const std::vector<std::string> table = e2e::crlf_lines(dir.read("exl/" + stem + ".EXL"));
    ASSERT_GE(table.size(), 2u + static_cast<size_t>(days));
    for (int d = 1; d <= days; ++d) {
      const std::string& line = table[1 + static_cast<size_t>(d)];
      for (int slot = 0; slot < cat::kHourSlots; ++slot) {
        const std::string time = time_text({year, mon, d}, 3 * slot);
        obs.reset();
        obs.bind(1, station).bind_text(2, time);
        ASSERT_EQ(obs.step(), db::Statement::Step::kRow) << time;
        for (size_t e = 0; e < cat::hourly().size(); ++e) {
          const cat::Element& el = cat::hourly()[e];
          const int shift = slot * cat::kHourBlockWidth;
          expect_value(obs, static_cast<int>(e), printed(line, el.first + shift, el.last + shift),
                       time + " " + std::string(el.name));
        }
      }
      const std::string date = time_text({year, mon, d});
      daily.reset();
      daily.bind(1, station).bind_text(2, date);
      ASSERT_EQ(daily.step(), db::Statement::Step::kRow) << date;
      const bool wind_not_reported = line.substr(703, 3) == "999";
      for (size_t e = 0; e < cat::daily().size(); ++e) {
        const cat::Element& el = cat::daily()[e];
        std::optional<double> want = printed(line, el.first, el.last);
        if (wind_not_reported && (el.name == "dd_day" || el.name == "ff_day")) want.reset();
        expect_value(daily, static_cast<int>(e), want, date + " " + std::string(el.name));
      }
      for (size_t b = 0; b < cat::kSoilHours.size(); ++b) {
        for (size_t k = 0; k < cat::kSoilDepthsCm.size(); ++k) {
          const std::string time = time_text({year, mon, d}, cat::kSoilHours[b]);
          soil.reset();
          soil.bind(1, station).bind_text(2, time).bind(3, cat::kSoilDepthsCm[k]);
          ASSERT_EQ(soil.step(), db::Statement::Step::kRow) << time;
          const int first = cat::soil().first + static_cast<int>(b) * cat::kSoilBlockWidth +
                            static_cast<int>(k) * cat::kSoilFieldStep;
          expect_value(soil, 0, printed(line, first, first + 4),
                       time + " ts " + std::to_string(cat::kSoilDepthsCm[k]));
        }
      }
    }

    // Diagnostic rows: the listing's columns and field, and the record of that number in the
    // input is the one the listing shows.
    const std::vector<std::string> listing = e2e::crlf_lines(dir.read("exl/" + stem + ".LST"));
    std::vector<std::string> records;
    for (std::string rec : e2e::crlf_lines(dir.read(path)))
      records.push_back(rec.append(200 - std::min<size_t>(200, rec.size()), ' ').substr(0, 200));
    diag.reset();
    diag.bind(1, station).bind(2, year).bind(3, mon);
    size_t entry = 0;
    while (diag.step() == db::Statement::Step::kRow) {
      ASSERT_LE(5 * (entry + 1), listing.size());
      const std::string& record_line = listing[5 * entry + 2];
      const std::string& second_half = listing[5 * entry + 3];
      const std::string& field_line = listing[5 * entry + 4];
      const int64_t record = diag.column_int(0);
      ASSERT_GE(record, 1);
      ASSERT_LE(record, static_cast<int64_t>(records.size()));
      EXPECT_EQ(" " + records[static_cast<size_t>(record - 1)].substr(0, 100), record_line);
      EXPECT_EQ(" " + records[static_cast<size_t>(record - 1)].substr(100), second_half);
      EXPECT_EQ(std::stoi(field_line.substr(6, 3)), diag.column_int(1));
      EXPECT_EQ(std::stoi(field_line.substr(10, 3)), diag.column_int(2));
      // The field is the record's columns, as the listing shows them (the damage is ASCII).
      const std::string field = records[static_cast<size_t>(record - 1)].substr(
          static_cast<size_t>(diag.column_int(1) - 1),
          static_cast<size_t>(diag.column_int(2) - diag.column_int(1) + 1));
      EXPECT_EQ(diag.column_text(3), field);
      EXPECT_EQ(field_line.substr(field_line.size() - field.size()), field);
      ++entry;
    }
    EXPECT_EQ(entry * 5, listing.size());
  }
  // The archive has one month of each kind of ending.
  EXPECT_GE(outcomes["cancelled"], 1);
  EXPECT_GE(outcomes["empty"], 1);
  EXPECT_GE(outcomes["error"], 1);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM diagnostic"), 3);
  EXPECT_EQ(query_int(db,
                      "SELECT count(*) FROM station WHERE name IS NOT NULL AND "
                      "wind_speed_unit IN ('m/s', 'kn')"),
            4);
}

// One change to a generated month: the record of `day` at `hour` gets `text` from column
// `column` on.
struct Edit {
  int day;
  int hour;
  int column;
  const char* text;
};

// One value to check: the printed text of the table field and the database value.
struct Case {
  const char* what;
  std::vector<Edit> edits;
  const char* table;   // "observation", "daily" or "soil"
  const char* column;  // database column
  int day;
  int hour;         // for observation and soil rows
  int first, last;  // columns of the field in the day line
  const char* printed;
  std::optional<double> value;
};

TEST(LoadValues, ElementCasesAreStoredAsPrinted) {
  // Columns of the 00 UTC block; the 03 UTC block lies 81 columns further right.
  const Case cases[] = {
      {"negative below one",
       {{2, 0, 31, "1005"}},
       "observation",
       "tt",
       2,
       0,
       36,
       40,
       "  -.5",
       -0.5},
      {"zero", {{3, 0, 31, "0000"}}, "observation", "tt", 3, 0, 36, 40, "   .0", 0.0},
      {"blank dry bulb",
       {{4, 3, 31, "    "}},
       "observation",
       "tt",
       4,
       3,
       117,
       121,
       "*****",
       std::nullopt},
      {"no vapour pressure without dry bulb",
       {{4, 3, 31, "    "}},
       "observation",
       "e",
       4,
       3,
       139,
       144,
       "******",
       std::nullopt},
      {"calm direction", {{5, 0, 21, "0000"}}, "observation", "dd", 5, 0, 29, 31, "  0", 0},
      {"calm speed", {{5, 0, 21, "0000"}}, "observation", "ff", 5, 0, 33, 34, " 0", 0},
      {"visibility 5 km", {{10, 0, 18, "50"}}, "observation", "vv", 10, 0, 20, 24, "  5.0", 5.0},
      {"sea-level pressure",
       {{11, 0, 46, "0132"}},
       "observation",
       "qff",
       11,
       0,
       72,
       77,
       "1013.2",
       1013.2},
      {"present weather", {{13, 0, 61, "05"}}, "observation", "ww", 13, 0, 80, 81, " 5", 5},
      {"trace of precipitation",
       {{6, 0, 15, "1"},
        {6, 0, 55, "6990"},
        {6, 6, 15, "3"},
        {6, 6, 55, "    "},
        {6, 12, 15, "3"},
        {6, 12, 55, "    "},
        {6, 18, 15, "3"},
        {6, 18, 55, "    "}},
       "daily",
       "rain",
       6,
       0,
       692,
       697,
       "   .01",
       0.01},
      {"no precipitation report",
       {{7, 0, 15, "4"},
        {7, 0, 55, "    "},
        {7, 6, 15, "4"},
        {7, 6, 55, "    "},
        {7, 12, 15, "4"},
        {7, 12, 55, "    "},
        {7, 18, 15, "4"},
        {7, 18, 55, "    "}},
       "daily",
       "rain",
       7,
       0,
       692,
       697,
       "******",
       std::nullopt},
      {"daily wind not reported: direction",
       {{8, 21, 151, "     "}},
       "daily",
       "dd_day",
       8,
       0,
       704,
       706,
       "999",
       std::nullopt},
      {"daily wind not reported: speed",
       {{8, 21, 151, "     "}},
       "daily",
       "ff_day",
       8,
       0,
       708,
       709,
       "99",
       std::nullopt},
      {"daily wind of 99", {{9, 21, 151, "18099"}}, "daily", "ff_day", 9, 0, 708, 709, "99", 99},
      {"daily wind direction",
       {{9, 21, 151, "18099"}},
       "daily",
       "dd_day",
       9,
       0,
       704,
       706,
       "180",
       180},
      {"soil at 5 cm", {{14, 3, 165, "1012"}}, "soil", "ts", 14, 3, 713, 717, " -1.2", -1.2},
  };
  gen::MonthOptions o;
  o.station = 745;
  o.year = 2000;
  o.month = 1;
  std::vector<std::string> records = gen::month_records(o);
  for (const Case& c : cases) {
    for (const Edit& e : c.edits) {
      records[gen::record_index(e.day, e.hour)].replace(static_cast<size_t>(e.column - 1),
                                                        std::strlen(e.text), e.text);
    }
  }
  e2e::TempDir dir;
  write_file(dir, "in/S7450001.DAT", gen::join_records(records));
  const e2e::Run batch = e2e::run(CONVRT_BATCH_BIN, dir, "", {"in"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  const e2e::Run load = archive(dir, {"load", "--db", "a.sqlite", "in"});
  ASSERT_EQ(load.status, 0) << load.err;
  const std::vector<std::string> table = e2e::crlf_lines(dir.read("in/S7450001.EXL"));
  ASSERT_EQ(table.size(), 2u + 31u);

  db::Database db = open_db(dir.file("a.sqlite"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& line = table[1 + static_cast<size_t>(c.day)];
    EXPECT_EQ(
        line.substr(static_cast<size_t>(c.first - 1), static_cast<size_t>(c.last - c.first + 1)),
        c.printed);
    const std::string table_name = c.table;
    std::string sql =
        "SELECT " + std::string(c.column) + " FROM " + table_name + " WHERE station = 745 AND ";
    if (table_name == "daily") {
      sql += "date = '" + time_text({2000, 1, c.day}) + "'";
    } else {
      sql += "time = '" + time_text({2000, 1, c.day}, c.hour) + "'";
      if (table_name == "soil") sql += " AND depth_cm = 5";
    }
    std::string error;
    db::Statement s = db.prepare(sql, error);
    ASSERT_TRUE(s.valid()) << error;
    ASSERT_EQ(s.step(), db::Statement::Step::kRow) << sql;
    if (!c.value) {
      EXPECT_TRUE(s.is_null(0)) << s.column_text(0);
    } else {
      ASSERT_FALSE(s.is_null(0));
      EXPECT_EQ(s.column_double(0), *c.value);
    }
  }
}

}  // namespace
}  // namespace convrt::loadtest
