// The fixed-column line builder behind every output line: absolute column positioning and the
// A, Iw, Iw.m and Fw.d edits, with lines ending at their last written character and CR LF.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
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

  // A edit: copies the characters unchanged.
  void text(std::string_view s);
  // Iw edit: decimal digits, a minus sign when negative, right-aligned in `w` columns;
  // w asterisks when the text is wider than w.
  void integer(int32_t value, int w) { integer(value, w, 1); }
  // Iw.m edit: as Iw with at least `m` digits, leading zeros added (I2.2 writes 7 as 07).
  void integer(int32_t value, int w, int m) {
    if (!integer_fast(value, w, m)) integer_general(value, w, m);
  }
  // Fw.d edit (d from 0 to 8): the exact value of `value` rounded to d decimals, an exact half
  // rounding away from zero; no digit before the point when the integer part is zero; a value
  // that rounds to zero is written without sign; w asterisks when the text is wider than w,
  // and also for an infinity or NaN.
  void real(float value, int w, int d) {
    if (!real_fast(value, w, d)) real_general(value, w, d);
  }

  // The line as written so far, up to its last written character.
  std::string_view line() const { return {buf_.data(), static_cast<size_t>(end_)}; }
  // Appends the line and CR LF to `out`.
  void append_to(std::string& out) const;

 private:
  void put(std::string_view s);

  // The fast paths, inlined into the writers of the long table lines, cover the fields that
  // fill those lines: a field whose columns lie past everything written so far (they still
  // hold the blanks of clear(), so no padding is written) with a value that is a small
  // non-negative integer, or a real of one or two decimals below 65536, or a marker far too
  // wide for its field. They return false, having written nothing, for anything else, which
  // the general code below then formats.
  // The w columns from the position lie past everything written and inside the line.
  bool over_blanks(int w) const { return pos_ >= end_ && pos_ + w <= kMaxColumns; }
  bool fresh_field(int w) const { return w >= 1 && w <= 9 && over_blanks(w); }
  void end_field(int w) {
    pos_ += w;
    end_ = pos_;
  }
  bool integer_fast(int32_t value, int w, int m);
  bool real_fast(float value, int w, int d);
  void integer_general(int32_t value, int w, int m);
  void real_general(float value, int w, int d);

  std::array<char, kMaxColumns> buf_;
  int pos_ = 0;
  int end_ = 0;
};

// The number a field of the Fw.d edit shows for `value` (real) and of the Iw edit (integer), as
// the builder writes it: the nearest double to the printed decimal, or nullopt where the
// field holds asterisks. A value that rounds to zero shows as +0.
std::optional<double> real_shown(float value, int w, int d);
std::optional<double> integer_shown(int32_t value, int w);

namespace line_detail {

// 10^0 to 10^9.
inline constexpr uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                        100000, 1000000, 10000000, 100000000, 1000000000};

// Writes the decimal digits of `v` backwards, ending just before `end`; returns the first.
inline char* digits_backwards(uint32_t v, char* end) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

}  // namespace line_detail

inline bool LineBuilder::integer_fast(int32_t value, int w, int m) {
  if (m > 1 || value < 0 || !fresh_field(w)) return false;
  char* const out = buf_.data() + pos_;
  if (static_cast<uint32_t>(value) < line_detail::kPow10[w]) {
    line_detail::digits_backwards(static_cast<uint32_t>(value), out + w);
  } else {
    for (int i = 0; i < w; ++i) out[i] = '*';
  }
  end_field(w);
  return true;
}

inline bool LineBuilder::real_fast(float value, int w, int d) {
  if ((d != 1 && d != 2) || !fresh_field(w)) return false;
  char* const out = buf_.data() + pos_;
  const float magnitude = value < 0.0f ? -value : value;
  if (!(magnitude < 65536.0f)) {
    // From 65536 on the integer part has five digits, so the text takes at least seven
    // characters; an infinity and a NaN print as asterisks too.
    if (w > 6) return false;
    for (int i = 0; i < w; ++i) out[i] = '*';
    end_field(w);
    return true;
  }
  // |value| x 10^d is exact in double (24 bits times at most 7), and adding one half to it is
  // exact too below 2^23, so the truncation is the rounding with halves away from zero.
  const double scaled = static_cast<double>(magnitude) * (d == 1 ? 10.0 : 100.0);
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): a magnitude, never negative
  const uint32_t q = static_cast<uint32_t>(scaled + 0.5);
  const bool minus = std::signbit(value) && q != 0;
  const uint32_t unit = line_detail::kPow10[d];
  const uint32_t whole = q / unit;
  // The point, d decimals, the sign and the digits of the integer part (none when it is 0).
  const int room = w - 1 - d - (minus ? 1 : 0);
  if (room < 0 || whole >= line_detail::kPow10[room]) {
    for (int i = 0; i < w; ++i) out[i] = '*';
    end_field(w);
    return true;
  }
  char* p = out + w;
  uint32_t fraction = q - whole * unit;
  for (int i = 0; i < d; ++i) {
    *--p = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  *--p = '.';
  if (whole != 0) p = line_detail::digits_backwards(whole, p);
  if (minus) *--p = '-';
  end_field(w);
  return true;
}

}  // namespace convrt
