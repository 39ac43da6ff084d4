// Texts taken from inputs (paths, field contents, key fields) made safe for messages, reports
// and databases: printable ASCII stays, every other byte becomes a visible escape.
#pragma once

#include <string>
#include <string_view>

namespace convrt {

// `bytes` with every byte outside printable ASCII (0x20..0x7E) written as `\xNN` (two upper-case
// hex digits); printable ASCII, the backslash included, stays as it is. The result is pure
// ASCII, so always valid UTF-8. Never fails.
std::string escape_bytes(std::string_view bytes);

}  // namespace convrt
