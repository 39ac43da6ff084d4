// Support for the end-to-end tests of convrt-archive load and info: running the built
// programs, reading the database they leave, and checking that it holds only whole months.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "store/sqlite.h"

namespace convrt::loadtest {

// convrt-archive with `args` in `dir`.
e2e::Run archive(const e2e::TempDir& dir, const std::vector<std::string>& args);

// monthgen with `args` in `dir`; fails the test when it does not exit 0.
void monthgen(const e2e::TempDir& dir, const std::vector<std::string>& args);

// Writes `bytes` to `dir`/`relative`, creating the folders on the way.
void write_file(const e2e::TempDir& dir, const std::string& relative, const std::string& bytes);

// `relative` under `dir` as a load stores it: absolute, with the folder resolved.
std::string stored_path(const e2e::TempDir& dir, const std::string& relative);

// An open read-only connection to the database at `path`; fails the test when it cannot be
// opened.
db::Database open_db(const std::string& path);

// The single integer of `sql`; fails the test (and returns -1) when there is none.
int64_t query_int(db::Database& db, const std::string& sql);

// Every row of every table of the database in key order, one line a row: equal dumps mean
// that nothing was changed.
std::string dump(db::Database& db);

// The rows of one station-month in every table (its month row included), as dump() writes them.
std::string month_dump(db::Database& db, int station, int year, int month);

// Checks that the database holds only whole months: PRAGMA integrity_check is "ok"; every
// month row has 8 observations, one daily row and 18 soil rows per day written and one
// diagnostic row per listing entry; no observation, daily, soil or diagnostic row lies
// outside a month row.
void expect_whole_months(const std::string& path);

// The first line of `text` that contains `part`, or nullopt.
std::optional<std::string> line_with(const std::string& text, const std::string& part);

}  // namespace convrt::loadtest
