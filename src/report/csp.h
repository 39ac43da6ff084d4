// The hashes by which the pages' content security policy allows their inline style and script.
#pragma once

#include <string>
#include <string_view>

namespace convrt::report {

// `bytes` in base64 with padding (RFC 4648, standard alphabet). Never fails.
std::string base64(std::string_view bytes);

// The CSP source expression that allows an inline element whose text is exactly `text`:
// "'sha256-<base64 of its SHA-256 digest>'".
std::string csp_hash_source(std::string_view text);

}  // namespace convrt::report
