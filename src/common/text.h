// Texts taken from inputs (paths, field contents, key fields) made safe for messages, reports
// and databases: printable ASCII stays, every other byte becomes a visible escape.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace convrt {

// `bytes` with every byte outside printable ASCII (0x20..0x7E) written as `\xNN` (two upper-case
// hex digits); printable ASCII, the backslash included, stays as it is. The result is pure
// ASCII, so always valid UTF-8. Never fails.
std::string escape_bytes(std::string_view bytes);

// The lines of `bytes` split at CR LF, without their line ends; bytes after the last CR LF form
// a last line, so "" gives no lines and "a\r\n" one. A lone CR or LF is kept inside its line.
// The views point into `bytes`. Never fails.
std::vector<std::string_view> crlf_lines(std::string_view bytes);

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

}  // namespace convrt
