// End to end, the round trip of a data manager: check -> flags -> review -> correct -> export
// -> a re-delivered month -> the stale correction -> the history, through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "month_gen.h"
#include "store/sqlite.h"

namespace convrt {
namespace {

// Each step of the tests is a separate process run in `dir`, so the steps share nothing but the
// files there: `a.sqlite` and the CSV or text files that a later `dir.read` opens by the same
// relative name.
e2e::Run archive(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  return e2e::run(CONVRT_ARCHIVE_BIN, dir, "", args);
}

// Starts with one empty field, so the result is never empty and `split(...)[0]` always exists: ""
// gives one field and "a,,b" gives three. Carriage returns are dropped wherever they stand, so a
// CRLF line ends in the same last field as an LF line.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep) {
      out.emplace_back();
    } else if (c != '\r') {
      out.back() += c;
    }
  }
  return out;
}

// The rows of a CSV file without quoted fields, by the names of its header.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = split(line, ',');
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = split(line, ',');
    std::map<std::string, std::string> row;
    // A line shorter than the header leaves its last columns out of the map, so `at` on them
    // throws, while fields beyond the header are ignored.
    for (size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// The row of `rows` whose `key` column is `value`.
std::map<std::string, std::string> row_where(
    const std::vector<std::map<std::string, std::string>>& rows, const std::string& key,
    const std::string& value) {
  // The first match wins. Without one the test is marked failed but goes on with an empty map, on
  // which `at` would throw, so a caller that wants a clean stop checks `empty()` first.
  for (const auto& r : rows) {
    if (r.count(key) != 0 && r.at(key) == value) return r;
  }
  ADD_FAILURE() << "no row with " << key << " " << value;
  return {};
}

// The first line that holds `part` anywhere, not just at its start; the callers assert on the
// result before they dereference it.
std::optional<std::string> line_with(const std::string& text, const std::string& part) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(part) != std::string::npos) return line;
  }
  return std::nullopt;
}

// Reads `tntn` straight from the database instead of through the program, to compare the table
// `daily` (as loaded) with `daily_final` (after reviews and corrections). The checks are EXPECT
// because ASSERT needs a function returning void, so after a failure the remaining calls still
// run.
std::optional<double> daily_value(const std::string& db_path, const std::string& table, int station,
                                  const std::string& date) {
  db::Database db;
  std::string error;
  EXPECT_TRUE(db.open(db_path, db::Database::Mode::kReadOnly, 1000, error)) << error;
  // A table name cannot be a bound parameter, so it is joined into the SQL; station and date are
  // bound.
  db::Statement s =
      db.prepare("SELECT tntn FROM " + table + " WHERE station = ?1 AND date = ?2", error);
  EXPECT_TRUE(s.valid()) << error;
  s.bind(1, station).bind_text(2, date);
  EXPECT_EQ(s.step(), db::Statement::Step::kRow);
  return s.column_optional_double(0);
}

// One database goes through all the steps, so their order matters: each export sees the reviews
// and corrections made before it, and the audit entries counted at the end are those of this exact
// sequence. A new step that writes to the history must also be added to `expected`.
TEST(StewardshipEndToEnd, CheckReviewCorrectExportRedeliverHistory) {
  e2e::TempDir dir;
  ASSERT_EQ(e2e::run(MONTHGEN_BIN, dir, "",
                     {"--archive", "arc", "--stations", "2", "--years", "2019-2019", "--faults"})
                .status,
            0);
  ASSERT_EQ(
      archive(dir, {"load", "--db", "a.sqlite", "--stations", "arc/stations.csv", "arc"}).status,
      0);
  ASSERT_EQ(archive(dir, {"check", "--db", "a.sqlite"}).status, 0);

  // The planted minimum above the maximum, and a dew point above the temperature.
  const e2e::Run listed =
      archive(dir, {"flags", "--db", "a.sqlite", "--status", "open", "--csv", "f.csv"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto flags = csv_rows(dir.read("f.csv"));
  const auto tn = row_where(flags, "check", "tn_above_tx");
  const auto td = row_where(flags, "check", "td_above_tt");
  // Both rows must exist before the `at` calls below, which would throw on an empty map.
  ASSERT_FALSE(tn.empty() || td.empty());
  EXPECT_EQ(tn.at("status"), "open");
  // `loaded` stays text as the program printed it, because it is later compared with exported
  // fields, the load's message and the history.
  const std::string station = tn.at("station"), date = tn.at("time"), loaded = tn.at("value");
  // Both faults must lie in one station, since the history check at the end expects the same
  // station in every entry.
  ASSERT_EQ(td.at("station"), station);
  const int index = std::stoi(station);

  // Reviews: nothing is written for a flag that does not exist, or for an empty --by.
  const e2e::Run no_flag = archive(dir, {"review", "--db", "a.sqlite", "--reject", "--reason", "x",
                                         "--by", "ana", tn.at("id"), "999999"});
  // The command names a real flag next to the unknown one. That the real one was left alone shows
  // later: its reject entry still has "open" as the old state, and the history holds no extra
  // entry.
  EXPECT_EQ(no_flag.status, 1);
  EXPECT_NE(no_flag.err.find("no flag 999999"), std::string::npos) << no_flag.err;
  // An empty `--by` ends with status 2, unlike the unknown flag, which ends with 1.
  EXPECT_EQ(archive(dir, {"review", "--db", "a.sqlite", "--reject", "--reason", "x", "--by", "",
                          tn.at("id")})
                .status,
            2);
  // The two flags get opposite decisions so that the exports can show both effects: an accepted
  // value stays, a rejected one goes missing.
  ASSERT_EQ(archive(dir, {"review", "--db", "a.sqlite", "--accept", "--reason", "read again",
                          "--by", "ana", td.at("id")})
                .status,
            0);
  ASSERT_EQ(archive(dir, {"review", "--db", "a.sqlite", "--reject", "--reason", "tn above tx",
                          "--by", "ben", tn.at("id")})
                .status,
            0);
  // Listed without `--status`, since a filter on open flags would leave out the one just rejected.
  const e2e::Run reviewed = archive(dir, {"flags", "--db", "a.sqlite", "--check", "tn_above_tx"});
  EXPECT_NE(reviewed.out.find("rejected by ben"), std::string::npos) << reviewed.out;

  // The rejected minimum is missing in the final values: -99.9 in RClimDex.
  ASSERT_EQ(archive(dir, {"export", "--db", "a.sqlite", "--rclimdex", "r1"}).status, 0);
  // The RClimDex file writes dates without leading zeros, so "2019-01-05" becomes "2019 1 5 ". The
  // trailing space keeps day 1 from matching days 10 to 19.
  const std::vector<std::string> ymd = split(date, '-');
  const std::string rclimdex_day = ymd[0] + " " + std::to_string(std::stoi(ymd[1])) + " " +
                                   std::to_string(std::stoi(ymd[2])) + " ";
  const auto r1 = line_with(dir.read("r1/S" + station + ".txt"), rclimdex_day);
  ASSERT_TRUE(r1);
  // The minimum is the last column. The leading space makes the six characters a whole field, and
  // the matched date alone is longer than that, so the subtraction cannot wrap below zero.
  EXPECT_EQ(r1->substr(r1->size() - 6), " -99.9") << *r1;

  // The correction, then the exports: final values and their states; --original the loaded.
  ASSERT_EQ(archive(dir, {"correct", "--db", "a.sqlite", "--station", station, "--time", date,
                          "--element", "tntn", "--value", "1.2", "--reason", "the form says 1.2",
                          "--by", "ana"})
                .status,
            0);
  // A refused correction must leave the earlier one in place: the export below still shows 1.2,
  // and the manifest counts one correction.
  const e2e::Run out_of_limits =
      archive(dir, {"correct", "--db", "a.sqlite", "--station", station, "--time", date,
                    "--element", "tntn", "--value", "75", "--reason", "x", "--by", "ana"});
  EXPECT_EQ(out_of_limits.status, 1);
  EXPECT_NE(out_of_limits.err.find("out of the limits"), std::string::npos) << out_of_limits.err;
  ASSERT_EQ(archive(dir, {"export", "--db", "a.sqlite", "--csv", "c"}).status, 0);
  const auto day = row_where(csv_rows(dir.read("c/S" + station + "_daily.csv")), "date", date);
  EXPECT_EQ(day.at("tntn"), "1.2");
  EXPECT_EQ(day.at("tntn_qc"), "corrected");
  // The dew point flag carries a full time and is looked up in the 3-hourly file, while the
  // minimum's flag carries only a date and belongs to the daily file.
  const auto hour =
      row_where(csv_rows(dir.read("c/S" + station + "_3h.csv")), "time", td.at("time"));
  EXPECT_EQ(hour.at("td"), td.at("value"));
  EXPECT_EQ(hour.at("td_qc"), "accepted");
  // The export's manifest records the quality state of what it wrote: the open flags and the
  // corrections of its stations, none for a station without them.
  ASSERT_EQ(
      archive(dir, {"flags", "--db", "a.sqlite", "--status", "open", "--csv", "open.csv"}).status,
      0);
  // The number is taken from the program's own list, so the test does not depend on how many
  // faults the generator plants.
  const std::string open_flags = std::to_string(csv_rows(dir.read("open.csv")).size());
  const std::string manifest = dir.read("c/convrt-manifest.json");
  EXPECT_NE(manifest.find("\"open_flags\": \"" + open_flags + "\", \"corrections\": \"1\""),
            std::string::npos)
      << manifest;
  // The archive has two stations, 101 and 102; the one without the correction must report zero,
  // which shows that the count follows the exported stations and not the whole database.
  const std::string other = index == 101 ? "102" : "101";
  ASSERT_EQ(archive(dir, {"export", "--db", "a.sqlite", "--csv", "p", "--station", other}).status,
            0);
  EXPECT_NE(dir.read("p/convrt-manifest.json").find("\"corrections\": \"0\""), std::string::npos);
  ASSERT_EQ(archive(dir, {"export", "--db", "a.sqlite", "--csv", "o", "--original", "--qc", "none"})
                .status,
            0);
  const auto original = row_where(csv_rows(dir.read("o/S" + station + "_daily.csv")), "date", date);
  EXPECT_EQ(original.at("tntn"), loaded);
  // With `--qc none` the state column is absent, not just empty, hence `count` instead of `at`.
  EXPECT_EQ(original.count("tntn_qc"), 0u);
  ASSERT_EQ(archive(dir, {"export", "--db", "a.sqlite", "--rclimdex", "r2"}).status, 0);
  const auto r2 = line_with(dir.read("r2/S" + station + ".txt"), rclimdex_day);
  ASSERT_TRUE(r2);
  // The correction takes precedence over the earlier rejection, which had made this field -99.9.
  // The leading space rules out values such as 11.2 or -1.2.
  EXPECT_EQ(r2->substr(r2->size() - 4), " 1.2") << *r2;

  // The month delivered again with other weather: the correction is kept but stale.
  const std::string name = gen::month_file_name(index, std::stoi(ymd[0]), std::stoi(ymd[1]));
  std::string path;
  // The file is searched by name because the test does not rely on the directory layout of the
  // generated archive; it must be overwritten in place to count as the same month.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("arc"))) {
    if (entry.path().filename() == name) path = entry.path().string();
  }
  ASSERT_FALSE(path.empty()) << name;
  {
    // The inner block closes the stream, and so flushes the file, before the load reads it. Binary
    // mode keeps the line ends as generated.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << gen::month_file(index, std::stoi(ymd[0]), std::stoi(ymd[1]), 77);
  }
  const e2e::Run reload = archive(dir, {"load", "--db", "a.sqlite", "arc"});
  EXPECT_EQ(reload.status, 0) << reload.err;
  const std::optional<double> now = daily_value(dir.file("a.sqlite"), "daily", index, date);
  ASSERT_TRUE(now);
  char now_text[32];
  // One decimal, like the text in `loaded`, so that the two can be compared and the load's message
  // matched exactly.
  std::snprintf(now_text, sizeof now_text, "%.1f", *now);
  // If both files held the same minimum, the correction would not become stale and the checks
  // below would mean nothing.
  ASSERT_NE(now_text, loaded) << "the new file must hold another minimum";
  EXPECT_NE(reload.err.find("station " + station + " " + date + " tntn: corrected " + loaded +
                            " -> 1.2, the new file holds " + now_text + ": review it"),
            std::string::npos)
      << reload.err;
  // The final value is the new original until the correction is reviewed.
  EXPECT_EQ(daily_value(dir.file("a.sqlite"), "daily_final", index, date), now);
  const e2e::Run stale = archive(dir, {"flags", "--db", "a.sqlite"});
  EXPECT_NE(stale.out.find("stale correction: station " + station + " " + date + " tntn"),
            std::string::npos)
      << stale.out;
  // Nothing of a review is deleted by the load.
  EXPECT_NE(stale.out.find("rejected by ben"), std::string::npos) << stale.out;
  EXPECT_NE(stale.out.find("accepted by ana"), std::string::npos) << stale.out;

  // Every step with who and when.
  const e2e::Run history = archive(dir, {"history", "--db", "a.sqlite", "--csv", "h.csv"});
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("stale correction: station " + station), std::string::npos);
  const auto entries = csv_rows(dir.read("h.csv"));
  // Four entries: two reviews, one correction and the replaced month. The refused commands, the
  // exports and the first load add none. This must be an ASSERT, because the loop indexes
  // `expected` by the entries' count and would run past its end on a longer history.
  ASSERT_EQ(entries.size(), 4u) << dir.read("h.csv");
  // In the order the steps were run. An empty `by` or `old_value` means that the field is not
  // compared with a fixed text.
  const struct {
    const char* by;
    const char* action;
    std::string time, element, old_value, new_value;
  } expected[] = {
      {"ana", "accept", td.at("time"), "td", "open", "accepted"},
      {"ben", "reject", date, "tntn", "open", "rejected"},
      {"ana", "correct", date, "tntn", loaded, "1.2"},
      {"", "replace month", ymd[0] + "-" + ymd[1], "", "", ""},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const auto& x = expected[i];
    EXPECT_EQ(e.at("action"), x.action) << i;
    // The load was given no `--by`, so for the replaced month the test requires only that some
    // name is recorded.
    if (*x.by) {
      EXPECT_EQ(e.at("by"), x.by) << i;
    }
    EXPECT_FALSE(e.at("by").empty()) << i;
    // A UTC time to the second, such as 2019-01-06T03:00:00Z, has 20 characters.
    EXPECT_EQ(e.at("at").size(), 20u) << i;
    EXPECT_EQ(e.at("station"), station) << i;
    EXPECT_EQ(e.at("time"), x.time) << i;
    EXPECT_EQ(e.at("element"), x.element) << i;
    if (!x.old_value.empty()) {
      EXPECT_EQ(e.at("old"), x.old_value) << i;
      EXPECT_EQ(e.at("new"), x.new_value) << i;
    }
  }
}

// The same file name is loaded three times with weather 1, 77 and 1 again, so the correction goes
// from applied to stale and back without any review in between.
TEST(StewardshipEndToEnd, AStaleCorrectionAppliesAgainWhenItsValueComesBack) {
  e2e::TempDir dir;
  std::filesystem::create_directories(dir.file("arc"));
  // The fourth argument of `month_file` selects the weather; the same arguments must give the same
  // file again, or the first value would not come back in the third load.
  dir.write("arc/S1011901.DAT", gen::month_file(101, 2019, 1, 1));
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "arc"}).status, 0);
  const std::string date = "2019-01-05";
  const std::optional<double> loaded = daily_value(dir.file("a.sqlite"), "daily", 101, date);
  ASSERT_TRUE(loaded);
  char loaded_text[32];
  std::snprintf(loaded_text, sizeof loaded_text, "%.1f", *loaded);
  ASSERT_EQ(
      archive(dir, {"correct", "--db", "a.sqlite", "--station", "101", "--time", date, "--element",
                    "tntn", "--value", "-33.3", "--reason", "the form", "--by", "ana"})
          .status,
      0);
  // Other weather: stale, the final value the new one.
  dir.write("arc/S1011901.DAT", gen::month_file(101, 2019, 1, 77));
  const e2e::Run other = archive(dir, {"load", "--db", "a.sqlite", "arc"});
  EXPECT_NE(other.err.find("101 2019-01-05 tntn: corrected"), std::string::npos) << other.err;
  const std::optional<double> now = daily_value(dir.file("a.sqlite"), "daily", 101, date);
  // Guards the premise: with equal minima the second load would leave the correction in force.
  ASSERT_NE(now, loaded) << "the new file must hold another minimum";
  EXPECT_EQ(daily_value(dir.file("a.sqlite"), "daily_final", 101, date), now);
  // The first file again: the value the correction was made on is back, so is the correction.
  dir.write("arc/S1011901.DAT", gen::month_file(101, 2019, 1, 1));
  const e2e::Run back = archive(dir, {"load", "--db", "a.sqlite", "arc"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_NE(
      back.err.find("station 101 2019-01-05 tntn: the new file holds " + std::string(loaded_text) +
                    " again: the correction to -33.3 applies "
                    "again"),
      std::string::npos)
      << back.err;
  EXPECT_EQ(daily_value(dir.file("a.sqlite"), "daily_final", 101, date), -33.3);
  const e2e::Run flags = archive(dir, {"flags", "--db", "a.sqlite"});
  // The warning must go away by itself once the correction applies again.
  EXPECT_EQ(flags.out.find("stale correction"), std::string::npos) << flags.out;
}

TEST(StewardshipEndToEnd, CorrectionsFileIsCheckedWholeAndReviewsTakeTheListedFlags) {
  e2e::TempDir dir;
  ASSERT_EQ(e2e::run(MONTHGEN_BIN, dir, "",
                     {"--archive", "arc", "--stations", "2", "--years", "2019-2019", "--faults"})
                .status,
            0);
  ASSERT_EQ(
      archive(dir, {"load", "--db", "a.sqlite", "--stations", "arc/stations.csv", "arc"}).status,
      0);
  ASSERT_EQ(archive(dir, {"check", "--db", "a.sqlite"}).status, 0);

  // The second row is bad: nothing of the file is written.
  dir.write("c.csv",
            "station,time,element,value,reason\n"
            "101,2019-01-05,tntn,-3.0,\"form, page 1\"\n"
            "101,2019-01-06,tntn,,\n");
  const e2e::Run bad = archive(dir, {"correct", "--db", "a.sqlite", "--file", "c.csv"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("c.csv, line 3: station 101 2019-01-06 tntn: the reason is empty"),
            std::string::npos)
      << bad.err;
  // The valid row stands before the bad one, so zero entries prove that the rows are not written
  // one by one as they are read. They also show that a first load and a check leave no audit
  // entry.
  const e2e::Run none = archive(dir, {"history", "--db", "a.sqlite"});
  EXPECT_NE(none.out.find("audit entries: 0"), std::string::npos) << none.out;

  // This file has no header, which is accepted too. The quoted comma must stay within the reason,
  // and the second row adds a sixth field, the depth, with an empty value to set the reading to
  // missing.
  dir.write("c.csv",
            "101,2019-01-05,tntn,-3.0,\"form, page 1\"\n"
            "101,2019-01-06T03:00:00Z,ts,,frozen probe,20\n");
  const e2e::Run good =
      archive(dir, {"correct", "--db", "a.sqlite", "--file", "c.csv", "--by", "cleo"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "corrections: 2 (by cleo)\n");
  ASSERT_EQ(archive(dir, {"export", "--db", "a.sqlite", "--csv", "c"}).status, 0);
  const auto days = csv_rows(dir.read("c/S101_daily.csv"));
  EXPECT_EQ(row_where(days, "date", "2019-01-05").at("tntn"), "-3.0");
  // Time 03:00, element `ts` and depth 20 of the second row meet in the column `ts_03h_20cm`. The
  // value is empty, yet its state is "corrected", which tells a deliberate removal from a reading
  // that was never there.
  EXPECT_EQ(row_where(days, "date", "2019-01-06").at("ts_03h_20cm"), "");
  EXPECT_EQ(row_where(days, "date", "2019-01-06").at("ts_03h_20cm_qc"), "corrected");

  // Every open suspect flag of station 102 accepted at once.
  const e2e::Run all = archive(dir, {"review", "--db", "a.sqlite", "--accept", "--reason", "seen",
                                     "--all-listed", "--station", "102"});
  // No `--by` is given here and the review still succeeds; only an explicitly empty one was
  // refused in the first test.
  EXPECT_EQ(all.status, 0) << all.err;
  const e2e::Run open =
      archive(dir, {"flags", "--db", "a.sqlite", "--station", "102", "--status", "open"});
  EXPECT_NE(open.out.find("flags: 0 (open: 0"), std::string::npos) << open.out;
  // Station 101 has flags of its own, and none may be accepted: `--station` must limit what
  // `--all-listed` takes.
  const e2e::Run other =
      archive(dir, {"flags", "--db", "a.sqlite", "--station", "101", "--status", "accepted"});
  EXPECT_NE(other.out.find("flags: 0 (open: 0"), std::string::npos) << other.out;
}

}  // namespace
}  // namespace convrt
