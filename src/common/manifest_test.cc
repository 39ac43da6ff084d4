// Tests of the manifest's text: what is written reads back the same, and a manifest that is
// damaged or made by hand to reach outside its folder is refused.
#include "common/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace convrt {
namespace {

TEST(Manifest, ReadsBackWhatItWrites) {
  Manifest m;
  m.tool = "convrt-archive export";
  m.version = "1.0.0";
  m.database = "arch\"ive\\x.sqlite";
  m.database_size = 123456789012;
  m.database_modified = utc_text(0);
  m.selection = {{"format", "csv"}, {"stations", "745,746"}};
  m.run_at = utc_text(1700000000);
  m.complete = true;
  m.files = {{"S745_3h.csv", 17, std::string(64, 'a')}, {"S746_3h.csv", std::nullopt, ""}};
  Manifest back;
  std::string error;
  ASSERT_TRUE(parse_manifest(manifest_json(m), back, error)) << error;
  EXPECT_EQ(back.tool, m.tool);
  EXPECT_EQ(back.version, m.version);
  EXPECT_EQ(back.database, m.database);
  EXPECT_EQ(back.database_size, m.database_size);
  EXPECT_EQ(back.database_modified, "1970-01-01T00:00:00Z");
  EXPECT_EQ(back.run_at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(back.selection, m.selection);
  EXPECT_TRUE(back.complete);
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[0].name, "S745_3h.csv");
  EXPECT_EQ(back.files[0].size, 17u);
  EXPECT_EQ(back.files[0].sha256, std::string(64, 'a'));
  EXPECT_EQ(back.files[1].size, std::nullopt);

  // A name outside printable ASCII is written escaped, so the text stays ASCII.
  m.database = "\xff\n";
  const std::string text = manifest_json(m);
  EXPECT_NE(text.find("\"path\": \"\\\\xFF\\\\x0A\""), std::string::npos) << text;
}

TEST(Manifest, RefusesWhatIsNoManifestOfOurs) {
  const std::string sha = std::string(64, '0');
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "unexpected end"},
      {"{\"tool\": \"x\", \"files\": []} trailing", "text after the end"},
      {"[1, 2]", "not a JSON object"},
      {"{\"files\": []}", "no \"tool\""},
      {"{\"tool\": \"x\"}", "no \"files\" list"},
      {"{\"tool\": \"x\", \"files\": [{\"name\": \"../a\"}]}", "not a plain name"},
      {"{\"tool\": \"x\", \"files\": [{\"name\": \"..\"}]}", "not a plain name"},
      {"{\"tool\": \"x\", \"files\": [{\"name\": \"\"}]}", "not a plain name"},
      {"{\"tool\": \"x\", \"files\": [{\"name\": \"/etc/passwd\"}]}", "not a plain name"},
      {"{\"tool\": \"x\", \"files\": [{\"name\": \"a\\u0000b\"}]}", "not a plain name"},
      {"{\"tool\": \"x\", \"files\": [{\"name\": \"a\", \"size\": -1, \"sha256\": \"" + sha +
           "\"}]}",
       "malformed size or SHA-256"},
      {"{\"tool\": \"x\", \"files\": [{\"name\": \"a\", \"size\": 1, \"sha256\": \"xyz\"}]}",
       "malformed size or SHA-256"},
      {"{\"tool\": \"x\", \"files\": [{\"name\": \"a\", \"size\": 1}]}",
       "malformed size or SHA-256"},
      {std::string(100, '[') + std::string(100, ']'), "nested too deeply"},
      {"{\"tool\": \"x\\q\", \"files\": []}", "bad escape"},
  };
  for (const auto& c : cases) {
    Manifest m;
    std::string error;
    EXPECT_FALSE(parse_manifest(c.text, m, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
  }
}

}  // namespace
}  // namespace convrt
