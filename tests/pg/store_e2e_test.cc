// End-to-end tests of convrt-archive against the test server: load, info and report give on the
// server what they give on a SQLite file; four loads at once give the serial result, readers
// during loads see whole months; an unreachable server, a wrong password, a lost connection and
// a statement timeout end with a clear message, exit 1 and nothing half-written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "pg_fixture.h"
#include "store/store.h"

namespace convrt::pgtest {
namespace {

namespace fs = std::filesystem;
namespace pg = convrt::store::pg;

// `count` month files made by monthgen in `dir`/`folder`, their paths sorted.
std::vector<std::string> month_files(const e2e::TempDir& dir, const std::string& folder,
                                     int count) {
  const e2e::Run r =
      e2e::run(MONTHGEN_BIN, dir, "", {"--archive", dir.file(folder), std::to_string(count)});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir.file(folder))) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The value of `"key": N` in info's JSON; -1 when it is not there.
int64_t json_number(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return -1;
  return std::strtoll(json.c_str() + at + key.size() + 4, nullptr, 10);
}

// `text` with every line that contains `part` left out.
std::string without_lines(const std::string& text, const std::string& part) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.find(part) == std::string::npos) out += line + "\n";
  }
  return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string file_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class PgArchiveTest : public PgTest {
 protected:
  // What a load leaves, for comparing two archives: every month row but its load time, and
  // the rows of the value tables counted and summed.
  std::string contents(const std::string& dbname) {
    return rows(
               "SELECT station, year, month, path, size, sha256, outcome, message, days_written, "
               "listing_entries FROM month ORDER BY station, year, month",
               dbname) +
           rows(
               "SELECT (SELECT count(*) FROM observation), (SELECT sum(tt::numeric) FROM "
               "observation), "
               "(SELECT count(*) FROM daily), (SELECT count(*) FROM soil), (SELECT count(*) FROM "
               "diagnostic), (SELECT count(*) FROM audit), (SELECT count(*) FROM station)",
               dbname);
  }

  // The months whose rows are not whole: 8 observations, a daily row and 18 soil rows per day
  // written, one diagnostic entry per listing entry, and no row outside a month.
  int64_t broken_months(const std::string& dbname = "") {
    return number(
               "SELECT count(*) FROM month m WHERE (SELECT count(*) FROM observation o WHERE "
               "o.station "
               "= m.station AND o.time LIKE to_char(m.year, 'FM0000') || '-' || to_char(m.month, "
               "'FM00') || '-%') <> 8 * m.days_written OR (SELECT count(*) FROM daily d WHERE "
               "d.station = m.station AND d.date LIKE to_char(m.year, 'FM0000') || '-' || "
               "to_char(m.month, 'FM00') || '-%') <> m.days_written OR (SELECT count(*) FROM soil "
               "s "
               "WHERE s.station = m.station AND s.time LIKE to_char(m.year, 'FM0000') || '-' || "
               "to_char(m.month, 'FM00') || '-%') <> 18 * m.days_written OR (SELECT count(*) FROM "
               "diagnostic g WHERE g.station = m.station AND g.year = m.year AND g.month = "
               "m.month) <> "
               "m.listing_entries",
               dbname) +
           number(
               "SELECT count(*) FROM observation o WHERE NOT EXISTS (SELECT 1 FROM month m WHERE "
               "m.station = o.station AND o.time LIKE to_char(m.year, 'FM0000') || '-' || "
               "to_char(m.month, 'FM00') || '-%')",
               dbname);
  }

  e2e::TempDir dir_;
};

// The same tree loaded into a SQLite file and into the server: info and the report's pages say
// the same, but for the name and size of the archive.
TEST_F(PgArchiveTest, LoadInfoAndReportGiveWhatTheyGiveOnSqlite) {
  month_files(dir_, "tree", 30);
  const std::string file = dir_.file("a.sqlite");
  for (const std::string& db : {file, location()}) {
    const e2e::Run load = archive(dir_, {"load", "--db", db, dir_.file("tree")});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_NE(load.out.find("new: 30\n"), std::string::npos) << load.out;
  }
  const e2e::Run on_file = archive(dir_, {"info", "--json", "--db", file});
  const e2e::Run on_server = archive(dir_, {"info", "--json", "--db", location()});
  ASSERT_EQ(on_file.status, 0) << on_file.err;
  ASSERT_EQ(on_server.status, 0) << on_server.err;
  EXPECT_EQ(json_number(on_server.out, "total"), 30);
  // The tree's 30 months run from 1992-01 to 1994-06, a station each, every day written:
  // 366 + 365 + 181 days of 8 observations.
  EXPECT_EQ(json_number(on_server.out, "days"), 912);
  EXPECT_EQ(json_number(on_server.out, "observations"), 8 * 912);
  EXPECT_NE(on_server.out.find("\"period\": {\"first\": \"1992-01\", \"last\": \"1994-06\"}"),
            std::string::npos)
      << on_server.out;
  EXPECT_GT(json_number(on_server.out, "size_bytes"), 0);  // the database's size on the server
  EXPECT_NE(on_server.out.find("\"database\": \"" + pg::printable_location(location())),
            std::string::npos)
      << on_server.out;
  EXPECT_EQ(without_lines(without_lines(on_server.out, "\"database\""), "size_bytes"),
            without_lines(without_lines(on_file.out, "\"database\""), "size_bytes"));

  for (const std::string& db : {file, location()}) {
    const std::string out = dir_.file(db == file ? "site-file" : "site-server");
    const e2e::Run r = archive(dir_, {"report", "--db", db, "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  int pages = 0;
  for (const auto& e : fs::directory_iterator(dir_.file("site-file"))) {
    const std::string name = e.path().filename();
    if (e.path().extension() != ".html") continue;
    ++pages;
    const std::string from_file = replaced(file_text(e.path()), file, "DB");
    const std::string from_server = replaced(file_text(fs::path(dir_.file("site-server")) / name),
                                             pg::printable_location(location()), "DB");
    EXPECT_EQ(from_server, from_file) << name;
  }
  EXPECT_EQ(pages, 31);  // the index and a page for each of the 30 stations
  EXPECT_TRUE(fs::exists(fs::path(dir_.file("site-server")) / "station-001.html"));
}

// Four loads at once of overlapping sets of one tree's files load each month once: the
// archive equals the one four loads one after the other make; info meanwhile sees whole months
// only, and a check session begun meanwhile reads a state of whole months.
TEST_F(PgArchiveTest, FourLoadsAtOnceGiveTheSerialResult) {
  const std::vector<std::string> files = month_files(dir_, "tree", 48);
  ASSERT_EQ(files.size(), 48u);
  std::vector<std::vector<std::string>> parts(4);
  for (size_t k = 0; k < 4; ++k) {
    for (size_t i = 0; i < 24; ++i) parts[k].push_back(files[(12 * k + i) % files.size()]);
  }
  std::string error;
  const std::string serial = server_->new_database("postgres", error);
  ASSERT_FALSE(serial.empty()) << error;
  for (const std::vector<std::string>& part : parts) {
    std::vector<std::string> args = {"load", "--db", server_->location("postgres", serial)};
    args.insert(args.end(), part.begin(), part.end());
    const e2e::Run r = archive(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::vector<e2e::Run> runs(4);
  std::vector<std::unique_ptr<e2e::TempDir>> run_dirs;
  for (int k = 0; k < 4; ++k) run_dirs.push_back(std::make_unique<e2e::TempDir>());
  std::vector<std::thread> loads;
  for (size_t k = 0; k < 4; ++k) {
    loads.emplace_back([&, k] {
      std::vector<std::string> args = {"load", "--db", location()};
      args.insert(args.end(), parts[k].begin(), parts[k].end());
      runs[k] = archive(*run_dirs[k], args);
    });
  }
  // Readers while the loads run: every state they see is of whole months.
  e2e::TempDir reader_dir;
  int seen = 0;
  for (int i = 0; i < 20; ++i) {
    const e2e::Run info = archive(reader_dir, {"info", "--json", "--db", location()});
    if (info.status != 0) continue;  // before the first load made the schema
    ++seen;
    EXPECT_EQ(json_number(info.out, "observations"), 8 * json_number(info.out, "days")) << info.out;
  }
  {
    store::Outcome o;
    std::unique_ptr<store::CheckSession> check = store::open_store(location(), o)->check(o);
    if (check) {
      ASSERT_TRUE(check->begin().ok());
      store::RowCounts counts;
      ASSERT_TRUE(check->row_counts(counts).ok());
      EXPECT_EQ(counts.observations, 8 * counts.days);
      // A worker reads the session's state, whatever commits meanwhile.
      std::unique_ptr<store::ReadSession> worker = check->worker();
      ASSERT_TRUE(worker);
      store::RowCounts again;
      ASSERT_TRUE(worker->row_counts(again).ok());
      EXPECT_EQ(again.observations, counts.observations);
      ASSERT_TRUE(check->commit().ok());
    }
  }
  for (std::thread& t : loads) t.join();
  for (const e2e::Run& r : runs) EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(seen, 0);
  EXPECT_EQ(number("SELECT count(*) FROM month"), 48);
  EXPECT_EQ(broken_months(), 0);
  EXPECT_EQ(contents(db_), contents(serial));
}

TEST_F(PgArchiveTest, AnUnreachableServerIsNamedWithoutPassword) {
  month_files(dir_, "tree", 2);
  const std::string nowhere = "postgresql:host=" + dir_.file("no-server") +
                              " port=5999 dbname=archive user=clerk password=geheim-9";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"load", "--db", nowhere, dir_.file("tree")},
        std::vector<std::string>{"info", "--db", nowhere},
        std::vector<std::string>{"report", "--db", nowhere, "--out", dir_.file("site")}}) {
    const e2e::Run r = archive(dir_, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("cannot connect to " + pg::printable_location(nowhere)), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("geheim-9"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(dir_.exists("site"));
}

// The role with a password: refused with a wrong one (nothing made in its database), loading
// with the right one, neither shown.
TEST_F(PgArchiveTest, AWrongPasswordIsRefusedAndNoPasswordShown) {
  month_files(dir_, "tree", 2);
  std::string error;
  const std::string db = server_->new_database(kPasswordRole, error);
  ASSERT_FALSE(db.empty()) << error;
  const std::string wrong = server_->uri(kPasswordRole, "falsch-4", db);
  const e2e::Run refused = archive(dir_, {"load", "--db", wrong, dir_.file("tree")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cannot connect to " + pg::printable_location(wrong)),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("falsch-4"), std::string::npos) << refused.err;
  EXPECT_EQ(
      number("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'", db),
      0);

  const e2e::Run loaded = archive(
      dir_, {"load", "--db", server_->uri(kPasswordRole, kPassword, db), dir_.file("tree")});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.out.find(kPassword), std::string::npos);
  EXPECT_EQ(number("SELECT count(*) FROM month", db), 2);
}

// A load whose connection the server ends in the middle: exit 1 with the reason, the months
// committed before whole and the month in flight not there; a second run completes the load.
TEST_F(PgArchiveTest, ALostConnectionLeavesWholeMonthsAndARerunCompletes) {
  const std::vector<std::string> files = month_files(dir_, "tree", 400);
  e2e::Run first;
  std::thread load([&] { first = archive(dir_, {"load", "--db", location(), dir_.file("tree")}); });
  // Once some months are in, every connection of the load is ended.
  int64_t in = 0;
  for (int i = 0; i < 2000 && in < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (number("SELECT count(*) FROM information_schema.tables WHERE table_name = 'month'") == 1) {
      in = number("SELECT count(*) FROM month");
    }
  }
  const int64_t ended = number(
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = "
      "current_database() AND pid <> pg_backend_pid()");
  load.join();
  ASSERT_GE(ended, 1) << "the load ended before its connection could be ended";
  EXPECT_EQ(first.status, 1) << first.out;
  EXPECT_NE(first.err.find("the connection was lost"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find(pg::printable_location(location())), std::string::npos) << first.err;
  const int64_t kept = number("SELECT count(*) FROM month");
  EXPECT_LT(kept, 400);
  EXPECT_EQ(broken_months(), 0);

  const e2e::Run second = archive(dir_, {"load", "--db", location(), dir_.file("tree")});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("new: " + std::to_string(400 - kept) + "\n"), std::string::npos)
      << second.out;
  EXPECT_EQ(number("SELECT count(*) FROM month"), 400);
  EXPECT_EQ(broken_months(), 0);
}

// A statement stopped by the server's time limit (set for the session by PGOPTIONS) ends the
// load with the server's reason, nothing of the archive made; without the limit it loads.
TEST_F(PgArchiveTest, AStatementTimeoutEndsTheLoadWithNothingHalfWritten) {
  month_files(dir_, "tree", 4);
  ::setenv("PGOPTIONS", "-c statement_timeout=1", 1);
  const e2e::Run stopped = archive(dir_, {"load", "--db", location(), dir_.file("tree")});
  ::unsetenv("PGOPTIONS");
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.err.find("canceling statement due to statement timeout"), std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.err.find(pg::printable_location(location())), std::string::npos) << stopped.err;
  EXPECT_EQ(number("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"),
            0);
  const e2e::Run loaded = archive(dir_, {"load", "--db", location(), dir_.file("tree")});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(number("SELECT count(*) FROM month"), 4);
}

// A load of a newer archive leaves it as it is.
TEST_F(PgArchiveTest, ANewerSchemaIsRefusedUntouched) {
  month_files(dir_, "tree", 2);
  ASSERT_EQ(archive(dir_, {"load", "--db", location(), dir_.file("tree")}).status, 0);
  std::string error;
  ASSERT_TRUE(server_->admin(db_, "UPDATE schema_version SET version = 3", error)) << error;
  const std::string before = contents(db_);
  month_files(dir_, "more", 3);
  const e2e::Run r = archive(dir_, {"load", "--db", location(), dir_.file("more")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("has schema version 3"), std::string::npos) << r.err;
  EXPECT_EQ(contents(db_), before);
}

}  // namespace
}  // namespace convrt::pgtest
