// End-to-end tests of flags, review, correct and history on the test server: the same round trip
// as on a SQLite file, `by` the database user unless the archive's owner names someone, an
// analyst's correction refused by the server, two clerks correcting one month at once, a
// correction waiting for a running check, and a connection lost in a correction file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "pg_fixture.h"
#include "store/store.h"
#include "store/who.h"

namespace convrt::pgtest {
namespace {

namespace pg = convrt::store::pg;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `text` with the time stamps of today ("2026-12-25T08:30:00Z": reviews and corrections made
// now) as NOW, the archive's data being of other years.
std::string without_stamps(std::string text) {
  const std::string today = archive::utc_now_text().substr(0, 11);  // "2026-12-25T"
  const size_t width = archive::utc_now_text().size();
  for (size_t at = text.find(today); at != std::string::npos; at = text.find(today, at + 3)) {
    text.replace(at, std::min(width, text.size() - at), "NOW");
  }
  return text;
}

// The fields of one line of a CSV file without quoted fields.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (const char c : line) {
    if (c == ',') {
      out.emplace_back();
    } else if (c != '\r' && c != '\n') {
      out.back() += c;
    }
  }
  return out;
}

class PgStewardTest : public PgTest {
 protected:
  void admin(const std::string& sql, const std::string& dbname = "") {
    std::string error;
    ASSERT_TRUE(server_->admin(dbname.empty() ? db_ : dbname, sql, error)) << sql << ": " << error;
  }

  // Two stations of 2019 with planted faults, loaded and checked in a.sqlite, which is copied
  // into the test's database (at `to` when given) and into `also`, when given, as `owner`.
  void make_archives(const std::string& owner = "postgres", const std::string& also = "",
                     const std::string& to = "") {
    ASSERT_EQ(e2e::run(MONTHGEN_BIN, dir_, "",
                       {"--archive", "arc", "--stations", "2", "--years", "2019-2019", "--faults"})
                  .status,
              0);
    ASSERT_EQ(
        archive(dir_, {"load", "--db", file_, "--stations", "arc/stations.csv", "arc"}).status, 0);
    ASSERT_EQ(archive(dir_, {"check", "--db", file_}).status, 0);
    for (const std::string& db : {db_, also}) {
      if (db.empty()) continue;
      const std::string target = db == db_ && !to.empty() ? to : server_->location(owner, db);
      const e2e::Run copy = archive(dir_, {"copy", "--from", file_, "--to", target});
      ASSERT_EQ(copy.status, 0) << copy.err;
    }
  }

  // Login roles `clerks` in the clerk role and an analyst role reading the final views only,
  // with the rights docs/postgresql.md gives them, granted by `owner` in database `dbname`.
  void make_roles(const std::vector<std::string>& clerks, const std::string& owner,
                  const std::string& dbname) {
    for (const std::string& clerk : clerks) {
      ASSERT_NO_FATAL_FAILURE(
          admin("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE "
                "rolname = '" +
                clerk + "') THEN CREATE ROLE " + clerk + " LOGIN; END IF; END $$"));
    }
    ASSERT_NO_FATAL_FAILURE(
        admin("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
              "'steward_analyst') THEN CREATE ROLE steward_analyst LOGIN; END IF; END $$"));
    pg::Connection c;
    PG_OK(c.open(server_->location(owner, dbname)));
    for (const std::string& clerk : clerks) {
      PG_OK(
          c.exec_script("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO " +
                        clerk + "; GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO " +
                        clerk + "; REVOKE UPDATE, DELETE, TRUNCATE ON audit FROM " + clerk +
                        "; REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON schema_version, element "
                        "FROM " +
                        clerk + ";"));
    }
    PG_OK(c.exec_script(
        "GRANT SELECT ON schema_version, observation_final, daily_final, soil_final TO "
        "steward_analyst;"));
  }

  // The stewardship's tables as the archive holds them, for comparing two archives: the
  // corrections and the audit but for the time stamps of now and the numbering.
  std::string stewardship(const std::string& dbname) {
    return rows(
               "SELECT station, time, element, depth_cm, value, reason, corrected_by, original, "
               "stale FROM correction ORDER BY station, time, element, depth_cm",
               dbname) +
           rows(
               "SELECT \"by\", action, station, time, element, \"old\", \"new\", reason FROM "
               "audit ORDER BY station, time, element, action",
               dbname) +
           rows(
               "SELECT station, time, tt, td FROM observation_final WHERE time LIKE '2019-03-%' "
               "ORDER BY station, time",
               dbname);
  }

  e2e::TempDir dir_;
  std::string file_ = dir_.file("a.sqlite");
};

// The round trip of a data manager on a SQLite file and on the server, the same archive in
// both: flags, reviews accepted and rejected, corrections single and by file, their refusals,
// and the history give the same output, but for the name of the archive and the time stamps.
TEST_F(PgStewardTest, TheRoundTripOnTheServerIsTheOneOnSqlite) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  const std::string server = location();
  const std::string shown = pg::printable_location(server);
  // Runs `args` (after the subcommand, before --db) on both archives, expecting the same exit
  // status and output; gives the SQLite run.
  const auto both = [&](const std::string& command, const std::vector<std::string>& args,
                        const std::string& csv = "") {
    e2e::Run runs[2];
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
      std::vector<std::string> a = {command, "--db", k == 0 ? file_ : server};
      a.insert(a.end(), args.begin(), args.end());
      if (!csv.empty()) {
        a.push_back("--csv");
        a.push_back(std::to_string(k) + csv);
      }
      runs[k] = archive(dir_, a);
      if (!csv.empty() && runs[k].status == 0) files[k] = dir_.read(std::to_string(k) + csv);
    }
    EXPECT_EQ(runs[1].status, runs[0].status) << command << ": " << runs[1].err;
    EXPECT_EQ(without_stamps(replaced(runs[1].out, shown, "DB")),
              without_stamps(replaced(runs[0].out, file_, "DB")))
        << command;
    EXPECT_EQ(without_stamps(replaced(runs[1].err, shown, "DB")),
              without_stamps(replaced(runs[0].err, file_, "DB")))
        << command;
    EXPECT_EQ(without_stamps(files[1]), without_stamps(files[0])) << command;
    return runs[0];
  };

  const e2e::Run listed = both("flags", {"--status", "open"}, "f.csv");
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The flags of the planted minimum above the maximum and of the dew point above the
  // temperature: id,station,time,element,check,severity,value,...
  std::vector<std::string> tn, td;
  {
    std::istringstream in(dir_.read("0f.csv"));
    std::string line;
    while (std::getline(in, line)) {
      const std::vector<std::string> f = fields(line);
      if (f.size() > 6 && f[4] == "tn_above_tx" && tn.empty()) tn = f;
      if (f.size() > 6 && f[4] == "td_above_tt" && td.empty()) td = f;
    }
  }
  ASSERT_FALSE(tn.empty() || td.empty()) << dir_.read("0f.csv");
  const std::string station = tn[1], date = tn[2];
  // The tree's planted faults: the minimum above the maximum at 101 on 2019-04-11, the dew
  // point above the temperature at 101 on 2019-02-21 at 00 UTC.
  EXPECT_EQ(station + " " + date + " " + tn[3], "101 2019-04-11 tntn");
  EXPECT_EQ(td[1] + " " + td[2] + " " + td[3], "101 2019-02-21T00:00:00Z td");

  EXPECT_EQ(both("review", {"--reject", "--reason", "x", "--by", "ana", tn[0], "999999"}).status,
            1);
  EXPECT_EQ(both("review", {"--accept", "--reason", "read again", "--by", "ana", td[0]}).status, 0);
  EXPECT_EQ(both("review", {"--reject", "--reason", "tn above tx", "--by", "ben", tn[0]}).status,
            0);
  EXPECT_EQ(both("review", {"--accept", "--reason", "no, right", "--by", "ben", tn[0]}).status, 0);
  EXPECT_EQ(both("correct", {"--station", station, "--time", date, "--element", "tntn", "--value",
                             "1.2", "--reason", "the form says 1.2", "--by", "ana"})
                .status,
            0);
  EXPECT_EQ(both("correct", {"--station", station, "--time", date, "--element", "tntn", "--value",
                             "75", "--reason", "x", "--by", "ana"})
                .status,
            1);
  // A file: an hour made missing, the minimum again, a day; then one whose third line names a
  // time the archive does not hold, of which nothing is written.
  dir_.write("c.csv", "station,time,element,value,reason\n" + station + "," + td[2] +
                          ",td,,sensor wet\n" + station + "," + date + ",tntn,1.5,read again\n" +
                          station + "," + date.substr(0, 8) + "02,txtx,12.5,from the form\n");
  EXPECT_EQ(both("correct", {"--file", "c.csv", "--by", "ben"}).status, 0);
  dir_.write("bad.csv", station + "," + date + ",tntn,1.7,x\n" + station + "," + date.substr(0, 8) +
                            "03,txtx,11,y\n" + station + ",2019-13-40,tntn,1,z\n");
  EXPECT_EQ(both("correct", {"--file", "bad.csv", "--by", "ben"}).status, 1);

  // The month of the minimum delivered again with other weather: its corrections turn stale.
  const std::string name = "S" + station + date.substr(2, 2) + date.substr(5, 2) + ".DAT";
  std::string path;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.file("arc"))) {
    if (entry.path().filename() == name) path = entry.path().string();
  }
  ASSERT_FALSE(path.empty()) << name;
  ASSERT_EQ(e2e::run(MONTHGEN_BIN, dir_, "",
                     {"--station", station, "--year", date.substr(0, 4), "--month",
                      std::to_string(std::stoi(date.substr(5, 2))), "--seed", "77", path})
                .status,
            0);
  for (const std::string& db : {file_, server}) {
    const e2e::Run reload = archive(dir_, {"load", "--db", db, dir_.file("arc")});
    EXPECT_EQ(reload.status, 0) << reload.err;
    EXPECT_NE(reload.err.find("station " + station + " " + date + " tntn: corrected "),
              std::string::npos)
        << reload.err;
  }
  EXPECT_EQ(number("SELECT count(*) FROM correction WHERE stale = 1"), 2);

  const e2e::Run all = both("flags", {}, "g.csv");
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("stale correction: station " + station + " " + date + " tntn"),
            std::string::npos)
      << all.out;
  const e2e::Run history = both("history", {}, "h.csv");
  EXPECT_EQ(history.status, 0);
  EXPECT_EQ(both("history", {"--station", station, "--from", "2019-03", "--to", "2019-06"}).status,
            0);
  // The review, the corrections and their audit rows on the server, the loaded value kept.
  EXPECT_EQ(number("SELECT count(*) FROM audit WHERE action IN ('accept', 'reject', 'correct')"),
            7);
  EXPECT_EQ(rows("SELECT value, original IS NOT NULL, corrected_by FROM correction WHERE element "
                 "= 'tntn'"),
            "1.5|t|ben|\n");
}

// `by` is the database user unless given; only a member of the role owning the archive names
// someone else; an analyst's correction is refused by the server with its message.
TEST_F(PgStewardTest, ByIsTheDatabaseUserAndAnAnalystIsRefusedByTheServer) {
  ASSERT_NO_FATAL_FAILURE(
      admin("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
            "'steward_owner') THEN CREATE ROLE steward_owner LOGIN; END IF; END $$",
            "postgres"));
  std::string error;
  db_ = server_->new_database("steward_owner", error);
  ASSERT_FALSE(db_.empty()) << error;
  ASSERT_NO_FATAL_FAILURE(make_archives("steward_owner"));
  ASSERT_NO_FATAL_FAILURE(make_roles({"steward_clara"}, "steward_owner", db_));
  const int64_t flag = number("SELECT min(rowid) FROM qc_flag WHERE \"check\" = 'tn_above_tx'");
  const std::string date = rows("SELECT time FROM qc_flag WHERE rowid = " + std::to_string(flag));
  const std::string day = date.substr(0, 10);
  const std::string station =
      rows("SELECT station FROM qc_flag WHERE rowid = " + std::to_string(flag));
  const std::string st = station.substr(0, station.size() - 2);

  const std::string clara = location("steward_clara");
  const e2e::Run reviewed = archive(
      dir_, {"review", "--db", clara, "--reject", "--reason", "tn above tx", std::to_string(flag)});
  ASSERT_EQ(reviewed.status, 0) << reviewed.err;
  EXPECT_EQ(reviewed.out, "flags rejected: 1 (by steward_clara)\n");
  const e2e::Run corrected =
      archive(dir_, {"correct", "--db", clara, "--station", st, "--time", day, "--element", "tntn",
                     "--value", "1.2", "--reason", "the form", "--by", "steward_clara"});
  ASSERT_EQ(corrected.status, 0) << corrected.err;
  EXPECT_EQ(corrected.out, "corrections: 1 (by steward_clara)\n");
  EXPECT_EQ(rows("SELECT reviewed_by FROM qc_flag WHERE rowid = " + std::to_string(flag)) +
                rows("SELECT corrected_by FROM correction") +
                rows("SELECT \"by\", action FROM audit ORDER BY id"),
            "steward_clara|\nsteward_clara|\nsteward_clara|reject|\nsteward_clara|correct|\n");

  // A clerk naming someone else is refused, nothing written; the owner may.
  const std::string audit_before = rows("SELECT * FROM audit ORDER BY id");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"review", "--db", clara, "--accept", "--reason", "x", "--by",
                                 "ana", std::to_string(flag)},
        std::vector<std::string>{"correct", "--db", clara, "--station", st, "--time", day,
                                 "--element", "tntn", "--value", "1.3", "--reason", "x", "--by",
                                 "ana"}}) {
    const e2e::Run r = archive(dir_, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("--by ana is not allowed on the server: the audit names the database "
                         "user (steward_clara); only a member of the role owning the archive "
                         "(steward_owner) may name someone else"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(rows("SELECT * FROM audit ORDER BY id"), audit_before);
  const e2e::Run by_owner =
      archive(dir_, {"review", "--db", location("steward_owner"), "--accept", "--reason",
                     "read again", "--by", "ana", std::to_string(flag)});
  EXPECT_EQ(by_owner.status, 0) << by_owner.err;
  EXPECT_EQ(rows("SELECT \"by\", \"old\", \"new\" FROM audit ORDER BY id DESC LIMIT 1"),
            "ana|rejected|accepted|\n");

  // The analyst reads the final views only: the server refuses the correction.
  const std::string before = rows("SELECT * FROM correction") + rows("SELECT count(*) FROM audit");
  const e2e::Run refused =
      archive(dir_, {"correct", "--db", location("steward_analyst"), "--station", st, "--time", day,
                     "--element", "tntn", "--value", "1.4", "--reason", "x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("permission denied for table"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(pg::printable_location(location("steward_analyst"))),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("nothing was corrected"), std::string::npos) << refused.err;
  const e2e::Run not_reviewed = archive(dir_, {"review", "--db", location("steward_analyst"),
                                               "--accept", "--reason", "x", std::to_string(flag)});
  EXPECT_EQ(not_reviewed.status, 1);
  EXPECT_NE(not_reviewed.err.find("permission denied for table qc_flag"), std::string::npos)
      << not_reviewed.err;
  EXPECT_EQ(rows("SELECT * FROM correction") + rows("SELECT count(*) FROM audit"), before);
}

// Two clerks correcting different values of one month at the same time leave what the two
// one after the other leave.
TEST_F(PgStewardTest, TwoClerksCorrectingOneMonthAtOnceGiveTheSerialResult) {
  std::string error;
  const std::string serial = server_->new_database("postgres", error);
  ASSERT_FALSE(serial.empty()) << error;
  ASSERT_NO_FATAL_FAILURE(make_archives("postgres", serial));
  const std::vector<std::string> clerks = {"steward_carl", "steward_dora"};
  ASSERT_NO_FATAL_FAILURE(make_roles(clerks, "postgres", db_));
  ASSERT_NO_FATAL_FAILURE(make_roles(clerks, "postgres", serial));
  // Carl corrects the temperature, Dora the dew point, of the same hours of one month.
  const std::string times = rows(
      "SELECT station, time FROM observation WHERE time LIKE '2019-03-%' ORDER BY station, "
      "time LIMIT 60");
  std::string carl = "station,time,element,value,reason\n", dora = carl;
  std::istringstream in(times);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    const size_t bar = line.find('|');
    const std::string point =
        line.substr(0, bar) + "," + line.substr(bar + 1, line.size() - bar - 2);
    carl += point + ",tt," + std::to_string(10 + n % 7) + ".5,form\n";
    dora += point + ",td," + std::to_string(n % 5) + ".25,form\n";
    ++n;
  }
  ASSERT_EQ(n, 60);
  dir_.write("carl.csv", carl);
  dir_.write("dora.csv", dora);
  for (const std::string& who : clerks) {
    const std::string file = who == "steward_carl" ? "carl.csv" : "dora.csv";
    const e2e::Run r = archive(
        dir_, {"correct", "--db", server_->location(who, serial), "--file", dir_.file(file)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  e2e::Run runs[2];
  e2e::TempDir run_dirs[2];
  std::thread first([&] {
    runs[0] = archive(run_dirs[0],
                      {"correct", "--db", location(clerks[0]), "--file", dir_.file("carl.csv")});
  });
  runs[1] = archive(run_dirs[1],
                    {"correct", "--db", location(clerks[1]), "--file", dir_.file("dora.csv")});
  first.join();
  for (const e2e::Run& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("corrections: 60"), std::string::npos) << r.out;
  }
  EXPECT_EQ(number("SELECT count(*) FROM correction"), 120);
  EXPECT_EQ(stewardship(db_), stewardship(serial));
}

// A correction waits for a check running (the check's lock), and commits after it.
TEST_F(PgStewardTest, ACorrectionWaitsForARunningCheck) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  const std::string point = rows("SELECT station || ',' || date FROM daily ORDER BY 1 LIMIT 1");
  const std::string st = point.substr(0, point.find(','));
  const std::string day = point.substr(point.find(',') + 1, 10);
  store::Outcome o;
  std::unique_ptr<store::Store> s = store::open_store(location(), o);
  ASSERT_TRUE(s) << o.message;
  std::unique_ptr<store::CheckSession> check = s->check(o);
  ASSERT_TRUE(check) << o.message;
  ASSERT_TRUE(check->begin().ok());
  std::atomic<bool> done{false};
  e2e::Run r;
  std::thread correct([&] {
    r = archive(dir_, {"correct", "--db", location(), "--station", st, "--time", day, "--element",
                       "tntn", "--value", "1.2", "--reason", "form", "--by", "ana"});
    done = true;
  });
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    waiting = number(
                  "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted "
                  "AND classid = " +
                  std::to_string(pg::kLoadLockClass) + " AND objid = 1") > 0;
  }
  EXPECT_TRUE(waiting) << "the correction did not wait for the check";
  EXPECT_EQ(number("SELECT count(*) FROM correction"), 0);
  ASSERT_TRUE(check->commit().ok());
  correct.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(number("SELECT count(*) FROM correction"), 1);
}

// A correction file whose connection the server ends between two of its corrections leaves
// nothing of it: exit 1 with the reason; run again, it is written whole.
TEST_F(PgStewardTest, ALostConnectionInACorrectionFileLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  const std::string days =
      rows("SELECT station || ',' || date FROM daily ORDER BY station, date LIMIT 5");
  std::string file;
  std::vector<std::string> points;
  std::istringstream in(days);
  std::string line;
  while (std::getline(in, line)) {
    points.push_back(line.substr(0, line.size() - 1));
    file += points.back() + ",tntn,1.5,form\n";
  }
  ASSERT_EQ(points.size(), 5u);
  dir_.write("c.csv", file);
  // The fourth correction's row waits for a lock the test holds, the three before written in
  // the transaction.
  const std::string fourth = points[3].substr(points[3].find(',') + 1);
  ASSERT_NO_FATAL_FAILURE(
      admin("CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.time = '" +
            fourth +
            "' THEN PERFORM pg_advisory_xact_lock(4242); END IF; RETURN NEW; END $$; CREATE "
            "TRIGGER hold BEFORE INSERT ON correction FOR EACH ROW EXECUTE FUNCTION hold();"));
  pg::Connection holder = connect();
  PG_OK(holder.exec("SELECT pg_advisory_lock(4242)"));
  e2e::Run r;
  std::thread correct([&] {
    r = archive(dir_, {"correct", "--db", location(), "--file", dir_.file("c.csv"), "--by", "ana"});
  });
  int64_t ended = 0;
  for (int i = 0; i < 1000 && ended == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ended = number(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_locks WHERE locktype = 'advisory' AND "
        "NOT granted AND objid = 4242");
  }
  correct.join();
  ASSERT_EQ(ended, 1) << "the correction never reached its fourth row";
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the connection was lost"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing was corrected"), std::string::npos) << r.err;
  EXPECT_EQ(number("SELECT count(*) FROM correction"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM audit WHERE action = 'correct'"), 0);

  PG_OK(holder.exec("SELECT pg_advisory_unlock(4242)"));
  const e2e::Run again =
      archive(dir_, {"correct", "--db", location(), "--file", dir_.file("c.csv"), "--by", "ana"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(number("SELECT count(*) FROM correction"), 5);
  EXPECT_EQ(number("SELECT count(*) FROM audit WHERE action = 'correct'"), 5);
}

// A server that cannot be reached, and a refusal on an archive reached with a password in its
// location: exit 1, the server named, the password in no message.
TEST_F(PgStewardTest, MessagesNameTheServerWithoutPassword) {
  const std::string nowhere = "postgresql:host=" + dir_.file("no-server") +
                              " port=5999 dbname=archive user=clerk password=geheim-9";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"flags", "--db", nowhere},
        std::vector<std::string>{"history", "--db", nowhere},
        std::vector<std::string>{"review", "--db", nowhere, "--accept", "--reason", "x", "1"},
        std::vector<std::string>{"correct", "--db", nowhere, "--station", "1", "--time",
                                 "2019-01-01", "--element", "tntn", "--value", "1", "--reason",
                                 "x"}}) {
    const e2e::Run r = archive(dir_, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("cannot connect to " + pg::printable_location(nowhere)), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("geheim-9"), std::string::npos) << r.err;
  }

  std::string error;
  db_ = server_->new_database(kPasswordRole, error);
  ASSERT_FALSE(db_.empty()) << error;
  const std::string with_password = server_->uri(kPasswordRole, kPassword, db_);
  ASSERT_NO_FATAL_FAILURE(make_archives(kPasswordRole, "", with_password));
  const e2e::Run r = archive(dir_, {"review", "--db", with_password, "--accept", "--reason", "x",
                                    "--by", kPasswordRole, "999999"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "convrt-archive: " + pg::printable_location(with_password) +
                       ": no flag 999999 in the archive (`flags` lists their numbers); nothing "
                       "was reviewed\n");
  EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
}

}  // namespace
}  // namespace convrt::pgtest
