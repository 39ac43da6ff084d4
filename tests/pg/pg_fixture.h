// Test support for the PostgreSQL tests: a fixture with a fresh database on the throwaway server.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e.h"
#include "store/pg/connection.h"
#include "support/pg_server.h"

namespace convrt::pgtest {

// A run of convrt-archive with `args` in `dir`.
inline e2e::Run archive(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  return e2e::run(CONVRT_ARCHIVE_BIN, dir, "", args);
}

// Each test gets a new empty database owned by the superuser; skipped when the server binaries
// are not installed, failed when they are and the server does not start.
class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bool absent = false;
    server_ = Server::get(why, absent);
    if (server_ == nullptr && absent) GTEST_SKIP() << why;
    ASSERT_NE(server_, nullptr) << why;
    std::string error;
    db_ = server_->new_database("postgres", error);
    ASSERT_FALSE(db_.empty()) << error;
  }

  // The location of the test's database for `user`.
  std::string location(const std::string& user = "postgres") const {
    return server_->location(user, db_);
  }

  // A connection to the test's database; a failed one fails the test.
  store::pg::Connection connect(const std::string& user = "postgres") const {
    store::pg::Connection c;
    const std::optional<store::pg::Error> e = c.open(location(user));
    EXPECT_FALSE(e) << e->message;
    return c;
  }

  // The rows of `sql` in the test's database, or in `dbname` when given; a failed connection
  // or statement fails the test (and gives no rows).
  store::pg::Rows query(const std::string& sql, const std::string& dbname = "") const {
    store::pg::Connection c;
    const std::optional<store::pg::Error> e =
        c.open(server_->location("postgres", dbname.empty() ? db_ : dbname));
    EXPECT_FALSE(e) << e->message;
    store::pg::Rows r;
    const std::optional<store::pg::Error> q = c.exec(sql, {}, &r);
    EXPECT_FALSE(q) << sql << ": " << q->message;
    return r;
  }
  // The same as text, one line a row, "|" after each value, NULL as "NULL".
  std::string rows(const std::string& sql, const std::string& dbname = "") const {
    const store::pg::Rows r = query(sql, dbname);
    std::string out;
    for (int i = 0; i < r.rows(); ++i) {
      for (int k = 0; k < r.columns(); ++k) out += (r.is_null(i, k) ? "NULL" : r.text(i, k)) + "|";
      out += "\n";
    }
    return out;
  }
  // The number the first row of `sql` begins with.
  int64_t number(const std::string& sql, const std::string& dbname = "") const {
    return std::strtoll(rows(sql, dbname).c_str(), nullptr, 10);
  }

  Server* server_ = nullptr;
  std::string db_;
};

// Fails the test with the error's message when `e` holds one.
#define PG_OK(e)                                                        \
  do {                                                                  \
    const std::optional<::convrt::store::pg::Error> pg_ok_error_ = (e); \
    ASSERT_FALSE(pg_ok_error_) << pg_ok_error_->message;                \
  } while (0)

}  // namespace convrt::pgtest
