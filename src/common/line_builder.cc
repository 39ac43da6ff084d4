// The fixed-column line builder behind every output line.
#include "common/line_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace convrt {

namespace {

constexpr uint64_t kPow10[] = {1,      10,      100,      1000,      10000,
                               100000, 1000000, 10000000, 100000000, 1000000000};

// Writes the decimal digits of `v` backwards ending just before `end`; returns the count.
int digits_backwards(uint64_t v, char* end) {
  int n = 0;
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
    ++n;
  } while (v != 0);
  return n;
}

void fill_stars(char* out, int w) { std::memset(out, '*', static_cast<size_t>(w)); }

}  // namespace

int format_fixed(float value, int w, int d, char* out) {
  if (w <= 0) return 0;
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const uint32_t exp_bits = (bits >> 23) & 0xFF;
  const uint32_t frac = bits & 0x7FFFFF;
  if (exp_bits == 0xFF || d < 0 || d > 8) {
    fill_stars(out, w);
    return w;
  }
  // |value| = m * 2^e exactly.
  const uint64_t m = exp_bits == 0 ? frac : (frac | 0x800000u);
  const int e = exp_bits == 0 ? -149 : static_cast<int>(exp_bits) - 150;
  const uint64_t scaled = m * kPow10[d];  // below 2^24 * 10^8 < 2^51
  uint64_t q;                             // |value| * 10^d rounded, halves away from zero
  if (e >= 0) {
    if (scaled != 0 && std::bit_width(scaled) + e > 63) {
      // At least 2^63 / 10^d: more than 18 integer digits, wider than any field here.
      fill_stars(out, w);
      return w;
    }
    q = scaled << e;
  } else {
    const int s = -e;
    if (s >= 60) {
      q = 0;  // below 2^51 / 2^60: less than half a unit of the last decimal
    } else {
      const uint64_t half = uint64_t{1} << (s - 1);
      q = scaled >> s;
      const uint64_t rem = scaled & ((uint64_t{1} << s) - 1);
      if (rem >= half) ++q;
    }
  }
  char tmp[40];
  char* end = tmp + sizeof tmp;
  char* p = end;
  const uint64_t ip = q / kPow10[d];
  uint64_t fp = q % kPow10[d];
  for (int i = 0; i < d; ++i) {
    *--p = static_cast<char>('0' + fp % 10);
    fp /= 10;
  }
  *--p = '.';
  if (ip != 0) p -= digits_backwards(ip, p);
  if (negative && q != 0) *--p = '-';
  const int len = static_cast<int>(end - p);
  if (len > w) {
    fill_stars(out, w);
    return w;
  }
  std::memset(out, ' ', static_cast<size_t>(w - len));
  std::memcpy(out + (w - len), p, static_cast<size_t>(len));
  return w;
}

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

void LineBuilder::stars(int w) {
  char tmp[64];
  w = std::min(w, static_cast<int>(sizeof tmp));
  fill_stars(tmp, w);
  put({tmp, static_cast<size_t>(w)});
}

void LineBuilder::integer(int32_t value, int w, int m) {
  if (w <= 0) return;
  char tmp[24];
  char* end = tmp + sizeof tmp;
  char* p = end;
  const bool negative = value < 0;
  const uint64_t mag = negative ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(value))
                                : static_cast<uint64_t>(value);
  int n = digits_backwards(mag, p);
  p -= n;
  m = std::min(m, 12);
  while (n < m) {
    *--p = '0';
    ++n;
  }
  if (negative) *--p = '-';
  const int len = static_cast<int>(end - p);
  if (len > w) {
    stars(w);
    return;
  }
  char field[64];
  if (w > static_cast<int>(sizeof field)) w = sizeof field;
  std::memset(field, ' ', static_cast<size_t>(w - len));
  std::memcpy(field + (w - len), p, static_cast<size_t>(len));
  put({field, static_cast<size_t>(w)});
}

void LineBuilder::real(float value, int w, int d) {
  char field[64];
  if (w <= 0) return;
  if (w > static_cast<int>(sizeof field)) w = sizeof field;
  format_fixed(value, w, d, field);
  put({field, static_cast<size_t>(w)});
}

void LineBuilder::append_to(std::string& out) const {
  out.append(buf_.data(), static_cast<size_t>(end_));
  out.append("\r\n");
}

}  // namespace convrt
