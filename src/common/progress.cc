// The progress line on a terminal.
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace convrt {

// Turns counts and elapsed time into a status line that is redrawn over itself. update() passes
// the text from progress_text() to draw(), and clock_text() supplies the time left. draw() and
// erase() share width_, the widest line since the last erase, to know how many columns to blank.
std::string clock_text(double seconds) {
  // Rounding comes before the split into fields, so 59.5 gives 1:00, not 0:60.
  const long s = seconds > 0 ? std::lround(std::min(seconds, 1e15)) : 0;
  // 32 bytes take the longest hours a long can count.
  char buf[32];
  if (s >= 3600) {
    (void)std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    (void)std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

std::string progress_text(std::size_t done, std::size_t total, double seconds,
                          std::string_view unit) {
  // The unsigned total - done below would wrap if done were larger.
  done = std::min(done, total);
  const std::string u(unit);
  std::string line = std::to_string(done) + "/" + std::to_string(total) + " " + u;
  if (done == 0 || seconds <= 0) return line + ", -- " + u + "/s, -- left";
  const double rate = static_cast<double>(done) / seconds;
  char buf[64];
  (void)std::snprintf(buf, sizeof buf, ", %.1f ", rate);  // a longer rate is cut, not overrun
  // For 50 of 200 in 10 s the rate is 5.0, so the remaining 150 take 30 s: 0:30.
  return line + buf + u + "/s, " + clock_text(static_cast<double>(total - done) / rate) + " left";
}

ProgressLine::ProgressLine(std::ostream* out, std::string unit)
    : out_(out), unit_(std::move(unit)), start_(Clock::now()) {}

void ProgressLine::update(std::size_t done, std::size_t total, bool force) {
  if (out_ == nullptr) return;
  const Clock::time_point now = Clock::now();
  if (!force && done < total && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  drawn_ = true;
  draw(progress_text(done, total, std::chrono::duration<double>(now - start_).count(), unit_));
}

void ProgressLine::draw(const std::string& line) {
  if (out_ == nullptr) return;
  std::string text = "\r" + line;
  // After "abcdef", "xy" gets four blanks to cover the old tail.
  if (line.size() < width_) text.append(width_ - line.size(), ' ');
  width_ = std::max(width_, line.size());
  *out_ << text << std::flush;
}

void ProgressLine::erase() {
  if (out_ == nullptr || width_ == 0) return;
  *out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
  width_ = 0;
}

}  // namespace convrt
