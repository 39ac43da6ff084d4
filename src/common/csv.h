// The quoting of one field of a CSV file, shared by every CSV this system writes.
#pragma once

#include <string>
#include <string_view>

namespace convrt {

// Whether a field that starts or ends with a blank is quoted, so that no reader trims it
// (kQuote: the spreadsheet copies, the batch report, the flags of a check), or left as it is
// when it holds nothing else to quote (kKeep: the exports and the stewardship listings, whose
// fields have always been written so).
enum class EdgeBlanks { kQuote, kKeep };

// One field of a CSV file (RFC 4180): quoted, with quotes doubled, when it holds a comma, a
// quote or a line break, or (kQuote) a leading or trailing blank; otherwise as it is. Any
// bytes are taken.
std::string csv_field(std::string_view text, EdgeBlanks blanks = EdgeBlanks::kQuote);

// Appends csv_field(text, blanks) to `out`.
void append_csv_field(std::string& out, std::string_view text,
                      EdgeBlanks blanks = EdgeBlanks::kQuote);

}  // namespace convrt
