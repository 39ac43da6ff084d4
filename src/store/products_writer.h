// The write side of the climate products: a station's climate indices and normals, each
// replaced as a whole in one transaction.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

namespace convrt::store {

// A value of the climate_index table: an index of a station for a year, or for a month of it.
struct ClimateIndexRow {
  std::string index;  // "fd", "txx"
  int year = 0;
  int month = 0;     // 1..12; 0 for the annual value
  double value = 0;  // a finite number (an index without a value has no row)
};

// Replaces what the archive holds of a station's products. Each call is one transaction: on
// failure nothing of it is kept and the station's earlier rows stay as they were. A failure's
// message is the engine's reason.
class ProductsWriter {
 public:
  virtual ~ProductsWriter() = default;
  // Replaces every climate_index row of `station` with `rows`, in their order. A row whose
  // value is no finite number fails the call (kOther).
  virtual Outcome replace_indices(int station, const std::vector<ClimateIndexRow>& rows) = 0;
  // Replaces the `normal` rows of `station` for `period` ("1991-2020") with `rows`, in their
  // order (the order ReadSession::latest_normals() gives them back in): month 13 is stored as
  // the year (no month); the value is the number where there is one, else the text where it
  // is not empty (a date), else none.
  virtual Outcome replace_normals(int station, const std::string& period,
                                  const std::vector<NormalRecord>& rows) = 0;
};

}  // namespace convrt::store
