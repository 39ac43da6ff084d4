// End-to-end tests of convrt-archive export from the test server: the same generated tree loaded
// into a SQLite file and into the server exports the same files in every format (CSV with its
// network files, netCDF compared by ncdump, RClimDex), with one worker and with four, with the
// quality state after a correction and a flag; a load committing in the middle of an export
// changes nothing in it; an unreachable server is named without its password.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "export/export.h"
#include "pg_fixture.h"
#include "store/pause.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace convrt::pgtest {
namespace {

namespace fs = std::filesystem;
namespace pg = convrt::store::pg;

std::string file_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// `text` with every line that contains one of `parts` left out.
std::string without_lines(const std::string& text, const std::vector<std::string>& parts) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    const bool drop = std::any_of(parts.begin(), parts.end(), [&](const std::string& p) {
      return line.find(p) != std::string::npos;
    });
    if (!drop) out += line + "\n";
  }
  return out;
}

// The files of an export folder, by name, as they are compared: a netCDF file by its ncdump
// output (every attribute and value; the first line names the file), the manifest without the
// database it names and the time of the run, any other file byte for byte.
std::map<std::string, std::string> export_files(const e2e::TempDir& dir, const std::string& out) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir.file(out))) {
    const std::string name = e.path().filename();
    if (e.path().extension() == ".nc") {
      const e2e::Run dump = e2e::run("ncdump", dir, "", {out + "/" + name});
      EXPECT_EQ(dump.status, 0) << name << ": " << dump.err;
      files[name] = without_lines(dump.out, {"netcdf "});
    } else if (name == "convrt-manifest.json") {
      files[name] = without_lines(file_text(e.path()), {"\"database\"", "\"run_at\""});
    } else {
      files[name] = file_text(e.path());
    }
  }
  return files;
}

// The first line of `text` that starts with `start`; empty when none does.
std::string line_of(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

// Expects the two folders to hold the same files, file by file.
void expect_same_files(const e2e::TempDir& dir, const std::string& a, const std::string& b) {
  const std::map<std::string, std::string> from_a = export_files(dir, a);
  const std::map<std::string, std::string> from_b = export_files(dir, b);
  std::vector<std::string> names_a, names_b;
  for (const auto& [name, text] : from_a) names_a.push_back(name);
  for (const auto& [name, text] : from_b) names_b.push_back(name);
  EXPECT_EQ(names_b, names_a);
  for (const auto& [name, text] : from_a) {
    const auto other = from_b.find(name);
    if (other == from_b.end()) continue;
    if (other->second == text) continue;
    // The first line that differs, for the message.
    std::istringstream in_a(text), in_b(other->second);
    std::string line_a, line_b;
    int line = 0;
    while (std::getline(in_a, line_a) && std::getline(in_b, line_b) && line_a == line_b) ++line;
    ADD_FAILURE() << name << " differs between " << a << " and " << b << " at line " << line + 1
                  << ":\n"
                  << line_a << "\n"
                  << line_b;
  }
}

class PgExportTest : public PgTest {
 protected:
  // A generated tree of three stations over 2000 (with their stations file) in `tree`; the
  // months of June in `june` when `hold_june`, the rest in `tree`.
  void make_tree(bool hold_june) {
    const e2e::Run r = e2e::run(
        MONTHGEN_BIN, dir_, "",
        {"--archive", dir_.file("tree"), "--stations", "3", "--years", "2000-2000", "--realistic"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Station 101 opened before its first month, 103 closed after its last: their periods run
    // from and to those months (absent months of no rows).
    std::istringstream in(dir_.read("tree/stations.csv"));
    std::string line, stations;
    for (int i = 0; std::getline(in, line); ++i) {
      const char* period[] = {",opened,closed", ",1999-11,", ",,", ",,2001-02"};
      if (!line.empty() && line.back() == '\r') line.pop_back();
      stations += line + period[std::min(i, 3)] + "\r\n";
    }
    std::ofstream(dir_.file("tree/stations.csv"), std::ios::binary) << stations;
    if (!hold_june) return;
    fs::create_directories(dir_.file("june"));
    for (const char* station : {"101", "102", "103"}) {
      const std::string name = std::string("S") + station + "0006.DAT";
      fs::rename(dir_.file("tree/" + std::string(station) + "/" + name), dir_.file("june/" + name));
    }
  }

  // Loads `folder` of the tree into `db` with the stations file.
  void load(const std::string& db, const std::string& folder) {
    const e2e::Run r = archive(dir_, {"load", "--db", db, "--stations",
                                      dir_.file("tree/stations.csv"), dir_.file(folder)});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Runs `sql` on the SQLite file and on the server.
  void exec_both(const std::string& sql) {
    db::Database d;
    std::string error;
    ASSERT_TRUE(d.open(file_, db::Database::Mode::kReadWrite, 0, error)) << error;
    ASSERT_TRUE(d.exec(sql, error)) << sql << ": " << error;
    pg::Connection c = connect();
    PG_OK(c.exec(sql));
  }

  // Exports from `db` into folder `out`: args[0] is the format ("--csv"), which takes the folder,
  // the rest the options.
  e2e::Run export_into(const std::string& db, const std::string& out,
                       const std::vector<std::string>& args) {
    std::vector<std::string> all = {"export", "--db", db};
    all.insert(all.end(), args.begin() + 1, args.end());
    all.insert(all.end(), {args.front(), dir_.file(out)});
    return archive(dir_, all);
  }

  e2e::TempDir dir_;
  std::string file_ = dir_.file("a.sqlite");
};

// Every format and option, with one worker and with four, from the file and from the server:
// the same files, but for the database the manifest names. The archives hold a correction and a
// flag, so that the final values and the quality states differ from the loaded ones.
TEST_F(PgExportTest, TheServerExportsWhatTheSqliteFileExports) {
  ASSERT_NO_FATAL_FAILURE(make_tree(false));
  ASSERT_NO_FATAL_FAILURE(load(file_, "tree"));
  ASSERT_NO_FATAL_FAILURE(load(location(), "tree"));
  // A corrected temperature and a wrong dew point at 101, a suspect daily maximum at 102.
  exec_both(
      "INSERT INTO correction(station, time, element, depth_cm, value, reason, corrected_by, "
      "corrected_at, original, stale) SELECT station, time, 'tt', 0, 31.5, 'keying error', "
      "'anna', '2024-05-01T12:00:00Z', tt, 0 FROM observation WHERE station = 101 AND time = "
      "'2000-03-10T12:00:00Z'");
  // A flag stands on the value it holds.
  exec_both(
      "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, status) "
      "SELECT station, time, 'td', 'range', 'wrong', td, 'beyond the range', 'open' FROM "
      "observation WHERE station = 101 AND time = '2000-03-11T06:00:00Z'");
  exec_both(
      "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, status) "
      "SELECT station, date, 'txtx', 'step', 'suspect', txtx, 'a step', 'open' FROM daily WHERE "
      "station = 102 AND date = '2000-04-02'");

  const std::vector<std::vector<std::string>> cases = {
      {"--csv", "--network"},    {"--csv", "--qc", "mask"},    {"--csv", "--original"},
      {"--netcdf", "--network"}, {"--netcdf", "--qc", "none"}, {"--rclimdex"},
  };
  int k = 0;
  for (const std::vector<std::string>& args : cases) {
    for (const char* jobs : {"1", "4"}) {
      std::string what;
      for (const std::string& a : args) what += a + " ";
      SCOPED_TRACE(what + "-j " + jobs);
      std::vector<std::string> with_jobs = args;
      with_jobs.insert(with_jobs.end(), {"-j", jobs});
      const std::string a = "file" + std::to_string(k), b = "server" + std::to_string(k);
      ++k;
      const e2e::Run on_file = export_into(file_, a, with_jobs);
      const e2e::Run on_server = export_into(location(), b, with_jobs);
      ASSERT_EQ(on_file.status, 0) << on_file.err;
      ASSERT_EQ(on_server.status, 0) << on_server.err;
      EXPECT_EQ(on_server.err, on_file.err);
      EXPECT_EQ(on_server.out.substr(0, on_server.out.find(" into ")),
                on_file.out.substr(0, on_file.out.find(" into ")));
      expect_same_files(dir_, a, b);
      // The manifest names the server without password, with no file size or time.
      EXPECT_EQ(line_of(dir_.read(b + "/convrt-manifest.json"), "  \"database\""),
                "  \"database\": {\"path\": \"" + pg::printable_location(location()) +
                    "\", \"size\": 0, \"modified\": \"\"},");
    }
  }
  // The correction and the flags are in what was compared: the final value and the states.
  const std::string hours = dir_.read("server0/S101_3h.csv");
  EXPECT_NE(hours.find("2000-03-10T12:00:00Z"), std::string::npos);
  EXPECT_NE(hours.find(",31.5,"), std::string::npos);
  EXPECT_NE(hours.find("corrected"), std::string::npos);
  EXPECT_NE(hours.find("wrong"), std::string::npos);
  EXPECT_NE(dir_.read("server0/S102_daily.csv").find("suspect"), std::string::npos);
  // The stations' periods from the stations file.
  EXPECT_EQ(line_of(hours, "101,"),
            "101,1999-11-01T00:00:00Z," + std::string(34, ',') + "absent\r");
  EXPECT_NE(dir_.read("server0/S103_daily.csv").find("\n103,2001-02-28,"), std::string::npos);
  EXPECT_EQ(dir_.read("server4/S101_3h.csv").find(",31.5,"), std::string::npos);  // --original
}

// A load that commits its months while an export runs (after the export read its plan, before
// its workers open their connections) changes nothing in that export: it writes what an export
// of the archive without those months writes, with one worker and with four; the next export
// has them.
TEST_F(PgExportTest, ALoadCommittingDuringAnExportChangesNothingInIt) {
  ASSERT_NO_FATAL_FAILURE(make_tree(true));
  ASSERT_NO_FATAL_FAILURE(load(file_, "tree"));
  int run = 0;
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE("-j " + std::to_string(jobs));
    std::string error;
    const std::string db = server_->new_database("postgres", error);
    ASSERT_FALSE(db.empty()) << error;
    const std::string server = server_->location("postgres", db);
    ASSERT_NO_FATAL_FAILURE(load(server, "tree"));
    const std::string during = "during" + std::to_string(run);
    const std::string after = "after" + std::to_string(run);
    const std::string before_file = "file" + std::to_string(run);
    ++run;
    ASSERT_EQ(export_into(file_, before_file, {"--csv", "-j", std::to_string(jobs)}).status, 0);

    int loads = 0;
    e2e::Run june;
    archive::set_pause_hook([&](std::string_view point) {
      if (point != "export") return;
      ++loads;
      june = archive(dir_, {"load", "--db", server, "--stations", dir_.file("tree/stations.csv"),
                            dir_.file("june")});
    });
    exporter::ExportOptions o;
    o.db = server;
    o.format = "csv";
    o.dir = dir_.file(during);
    o.jobs = jobs;
    std::ostringstream out, err;
    const int status = exporter::run_export(o, out, err);
    archive::set_pause_hook(nullptr);
    ASSERT_EQ(status, 0) << err.str();
    ASSERT_EQ(loads, 1);
    ASSERT_EQ(june.status, 0) << june.err;
    EXPECT_NE(june.out.find("new: 3\n"), std::string::npos) << june.out;
    expect_same_files(dir_, before_file, during);
    const std::string noon = "101,2000-06-15T12:00:00Z,";
    EXPECT_EQ(line_of(dir_.read(during + "/S101_3h.csv"), noon),
              noon + std::string(34, ',') + "absent\r");  // CSV lines end in CR LF

    const e2e::Run next = export_into(server, after, {"--csv", "-j", std::to_string(jobs)});
    ASSERT_EQ(next.status, 0) << next.err;
    const std::string row = line_of(dir_.read(after + "/S101_3h.csv"), noon);
    EXPECT_EQ(row.substr(row.rfind(',') + 1), "converted\r") << row;
  }
}

TEST_F(PgExportTest, AnUnreachableServerIsNamedWithoutPassword) {
  const std::string nowhere = "postgresql:host=" + dir_.file("no-server") +
                              " port=5999 dbname=archive user=clerk password=geheim-9";
  for (const char* format : {"--csv", "--netcdf", "--rclimdex"}) {
    const e2e::Run r = export_into(nowhere, "out", {format, "-j", "4"});
    EXPECT_EQ(r.status, 1) << format;
    EXPECT_NE(r.err.find("cannot connect to " + pg::printable_location(nowhere)), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("geheim-9"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(dir_.exists("out"));
}

}  // namespace
}  // namespace convrt::pgtest
