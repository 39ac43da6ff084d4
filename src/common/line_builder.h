// The fixed-column line builder behind every output line: absolute column positioning and the
// A, Iw, Iw.m and Fw.d edits, with lines ending at their last written character and CR LF.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace convrt {

class LineBuilder {
 public:
  // The longest line any output needs is 826 characters; writes past this are dropped.
  static constexpr int kMaxColumns = 1024;

  LineBuilder() { clear(); }

  // Starts a new, empty line at column 1.
  void clear();

  // Absolute positioning: the next character goes to column `col` (1-based), also when that
  // moves back over columns already passed. Columns skipped over read as blanks if a later
  // character is written beyond them; they do not lengthen the line by themselves.
  void column(int col) { pos_ = col < 1 ? 0 : col - 1; }
  // Moves `n` columns to the right without writing.
  void skip(int n) { pos_ += n; }
  int next_column() const { return pos_ + 1; }

  // A edit: copies the characters unchanged.
  void text(std::string_view s);
  // Iw edit: decimal digits, a minus sign when negative, right-aligned in `w` columns;
  // w asterisks when the text is wider than w.
  void integer(int32_t value, int w) { integer(value, w, 1); }
  // Iw.m edit: as Iw with at least `m` digits, leading zeros added (I2.2 writes 7 as 07).
  void integer(int32_t value, int w, int m);
  // Fw.d edit (d from 0 to 8): the exact value of `value` rounded to d decimals, an exact half
  // rounding away from zero; no digit before the point when the integer part is zero; a value
  // that rounds to zero is written without sign; w asterisks when the text is wider than w,
  // and also for an infinity or NaN.
  void real(float value, int w, int d);

  // The line as written so far, up to its last written character.
  std::string_view line() const { return {buf_.data(), static_cast<size_t>(end_)}; }
  // Appends the line and CR LF to `out`.
  void append_to(std::string& out) const;

 private:
  void put(std::string_view s);
  void stars(int w);

  std::array<char, kMaxColumns> buf_;
  int pos_ = 0;
  int end_ = 0;
};

// Formats `value` by the Fw.d rules into `out` (at least w characters of room) and returns the
// number of characters written, which is always w.
int format_fixed(float value, int w, int d, char* out);

}  // namespace convrt
