// Screen output kept line by line.
#include "common/platform.h"

namespace convrt {

void Screen::show_line(std::string_view text) {
  console_.write(text);
  console_.write("\n");
  open_ = false;
}

void Screen::message(std::string_view text) {
  if (open_) console_.write("\n");
  open_ = false;
  show_line(text);
}

void Screen::prompt(std::string_view text) {
  console_.write(text);
  open_ = !text.empty() || open_;
}

void Screen::error(std::string_view text) {
  if (open_) console_.write("\n");
  open_ = false;
  console_.error_line(text);
}

bool Screen::read_line(std::string& line) {
  const bool ok = console_.read_line(line);
  if (ok && console_.echoes_input()) open_ = false;
  return ok;
}

void Screen::clear() {
  console_.clear_screen();
  open_ = false;
}

}  // namespace convrt
