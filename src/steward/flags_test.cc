// The flags listing: a column holding a text longer than its width (a value far outside any
// range, as a hand-edited archive can hold) keeps the whole text and the columns after it.
#include "steward/flags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "e2e.h"
#include "qc/check.h"
#include "support/archive_fixture.h"

namespace convrt::steward {
namespace {

TEST(Flags, AValueWiderThanItsColumnIsListedWhole) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  fixture::ArchiveFixture f(path);
  f.station(103);
  f.month(103, 1996, 10);
  f.observation(103, "1996-10-13T03:00:00Z", {{"tt", 70.0}});
  qc::CheckOptions check;
  check.db = path;
  check.jobs = 1;
  std::ostringstream out, err;
  ASSERT_EQ(qc::run_check(check, out, err), 0) << err.str();
  f.exec("UPDATE qc_flag SET value = 1e300");

  FlagsOptions o;
  o.db = path;
  o.filter.checks = {"gross_limit"};
  out.str("");
  ASSERT_EQ(run_flags(o, out, err), 0) << err.str();
  std::istringstream lines(out.str());
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  // id, station, time, element, check, severity, value, status
  std::istringstream fields(line);
  std::string id, station, time, element, name, severity, value, status;
  fields >> id >> station >> time >> element >> name >> severity >> value >> status;
  EXPECT_EQ(station, "103");
  EXPECT_EQ(time, "1996-10-13T03:00:00Z");
  EXPECT_EQ(element, "tt");
  EXPECT_EQ(name, "gross_limit");
  EXPECT_EQ(std::strtod(value.c_str(), nullptr), 1e300) << value;
  EXPECT_EQ(status, "open") << line;
}

}  // namespace
}  // namespace convrt::steward
