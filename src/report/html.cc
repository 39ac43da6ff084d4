// Escaping and page building for the static site.
#include "report/html.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/text.h"
#include "common/value_text.h"
#include "report/csp.h"

namespace convrt::report {

namespace {

// Length of the UTF-8 sequence starting at `s[i]` when it is valid and not a control
// character, otherwise 0.
size_t printable_utf8_length(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x20 || b0 == 0x7F) return 0;
  if (b0 < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  const bool c1 = cp >= 0x80 && cp <= 0x9F;
  if (overlong || surrogate || c1 || cp > 0x10FFFF) return 0;
  return n;
}

}  // namespace

std::string display_text(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = printable_utf8_length(bytes, i);
    if (n == 0) return escape_bytes(bytes);
    i += n;
  }
  return std::string(bytes);
}

std::string html(std::string_view bytes) {
  const std::string text = display_text(bytes);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string json_string(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string text = display_text(bytes);
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) {
    char buf[16];
    (void)std::snprintf(buf, sizeof buf, "%f", value);
    return buf;
  }
  if (std::fabs(value) >= 1e15) {
    // Beyond the shared writer's buffer; this large, no "-0" can come out.
    char buf[400];
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
  }
  std::string s;
  append_value(s, value, decimals);
  return s;
}

std::string content_security_policy(std::string_view style, std::string_view script) {
  std::string csp = "default-src 'none'; style-src " + csp_hash_source(style);
  if (!script.empty()) csp += "; script-src " + csp_hash_source(script);
  csp += "; base-uri 'none'; form-action 'none'";
  return csp;
}

std::string render_page(const Page& page) {
  std::string out;
  out.reserve(page.body.size() + page.style.size() + page.script.size() + 512);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  out += content_security_policy(page.style, page.script);
  out += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
  out += page.title;
  out += "</title>\n<style>";
  out += page.style;
  out += "</style>\n</head>\n<body>\n";
  out += page.body;
  if (!page.script.empty()) {
    out += "<script>";
    out += page.script;
    out += "</script>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace convrt::report
