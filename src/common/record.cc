// The 200-column observation record and the decimal reading of its key fields.
#include "common/record.h"

#include <algorithm>
#include <cstring>

namespace convrt {

// Holds a record as a fixed row of characters and reads integers from text. assign() cuts or
// blank-pads its input, so no earlier text remains for columns() to return.
void Line::assign(std::string_view text) {
  const size_t n = std::min(text.size(), chars_.size());
  std::memcpy(chars_.data(), text.data(), n);
  std::fill(chars_.begin() + static_cast<std::ptrdiff_t>(n), chars_.end(), ' ');
}

// Columns count from 1 and include both ends; the view points into chars_, so a later assign()
// changes what it shows.
std::string_view Line::columns(int first, int last) const {
  if (first < 1 || last > LRECL || last < first) return {};
  return {chars_.data() + first - 1, static_cast<size_t>(last - first + 1)};
}

std::optional<int32_t> read_decimal(std::string_view text, Skipped skipped) {
  const bool skip_tabs = skipped == Skipped::kBlanksAndTabs;
  int64_t value = 0;
  bool negative = false;
  bool seen_sign = false;
  bool seen_digit = false;
  for (char c : text) {
    if (c == ' ' || (skip_tabs && c == '\t')) continue;
    if ((c == '+' || c == '-') && !seen_sign && !seen_digit) {
      seen_sign = true;
      negative = c == '-';
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    seen_digit = true;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps the 64-bit value from overflowing.
    if (value > INT32_MAX) return std::nullopt;
  }
  // Blank text or a lone sign gives 0.
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace convrt
