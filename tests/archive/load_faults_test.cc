// convrt-archive load under faults, end to end: killed at any moment, a file-size limit, a
// database locked by another writer, odd paths, and files that are not archive databases.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "load_support.h"
#include "month_gen.h"

namespace convrt::loadtest {
namespace {

namespace fs = std::filesystem;

using gen::month_file;

int64_t months_in(const std::string& db_path) {
  db::Database db = open_db(db_path);
  if (query_int(db, "SELECT count(*) FROM sqlite_master WHERE name = 'month'") == 0) return 0;
  return query_int(db, "SELECT count(*) FROM month");
}

// Starts convrt-archive with `args`, its output thrown away; returns its process id.
pid_t start_archive(const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {CONVRT_ARCHIVE_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Kills `pid` and waits for it; returns its wait status.
int kill_and_wait(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

// Killed right after its first commit and then at random moments, a load leaves only whole
// months and a sound database; the next load completes the rest.
TEST(LoadFaults, KilledAtAnyMomentLeavesWholeMonths) {
  constexpr int kMonths = 1200;
  e2e::TempDir dir;
  monthgen(dir, {"--archive", "arch", std::to_string(kMonths)});
  const std::string db = dir.file("a.sqlite");
  const std::vector<std::string> load = {"load", "-j", "2", "--db", db, dir.file("arch")};

  // One kill certain to land in the middle of a load, however fast the machine: as soon as a
  // reader sees the first months committed.
  {
    const pid_t pid = start_archive(load);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool exited = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(fs::exists(db) && months_in(db) > 0)) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      if (std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(exited) << "the load ended before a reader saw a commit (status " << status << ")";
    status = kill_and_wait(pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    expect_whole_months(db);
    const int64_t now = months_in(db);
    EXPECT_GT(now, 0);
    EXPECT_LT(now, kMonths) << "the kill came after the load had finished";
  }

  // Then kills at random moments of later loads: while the database may be in the middle of a
  // transaction, a checkpoint or a prune of the month list.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("delays drawn with seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int64_t loaded = months_in(db);
  for (int limit : {1, 40, 80, 120, 160, 200}) {
    const int delay = std::uniform_int_distribution<int>(limit / 4, limit)(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
    const pid_t pid = start_archive(load);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    kill_and_wait(pid);
    expect_whole_months(db);
    const int64_t now = months_in(db);
    EXPECT_GE(now, loaded) << "months committed before are kept";
    loaded = now;
  }
  const e2e::Run rest = archive(dir, {"load", "--db", "a.sqlite", "arch"});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(rest.out.substr(0, rest.out.find('\n')), "new: " + std::to_string(kMonths - loaded));
  EXPECT_EQ(months_in(db), kMonths);
  expect_whole_months(db);
}

// A database being created when the load is killed: never a database without its tables.
TEST(LoadFaults, KilledWhileCreatingLeavesNoHalfMadeDatabase) {
  e2e::TempDir dir;
  monthgen(dir, {"--archive", "arch", "24"});
  const std::string db = dir.file("a.sqlite");
  for (const int delay_us : {0, 500, 1000, 2000, 4000, 8000}) {
    SCOPED_TRACE("killed after " + std::to_string(delay_us) + " us");
    std::error_code ignored;
    fs::remove(db, ignored);
    const pid_t pid = start_archive({"load", "--db", db, dir.file("arch")});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill_and_wait(pid);
    if (fs::exists(db)) expect_whole_months(db);
  }
}

// A write beyond the file-size limit fails the load with a clear error; the months before it
// stay whole, and a load without the limit completes the rest.
TEST(LoadFaults, FileSizeLimitFailsCleanly) {
  constexpr int kMonths = 60;
  e2e::TempDir dir;
  monthgen(dir, {"--archive", "arch", std::to_string(kMonths)});
  // 2048 blocks of 512 bytes (the unit of sh's ulimit -f): 1 MiB, a few months' rows.
  const e2e::Run r = e2e::run("/bin/sh", dir, "",
                              {"-c", "ulimit -f 2048; exec \"$0\" \"$@\"", CONVRT_ARCHIVE_BIN,
                               "load", "--db", "a.sqlite", "arch"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(line_with(r.err,
                        "convrt-archive: cannot write to the database a.sqlite while "
                        "loading arch/"))
      << r.err;
  EXPECT_TRUE(line_with(r.err,
                        "(the file-size limit of 1048576 bytes is reached); the months "
                        "written before are kept"))
      << r.err;
  expect_whole_months(dir.file("a.sqlite"));
  const int64_t before = months_in(dir.file("a.sqlite"));
  EXPECT_GT(before, 0);
  EXPECT_LT(before, kMonths);

  const e2e::Run rest = archive(dir, {"load", "--db", "a.sqlite", "arch"});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(rest.out.substr(0, rest.out.find('\n')), "new: " + std::to_string(kMonths - before));
  expect_whole_months(dir.file("a.sqlite"));
}

// While another connection holds the write lock, a load waits a bounded time, says the
// database is busy and changes nothing.
TEST(LoadFaults, BusyDatabaseIsReportedAndLeftAlone) {
  e2e::TempDir dir;
  write_file(dir, "in/S7450001.DAT", month_file(745, 2000, 1));
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "in"}).status, 0);
  write_file(dir, "in/S7450002.DAT", month_file(745, 2000, 2));

  db::Database holder;
  std::string error;
  ASSERT_TRUE(holder.open(dir.file("a.sqlite"), db::Database::Mode::kReadWrite, 0, error));
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE", error)) << error;
  const e2e::Run busy = e2e::run("/bin/sh", dir, "",
                                 {"-c", "CONVRT_ARCHIVE_BUSY_TIMEOUT_MS=300 exec \"$0\" \"$@\"",
                                  CONVRT_ARCHIVE_BIN, "load", "--db", "a.sqlite", "in"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err,
            "convrt-archive: the database a.sqlite is busy: another connection kept it locked "
            "for 0.3 s; stopped before loading in/S7450002.DAT\n");
  ASSERT_TRUE(holder.exec("ROLLBACK", error)) << error;
  holder = db::Database();

  EXPECT_EQ(months_in(dir.file("a.sqlite")), 1);
  expect_whole_months(dir.file("a.sqlite"));
  const e2e::Run after = archive(dir, {"load", "--db", "a.sqlite", "in"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out.substr(0, after.out.find('\n')), "new: 1");
}

// Quotes, ";", "$", blanks and bytes that are not UTF-8 in a path: stored exactly in
// path_bytes, escaped in path and in every message.
TEST(LoadFaults, OddPathsAreStoredFaithfully) {
  e2e::TempDir dir;
  const std::string folder = "in/we'ird; \"q\" $x \xFF\xFE";
  write_file(dir, folder + "/S7450001.DAT", month_file(745, 2000, 1));
  write_file(dir, folder + "/S74x0001.DAT", "refused");
  const e2e::Run r = archive(dir, {"load", "--db", "a.sqlite", "in"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "convrt-archive: in/we'ird; \"q\" $x \\xFF\\xFE/S74x0001.DAT: skipped: characters 2 "
            "to 8 of the name are not the station, year and month in digits\n");
  db::Database db = open_db(dir.file("a.sqlite"));
  std::string error;
  db::Statement s = db.prepare("SELECT path, path_bytes, typeof(path_bytes) FROM month", error);
  ASSERT_EQ(s.step(), db::Statement::Step::kRow) << error;
  // Stored absolute: the folder of the test is plain ASCII.
  EXPECT_EQ(s.column_text(0), stored_path(dir, "in/we'ird; \"q\" $x \\xFF\\xFE/S7450001.DAT"));
  EXPECT_EQ(s.column_text(1), stored_path(dir, folder + "/S7450001.DAT"));
  EXPECT_EQ(s.column_text(2), "blob");
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM observation"), 31 * 8);
  // The exact path is recognised again: not read a second time.
  const e2e::Run again = archive(dir, {"load", "--db", "a.sqlite", "in"});
  EXPECT_NE(again.out.find("unchanged: 1\n"), std::string::npos) << again.out;
}

// A file that is not a database, and a database of a newer schema, are refused untouched by
// load and info.
TEST(LoadFaults, ForeignAndNewerFilesAreRefusedUntouched) {
  e2e::TempDir dir;
  write_file(dir, "in/S7450001.DAT", month_file(745, 2000, 1));
  const std::string text = "station,name\n745,not a database\n";
  dir.write("notes.sqlite", text);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"load", "--db", "notes.sqlite", "in"},
        std::vector<std::string>{"info", "--db", "notes.sqlite"}}) {
    const e2e::Run r = archive(dir, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err.rfind("convrt-archive: notes.sqlite is not an archive database", 0), 0u)
        << r.err;
    EXPECT_EQ(dir.read("notes.sqlite"), text);
  }

  ASSERT_EQ(archive(dir, {"load", "--db", "new.sqlite", "in"}).status, 0);
  {
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(dir.file("new.sqlite"), db::Database::Mode::kReadWrite, 1000, error));
    ASSERT_TRUE(db.exec("PRAGMA user_version = 3", error)) << error;
  }
  const std::string bytes = dir.read("new.sqlite");
  write_file(dir, "in/S7450002.DAT", month_file(745, 2000, 2));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"load", "--db", "new.sqlite", "in"},
        std::vector<std::string>{"info", "--db", "new.sqlite", "--json"}}) {
    const e2e::Run r = archive(dir, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err,
              "convrt-archive: new.sqlite has schema version 3; this program knows up to 2\n");
    EXPECT_EQ(dir.read("new.sqlite"), bytes);
  }
}

}  // namespace
}  // namespace convrt::loadtest
