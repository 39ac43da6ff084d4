// The command line of convrt-archive, through CLI11: one subcommand per tool, each filling the
// settings of its library and calling it.
#include "cli/archive_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>
#include <thread>

#include "archive/commands.h"
#include "archive/selection.h"
#include "common/version.h"
#include "export/export.h"
#include "qc/check.h"
#include "report/report.h"

namespace convrt::cli {

namespace {

constexpr const char* kName = "convrt-archive";

// A validator of "YYYY-MM".
CLI::Validator year_month_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return archive::parse_year_month(text) ? std::string() : "expected YYYY-MM, not " + text;
      },
      "YYYY-MM");
}

// --db, --station, --from and --to of the commands that read a selection of the archive.
struct SelectionArgs {
  std::vector<int> stations;
  std::string from, to;

  void add_to(CLI::App& cmd) {
    cmd.add_option("--station", stations, "only this station index (repeatable)")
        ->check(CLI::Range(0, 999).description(""))
        ->type_name("N")
        ->take_last();
    cmd.add_option("--from", from, "first month, YYYY-MM")->check(year_month_validator());
    cmd.add_option("--to", to, "last month, YYYY-MM")->check(year_month_validator());
  }

  archive::Selection selection() const {
    archive::Selection s;
    s.stations = stations;
    if (!from.empty()) s.from = archive::parse_year_month(from);
    if (!to.empty()) s.to = archive::parse_year_month(to);
    return s;
  }
};

void add_db_option(CLI::App& cmd, std::string& db) {
  cmd.add_option("--db", db, "the archive database (default: archive.sqlite here)")
      ->type_name("FILE");
}

// -j N, --jobs N: how many things `command` does at once, 1 to 4096.
void add_jobs_option(CLI::App& command, unsigned& jobs, const std::string& description) {
  command.add_option("-j,--jobs", jobs, description)
      ->check(CLI::Range(1u, 4096u).description(""))
      ->type_name("N");
}

}  // namespace

int run_archive(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool err_is_terminal) {
  CLI::App app(
      "The archive database of synoptic station-months: loads month files, describes the "
      "archive, checks its quality, exports it for analysis and writes a browsable report.",
      kName);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(kName) + " " + kVersion);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string(kName) + ": " + e.what() + "\nRun '" + kName + " --help' (or '" + kName +
           " COMMAND --help') for the options.\n";
  });

  archive::LoadOptions load;
  load.jobs = std::max(1u, std::thread::hardware_concurrency());
  CLI::App* load_cmd = app.add_subcommand(
      "load",
      "convert month files (SIIIYYMM.DAT) found under each PATH into the database; "
      "files unchanged since the last load are not read again");
  add_db_option(*load_cmd, load.db);
  add_jobs_option(*load_cmd, load.jobs, "files converted at once (default: all cores)");
  load_cmd
      ->add_option("--stations", load.stations,
                   "CSV with station,name,latitude,longitude,elevation_m,wind_speed_unit")
      ->type_name("FILE");
  load_cmd->add_flag("--prune", load.prune,
                     "remove months whose file is no longer under the given paths");
  load_cmd->add_option("PATH", load.paths, "a month file, or a folder searched with subfolders")
      ->required()
      ->type_name("");

  archive::InfoOptions info;
  CLI::App* info_cmd =
      app.add_subcommand("info", "stations, months by outcome, period, schema version, size");
  add_db_option(*info_cmd, info.db);
  info_cmd->add_flag("--json", info.json, "print JSON for scripts");

  exporter::ExportOptions exp;
  SelectionArgs exp_sel;
  std::string csv_dir, netcdf_dir, rclimdex_dir;
  CLI::App* export_cmd = app.add_subcommand(
      "export", "write analysis files per station: tidy CSV, CF netCDF or RClimDex");
  add_db_option(*export_cmd, exp.db);
  // Exactly one format, beside any of the other options.
  CLI::Option_group* formats = export_cmd->add_option_group("format", "exactly one of");
  CLI::Option* csv_opt =
      formats->add_option("--csv", csv_dir, "SIII_3h.csv and SIII_daily.csv per station into DIR")
          ->type_name("DIR");
  CLI::Option* nc_opt = formats
                            ->add_option("--netcdf", netcdf_dir,
                                         "SIII_3h.nc, SIII_daily.nc, SIII_soil.nc ... (CF-1.8 time "
                                         "series) per station into DIR")
                            ->type_name("DIR");
  formats
      ->add_option("--rclimdex", rclimdex_dir,
                   "SIII.txt (RClimDex daily input) per station into DIR")
      ->type_name("DIR");
  formats->require_option(1);
  exp_sel.add_to(*export_cmd);
  std::string wind_unit = "m/s";
  export_cmd
      ->add_option("--wind-unit", wind_unit,
                   "unit of every wind speed written, converted from the station's (default m/s)")
      ->check(CLI::IsMember({"m/s", "kn"}).description(""))
      ->type_name("m/s|kn");
  export_cmd->add_flag("--network", exp.network,
                       "also one file of all selected stations (CSV, netCDF)");
  exp.jobs = load.jobs;
  add_jobs_option(*export_cmd, exp.jobs, "stations written at once (default: all cores)");

  qc::CheckOptions check;
  SelectionArgs check_sel;
  CLI::App* check_cmd = app.add_subcommand(
      "check", "quality control: gross limits, internal and temporal consistency, duplicates");
  add_db_option(*check_cmd, check.db);
  check_sel.add_to(*check_cmd);
  check_cmd->add_option("--csv", check.csv, "also write the flags to FILE for review")
      ->type_name("FILE");
  check.jobs = load.jobs;
  add_jobs_option(*check_cmd, check.jobs, "stations checked at once (default: all cores)");

  report::ReportOptions rep;
  CLI::App* report_cmd = app.add_subcommand(
      "report", "write a static site (inventory, station pages) that opens offline");
  add_db_option(*report_cmd, rep.db);
  report_cmd->add_option("--out", rep.out, "the site's folder")->required()->type_name("DIR");
  rep.jobs = load.jobs;
  add_jobs_option(*report_cmd, rep.jobs, "station pages written at once (default: all cores)");

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 reads from the back
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err) == 0 ? archive::kExitOk : archive::kExitUsage;
  }

  if (load_cmd->parsed()) return archive::run_load(load, out, err, err_is_terminal);
  if (info_cmd->parsed()) return archive::run_info(info, out, err);
  if (export_cmd->parsed()) {
    exp.selection = exp_sel.selection();
    exp.wind_unit = *exporter::parse_wind_unit(wind_unit);  // checked by IsMember
    if (csv_opt->count() > 0) {
      exp.format = exporter::Format::kCsv;
      exp.dir = csv_dir;
    } else if (nc_opt->count() > 0) {
      exp.format = exporter::Format::kNetcdf;
      exp.dir = netcdf_dir;
    } else {
      exp.format = exporter::Format::kRclimdex;
      exp.dir = rclimdex_dir;
    }
    exp.progress = err_is_terminal;
    return exporter::run_export(exp, out, err);
  }
  if (check_cmd->parsed()) {
    check.selection = check_sel.selection();
    check.progress = err_is_terminal;
    return qc::run_check(check, out, err);
  }
  rep.progress = err_is_terminal;
  return report::run_report(rep, out, err);
}

}  // namespace convrt::cli
