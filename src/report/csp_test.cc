// Base64 against RFC 4648, and the CSP sources of known inline texts.
#include "report/csp.h"

#include <gtest/gtest.h>

namespace convrt::report {
namespace {

TEST(CspBase64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
  EXPECT_EQ(base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(CspHashSource, MatchesTheBrowsersHashOfAnInlineText) {
  // The hashes Chromium names in its CSP violation messages for these texts.
  EXPECT_EQ(csp_hash_source("document.body.setAttribute(\"data-ready\",\"1\");"),
            "'sha256-U5a9pI3T/Jmf47DOeJESOKhIx3AJXkJDobebIzuvEv8='");
  EXPECT_EQ(csp_hash_source("document.body.setAttribute(\"data-ready\",\"1\");nosuch();"),
            "'sha256-ukpOYS2Jm9H21iPM0QiE2nOTSEeSFwffTZBAaSwskjU='");
  EXPECT_EQ(csp_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace convrt::report
