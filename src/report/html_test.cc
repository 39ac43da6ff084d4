// Texts from the archive made safe for the pages: display form, HTML, JSON; numbers; the page
// frame with its policy.
#include "report/html.h"

#include <gtest/gtest.h>

#include <cmath>

#include "report/csp.h"

namespace convrt::report {
namespace {

TEST(DisplayText, KeepsPrintableUtf8AndEscapesAnythingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"S7450001.DAT", "S7450001.DAT"},
      {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x8C\xA7",
       "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x8C\xA7"},
      // Invalid or control bytes anywhere: the whole text escaped byte by byte.
      {"Z\xC3\xBCrich\xFF", "Z\\xC3\\xBCrich\\xFF"},
      {"a\tb", "a\\x09b"},
      {"a\x7F", "a\\x7F"},
      {"\xC0\xAF", "\\xC0\\xAF"},           // overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xC2\x85", "\\xC2\\x85"},           // C1 control NEL
      {"\xE2\x82", "\\xE2\\x82"},           // cut short
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(display_text(in), out) << out;
}

TEST(ReportHtml, EscapesMarkupAndQuotes) {
  EXPECT_EQ(html("\"'<&>"), "&quot;&#39;&lt;&amp;&gt;");
  EXPECT_EQ(html("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(html("a\x01<"), "a\\x01&lt;");
}

TEST(JsonString, CannotEndTheScriptElementItStandsIn) {
  EXPECT_EQ(json_string("</script><!--"), "\"\\u003c/script\\u003e\\u003c!--\"");
  EXPECT_EQ(json_string("say \"hi\" \\ & go"), "\"say \\\"hi\\\" \\\\ \\u0026 go\"");
  EXPECT_EQ(json_string("\x1F"), "\"\\\\x1F\"");  // escaped for display first
}

TEST(ReportFixed, RoundsWithoutNegativeZero) {
  const struct {
    double v;
    int d;
    const char* out;
  } cases[] = {
      {-0.04, 1, "0.0"},
      {-0.06, 1, "-0.1"},
      {12.34, 1, "12.3"},
      {-0.4, 0, "0"},
      {1012.55, 0, "1013"},
      {0.0, 2, "0.00"},
      {HUGE_VAL, 1, "inf"},
      {-HUGE_VAL, 2, "-inf"},
      {-0x1p240, 0, "-1766847064778384329583297500742918515827483896875618958121606201292619776"}};
  for (const auto& c : cases) EXPECT_EQ(fixed(c.v, c.d), c.out) << c.v;
  EXPECT_EQ(fixed(0x1p1023, 1).size(), 310u);  // the largest doubles, every digit written
}

TEST(RenderPage, AllowsExactlyItsOwnStyleAndScript) {
  Page p;
  p.title = "T";
  p.body = "<p>x</p>\n";
  p.style = "p{color:red}";
  p.script = "document.title='y';";
  const std::string html = render_page(p);
  const std::string csp = "default-src 'none'; style-src " + csp_hash_source(p.style) +
                          "; script-src " + csp_hash_source(p.script) +
                          "; base-uri 'none'; form-action 'none'";
  EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"" + csp + "\">"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<style>p{color:red}</style>"), std::string::npos);
  EXPECT_NE(html.find("<script>document.title='y';</script>"), std::string::npos);

  p.script = "";
  const std::string bare = render_page(p);
  EXPECT_EQ(bare.find("<script"), std::string::npos);
  EXPECT_EQ(bare.find("script-src"), std::string::npos);  // default-src 'none' forbids scripts
}

}  // namespace
}  // namespace convrt::report
