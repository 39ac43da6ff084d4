// Pseudo-random numbers of the month generator: splitmix64 hashes and an xorshift64* stream,
// so the weather of a seed is the same with every compiler and standard library, and smooth
// noise over the three-hourly steps.
#include "month_gen/random.h"

namespace convrt::gen {

namespace detail {

double unit_of(uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

double smooth(uint64_t key, int64_t s, int period) {
  const int64_t k = floor_div(s, period);
  const double u = static_cast<double>(s - k * period) / period;
  auto knot = [&](int64_t j) { return 2.0 * unit_of(mix(key, static_cast<uint64_t>(j))) - 1.0; };
  const double u2 = u * u;
  const double u3 = u2 * u;
  const double w = 1.0 - u;
  return (knot(k - 1) * w * w * w + knot(k) * (3.0 * u3 - 6.0 * u2 + 4.0) +
          knot(k + 1) * (-3.0 * u3 + 3.0 * u2 + 3.0 * u + 1.0) + knot(k + 2) * u3) /
         6.0;
}

}  // namespace detail

}  // namespace convrt::gen
