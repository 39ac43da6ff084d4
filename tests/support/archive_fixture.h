// Test support: a small archive database built row by row, for tests of the tools that read
// the archive (exports, checks, report) without going through month files.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/schema.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace convrt::fixture {

// A read session of the store at `path` (one snapshot, the file checked first); null, with a
// failure of the test, when it cannot be had.
std::unique_ptr<store::ReadSession> read_session(const std::string& path);

// A value of one column: a number, or missing (NULL).
struct Value {
  std::string_view column;      // catalogue name: "tt", "ww", "rain"
  std::optional<double> value;  // nullopt: NULL
};

// An archive database at a path, created with the current schema. Every insert asserts
// success through GoogleTest (ADD_FAILURE on an SQL error), so a broken fixture fails the test.
class ArchiveFixture {
 public:
  explicit ArchiveFixture(const std::string& path);

  db::Database& db() { return db_; }

  void station(int station, std::optional<std::string> name = std::nullopt,
               std::optional<double> latitude = std::nullopt,
               std::optional<double> longitude = std::nullopt,
               std::optional<double> elevation_m = std::nullopt,
               std::optional<std::string> wind_speed_unit = std::nullopt);

  // A month row; `outcome` one of converted, empty, cancelled, error.
  void month(int station, int year, int month, std::string_view outcome = "converted",
             std::string_view message = "", int days_written = 0, int listing_entries = 0,
             std::string_view path = "");

  // One observation at `time` ("2000-01-31T21:00:00Z"); columns not named are NULL.
  void observation(int station, std::string_view time, std::initializer_list<Value> values);
  // One day ("2000-01-31"); columns not named are NULL.
  void daily(int station, std::string_view date, std::initializer_list<Value> values);
  void soil(int station, std::string_view time, int depth_cm, std::optional<double> ts);
  void diagnostic(int station, int year, int month, int record, int first_col, int last_col,
                  std::string_view field);

  // Runs `sql` (no parameters), asserting success.
  void exec(std::string_view sql);

 private:
  void insert_values(std::string_view table, std::string_view key_column, int station,
                     std::string_view key, std::initializer_list<Value> values);
  db::Database db_;
};

}  // namespace convrt::fixture
