// The progress line the tools draw on a terminal: "done/total UNIT, rate, time left", redrawn
// in place and erased before any other message; nothing at all when the stream is not a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace convrt {

// A duration in whole seconds as "M:SS", or "H:MM:SS" from one hour on (rounded half up).
// Negative durations count as 0.
std::string clock_text(double seconds);

// "50/200 files, 5.0 files/s, 0:30 left" for `unit` "files": the rate so far and the time left
// at that rate; "-- UNIT/s, -- left" while nothing is done or no time has passed. `done` above
// `total` counts as `total`.
std::string progress_text(std::size_t done, std::size_t total, double seconds,
                          std::string_view unit);

// A progress line on `out`, or nothing when `out` is null (output that is not a terminal).
// Each draw starts with a carriage return and pads over a longer earlier line.
class ProgressLine {
 public:
  ProgressLine(std::ostream* out, std::string unit);

  // Redraws the line for `done` of `total`, at most ten times a second unless `force` (or the
  // last item is done).
  void update(std::size_t done, std::size_t total, bool force = false);
  // Draws `line` as it is.
  void draw(const std::string& line);
  // Leaves the terminal line blank with the cursor at its start; a no-op when nothing is shown.
  void erase();

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream* out_;
  std::string unit_;
  Clock::time_point start_;
  Clock::time_point last_{};
  bool drawn_ = false;
  std::size_t width_ = 0;
};

}  // namespace convrt
