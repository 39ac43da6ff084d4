// Test support: an output that keeps the lines written to it, and records built from texts
// placed at their columns.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/output.h"
#include "common/record.h"

namespace convrt {

// Keeps every line as the file would receive it, CR LF included.
class CollectingSink : public LineSink {
 public:
  std::vector<std::string> lines;
  void write_line(const LineBuilder& b) override {
    std::string s;
    b.append_to(s);
    lines.push_back(std::move(s));
  }
  // Line i without its CR LF.
  std::string text(size_t i) const {
    const std::string& s = lines.at(i);
    return s.size() >= 2 ? s.substr(0, s.size() - 2) : s;
  }
};

// Text placed at a column of a record.
struct Put {
  int col;
  std::string_view text;
};

// Places `text` from column `col` on; characters past column 200 are dropped.
inline void place(Line& line, int col, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) line.set(col + static_cast<int>(i), text[i]);
}
inline void place(Line& line, const Put& p) { place(line, p.col, p.text); }

// A blank record with the given texts placed in it, later ones over earlier ones.
inline Line record(std::initializer_list<Put> puts) {
  Line line;
  for (const Put& p : puts) place(line, p);
  return line;
}

// The first `n` records of `r`.
inline std::vector<std::string> first_n(const std::vector<std::string>& r, size_t n) {
  return {r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n)};
}

// The records with the dry-bulb field, columns 31-34, made unreadable in those of `indices`.
inline std::vector<std::string> with_unreadable(std::vector<std::string> r,
                                                const std::vector<size_t>& indices) {
  for (size_t i : indices) r[i].replace(30, 4, "-12/");
  return r;
}

}  // namespace convrt
