// The quoting of one field of a CSV file, shared by every CSV this system writes.
#pragma once

#include <string>
#include <string_view>

namespace convrt {

// One field of a CSV file (RFC 4180): quoted, with quotes doubled, when it holds a comma, a
// quote, a line break or a leading or trailing blank; otherwise as it is. Any bytes are taken.
std::string csv_field(std::string_view text);

}  // namespace convrt
