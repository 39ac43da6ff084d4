// The value column of a flag row: the element's decimals, its own digits where they would round,
// and a value far outside any range (a hand-edited archive) whole.
#include "qc/flag_csv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace convrt::qc {
namespace {

// The sixth field of a row without quoted fields.
std::string value_field(const std::string& row) {
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) at = row.find(',', at) + 1;
  return row.substr(at, row.find(',', at) - at);
}

TEST(FlagCsv, ValueColumn) {
  struct Case {
    const char* element;
    std::optional<double> value;
    const char* text;
  };
  const Case kCases[] = {
      {"tt", 12.5, "12.5"}, {"tt", -3.0, "-3.0"},     {"tt", 12.25, "12.25"},
      {"", 0.125, "0.125"}, {"tt", std::nullopt, ""},
  };
  for (const Case& c : kCases) {
    const std::string row =
        flag_csv_row(7, "2024-01-01T00:00:00Z", c.element, "range", "error", c.value, "d");
    EXPECT_EQ(row.substr(0, 4), "007,");
    EXPECT_EQ(value_field(row), c.text) << c.element;
  }
}

TEST(FlagCsv, AHugeValueIsWrittenWhole) {
  const std::string field =
      value_field(flag_csv_row(7, "2024-01-01T00:00:00Z", "tt", "range", "error", 1e300, "d"));
  EXPECT_EQ(field.size(), 303u);  // 301 digits, the point and the one decimal of tt
  EXPECT_EQ(std::strtod(field.c_str(), nullptr), 1e300);
}

}  // namespace
}  // namespace convrt::qc
