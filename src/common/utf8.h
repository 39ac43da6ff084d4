// UTF-8 text: whether bytes are valid UTF-8, and any bytes made into UTF-8 that a workbook or
// a web page can hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace convrt {

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// `bytes` as UTF-8: valid UTF-8 sequences are kept, any other byte is read as Latin-1, and
// control characters other than the tab become U+FFFD (they cannot stand in a workbook). The
// code points U+FFFE and U+FFFF count as not valid here (a workbook cannot hold them).
std::string utf8_text(std::string_view bytes);

// The number of characters of a UTF-8 text (bytes that do not continue a sequence).
std::size_t utf8_length(std::string_view text);

}  // namespace convrt
