// What a check reads and writes beside its flags: the days by which the neighbour checks
// compare a station with those around it, and the record of which checks ran at a station.
// Nothing here names a table or a column.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace convrt::store {

struct Outcome;  // store/store.h

// The numbers of stations' records by day, through queries made once (the station a parameter),
// for comparing a station with its neighbours. Made by ReadSession::comparison_cursor() with
// the daily elements and the hourly elements asked for (catalogue codes); the elements are
// numbered in that order, the daily ones first.
class ComparisonCursor {
 public:
  virtual ~ComparisonCursor() = default;
  // Passes to `number` every number of `station`: first, for each daily row holding a number
  // in any of the daily elements (an integer or a real as stored, whatever its size; texts,
  // bytes and NULL are none), its stored date and the number of each such element, in date
  // order; then, per hourly element in turn, for each run of observations whose times share
  // their first ten characters and hold a number in the element, those ten characters and the
  // mean of the numbers, in that order. The date is passed as stored: the caller tells whether
  // it is one. A failed read gives the engine's reason, what was passed before it then being
  // incomplete.
  virtual Outcome days(
      int station,
      const std::function<void(std::string_view date, size_t element, double value)>& number) = 0;
};

// One check at a station as a check run records it: the check's identifier ("spike") and the
// reason it did not run there ("too few days"), empty when it ran.
struct CheckRunRow {
  std::string check;
  std::string reason;
};

}  // namespace convrt::store
