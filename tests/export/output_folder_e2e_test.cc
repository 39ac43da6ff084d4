// The output folders of export and report end to end: which folders the built program writes
// into and which it refuses untouched, what its convrt-manifest.json lists, what a rerun
// replaces and removes, and the output names it refuses because they are the database's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/manifest.h"
#include "common/sha256.h"
#include "e2e.h"
#include "store/sqlite.h"
#include "support/archive_fixture.h"

namespace convrt {
namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

// Two stations with a month each.
void build_archive(const std::string& path) {
  fixture::ArchiveFixture f(path);
  for (const int station : {745, 746}) {
    f.station(station, "STATION", 52.5, -1.25, 120.0, "kn");
    f.month(station, 2000, 1, "converted", "End Of Program With Successful ", 31);
    f.month(station, 2000, 2, "converted", "End Of Program With Successful ", 29);
    f.observation(station, "2000-01-01T00:00:00Z", {{"tt", -0.5}, {"dd", 90}, {"ff", 3}});
    f.observation(station, "2000-02-01T00:00:00Z", {{"tt", 1.5}});
    f.daily(station, "2000-01-01", {{"rain", 1.2}});
  }
}

e2e::Run archive(const TempDir& dir, const std::vector<std::string>& args) {
  return e2e::run(CONVRT_ARCHIVE_BIN, dir, "", args);
}

// Every entry under `folder` (recursively, links not followed): its kind and the SHA-256 of its
// bytes or its target.
std::map<std::string, std::string> snapshot(const TempDir& dir, const std::string& folder) {
  std::map<std::string, std::string> s;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir.file(folder)))) return s;
  for (auto it = fs::recursive_directory_iterator(dir.file(folder), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir.path()).string();
    if (it->is_symlink()) {
      s[rel] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      s[rel] = "folder";
    } else {
      s[rel] = "file with SHA-256 " + sha256_hex(dir.read(rel));
    }
  }
  return s;
}

// The tool under test: how it is run into a folder, a file it writes there for station 745,
// and every file it writes for the fixture.
struct Tool {
  const char* name;  // as the manifest names it
  std::function<std::vector<std::string>(const std::string& dir)> args;
  std::string station_file;
  std::vector<std::string> files;
};

const Tool kExport = {
    "convrt-archive export",
    [](const std::string& d) {
      return std::vector<std::string>{"export", "--db", "a.sqlite", "--csv", d};
    },
    "S745_3h.csv",
    {"S745_3h.csv", "S745_daily.csv", "S746_3h.csv", "S746_daily.csv", "datapackage.json"}};
const Tool kReport = {"convrt-archive report",
                      [](const std::string& d) {
                        return std::vector<std::string>{"report", "--db", "a.sqlite", "--out", d};
                      },
                      "station-745.html",
                      {"index.html", "station-745.html", "station-746.html"}};

// The manifest of `folder` lists exactly `files`, each with the size and SHA-256 of the file
// standing there, and names the tool, the database and the run.
void expect_manifest(const TempDir& dir, const std::string& folder, const Tool& tool,
                     const std::vector<std::string>& files) {
  Manifest m;
  std::string error;
  ASSERT_TRUE(parse_manifest(dir.read(folder + "/" + kManifestName), m, error)) << error;
  EXPECT_EQ(m.tool, tool.name);
  EXPECT_EQ(m.database, "a.sqlite");
  EXPECT_EQ(m.database_size, fs::file_size(dir.file("a.sqlite")));
  EXPECT_EQ(m.database_modified.size(), 20u) << m.database_modified;
  EXPECT_EQ(m.run_at.size(), 20u) << m.run_at;
  EXPECT_TRUE(m.complete);
  std::vector<std::string> names;
  for (const ManifestEntry& e : m.files) {
    names.push_back(e.name);
    const std::string bytes = dir.read(folder + "/" + e.name);
    EXPECT_EQ(e.size, bytes.size()) << e.name;
    EXPECT_EQ(e.sha256, sha256_hex(bytes)) << e.name;
  }
  EXPECT_EQ(names, files);
}

// Which folders a tool writes into, for both tools: the accepted ones get the tool's files and
// a manifest of them and keep every file of somebody else's; the refused ones stay exactly as
// they were, and the run says why.
TEST(OutputFolder, WritesOnlyNewEmptyOrItsOwnFolders) {
  struct State {
    const char* name;
    std::function<void(const TempDir&, const Tool& tool, const Tool& other)> make;
    const char* refusal;            // null: accepted
    const char* warning = nullptr;  // of an accepted run, on standard error
  };
  const auto run_into = [](const TempDir& dir, const Tool& t) {
    const e2e::Run r = archive(dir, t.args("out"));
    ASSERT_EQ(r.status, 0) << r.err;
  };
  const State states[] = {
      {"new", [](const TempDir&, const Tool&, const Tool&) {}, nullptr},
      {"empty",
       [](const TempDir& d, const Tool&, const Tool&) { fs::create_directory(d.file("out")); },
       nullptr},
      {"own manifest", [&](const TempDir& d, const Tool& t, const Tool&) { run_into(d, t); },
       nullptr},
      {"own manifest plus a foreign file",
       [&](const TempDir& d, const Tool& t, const Tool&) {
         run_into(d, t);
         d.write("out/notes.txt", "the clerk's notes");
       },
       nullptr},
      {"a run that broke off",
       [](const TempDir& d, const Tool& t, const Tool&) {
         fs::create_directory(d.file("out"));
         d.write("out/" + t.station_file, "half");
         d.write(std::string("out/") + kManifestName,
                 std::string("{\"tool\": \"") + t.name + "\", \"complete\": false, \"files\": " +
                     "[{\"name\": \"" + t.station_file + "\"}]}");
       },
       nullptr},
      {"a manifest listing a foreign file without its digest",
       [](const TempDir& d, const Tool& t, const Tool&) {
         fs::create_directory(d.file("out"));
         d.write("out/notes.txt", "the clerk's notes");
         d.write(std::string("out/") + kManifestName,
                 std::string("{\"tool\": \"") + t.name +
                     "\", \"complete\": false, \"files\": [{\"name\": \"notes.txt\"}]}");
       },
       nullptr, "out/notes.txt is left in place"},
      {"a manifest listing itself",
       [](const TempDir& d, const Tool& t, const Tool&) {
         fs::create_directory(d.file("out"));
         d.write(std::string("out/") + kManifestName, std::string("{\"tool\": \"") + t.name +
                                                          "\", \"files\": [{\"name\": \"" +
                                                          kManifestName + "\"}]}");
       },
       nullptr},
      {"foreign files",
       [](const TempDir& d, const Tool& t, const Tool&) {
         fs::create_directory(d.file("out"));
         d.write("out/" + t.station_file, "made by hand");
         d.write("out/notes.txt", "the clerk's notes");
       },
       "is not empty and holds no convrt-manifest.json"},
      {"own manifest plus a foreign file under a name it writes",
       [](const TempDir& d, const Tool& t, const Tool&) {
         fs::create_directory(d.file("out"));
         d.write(std::string("out/") + kManifestName,
                 std::string("{\"tool\": \"") + t.name + "\", \"files\": []}");
         d.write("out/" + t.station_file, "made by hand");
       },
       "stands in the output folder but was not written by"},
      {"a listed file replaced by a symbolic link",
       [&](const TempDir& d, const Tool& t, const Tool&) {
         run_into(d, t);
         fs::remove(d.file("out/" + t.station_file));
         fs::create_symlink("../precious.txt", d.file("out/" + t.station_file));
       },
       "is no longer the file"},
      {"a listed file changed by hand",
       [&](const TempDir& d, const Tool& t, const Tool&) {
         run_into(d, t);
         d.write("out/" + t.station_file, "edited by hand");
       },
       "has changed since"},
      {"the other tool's folder",
       [&](const TempDir& d, const Tool&, const Tool& other) { run_into(d, other); },
       "holds the output of"},
      {"a manifest that is no manifest",
       [](const TempDir& d, const Tool&, const Tool&) {
         fs::create_directory(d.file("out"));
         d.write(std::string("out/") + kManifestName, "{\"tool\": ");
       },
       "that cannot be read"},
      {"a manifest too large to be one",
       [](const TempDir& d, const Tool& t, const Tool&) {
         fs::create_directory(d.file("out"));
         d.write(std::string("out/") + kManifestName, std::string("{\"tool\": \"") + t.name +
                                                          "\", \"files\": [], \"pad\": \"" +
                                                          std::string(9u << 20, 'x') + "\"}");
       },
       "larger than 8 MiB"},
      {"a manifest naming a file outside the folder",
       [](const TempDir& d, const Tool& t, const Tool&) {
         fs::create_directory(d.file("out"));
         d.write(std::string("out/") + kManifestName,
                 std::string("{\"tool\": \"") + t.name +
                     "\", \"files\": [{\"name\": \"../precious.txt\"}]}");
       },
       "that cannot be read"},
  };
  for (const Tool* tool : {&kExport, &kReport}) {
    const Tool& other = tool == &kExport ? kReport : kExport;
    for (const State& state : states) {
      SCOPED_TRACE(std::string(tool->name) + ", " + state.name);
      TempDir dir;
      build_archive(dir.file("a.sqlite"));
      dir.write("precious.txt", "precious");
      state.make(dir, *tool, other);
      std::map<std::string, std::string> before = snapshot(dir, "out");
      const e2e::Run r = archive(dir, tool->args("out"));
      EXPECT_EQ(dir.read("precious.txt"), "precious");
      if (state.refusal) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(state.refusal), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(dir, "out"), before);
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      if (state.warning) {
        EXPECT_NE(r.err.find(state.warning), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.err, "");
      }
      expect_manifest(dir, "out", *tool, tool->files);
      // Besides the tool's files and the manifest, the folder holds what it held before.
      std::map<std::string, std::string> after = snapshot(dir, "out");
      for (const std::string& name : tool->files) {
        before.erase("out/" + name);
        after.erase("out/" + name);
      }
      before.erase(std::string("out/") + kManifestName);
      after.erase(std::string("out/") + kManifestName);
      before.erase("out");
      after.erase("out");
      EXPECT_EQ(after, before);
    }
  }
}

// While a run writes a folder (here: the folder's lock held by the test, as a run holds it),
// another run of either tool into it is refused and changes nothing; once it ends, the folder
// takes runs again.
TEST(OutputFolder, ARunWritingTheFolderKeepsOtherRunsOut) {
  for (const Tool* tool : {&kExport, &kReport}) {
    SCOPED_TRACE(tool->name);
    TempDir dir;
    build_archive(dir.file("a.sqlite"));
    fs::create_directory(dir.file("out"));
    const int fd = ::open(dir.file("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const e2e::Run held = archive(dir, tool->args("out"));
    EXPECT_EQ(held.status, 1) << held.err;
    EXPECT_NE(held.err.find("another run is writing the output folder out"), std::string::npos)
        << held.err;
    EXPECT_TRUE(fs::is_empty(dir.file("out")));
    ::close(fd);
    const e2e::Run free = archive(dir, tool->args("out"));
    ASSERT_EQ(free.status, 0) << free.err;
    expect_manifest(dir, "out", *tool, tool->files);
  }
}

// An export of another period or other stations into the folder of an earlier export replaces
// it whole: the earlier files this run does not write go, a file of somebody else's stays.
TEST(OutputFolder, AnotherExportReplacesTheEarlierOneWhole) {
  TempDir dir;
  build_archive(dir.file("a.sqlite"));
  ASSERT_EQ(archive(dir, {"export", "--db", "a.sqlite", "--csv", "out", "--from", "2000-01", "--to",
                          "2000-01"})
                .status,
            0);
  dir.write("out/notes.txt", "the clerk's notes");
  const e2e::Run r = archive(dir, {"export", "--db", "a.sqlite", "--rclimdex", "out", "--station",
                                   "745", "--from", "2000-02"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "exported 1 of 1 station as RClimDex (1 file) into out, 5 files of an earlier export "
            "removed\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.file("out"))) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"S745.txt", "convrt-manifest.json", "notes.txt"}));
  EXPECT_EQ(dir.read("out/notes.txt"), "the clerk's notes");
  expect_manifest(dir, "out", kExport, {"S745.txt"});
  Manifest m;
  std::string error;
  ASSERT_TRUE(parse_manifest(dir.read("out/convrt-manifest.json"), m, error)) << error;
  EXPECT_EQ(m.selection, (std::vector<std::pair<std::string, std::string>>{{"format", "rclimdex"},
                                                                           {"stations", "745"},
                                                                           {"from", "2000-02"},
                                                                           {"to", ""},
                                                                           {"network", "no"},
                                                                           {"wind_unit", "m/s"},
                                                                           {"values", "final"},
                                                                           {"qc", "flags"},
                                                                           {"open_flags", "0"},
                                                                           {"corrections", "0"}}));
}

// An output path that is the database or one of its side files, by any spelling or by a link,
// is refused before anything is written, by every command that writes outputs.
TEST(OutputPaths, TheDatabaseAndItsSideFilesAreNoOutput) {
  const struct {
    const char* db;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"a.sqlite", {"check", "--csv", "a.sqlite"}, "--csv a.sqlite names the database itself"},
      {"a.sqlite", {"check", "--csv", "a.sqlite-wal"}, "names its write-ahead log a.sqlite"},
      {"a.sqlite", {"check", "--csv", "sub/../a.sqlite-shm"}, "names its shared-memory file"},
      {"a.sqlite", {"check", "--csv", "./a.sqlite-journal"}, "names its rollback journal"},
      {"a.sqlite", {"check", "--csv", "link-to-wal.csv"}, "names its write-ahead log"},
      {"a.sqlite", {"check", "--csv", "hard-link.csv"}, "names the database itself"},
      {"S745_3h.csv",
       {"export", "--csv", "."},
       "the output file ./S745_3h.csv is the database S745_3h.csv"},
      {"index.html", {"report", "--out", "."}, "the output file ./index.html is the database"},
      {"a.sqlite",
       {"report", "--out", "a.sqlite-journal"},
       "the output folder a.sqlite-journal is its rollback journal a.sqlite"},
      {"a.sqlite",
       {"export", "--netcdf", "sub/../a.sqlite-journal"},
       "the output folder sub/../a.sqlite-journal is its rollback journal a.sqlite"},
      {"a.sqlite", {"export", "--csv", "a.sqlite"}, "the output folder a.sqlite is the database"},
      {"a.sqlite",
       {"export", "--csv", "a.sqlite-journal/csv"},
       "the output folder a.sqlite-journal is its rollback journal a.sqlite"},
      {"a.sqlite",
       {"report", "--out", "sub/../a.sqlite-journal/site/"},
       "the output folder sub/../a.sqlite-journal is its rollback journal a.sqlite"},
      {"a.sqlite",
       {"report", "--out", "site"},
       "the output file site/station-745.html is the database a.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    TempDir dir;
    build_archive(dir.file(c.db));
    fs::create_directory(dir.file("sub"));
    fs::create_symlink("a.sqlite-wal", dir.file("link-to-wal.csv"));
    fs::create_hard_link(dir.file(c.db), dir.file("hard-link.csv"));
    fs::create_directory(dir.file("site"));
    fs::create_hard_link(dir.file(c.db), dir.file("site/station-745.html"));
    // What the folder holds but the side files that reading the database leaves (SQLite's).
    const auto files = [&] {
      std::map<std::string, std::string> s = snapshot(dir, ".");
      s.erase("./" + std::string(c.db) + "-wal");
      s.erase("./" + std::string(c.db) + "-shm");
      return s;
    };
    const std::map<std::string, std::string> before = files();
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"--db", c.db});
    const e2e::Run r = archive(dir, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(files(), before);
  }
}

// Under a file-size limit every command that writes outputs fails with a message naming the
// file, leaves no temporary file and exits 1, where the signal of the limit used to end it.
TEST(OutputPaths, AFileSizeLimitFailsTheRunCleanly) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"export", "--csv", "out"}, "cannot write out/S745_3h.csv: File too large"},
      {{"export", "--netcdf", "out"}, "cannot write out/S745_3h.nc: File too large"},
      {{"export", "--rclimdex", "out"}, "cannot write out/S745.txt: File too large"},
      {{"report", "--out", "out"}, "cannot write out/station-745.html: File too large"},
      {{"check", "--csv", "flags.csv"},
       "a.sqlite: disk I/O error (File too large: the file-size limit of 1024 bytes is reached)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    TempDir dir;
    build_archive(dir.file("a.sqlite"));
    {
      // Without write-ahead logging a reader needs no shared-memory file, which the limit would
      // refuse too.
      db::Database db;
      std::string error;
      ASSERT_TRUE(db.open(dir.file("a.sqlite"), db::Database::Mode::kReadWrite, 1000, error));
      ASSERT_TRUE(db.exec("PRAGMA journal_mode = DELETE", error)) << error;
    }
    // 2 blocks of 512 bytes: every file of the fixture is larger.
    std::vector<std::string> sh = {
        "-c",      "ulimit -f 2 && exec \"$0\" \"$@\"", CONVRT_ARCHIVE_BIN, c.args[0], "--db",
        "a.sqlite"};
    sh.insert(sh.end(), c.args.begin() + 1, c.args.end());
    const e2e::Run r = e2e::run("/bin/sh", dir, "", sh);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    }
    EXPECT_FALSE(dir.exists("flags.csv"));
  }
}

// A pid that no process has: a child's, after it has ended.
long ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// At the start a run removes the temporary files that killed runs of its own files left: those
// of a process that no longer runs, plain files, named after a file it writes. Nothing else.
TEST(OutputFolder, TemporaryFilesOfKilledRunsAreRemovedAndOnlyThose) {
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  for (const Tool* tool : {&kExport, &kReport}) {
    SCOPED_TRACE(tool->name);
    TempDir dir;
    build_archive(dir.file("a.sqlite"));
    // Without a manifest, a folder holding only such files counts as empty.
    fs::create_directory(dir.file("out"));
    const std::string own = "out/." + tool->station_file + "." + dead + ".0.tmp";
    const std::string manifest_temp = std::string("out/.") + kManifestName + "." + dead + ".7.tmp";
    dir.write(own, "half");
    dir.write(manifest_temp, "half");
    e2e::Run r = archive(dir, tool->args("out"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(dir.exists(own));
    EXPECT_FALSE(dir.exists(manifest_temp));

    // In the tool's own folder.
    const std::vector<std::string> removed = {
        own, "out/." + tool->files.back() + "." + dead + ".12.tmp"};
    const std::vector<std::string> kept = {
        "out/." + tool->station_file + "." + alive + ".0.tmp",  // its process still runs
        "out/.notes.txt." + dead + ".0.tmp",                    // not a file the tool writes
        "out/." + tool->station_file + "." + dead + ".0.tmp.bak",
        "out/." + tool->station_file + ".x" + dead + ".0.tmp",
        "out/" + tool->station_file + "." + dead + ".0.tmp",  // not hidden
    };
    for (const std::string& name : removed) dir.write(name, "half");
    for (const std::string& name : kept) dir.write(name, "kept");
    const std::string link = "out/." + tool->files.front() + "." + dead + ".1.tmp";
    fs::create_symlink("../precious.txt", dir.file(link));
    dir.write("precious.txt", "precious");
    r = archive(dir, tool->args("out"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : removed) EXPECT_FALSE(dir.exists(name)) << name;
    for (const std::string& name : kept) EXPECT_EQ(dir.read(name), "kept") << name;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.file(link))));
    EXPECT_EQ(dir.read("precious.txt"), "precious");
  }

  // The flags file of check: the same beside it.
  TempDir dir;
  build_archive(dir.file("a.sqlite"));
  dir.write(".flags.csv." + dead + ".0.tmp", "half");
  dir.write(".flags.csv." + alive + ".0.tmp", "kept");
  dir.write(".other.csv." + dead + ".0.tmp", "kept");
  const e2e::Run r = archive(dir, {"check", "--db", "a.sqlite", "--csv", "flags.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(dir.exists(".flags.csv." + dead + ".0.tmp"));
  EXPECT_EQ(dir.read(".flags.csv." + alive + ".0.tmp"), "kept");
  EXPECT_EQ(dir.read(".other.csv." + dead + ".0.tmp"), "kept");
}

}  // namespace
}  // namespace convrt
