// CSV quoting.
#include "common/csv.h"

namespace convrt {

void append_csv_field(std::string& out, std::string_view text, EdgeBlanks blanks) {
  bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos;
  switch (blanks) {
    case EdgeBlanks::kQuote:
      quote = quote || (!text.empty() && (text.front() == ' ' || text.back() == ' '));
      break;
    case EdgeBlanks::kKeep:
      break;
  }
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string csv_field(std::string_view text, EdgeBlanks blanks) {
  std::string out;
  append_csv_field(out, text, blanks);
  return out;
}

}  // namespace convrt
