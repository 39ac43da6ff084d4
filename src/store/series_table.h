// Where each series of a station's values lies in the archive's tables, the same for every
// backend: its table, its key column, its value columns and its order; and the order of a
// reading of the station or month rows.
#pragma once

#include <string>
#include <string_view>

#include "store/store.h"

namespace convrt::store {

struct SeriesTable {
  const char* table;    // "observation", "daily", "soil"
  const char* key;      // "time" or "date"
  std::string columns;  // the value columns after the key, each with a leading ", "
  bool soil = false;    // rows by time, then by depth (column depth_cm)

  // The ORDER BY of the series: the key (with `collate` after it: "" or " COLLATE \"C\""), then
  // the depth for soil rows, each column named with `prefix` ("" or "o.").
  std::string order(std::string_view prefix = "", std::string_view collate = "") const;
};

// The table of `series`: the hourly elements of the catalogue for observations, the daily ones
// for daily rows, the depth and the soil temperature for soil rows.
SeriesTable series_table(Series series);

// `clause` (" ORDER BY station") when `order` is Order::kByKey, "" for Order::kAsStored.
std::string order_by(Order order, const char* clause);

}  // namespace convrt::store
