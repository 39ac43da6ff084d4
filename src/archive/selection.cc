// Stations and periods of a command.
#include "archive/selection.h"

#include <algorithm>
#include <cstdio>

namespace convrt::archive {

std::optional<YearMonth> parse_year_month(std::string_view text) {
  if (text.size() != 7 || text[4] != '-') return std::nullopt;
  int digits[6] = {};
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    digits[n++] = text[i] - '0';
  }
  YearMonth ym;
  ym.year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  ym.month = digits[4] * 10 + digits[5];
  if (ym.month < 1 || ym.month > 12) return std::nullopt;
  return ym;
}

bool Selection::includes(int station, int year, int month) const {
  if (!stations.empty() && std::find(stations.begin(), stations.end(), station) == stations.end()) {
    return false;
  }
  const YearMonth ym{year, month};
  if (from && ym < *from) return false;
  if (to && ym > *to) return false;
  return true;
}

}  // namespace convrt::archive
