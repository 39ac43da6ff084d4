// CSV quoting: what makes a field quoted, in both rules for blanks at its edges.
#include "common/csv.h"

#include <gtest/gtest.h>

namespace convrt {
namespace {

TEST(CsvField, QuotesSeparatorsQuotesLineBreaksAndEdgeBlanksAsAsked) {
  const struct {
    const char* text;
    const char* quoted;  // EdgeBlanks::kQuote
    const char* kept;    // EdgeBlanks::kKeep
  } cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\"", "\"two\nlines\""},
      {"cr\r", "\"cr\r\"", "\"cr\r\""},
      {" lead", "\" lead\"", " lead"},
      {"End ", "\"End \"", "End "},
      {"in side", "in side", "in side"},
      {" a,b ", "\" a,b \"", "\" a,b \""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv_field(c.text), c.quoted) << c.text;
    EXPECT_EQ(csv_field(c.text, EdgeBlanks::kKeep), c.kept) << c.text;
    std::string out = "x,";
    append_csv_field(out, c.text, EdgeBlanks::kKeep);
    EXPECT_EQ(out, std::string("x,") + c.kept) << c.text;
  }
}

}  // namespace
}  // namespace convrt
