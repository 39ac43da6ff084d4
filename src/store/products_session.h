// What the climate products read: the station-months and stations of the archive and whole
// years of a station's daily values (and the synoptic hours the normals take their daily means
// from), final or as loaded, all over one snapshot shared by the readers of every worker
// thread; and, through the write side, their rows written back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/products_writer.h"
#include "store/rows.h"
#include "store/store.h"

namespace convrt::store {

// The values the products read: the final ones (corrections applied, values kept out by a
// review or an open flag of severity `wrong` missing), or the values as loaded.
enum class ProductSource { kFinal, kOriginal };

// A station row as the products read it (every row of the station table, as stored).
struct ProductStation {
  int64_t station = 0;             // read as a whole number the way SQL reads one (101.5 as 101)
  std::optional<double> latitude;  // nullopt: none, or no finite number
  std::string wind_speed_unit;     // "m/s", "kn"; empty for none
};

// A day of a station: its date as stored ("2001-03-01") and its values, nullopt where missing
// or no number (see StoredValue).
struct ProductDay {
  std::string date;
  std::optional<double> tx, tn, rain, sun;  // txtx, tntn, rain, sun
};

// A synoptic observation of a station: its time as stored ("2001-03-01T06:00:00Z") and the
// values the normals take daily means of, nullopt where missing or no number.
struct ProductHour {
  std::string time;
  std::optional<double> qfe, qff, e, u, ff;
};

// The reads of one snapshot, for one thread at a time. A failed read gives an Outcome whose
// message is the engine's reason; the rows passed before it stand.
class ProductsReader {
 public:
  virtual ~ProductsReader() = default;
  // The keys of the month rows whose station, year and month are whole numbers (station 0 and
  // up, year 1..9999, month 1..12), in key order; other rows are not passed.
  virtual Outcome months(const std::function<void(const MonthKey&)>& row) = 0;
  // Every row of the station table, in the order the store keeps them.
  virtual Outcome stations(const std::function<void(const ProductStation&)>& row) = 0;
  // The days of `station` from 1 January of `first_year` to 31 December of `last_year` of
  // `source`, in no particular order; none when last_year < first_year.
  virtual Outcome days(int station, ProductSource source, int first_year, int last_year,
                       const std::function<void(const ProductDay&)>& row) = 0;
  // The observations of `station` within those years, in time order.
  virtual Outcome hours(int station, ProductSource source, int first_year, int last_year,
                        const std::function<void(const ProductHour&)>& row) = 0;
};

// A run of a product: readers over one snapshot, and the rows it computes written back (the
// write side; the archive is held for writing only while a replacement is made, or while the
// snapshot is being shared out). For one thread; the readers go to threads of their own.
class ProductsSession : public ProductsWriter {
 public:
  // Takes the snapshot that this session's readers read, the state committed now, and gives
  // its first reader. The archive stays held against other writers until release() (or the
  // first replacement), so that every reader made meanwhile starts from this same state. Null
  // with the outcome set when the archive cannot be held (busy past the wait: kBusy) or read;
  // when called a second time (kOther).
  virtual std::unique_ptr<ProductsReader> snapshot(Outcome& outcome) = 0;
  // Another reader of the snapshot, for a worker thread. Null with the outcome set before
  // snapshot(), after release(), or when no reader can be had.
  virtual std::unique_ptr<ProductsReader> reader(Outcome& outcome) = 0;
  // Lets other writers in again; the readers made keep reading the snapshot until they are
  // destroyed. Nothing when the archive is not held.
  virtual void release() = 0;
};

}  // namespace convrt::store
