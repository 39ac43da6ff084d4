// Escaping of input bytes for messages, and splitting of CR LF texts into lines.
#include "common/text.h"

#include <system_error>

namespace convrt {

std::string escape_bytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b <= 0x7E) {
      out += ch;
      continue;
    }
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::vector<std::string_view> crlf_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const size_t e = bytes.find("\r\n");
    if (e == std::string_view::npos) {
      lines.push_back(bytes);
      break;
    }
    lines.push_back(bytes.substr(0, e));
    bytes.remove_prefix(e + 2);
  }
  return lines;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace convrt
