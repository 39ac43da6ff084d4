// The fixed-column line builder behind every output line.
#include "common/line_builder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace convrt {

namespace {

// 10^0 to 10^19.
constexpr auto kPow10 = [] {
  std::array<uint64_t, 20> p{};
  uint64_t v = 1;
  for (uint64_t& x : p) {
    x = v;
    v *= 10;
  }
  return p;
}();

void fill_stars(char* out, int w) { std::memset(out, '*', static_cast<size_t>(w)); }

// |value| x 10^d rounded to a whole number, halves away from zero, into `q`. False when the
// value cannot be printed in any field here: an infinity or NaN, d outside 0..8, or 2^63 and
// more.
bool rounded_magnitude(float value, int d, uint64_t& q, bool& negative) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  negative = (bits >> 31) != 0;
  const uint32_t exp_bits = (bits >> 23) & 0xFF;
  const uint32_t frac = bits & 0x7FFFFF;
  if (exp_bits == 0xFF || d < 0 || d > 8) return false;
  // |value| = m * 2^e exactly.
  const uint64_t m = exp_bits == 0 ? frac : (frac | 0x800000u);
  const int e = exp_bits == 0 ? -149 : static_cast<int>(exp_bits) - 150;
  const uint64_t scaled = m * kPow10[static_cast<std::size_t>(d)];  // below 2^24 * 10^8 < 2^51
  if (e >= 0) {
    // At 2^63 / 10^d and above: more than 18 integer digits, wider than any field here.
    if (scaled != 0 && static_cast<int>(std::bit_width(scaled)) + e > 63) return false;
    q = scaled << e;
    return true;
  }
  const int s = -e;
  if (s >= 60) {
    q = 0;  // below 2^51 / 2^60: less than half a unit of the last decimal
    return true;
  }
  const uint64_t half = uint64_t{1} << (s - 1);
  q = scaled >> s;
  const uint64_t rem = scaled & ((uint64_t{1} << s) - 1);
  if (rem >= half) ++q;
  return true;
}

// True when the Fw.d text of the rounded magnitude `q` (with a minus sign or not) takes at
// most `room` characters: the point, d decimals and the digits of the integer part.
bool fixed_fits(uint64_t q, bool minus, int d, int room) {
  const int digits = room - 1 - (minus ? 1 : 0);  // room for the decimals and the integer part
  if (d > digits) return false;
  // q < 10^digits: the integer part has at most digits - d digits (none when it is zero).
  return digits >= static_cast<int>(kPow10.size()) || q < kPow10[static_cast<size_t>(digits)];
}

// Writes the Fw.d text of the rounded magnitude `q` with d decimals, and a minus sign when
// asked, backwards, ending just before `end`. No digit before the point when the integer part
// is zero.
template <typename U>
void fixed_backwards(U q, bool minus, int d, char* end) {
  char* p = end;
  for (int i = 0; i < d; ++i) {
    *--p = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  *--p = '.';
  while (q != 0) {
    *--p = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  if (minus) *--p = '-';
}

// The Iw.m text of `value` backwards, ending just before `end`, in at most `room` characters;
// false, with some characters written, when it is wider.
bool integer_backwards(int32_t value, int m, char* end, int room) {
  char* p = end;
  const char* const limit = end - room;
  const bool negative = value < 0;
  // The magnitude of every 32-bit integer, the most negative one included, fits 32 bits.
  uint32_t mag = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int n = 0;
  do {
    if (p == limit) return false;
    *--p = static_cast<char>('0' + mag % 10);
    mag /= 10;
    ++n;
  } while (mag != 0);
  m = std::min(m, 12);
  for (; n < m; ++n) {
    if (p == limit) return false;
    *--p = '0';
  }
  if (negative) {
    if (p == limit) return false;
    *--p = '-';
  }
  return true;
}

// The Fw.d field of `value` into the w columns at `out`, which hold blanks already.
inline void fixed_into_blanks(float value, int w, int d, char* out) {
  uint64_t q;
  bool negative;
  if (!rounded_magnitude(value, d, q, negative)) {
    fill_stars(out, w);
    return;
  }
  const bool minus = negative && q != 0;
  if (!fixed_fits(q, minus, d, w)) {
    fill_stars(out, w);
    return;
  }
  // Most values need no more than 32-bit arithmetic, which is quicker at the digits.
  if (q <= UINT32_MAX) {
    fixed_backwards(static_cast<uint32_t>(q), minus, d, out + w);
  } else {
    fixed_backwards(q, minus, d, out + w);
  }
}

}  // namespace

void LineBuilder::clear() {
  buf_.fill(' ');
  pos_ = 0;
  end_ = 0;
}

void LineBuilder::put(std::string_view s) {
  if (pos_ >= kMaxColumns) {
    pos_ += static_cast<int>(s.size());
    return;
  }
  const int room = kMaxColumns - pos_;
  const int n = std::min(room, static_cast<int>(s.size()));
  std::memcpy(buf_.data() + pos_, s.data(), static_cast<size_t>(n));
  pos_ += static_cast<int>(s.size());
  end_ = std::max(end_, std::min(pos_, kMaxColumns));
}

void LineBuilder::text(std::string_view s) { put(s); }

// A number field goes straight into the line when its columns lie past everything written so
// far, where the line still holds the blanks of clear(); otherwise it is built apart and copied
// over the columns already written.
void LineBuilder::integer_general(int32_t value, int w, int m) {
  if (w <= 0) return;
  // Fields are cut to 64 columns; no Iw.m text is longer than 13 characters, so only padding
  // is lost.
  w = std::min(w, 64);
  if (over_blanks(w)) {
    char* out = buf_.data() + pos_;
    if (!integer_backwards(value, m, out + w, w)) fill_stars(out, w);
    end_field(w);
    return;
  }
  char field[64];
  std::memset(field, ' ', static_cast<size_t>(w));
  if (!integer_backwards(value, m, field + w, w)) fill_stars(field, w);
  put({field, static_cast<size_t>(w)});
}

void LineBuilder::real_general(float value, int w, int d) {
  if (w <= 0) return;
  w = std::min(w, 64);
  if (over_blanks(w)) {
    fixed_into_blanks(value, w, d, buf_.data() + pos_);
    end_field(w);
    return;
  }
  char field[64];
  std::memset(field, ' ', static_cast<size_t>(w));
  fixed_into_blanks(value, w, d, field);
  put({field, static_cast<size_t>(w)});
}

std::optional<double> real_shown(float value, int w, int d) {
  w = std::min(w, 64);
  uint64_t q;
  bool negative;
  if (w <= 0 || !rounded_magnitude(value, d, q, negative)) return std::nullopt;
  const bool minus = negative && q != 0;
  if (!fixed_fits(q, minus, d, w)) return std::nullopt;
  // q and 10^d are exact doubles (q below 2^53: no field is wider than 16 characters), so the
  // quotient is the nearest double to the printed decimal.
  const double shown = static_cast<double>(q) / static_cast<double>(kPow10[static_cast<size_t>(d)]);
  return minus ? -shown : shown;
}

std::optional<double> integer_shown(int32_t value, int w) {
  w = std::min(w, 64);
  char field[64];
  if (w <= 0 || !integer_backwards(value, 1, field + w, w)) return std::nullopt;
  return static_cast<double>(value);
}

void LineBuilder::append_to(std::string& out) const {
  out.append(buf_.data(), static_cast<size_t>(end_));
  out.append("\r\n");
}

}  // namespace convrt
