// The climate products on a station page: the annual ETCCDI indices as small multiples, each
// with its linear trend and the slope per decade, and the table of the station's normals, read
// from the climate_index and normal tables that `indices` and `normals` fill.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/store.h"

namespace convrt::report {

struct IndexPoint {
  int year = 0;
  double value = 0;
};

struct NormalLine {
  std::string element, statistic;
  std::array<std::string, 13> cells;  // jan..dec, the year: the stored value as text, "" none
  std::array<int, 13> years{};
  std::array<std::optional<double>, 13> values;  // the stored values that are numbers
};

struct StationProducts {
  // The annual indices present, in the order of the annual CSV, each with its years.
  std::vector<std::pair<std::string, std::vector<IndexPoint>>> annual;
  std::string period;  // of the normals shown: the latest period stored
  std::vector<NormalLine> normals;
  bool empty() const { return annual.empty() && normals.empty(); }
  // The line of `element` and `statistic` ("txtx", "mean"); none when absent.
  const NormalLine* normal(std::string_view element, std::string_view statistic) const;
  // The first and last year of `period` ("1991-2020"); none when it is no such text.
  std::optional<std::pair<int, int>> period_years() const;
};

// Reads the station's annual indices and the normals of its latest period. A database without
// the tables (made before them) gives an empty result. False with `error` when a query fails.
bool read_products(store::ReadSession& session, int station, StationProducts& out,
                   std::string& error);

// The least-squares line through the points: slope per year and value at year 0; none for
// fewer than two distinct years.
struct Trend {
  double slope = 0;
  double intercept = 0;
};
std::optional<Trend> linear_trend(const std::vector<IndexPoint>& points);

// The page sections of `p` ("" when it is empty): "Climate indices" with one small chart per
// index (svg#chart-indices) and "Normals PERIOD" (table#normals-table).
std::string products_sections(const StationProducts& p);

}  // namespace convrt::report
