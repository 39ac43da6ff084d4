// The tables of the series, from the catalogue.
#include "store/series_table.h"

#include <span>

#include "common/catalogue.h"

namespace convrt::store {

std::string SeriesTable::order(std::string_view prefix, std::string_view collate) const {
  std::string out = std::string(prefix) + key + std::string(collate);
  if (soil) out += ", " + std::string(prefix) + "depth_cm";
  return out;
}

std::string order_by(Order order, const char* clause) {
  switch (order) {
    case Order::kAsStored:
      return "";
    case Order::kByKey:
      return clause;
  }
  return "";
}

SeriesTable series_table(Series series) {
  const auto names = [](std::span<const catalogue::Element> elements) {
    std::string out;
    for (const catalogue::Element& e : elements) out += ", " + std::string(e.name);
    return out;
  };
  switch (series) {
    case Series::kHours:
      return {"observation", "time", names(catalogue::hourly()), false};
    case Series::kDays:
      return {"daily", "date", names(catalogue::daily()), false};
    case Series::kSoil:
      return {"soil", "time", ", depth_cm, " + std::string(catalogue::soil().name), true};
  }
  return {"observation", "time", "", false};
}

}  // namespace convrt::store
