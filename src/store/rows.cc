// The texts of the rows a reader leaves out.
#include "store/rows.h"

#include <string>

namespace convrt::store {

void LeftOutRows::note(const std::string& row) {
  if (count_++ == 0) first_ = row;
}

std::string LeftOutRows::month_text() const {
  return std::to_string(count_) +
         " row(s) of table month that name no station-month (station 0 to " +
         std::to_string(kLargestStation) + ", year " + std::to_string(kFirstYear) + " to " +
         std::to_string(kLastYear) + ", month 1 to 12) left out (the first: " + first_ + ")";
}

std::string LeftOutRows::station_text() const {
  return std::to_string(count_) + " row(s) of table station that name no station (0 to " +
         std::to_string(kLargestStation) + ") left out (the first: " + first_ + ")";
}

}  // namespace convrt::store
