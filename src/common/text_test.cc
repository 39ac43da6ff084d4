// Escaping of input bytes (printable ASCII kept, everything else visible) and CR LF lines.
#include "common/text.h"

#include <gtest/gtest.h>

namespace convrt {
namespace {

TEST(EscapeBytes, TableOfCases) {
  const struct {
    std::string bytes;
    std::string escaped;
  } cases[] = {
      {"S7450001.DAT", "S7450001.DAT"},    {"", ""},
      {"a b;'\"~\\", "a b;'\"~\\"},        {std::string("\x00", 1), "\\x00"},
      {"\t\r\n", "\\x09\\x0D\\x0A"},       {"\x1F\x7F", "\\x1F\\x7F"},
      {"\xFF\xC3\xA9", "\\xFF\\xC3\\xA9"},  // UTF-8 too: the result is plain ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(escape_bytes(c.bytes), c.escaped) << c.escaped;
}

TEST(EscapeBytes, EveryByteGivesPrintableAscii) {
  for (int b = 0; b < 256; ++b) {
    const std::string escaped = escape_bytes(std::string(1, static_cast<char>(b)));
    for (const char ch : escaped) {
      const auto e = static_cast<unsigned char>(ch);
      EXPECT_TRUE(e >= 0x20 && e <= 0x7E) << b;
    }
    EXPECT_EQ(escaped.size(), (b >= 0x20 && b <= 0x7E) ? 1u : 4u) << b;
  }
}

TEST(CrlfLines, SplitsOnlyAtCrLf) {
  const struct {
    std::string_view bytes;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a\r\n", {"a"}},
      {"a\r\nbc", {"a", "bc"}},          // bytes after the last CR LF are a line
      {"\r\n\r\nx\r\n", {"", "", "x"}},  // empty lines stay
      {"a\nb\rc\r\n", {"a\nb\rc"}},      // a lone LF or CR is not a line end
      {"a\r", {"a\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(crlf_lines(c.bytes), c.lines) << escape_bytes(c.bytes);
}

}  // namespace
}  // namespace convrt
