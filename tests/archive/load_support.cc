// Support for the end-to-end tests of convrt-archive load and info.
#include "load_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace convrt::loadtest {

e2e::Run archive(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  return e2e::run(CONVRT_ARCHIVE_BIN, dir, "", args);
}

void monthgen(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  const e2e::Run r = e2e::run(MONTHGEN_BIN, dir, "", args);
  ASSERT_EQ(r.status, 0) << r.err;
}

void write_file(const e2e::TempDir& dir, const std::string& relative, const std::string& bytes) {
  const std::filesystem::path p = std::filesystem::path(dir.path()) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out) << "cannot write " << p;
}

std::string stored_path(const e2e::TempDir& dir, const std::string& relative) {
  return (std::filesystem::canonical(dir.path()) / relative).string();
}

db::Database open_db(const std::string& path) {
  db::Database db;
  std::string error;
  EXPECT_TRUE(db.open(path, db::Database::Mode::kReadOnly, 5000, error)) << error;
  return db;
}

int64_t query_int(db::Database& db, const std::string& sql) {
  std::string error;
  const std::optional<int64_t> n = db.query_int(sql, error);
  EXPECT_TRUE(n.has_value()) << sql << ": " << error;
  return n.value_or(-1);
}

namespace {

// Every row of each query, one line a row, columns separated by "|".
std::string rows(db::Database& db, std::initializer_list<std::string> queries) {
  std::string out;
  for (const std::string& sql : queries) {
    std::string error;
    db::Statement s = db.prepare(sql, error);
    EXPECT_TRUE(s.valid()) << sql << ": " << error;
    if (!s.valid()) continue;
    out += sql;
    out += '\n';
    while (s.step() == db::Statement::Step::kRow) {
      for (int c = 0; c < s.column_count(); ++c) {
        out += s.is_null(c) ? std::string("NULL") : s.column_text(c);
        out += '|';
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace

std::string month_dump(db::Database& db, int station, int year, int month) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-", year, month);
  const std::string where_time =
      " WHERE station = " + std::to_string(station) + " AND time LIKE '" + buf + "%'";
  const std::string where_month = " WHERE station = " + std::to_string(station) +
                                  " AND year = " + std::to_string(year) +
                                  " AND month = " + std::to_string(month);
  return rows(db, {"SELECT * FROM month" + where_month,
                   "SELECT * FROM observation" + where_time + " ORDER BY time",
                   "SELECT * FROM daily WHERE station = " + std::to_string(station) +
                       " AND date LIKE '" + buf + "%' ORDER BY date",
                   "SELECT * FROM soil" + where_time + " ORDER BY time, depth_cm",
                   "SELECT * FROM diagnostic" + where_month + " ORDER BY rowid",
                   "SELECT * FROM qc_flag" + where_time + " ORDER BY rowid"});
}

std::string dump(db::Database& db) {
  return rows(db, {
                      "SELECT * FROM station ORDER BY station",
                      "SELECT * FROM month ORDER BY station, year, month",
                      "SELECT * FROM observation ORDER BY station, time",
                      "SELECT * FROM daily ORDER BY station, date",
                      "SELECT * FROM soil ORDER BY station, time, depth_cm",
                      "SELECT * FROM diagnostic ORDER BY station, year, month, record, first_col",
                      "SELECT * FROM qc_flag ORDER BY station, time, element",
                  });
}

void expect_whole_months(const std::string& path) {
  db::Database db = open_db(path);
  std::string error;
  db::Statement ok = db.prepare("PRAGMA integrity_check", error);
  ASSERT_TRUE(ok.valid()) << error;
  ASSERT_EQ(ok.step(), db::Statement::Step::kRow) << db.last_error();
  EXPECT_EQ(ok.column_text(0), "ok");
  // Killed before the schema was committed: an empty database (no table at all), which the
  // next load sets up; nothing half-made.
  if (query_int(db, "SELECT count(*) FROM sqlite_master") == 0) return;

  // A month's rows lie in its own times: "YYYY-MM-..." of the month row.
  constexpr const char* kOwnMonth =
      "m.station = t.station AND substr(t.%s, 1, 7) = printf('%%04d-%%02d', m.year, m.month)";
  auto own = [&](const char* column) {
    char buf[200];
    std::snprintf(buf, sizeof buf, kOwnMonth, column);
    return std::string(buf);
  };
  EXPECT_EQ(query_int(db,
                      "SELECT count(*) FROM month m WHERE (SELECT count(*) FROM observation "
                      "t WHERE " +
                          own("time") + ") != 8 * m.days_written"),
            0);
  EXPECT_EQ(query_int(db,
                      "SELECT count(*) FROM month m WHERE (SELECT count(*) FROM daily t "
                      "WHERE " +
                          own("date") + ") != m.days_written"),
            0);
  EXPECT_EQ(query_int(db,
                      "SELECT count(*) FROM month m WHERE (SELECT count(*) FROM soil t "
                      "WHERE " +
                          own("time") + ") != 18 * m.days_written"),
            0);
  EXPECT_EQ(query_int(db,
                      "SELECT count(*) FROM month m WHERE (SELECT count(*) FROM diagnostic "
                      "t WHERE t.station = m.station AND t.year = m.year AND t.month = "
                      "m.month) != m.listing_entries"),
            0);
  for (const auto& [table, column] :
       {std::pair{"observation", "time"}, std::pair{"daily", "date"}, std::pair{"soil", "time"}}) {
    EXPECT_EQ(
        query_int(db, std::string("SELECT count(*) FROM ") + table +
                          " t WHERE NOT EXISTS (SELECT 1 FROM month m WHERE " + own(column) + ")"),
        0)
        << table << " rows without their month";
  }
  EXPECT_EQ(query_int(db,
                      "SELECT count(*) FROM diagnostic t WHERE NOT EXISTS (SELECT 1 FROM "
                      "month m WHERE m.station = t.station AND m.year = t.year AND m.month "
                      "= t.month)"),
            0);
}

std::optional<std::string> line_with(const std::string& text, const std::string& part) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos) return line;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace convrt::loadtest
