// The 200-column observation record and the decimal reading of its key fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace convrt {

// Width of one input record in characters.
inline constexpr int LRECL = 200;

// One input record, columns 1 to 200. A shorter source line reads as filled with blanks.
class Line {
 public:
  Line() { chars_.fill(' '); }
  explicit Line(std::string_view text) { assign(text); }

  // Takes the first 200 characters of `text`; missing columns become blanks.
  void assign(std::string_view text);

  // Character of column `col` (1..200). Columns outside the record read as a blank.
  char at(int col) const {
    return col >= 1 && col <= LRECL ? chars_[static_cast<std::size_t>(col - 1)] : ' ';
  }
  void set(int col, char c) {
    if (col >= 1 && col <= LRECL) chars_[static_cast<std::size_t>(col - 1)] = c;
  }
  // Columns `first`..`last` (1-based, inclusive) as they stand; empty when the range is not
  // inside the record.
  std::string_view columns(int first, int last) const;
  std::string_view all() const { return {chars_.data(), chars_.size()}; }
  char* data() { return chars_.data(); }

 private:
  std::array<char, LRECL> chars_;
};

// The characters a decimal reading skips beside the digits and the sign: the key fields of a
// record allow blanks only, the station, year and month of the file name blanks and tabs.
enum class Skipped { kBlanks, kBlanksAndTabs };

// Reads `text` as a decimal integer the way the record keys and the file name are read: the
// `skipped` characters are ignored wherever they stand, a field holding only them (or nothing)
// is 0, one leading sign is allowed. Returns nothing when any other character is present (a
// letter, a tab where only blanks are skipped, a second sign, a sign after a digit) or when the
// value does not fit in 32 bits.
std::optional<int32_t> read_decimal(std::string_view text, Skipped skipped);

}  // namespace convrt
