// The PostgreSQL store's own rules on the test server: a month another load stored after this
// load read the months is not replaced when its bytes differ and only gets this file's facts
// when they are the same; a read session and a check's workers see one snapshot.
#include "store/pg/pg_store.h"

#include <gtest/gtest.h>

#include "pg_fixture.h"

namespace convrt::pgtest {
namespace {

namespace pg = convrt::store::pg;
using store::MonthWrite;
using store::Outcome;

MonthWrite month(size_t tag, int station, const std::string& sha, const std::string& path) {
  MonthWrite w;
  w.tag = tag;
  w.key = {station, 2001, 3};
  w.file.path = path;
  w.file.size = 100;
  w.file.sha256 = sha;
  w.month.outcome = store::MonthOutcome::kConverted;
  w.month.message = "End Of Program With Successful ";
  w.month.days_written = 2;
  w.month.days.resize(2);
  return w;
}

class PgStoreTest : public PgTest {
 protected:
  std::unique_ptr<store::WriteSession> writer() {
    Outcome o;
    const std::unique_ptr<store::Store> s = store::open_store(location(), o);
    store::WriteOptions options;
    options.create = true;
    options.loaded_at = "2024-05-01T12:00:00Z";
    std::unique_ptr<store::WriteSession> w = s->write(options, o);
    EXPECT_TRUE(w) << o.message;
    return w;
  }
  std::string stored(int station) {
    pg::Connection c = connect();
    pg::Rows r;
    const std::optional<pg::Error> e = c.exec(
        "SELECT sha256 || ' ' || path || ' ' || (SELECT count(*) FROM observation WHERE "
        "station = $1) FROM month WHERE station = $1",
        {pg::param(int64_t{station})}, &r);
    EXPECT_FALSE(e) << e->message;
    return r.rows() == 1 ? r.text(0, 0) : "";
  }
  static void put(store::WriteSession& w, MonthWrite m) {
    size_t failed = 99;
    ASSERT_TRUE(w.put(std::move(m), failed).ok());
    ASSERT_TRUE(w.commit(failed).ok());
  }
};

TEST_F(PgStoreTest, AMonthStoredMeanwhileByAnotherLoadIsKeptOrOnlyTouched) {
  std::unique_ptr<store::WriteSession> first = writer();
  std::unique_ptr<store::WriteSession> second = writer();
  ASSERT_TRUE(first && second);
  std::vector<store::StoredMonth> seen;
  ASSERT_TRUE(first->months(seen).ok());
  ASSERT_TRUE(seen.empty());
  // The second load stores both months after the first read them.
  put(*second, month(0, 10, std::string(64, 'b'), "/b/S0100103.DAT"));
  put(*second, month(1, 11, std::string(64, 'c'), "/b/S0110103.DAT"));

  std::vector<size_t> committed;
  first->on_committed([&](const MonthWrite& m) { committed.push_back(m.tag); });
  // Other bytes: the month stored first stays, with a note saying so.
  put(*first, month(5, 10, std::string(64, 'a'), "/a/S0100103.DAT"));
  EXPECT_EQ(stored(10), std::string(64, 'b') + " /b/S0100103.DAT 16");
  const std::vector<std::string> notes = first->take_notes({10, 2001, 3});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            "station 010, 2001-03 was stored meanwhile by another load from /b/S0100103.DAT with "
            "other bytes; it is kept");
  // The same bytes: the month's rows stay and it takes this file's facts.
  put(*first, month(6, 11, std::string(64, 'c'), "/a/S0110103.DAT"));
  EXPECT_EQ(stored(11), std::string(64, 'c') + " /a/S0110103.DAT 16");
  EXPECT_TRUE(first->take_notes({11, 2001, 3}).empty());
  EXPECT_EQ(committed, (std::vector<size_t>{5, 6}));
  pg::Connection c = connect();
  pg::Rows audit;
  PG_OK(c.exec("SELECT count(*) FROM audit", {}, &audit));
  EXPECT_EQ(audit.text(0, 0), "0");  // nothing was replaced

  // A month the first load saw is replaced as usual, with its audit row.
  seen.clear();
  ASSERT_TRUE(first->months(seen).ok());
  put(*first, month(7, 10, std::string(64, 'd'), "/a/S0100103.DAT"));
  EXPECT_EQ(stored(10), std::string(64, 'd') + " /a/S0100103.DAT 16");
  PG_OK(c.exec("SELECT count(*) FROM audit", {}, &audit));
  EXPECT_EQ(audit.text(0, 0), "1");

  // New file facts of the bytes the first load saw do not go onto other bytes stored since.
  put(*second, month(8, 10, std::string(64, 'e'), "/b/S0100103.DAT"));
  MonthWrite touch = month(9, 10, std::string(64, 'd'), "/moved/S0100103.DAT");
  touch.kind = MonthWrite::Kind::kTouch;
  put(*first, touch);
  EXPECT_EQ(stored(10), std::string(64, 'e') + " /b/S0100103.DAT 16");
  EXPECT_EQ(first->take_notes({10, 2001, 3}).size(), 1u);
}

// A read session's snapshot holds for its whole life; a check session's workers read what the
// session read, not what another connection commits after it began.
TEST_F(PgStoreTest, ReadersKeepTheirSnapshotAndWorkersShareTheChecks) {
  std::unique_ptr<store::WriteSession> w = writer();
  ASSERT_TRUE(w);
  put(*w, month(0, 10, std::string(64, 'a'), "/a/S0100103.DAT"));
  Outcome o;
  const std::unique_ptr<store::Store> s = store::open_store(location(), o);
  std::unique_ptr<store::ReadSession> reader = s->read(o);
  ASSERT_TRUE(reader) << o.message;
  put(*w, month(1, 11, std::string(64, 'b'), "/a/S0110103.DAT"));
  std::unique_ptr<store::CheckSession> check = s->check(o);
  ASSERT_TRUE(check) << o.message;
  ASSERT_TRUE(check->begin().ok());
  // A load's writes wait for the check; another connection's change does not.
  std::string error;
  ASSERT_TRUE(server_->admin(
      db_, "UPDATE month SET path = '/moved/S0110103.DAT' WHERE station = 11", error))
      << error;
  std::unique_ptr<store::ReadSession> worker = check->worker();
  ASSERT_TRUE(worker);
  const auto paths = [](store::ReadSession& r) {
    std::string out;
    EXPECT_TRUE(r.months(store::Order::kByKey, [&](const store::MonthRecord& m) {
                   out += m.path + " ";
                 }).ok());
    return out;
  };
  EXPECT_EQ(paths(*reader), "/a/S0100103.DAT ");
  EXPECT_EQ(paths(*check), "/a/S0100103.DAT /a/S0110103.DAT ");
  EXPECT_EQ(paths(*worker), "/a/S0100103.DAT /a/S0110103.DAT ");
  ASSERT_TRUE(check->commit().ok());
  std::unique_ptr<store::ReadSession> after = s->read(o);
  ASSERT_TRUE(after) << o.message;
  EXPECT_EQ(paths(*after), "/a/S0100103.DAT /moved/S0110103.DAT ");
}

}  // namespace
}  // namespace convrt::pgtest
