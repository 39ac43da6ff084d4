// Reviews of flags, and what a re-run of the check makes of them: a review of a flag found
// again with the same value stays, one whose value changed is reopened in the audit, and only
// open flags that are not found again go.
#include "steward/review.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e.h"
#include "qc/check.h"
#include "steward/history.h"
#include "support/archive_fixture.h"

namespace convrt::steward {
namespace {

int64_t count(db::Database& db, const std::string& sql) {
  std::string error;
  const std::optional<int64_t> n = db.query_int(sql, error);
  EXPECT_TRUE(n) << error << " in " << sql;
  return n.value_or(-1);
}

int64_t flag_id(db::Database& db, const std::string& time, const std::string& element) {
  return count(
      db, "SELECT rowid FROM qc_flag WHERE time = '" + time + "' AND element = '" + element + "'");
}

// The stewardship of the archive at `path`, open for writing; its session null (and the test
// failed) when it cannot be opened.
StewardArchive writing(const std::string& path) {
  StewardArchive a;
  std::string error;
  EXPECT_TRUE(a.open(path, store::StewardAccess::kWrite, error)) << error;
  return a;
}

void check(const std::string& path) {
  qc::CheckOptions o;
  o.db = path;
  o.jobs = 1;
  std::ostringstream out, err;
  ASSERT_EQ(qc::run_check(o, out, err), 0) << err.str();
}

constexpr const char* kT1 = "1996-10-13T03:00:00Z";
constexpr const char* kT2 = "1996-10-14T03:00:00Z";
constexpr const char* kT3 = "1996-10-15T03:00:00Z";
constexpr const char* kT4 = "1996-10-16T03:00:00Z";

TEST(Review, SetsTheStatusAndAuditsEachFlagOrNothing) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  fixture::ArchiveFixture f(path);
  f.station(103);
  f.month(103, 1996, 10);
  f.observation(103, kT1, {{"tt", 70.0}});
  f.observation(103, kT2, {{"qff", 800.0}});
  check(path);
  const int64_t tt = flag_id(f.db(), kT1, "tt"), qff = flag_id(f.db(), kT2, "qff");
  std::string error;
  const StewardArchive a = writing(path);
  ASSERT_TRUE(a.session);
  // A flag that does not exist spoils the whole review.
  EXPECT_FALSE(review_flags(*a.session, {tt, 999}, Verdict::kReject, "bad sensor", "ana", error));
  EXPECT_NE(error.find("no flag 999"), std::string::npos) << error;
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM qc_flag WHERE status <> 'open'"), 0);
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM audit"), 0);

  ASSERT_TRUE(review_flags(*a.session, {tt}, Verdict::kReject, "bad sensor", "ana", error))
      << error;
  ASSERT_TRUE(review_flags(*a.session, {qff}, Verdict::kAccept, "storm", "ben", error)) << error;
  EXPECT_EQ(count(f.db(),
                  "SELECT count(*) FROM qc_flag WHERE status = 'rejected' AND "
                  "reviewed_by = 'ana' AND note = 'bad sensor' AND reviewed_at LIKE "
                  "'20%Z'"),
            1);
  EXPECT_EQ(count(f.db(),
                  "SELECT count(*) FROM audit WHERE action = 'accept' AND by = 'ben' "
                  "AND old = 'open' AND new = 'accepted' AND element = 'qff'"),
            1);
}

TEST(Review, ACheckRunAgainKeepsReviewsOfTheSameValues) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  fixture::ArchiveFixture f(path);
  f.station(103);
  f.month(103, 1996, 10);
  f.observation(103, kT1, {{"tt", 70.0}});    // reviewed, found again alike
  f.observation(103, kT2, {{"tt", 70.0}});    // reviewed, its value then changes
  f.observation(103, kT3, {{"qff", 800.0}});  // open, then mended
  f.observation(103, kT4, {{"qff", 800.0}});  // reviewed, then mended
  check(path);
  std::string error;
  const StewardArchive a = writing(path);
  ASSERT_TRUE(a.session);
  ASSERT_TRUE(review_flags(*a.session, {flag_id(f.db(), kT1, "tt"), flag_id(f.db(), kT2, "tt")},
                           Verdict::kReject, "bad sensor", "ana", error))
      << error;
  ASSERT_TRUE(review_flags(*a.session, {flag_id(f.db(), kT4, "qff")}, Verdict::kAccept, "storm",
                           "ana", error))
      << error;
  f.exec("UPDATE observation SET tt = 71.0 WHERE time = '1996-10-14T03:00:00Z'");
  f.exec("UPDATE observation SET qff = 1000.0 WHERE time >= '1996-10-15'");
  const int64_t audit_before = count(f.db(), "SELECT count(*) FROM audit");
  check(path);

  const auto status = [&](const char* time, const char* element) {
    return count(f.db(), std::string("SELECT count(*) FROM qc_flag WHERE time = '") + time +
                             "' AND element = '" + element + "' AND status = 'rejected'") > 0
               ? std::string("rejected")
           : count(f.db(), std::string("SELECT count(*) FROM qc_flag WHERE time = '") + time +
                               "' AND element = '" + element + "' AND status = 'accepted'") > 0
               ? std::string("accepted")
           : count(f.db(), std::string("SELECT count(*) FROM qc_flag WHERE time = '") + time +
                               "' AND element = '" + element + "'") > 0
               ? std::string("open")
               : std::string("none");
  };
  EXPECT_EQ(status(kT1, "tt"), "rejected");
  EXPECT_EQ(status(kT2, "tt"), "open");
  EXPECT_EQ(status(kT3, "qff"), "none");
  EXPECT_EQ(status(kT4, "qff"), "accepted");
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM qc_flag"), 3) << "no flag twice";
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM audit") - audit_before, 1);
  EXPECT_EQ(count(f.db(),
                  "SELECT count(*) FROM audit WHERE action = 'reopen' AND time = "
                  "'1996-10-14T03:00:00Z' AND old = 70.0 AND new = 71.0"),
            1);
  // Run once more: nothing changes, nothing is audited.
  check(path);
  EXPECT_EQ(status(kT1, "tt"), "rejected");
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM qc_flag"), 3);
  EXPECT_EQ(count(f.db(), "SELECT count(*) FROM audit") - audit_before, 1);
}

}  // namespace
}  // namespace convrt::steward
