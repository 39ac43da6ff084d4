// The table of export formats and the command line agree: every row is an option that
// `export --help` lists with the row's help text and that the parser takes, and the files an
// export of each format writes are the ones the row names.
#include "export/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/archive_cli.h"
#include "common/manifest.h"
#include "e2e.h"
#include "export/export.h"
#include "support/archive_fixture.h"

namespace convrt {
namespace {

struct Ran {
  int status = 0;
  std::string out, err;
};

Ran archive_cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Ran r;
  r.status = cli::run_archive(args, out, err, false);
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExportFormats, EveryRowIsAnOptionOfTheCommandLine) {
  const std::span<const exporter::ExportFormat> formats = exporter::export_formats();
  ASSERT_FALSE(formats.empty());
  const Ran help = archive_cli({"export", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  std::string options;  // "--csv,--netcdf,--rclimdex" as the parser names them
  for (const exporter::ExportFormat& f : formats) {
    const std::string option = "--" + std::string(f.key);
    options += (options.empty() ? "" : ",") + option;
    const std::size_t at = help.out.find(option + " DIR");
    ASSERT_NE(at, std::string::npos) << option << " missing from:\n" << help.out;
    const std::size_t line_end = help.out.find('\n', at);
    EXPECT_NE(help.out.substr(at, line_end - at).find(f.help), std::string::npos)
        << option << ": " << f.help;
  }
  // Exactly one of them: none is a usage error that names them all.
  const Ran none = archive_cli({"export", "--db", "a.sqlite"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("[" + options + "]"), std::string::npos) << none.err;
  // Keys are unique, and each is found by its key.
  for (const exporter::ExportFormat& f : formats) {
    EXPECT_EQ(exporter::find_format(f.key), &f) << f.key;
  }
  EXPECT_EQ(exporter::find_format("xlsx"), nullptr);
}

// Each format's option exports the archive in that format, writing the files its row names:
// the station's, the whole selection's (network files asked for) and the manifest.
TEST(ExportFormats, EachOptionWritesTheFilesItsRowNames) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  {
    fixture::ArchiveFixture f(path);
    f.station(101, "BERLIN", 52.5, 13.4, 34.0, "m/s");
    f.month(101, 2019, 12, "converted");
    f.observation(101, "2019-12-01T00:00:00Z", {{"tt", 1.5}});
  }
  for (const exporter::ExportFormat& f : exporter::export_formats()) {
    SCOPED_TRACE(std::string(f.key));
    const std::string out = dir.file(std::string(f.key));
    const Ran r = archive_cli(
        {"export", "--db", path, "--network", "-j", "1", "--" + std::string(f.key), out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("exported 1 of 1 station as " + std::string(f.name) + " ("),
              std::string::npos)
        << r.out;
    std::vector<std::string> expected = f.station_files(101);
    for (const std::string& name : f.selection_files(true)) expected.push_back(name);
    expected.push_back(kManifestName);
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      found.push_back(e.path().filename().string());
    }
    EXPECT_EQ(sorted(found), sorted(expected));
    EXPECT_NE(r.out.find("(" + std::to_string(expected.size() - 1) + " file"), std::string::npos)
        << r.out;
  }
}

// A format that the table does not hold is a usage error naming the formats there are.
TEST(ExportFormats, AFormatOutsideTheTableIsRefused) {
  e2e::TempDir dir;
  exporter::ExportOptions o;
  o.db = dir.file("a.sqlite");
  o.dir = dir.file("out");
  o.format = "xlsx";
  std::ostringstream out, err;
  EXPECT_EQ(exporter::run_export(o, out, err), 2);
  EXPECT_EQ(err.str(), "convrt-archive: no export format xlsx (--csv, --netcdf or --rclimdex)\n");
  EXPECT_FALSE(std::filesystem::exists(o.dir));
}

}  // namespace
}  // namespace convrt
