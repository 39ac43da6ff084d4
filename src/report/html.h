// Building the site's HTML: texts from the archive made safe for element content, attributes
// and embedded JSON, fixed-decimal numbers, and whole pages with their content security policy.
#pragma once

#include <string>
#include <string_view>

namespace convrt::report {

// A text from the archive (a path, a message, a station name, a field) as the site shows it:
// unchanged when it is valid UTF-8 without control characters (C0, DEL, C1), otherwise the
// whole text with every byte outside printable ASCII written as \xNN (escape_bytes). The
// result is always valid UTF-8 without control characters.
std::string display_text(std::string_view bytes);

// display_text(bytes) with & < > " ' replaced by character references, safe both as element
// content and inside a quoted attribute value.
std::string html(std::string_view bytes);

// display_text(bytes) as a JSON string literal with its quotes; besides " and \ the
// characters < > & are written as \u003c \u003e \u0026, so the literal can stand inside a
// <script> element without ending it.
std::string json_string(std::string_view bytes);

// `value` with `decimals` decimals (0 to 6), rounded as printf does, never "-0" or "-0.0"; a
// value that is not finite as printf writes it ("inf", "-inf", "nan").
std::string fixed(double value, int decimals);

// The parts of one page. `style` and `script` are inline texts; the page's policy allows
// exactly these two by their SHA-256 hashes and nothing else (no other origin, no plugin, no
// form target). An empty `script` means the page carries no script at all.
struct Page {
  std::string title;  // already HTML-escaped
  std::string body;   // the markup inside <body>, before the script
  std::string_view style;
  std::string_view script;
};

// The complete HTML document of `page`: doctype, UTF-8, the Content-Security-Policy meta
// element, the inline style, the body and the inline script at its end.
std::string render_page(const Page& page);

// The Content-Security-Policy of a page with this style and script (script may be empty).
std::string content_security_policy(std::string_view style, std::string_view script);

}  // namespace convrt::report
