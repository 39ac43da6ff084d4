// Tests of the three roles of docs/postgresql.md, with the SQL taken from the document itself:
// the owner makes the schema, a clerk loads, reviews, corrects and checks, an analyst only reads
// the final views and the server's refusals reach the caller.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pg_fixture.h"
#include "store/pg/schema.h"
#include "store/steward_session.h"
#include "store/store.h"

namespace convrt::pgtest {
namespace {

namespace pg = convrt::store::pg;

// The ```sql block after the line "<!-- roles: NAME -->" of the document; "" when missing.
std::string document_block(const std::string& name) {
  std::ifstream f(std::string(CONVRT_SOURCE_DIR) + "/docs/postgresql.md");
  std::stringstream s;
  s << f.rdbuf();
  const std::string text = s.str();
  const size_t marker = text.find("<!-- roles: " + name + " -->");
  if (marker == std::string::npos) return "";
  const size_t begin = text.find("```sql\n", marker);
  if (begin == std::string::npos) return "";
  const size_t end = text.find("```", begin + 7);
  return end == std::string::npos ? "" : text.substr(begin + 7, end - begin - 7);
}

// The statements of a block one by one, as psql sends them (CREATE DATABASE refuses to be part
// of a longer text): split at a semicolon that ends a line.
std::vector<std::string> statements(const std::string& block) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (size_t end = block.find(";\n"); end != std::string::npos; end = block.find(";\n", begin)) {
    out.push_back(block.substr(begin, end - begin));
    begin = end + 2;
  }
  return out;
}

// Runs a block of the document as the superuser in `dbname`, a statement at a time.
void run_as_superuser(Server& server, const std::string& dbname, const std::string& block) {
  ASSERT_FALSE(block.empty()) << "docs/postgresql.md lacks a roles block";
  for (const std::string& sql : statements(block)) {
    std::string error;
    ASSERT_TRUE(server.admin(dbname, sql, error)) << sql << ": " << error;
  }
}

class PgRolesTest : public PgTest {};

// Expects `e` to be the server's refusal for lack of a right, passed on with the location.
void expect_refused(const std::optional<pg::Error>& e, const pg::Connection& c,
                    const std::string& says) {
  ASSERT_TRUE(e) << "not refused: " << says;
  EXPECT_EQ(e->sqlstate, "42501") << e->message;
  EXPECT_EQ(e->kind, pg::ErrorKind::kOther) << e->message;
  EXPECT_NE(e->message.find("permission denied for " + says), std::string::npos) << e->message;
  EXPECT_NE(e->message.find(c.where()), std::string::npos) << e->message;
}

TEST_F(PgRolesTest, OwnerClerkAndAnalystAsDocumented) {
  ASSERT_NO_FATAL_FAILURE(run_as_superuser(*server_, "postgres", document_block("server")));
  ASSERT_NO_FATAL_FAILURE(run_as_superuser(*server_, "archive", document_block("database")));
  const std::string after_sql = document_block("after the schema");
  ASSERT_FALSE(after_sql.empty()) << "docs/postgresql.md lacks a roles block";

  pg::Connection owner, anna, ben;
  PG_OK(owner.open(server_->location("archive_owner", "archive")));
  PG_OK(pg::prepare_schema(owner, pg::Prepare::kCreate));
  for (const std::string& sql : statements(after_sql)) PG_OK(owner.exec(sql));
  PG_OK(anna.open(server_->location("anna", "archive")));
  PG_OK(ben.open(server_->location("ben", "archive")));
  // Both find the archive as it is.
  PG_OK(pg::prepare_schema(anna, pg::Prepare::kExisting));
  PG_OK(pg::prepare_schema(ben, pg::Prepare::kExisting));

  // The clerk loads (COPY and the month row), reviews a flag and corrects a value with its
  // audit entry, as herself.
  PG_OK(anna.copy_begin("COPY observation(station, time, tt) FROM STDIN"));
  PG_OK(anna.copy_data("7\t2000-01-01T00:00:00Z\t5\n7\t2000-01-01T03:00:00Z\t6\n"));
  PG_OK(anna.copy_end());
  PG_OK(
      anna.exec("INSERT INTO qc_flag(station, time, element, \"check\", severity, value, "
                "detail) VALUES (7, $1, 'tt', 'spike', 'suspect', 5, '')",
                {pg::param("2000-01-01T00:00:00Z")}));
  PG_OK(
      anna.exec("UPDATE qc_flag SET status = 'accepted', reviewed_by = current_user WHERE "
                "rowid = (SELECT min(rowid) FROM qc_flag)"));
  PG_OK(
      anna.exec("INSERT INTO correction(station, time, element, value, reason, corrected_by, "
                "corrected_at, original) VALUES (7, $1, 'tt', 5.5, 'typo', current_user, $2, 5)",
                {pg::param("2000-01-01T03:00:00Z"), pg::param("2026-01-01T00:00:00Z")}));
  PG_OK(
      anna.exec("INSERT INTO audit(at, \"by\", action, station, time, element, \"old\", "
                "\"new\", reason) VALUES ($1, current_user, 'correct', 7, $2, 'tt', '6', '5.5', "
                "'typo')",
                {pg::param("2026-01-01T00:00:00Z"), pg::param("2000-01-01T03:00:00Z")}));
  pg::Rows rows;
  PG_OK(anna.exec("SELECT reviewed_by FROM qc_flag", {}, &rows));
  EXPECT_EQ(rows.text(0, 0), "anna");
  // ... but neither changes the audit nor makes tables.
  expect_refused(anna.exec("DELETE FROM audit"), anna, "table audit");
  expect_refused(anna.exec("UPDATE schema_version SET version = 3"), anna, "table schema_version");
  expect_refused(anna.exec("CREATE TABLE mine(x integer)"), anna, "schema public");

  // The analyst reads the final values, the correction in place ...
  PG_OK(ben.exec("SELECT tt FROM observation_final WHERE station = 7 ORDER BY time", {}, &rows));
  ASSERT_EQ(rows.rows(), 2);
  EXPECT_EQ(rows.text(0, 0), "5");
  EXPECT_EQ(rows.text(1, 0), "5.5");
  // ... and nothing else; every write is refused by the server, its message passed on.
  expect_refused(ben.exec("SELECT * FROM observation"), ben, "table observation");
  expect_refused(ben.exec("SELECT * FROM audit"), ben, "table audit");
  expect_refused(ben.exec("INSERT INTO correction(station, time, element, value, reason, "
                          "corrected_by, corrected_at) VALUES (7, $1, 'tt', 9, 'x', 'ben', $2)",
                          {pg::param("2000-01-01T00:00:00Z"), pg::param("2026-01-01")}),
                 ben, "table correction");
  expect_refused(ben.exec("UPDATE qc_flag SET status = 'rejected'"), ben, "table qc_flag");
  expect_refused(ben.exec("CREATE TABLE mine(x integer)"), ben, "schema public");
  PG_OK(owner.exec("SELECT count(*) FROM correction", {}, &rows));
  EXPECT_EQ(rows.integer(0, 0), 1);

  // The clerk checks: the flag she accepted is found with another value, open again and the
  // reopening audited; the checks run recorded. The analyst's check is refused.
  store::Outcome o;
  std::unique_ptr<store::CheckSession> check =
      store::open_store(server_->location("anna", "archive"), o)->check(o);
  ASSERT_TRUE(check) << o.message;
  ASSERT_TRUE(check->begin().ok());
  o = check->keep_reviews("anna");
  ASSERT_TRUE(o.ok()) << o.message;
  ASSERT_TRUE(check->delete_open_flags(store::FlagPeriod{}, std::nullopt).ok());
  ASSERT_TRUE(check->add_flag({7, "2000-01-01T00:00:00Z", "tt", "spike", "suspect", 6.0, ""}).ok());
  const store::CheckRunRow runs[] = {{"spike", ""}};
  ASSERT_TRUE(check->record_checks(7, runs).ok());
  o = check->commit();
  ASSERT_TRUE(o.ok()) << o.message;
  PG_OK(owner.exec("SELECT status, value FROM qc_flag", {}, &rows));
  ASSERT_EQ(rows.rows(), 1);
  EXPECT_EQ(rows.text(0, 0) + " " + rows.text(0, 1), "open 6");
  PG_OK(
      owner.exec("SELECT \"by\", \"old\", \"new\" FROM audit WHERE action = 'reopen'", {}, &rows));
  ASSERT_EQ(rows.rows(), 1);
  EXPECT_EQ(rows.text(0, 0) + " " + rows.text(0, 1) + " " + rows.text(0, 2), "anna 5.0 6.0");
  std::unique_ptr<store::CheckSession> analyst_check =
      store::open_store(server_->location("ben", "archive"), o)->check(o);
  ASSERT_TRUE(analyst_check) << o.message;
  ASSERT_TRUE(analyst_check->begin().ok());
  o = analyst_check->keep_reviews("ben");
  EXPECT_NE(o.message.find("permission denied for table qc_flag"), std::string::npos) << o.message;
  // A check holds the archive until it ends: the reviews below wait for none.
  analyst_check.reset();
  check.reset();

  // Then through the store's stewardship (the flag reopened above is the first): the clerk
  // reviews and corrects as herself, and may not name someone else; the owner may; the analyst's
  // correction is refused by the server.
  const auto steward = [&](const std::string& user) {
    store::Outcome opened;
    std::unique_ptr<store::Store> s = store::open_store(server_->location(user, "archive"), opened);
    std::unique_ptr<store::StewardSession> session =
        s ? s->steward(store::StewardAccess::kWrite, opened) : nullptr;
    EXPECT_TRUE(session) << opened.message;
    return std::pair(std::move(s), std::move(session));
  };
  PG_OK(anna.exec("SELECT min(rowid) FROM qc_flag", {}, &rows));
  const int64_t flag = rows.integer(0, 0).value_or(0);
  store::Correction c;
  c.station = 7;
  c.time = "2000-01-01T00:00:00Z";
  c.element = "tt";
  c.value = 4.5;
  c.reason = "the form";
  size_t refused = 0;
  {
    auto [s, clerk] = steward("anna");
    ASSERT_TRUE(clerk);
    EXPECT_EQ(clerk->default_by(), "anna");
    EXPECT_TRUE(clerk->review({flag}, store::Verdict::kReject, "bad", "anna").ok());
    EXPECT_TRUE(clerk->correct({c}, "anna", nullptr, refused).ok());
    const store::Outcome named = clerk->review({flag}, store::Verdict::kAccept, "ok", "ben");
    EXPECT_NE(named.message.find("--by ben is not allowed on the server"), std::string::npos)
        << named.message;
  }
  {
    auto [s, owns] = steward("archive_owner");
    ASSERT_TRUE(owns);
    EXPECT_TRUE(owns->review({flag}, store::Verdict::kAccept, "ok", "anna").ok());
  }
  {
    auto [s, analyst] = steward("ben");
    ASSERT_TRUE(analyst);
    const store::Outcome refusal = analyst->correct({c}, "ben", nullptr, refused);
    EXPECT_NE(refusal.message.find("permission denied for table"), std::string::npos)
        << refusal.message;
  }
  PG_OK(owner.exec("SELECT string_agg(\"by\" || ' ' || action, ', ' ORDER BY id) FROM audit", {},
                   &rows));
  EXPECT_EQ(rows.text(0, 0), "anna correct, anna reopen, anna reject, anna correct, anna accept");
}

}  // namespace
}  // namespace convrt::pgtest
