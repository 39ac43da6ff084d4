// Grouped month writes and the background checkpoints: a group is committed whole or, after a
// failure, month by month up to the one that fails; the log starts again while the writer
// goes on.
#include "store/month_group.h"

#include <gtest/gtest.h>

#include <vector>

#include "e2e.h"
#include "store/checkpointer.h"
#include "store/schema.h"

namespace convrt::archive {
namespace {

// A month of `days` days with one temperature a day, at station `station`.
MonthWrite month_write(size_t tag, int station, int month, int days = 28) {
  MonthWrite w;
  w.tag = tag;
  w.key = {station, 2000, month};
  w.file.path = "S" + std::to_string(station) + "00" + std::to_string(month) + ".DAT";
  w.file.sha256 = std::string(64, '0');
  w.month.outcome = MonthOutcome::kConverted;
  w.month.message = "End Of Program With Successful ";
  w.month.days_written = days;
  w.month.days.resize(static_cast<size_t>(days));
  for (int d = 0; d < days; ++d) w.month.days[static_cast<size_t>(d)].hourly[4] = 0.5 * d;
  return w;
}

int64_t count(db::Database& db, const std::string& sql) {
  std::string error;
  const std::optional<int64_t> n = db.query_int(sql, error);
  EXPECT_TRUE(n.has_value()) << error;
  return n.value_or(-1);
}

struct Archive {
  e2e::TempDir dir;
  std::string path = dir.file("a.sqlite");
  db::Database db;
  std::unique_ptr<ArchiveWriter> writer;
  std::vector<size_t> committed;
  int commits = 0;

  Archive() {
    std::string error;
    EXPECT_TRUE(open_archive(path, Access::kCreate, db, error)) << error;
    writer = std::make_unique<ArchiveWriter>(db, "2024-05-01T12:00:00Z");
    EXPECT_TRUE(writer->ready(error)) << error;
  }
  MonthGroupWriter group(size_t writes) {
    return MonthGroupWriter(
        db, *writer, GroupLimits{writes, std::chrono::hours(1)},
        [this](const MonthWrite& w) { committed.push_back(w.tag); }, [this] { ++commits; });
  }
  // What another connection sees.
  int64_t months_seen() {
    db::Database other;
    std::string error;
    EXPECT_TRUE(other.open(path, db::Database::Mode::kReadOnly, 0, error)) << error;
    return count(other, "SELECT count(*) FROM month");
  }
};

// Groups of 1, 2, then 3 writes (the limit); the rest on flush.
TEST(MonthGroupWriter, CommitsGrowingGroupsAndTheRestOnFlush) {
  Archive s;
  MonthGroupWriter group = s.group(3);
  WriteFailure f;
  size_t failed = 99;
  // Months become visible only with their group's commit.
  const std::vector<int64_t> seen = {1, 1, 3, 3, 3, 6, 6};
  for (size_t k = 0; k < seen.size(); ++k) {
    ASSERT_TRUE(group.add(month_write(k, 745, static_cast<int>(k) + 1), f, failed)) << f.reason;
    EXPECT_EQ(s.months_seen(), seen[k]) << "after write " << k;
  }
  EXPECT_EQ(s.commits, 3);
  ASSERT_TRUE(group.flush(f, failed)) << f.reason;
  EXPECT_EQ(s.commits, 4);
  EXPECT_EQ(s.committed, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(s.months_seen(), 7);
  EXPECT_EQ(count(s.db, "SELECT count(*) FROM observation"), 7 * 28 * 8);
  EXPECT_EQ(count(s.db, "SELECT count(*) FROM soil"), 7 * 28 * 18);
}

// A write that fails in the middle of a group: the writes before it are committed whole, the
// failed one and those after it are not, and no transaction stays open.
TEST(MonthGroupWriter, AFailedWriteKeepsTheMonthsBeforeIt) {
  Archive s;
  std::string error;
  ASSERT_TRUE(
      s.db.exec("CREATE TRIGGER refuse BEFORE INSERT ON soil WHEN NEW.station = 999 "
                "BEGIN SELECT RAISE(ABORT, 'station 999 refused'); END",
                error))
      << error;
  MonthGroupWriter group = s.group(10);
  WriteFailure f;
  size_t failed = 99;
  ASSERT_TRUE(group.add(month_write(0, 745, 1), f, failed));
  ASSERT_TRUE(group.add(month_write(1, 745, 2), f, failed));
  EXPECT_FALSE(group.add(month_write(2, 999, 3), f, failed));
  EXPECT_EQ(failed, 2u);
  EXPECT_FALSE(f.busy);
  EXPECT_NE(f.reason.find("station 999 refused"), std::string::npos) << f.reason;
  EXPECT_EQ(s.committed, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(s.months_seen(), 2);
  EXPECT_EQ(count(s.db, "SELECT count(*) FROM observation WHERE station = 999"), 0);
  EXPECT_EQ(count(s.db, "SELECT count(*) FROM month WHERE station = 999"), 0);
  EXPECT_EQ(count(s.db, "SELECT count(*) FROM soil"), 2 * 28 * 18);
  // Nothing is left open: another writer gets the lock at once.
  db::Database other;
  ASSERT_TRUE(other.open(s.path, db::Database::Mode::kReadWrite, 0, error)) << error;
  EXPECT_TRUE(other.exec("BEGIN IMMEDIATE; ROLLBACK", error)) << error;
}

TEST(MonthGroupWriter, ABusyDatabaseWritesNothing) {
  Archive s;
  s.db.set_busy_timeout(0);
  db::Database holder;
  std::string error;
  ASSERT_TRUE(holder.open(s.path, db::Database::Mode::kReadWrite, 0, error)) << error;
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE", error)) << error;
  MonthGroupWriter group = s.group(10);
  WriteFailure f;
  size_t failed = 99;
  EXPECT_FALSE(group.add(month_write(7, 745, 1), f, failed));
  EXPECT_TRUE(f.busy);
  EXPECT_EQ(failed, 7u);
  EXPECT_TRUE(s.committed.empty());
  ASSERT_TRUE(holder.exec("ROLLBACK", error)) << error;
  EXPECT_EQ(s.months_seen(), 0);
}

// With a short log, the thread checkpoints and the log starts again from its beginning while
// the writer goes on (without the writer's checkpoint of the last frames it never would, and
// would grow to hold every month); every row reaches the database.
TEST(BackgroundCheckpointer, TheLogStartsAgainWhileTheWriterGoesOn) {
  Archive s;
  BackgroundCheckpointer checkpointer(s.db, s.path, 256 << 10);
  ASSERT_TRUE(checkpointer.active());
  MonthGroupWriter group(
      s.db, *s.writer, GroupLimits{2, std::chrono::hours(1)},
      [&](const MonthWrite& w) { s.committed.push_back(w.tag); },
      [&] { checkpointer.after_commit(); });
  WriteFailure f;
  size_t failed = 0;
  // Months until the log has started again three times (a few hundred on a quiet machine).
  constexpr int kMostMonths = 12 * 300;
  int months = 0;
  while (months < kMostMonths && checkpointer.restarts() < 3) {
    ASSERT_TRUE(group.add(
        month_write(static_cast<size_t>(months), 100 + months / 12, months % 12 + 1), f, failed))
        << f.reason;
    ++months;
  }
  ASSERT_TRUE(group.flush(f, failed)) << f.reason;
  EXPECT_GE(checkpointer.restarts(), 3) << "after " << months << " months";
  EXPECT_GE(checkpointer.started(), 3);
  EXPECT_EQ(s.months_seen(), months);
  EXPECT_EQ(count(s.db, "SELECT count(*) FROM soil"), int64_t{months} * 28 * 18);
}

}  // namespace
}  // namespace convrt::archive
