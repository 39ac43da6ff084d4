// Tests of the manifest's text: what is written reads back the same, and a manifest that is
// damaged or made by hand to reach outside its folder is refused; and of the end of a run, which
// removes only the earlier files that are still as the earlier run wrote them.
#include "common/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"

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

// An earlier file that the run does not write again is removed at its end only when it is still
// the plain file the earlier manifest describes; one changed, replaced or listed without its
// digest while the run wrote is left in place, named with the reason, and no longer listed.
TEST(OutputFolder, TheEndOfARunRemovesOnlyEarlierFilesStillAsWritten) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::function<void(const e2e::TempDir&)> during_run;  // to out/old.csv
    int removed;
    const char* kept;  // the reason named, or null: nothing kept
  } cases[] = {
      {"unchanged", [](const e2e::TempDir&) {}, 1, nullptr},
      {"gone", [](const e2e::TempDir& d) { fs::remove(d.file("out/old.csv")); }, 0, nullptr},
      {"changed", [](const e2e::TempDir& d) { d.write("out/old.csv", "edited"); }, 0,
       "out/old.csv is left in place: it has changed since an earlier run wrote it"},
      {"replaced by a folder",
       [](const e2e::TempDir& d) {
         fs::remove(d.file("out/old.csv"));
         fs::create_directory(d.file("out/old.csv"));
       },
       0, "out/old.csv is left in place: it is no longer the file an earlier run wrote"},
      {"replaced by a link",
       [](const e2e::TempDir& d) {
         fs::remove(d.file("out/old.csv"));
         fs::create_symlink("../precious.txt", d.file("out/old.csv"));
       },
       0, "out/old.csv is left in place: it is no longer the file an earlier run wrote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir d;
    d.write("precious.txt", "precious");
    Manifest header;
    header.tool = "tool";
    const std::string dir = d.file("out");
    std::string error;
    int removed = -1;
    std::vector<std::string> kept;
    {
      OutputFolder first(dir, "tool");
      ASSERT_TRUE(first.claim({"old.csv", "new.csv"}, header, error)) << error;
      d.write("out/old.csv", "old");
      d.write("out/new.csv", "new");
      ASSERT_TRUE(first.complete({"old.csv", "new.csv"}, header, removed, kept, error)) << error;
    }
    OutputFolder second(dir, "tool");
    ASSERT_TRUE(second.claim({"new.csv"}, header, error)) << error;
    c.during_run(d);
    d.write("out/new.csv", "newer");
    ASSERT_TRUE(second.complete({"new.csv"}, header, removed, kept, error)) << error;
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(d.read("precious.txt"), "precious");
    if (c.kept) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].find(d.file(c.kept)), 0u) << kept[0];
      EXPECT_TRUE(fs::exists(fs::symlink_status(d.file("out/old.csv"))));
    } else {
      EXPECT_EQ(kept, std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(fs::symlink_status(d.file("out/old.csv"))));
    }
    Manifest m;
    ASSERT_TRUE(parse_manifest(d.read("out/" + std::string(kManifestName)), m, error)) << error;
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].name, "new.csv");
  }
}

}  // namespace
}  // namespace convrt
