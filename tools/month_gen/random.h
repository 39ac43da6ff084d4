// Pseudo-random numbers of the month generator: splitmix64 hashes and an xorshift64* stream,
// so the weather of a seed is the same with every compiler and standard library, and smooth
// noise over the three-hourly steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace convrt::gen::detail {

constexpr uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A hash of two numbers; different keys give unrelated sequences over the second.
constexpr uint64_t mix(uint64_t key, uint64_t x) {
  return splitmix64(key ^ splitmix64(x + 0x632BE59BD9B4E019ULL));
}

// The top 53 bits of a hash as a number uniform in [0, 1).
double unit_of(uint64_t h);

// A stream of pseudo-random numbers (xorshift64*) from one seed.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(splitmix64(seed)) {
    if (state_ == 0) state_ = 0x9E3779B97F4A7C15ULL;
  }
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // Uniform in [0, 1).
  double uniform() { return unit_of(next()); }
  // Uniform in [lo, hi).
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // About normal with mean 0 and standard deviation 1 (sum of four uniforms), bounded by ±3.5.
  double normal() {
    const double s = uniform() + uniform() + uniform() + uniform();
    return (s - 2.0) * 1.7320508075688772;
  }
  bool chance(double p) { return uniform() < p; }
  // One of the entries of `codes`.
  template <size_t N>
  int pick(const std::array<int, N>& codes) {
    return codes[static_cast<size_t>(next() % N)];
  }

 private:
  uint64_t state_;
};

// Channels: each random quantity draws from its own key, so the draws of one never shift
// those of another.
enum Channel : uint64_t {
  kPressureSlow = 1,
  kPressureFast,
  kPressureJitter,
  kCloudFast,
  kCloudSlow,
  kTempSlow,
  kTempFast,
  kMoisture,
  kDirectionSlow,
  kDirectionFast,
  kStepBase,
  kStepWeather,
  kStepCode,
  kDaily,
  kRealism,
};

// a / b rounded towards minus infinity (b not 0).
int64_t floor_div(int64_t a, int64_t b);

// Smooth noise in [-1, 1]: a uniform cubic B-spline through random knots `period` steps apart.
// Being a weighted mean of knot differences, it changes by at most 2 / period a step.
double smooth(uint64_t key, int64_t s, int period);

}  // namespace convrt::gen::detail
