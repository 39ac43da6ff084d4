// Test support for the PostgreSQL tests: a fixture with a fresh database on the throwaway server.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "store/pg/connection.h"
#include "support/pg_server.h"

namespace convrt::pgtest {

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
