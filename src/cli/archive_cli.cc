// The command line of convrt-archive, through CLI11: one subcommand per tool, each filling the
// settings of its library and calling it.
#include "cli/archive_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <thread>

#include "archive/commands.h"
#include "archive/copy_command.h"
#include "archive/selection.h"
#include "common/version.h"
#include "export/export.h"
#include "export/formats.h"
#include "products/products.h"
#include "qc/check.h"
#include "report/report.h"
#include "steward/correct.h"
#include "steward/flags.h"
#include "steward/history.h"
#include "steward/review.h"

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

// A validator of a station index written in decimal digits only: the number parser would
// also read "0x65", "0b1100101" and "0o145" as 101.
CLI::Validator decimal_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
          return c >= '0' && c <= '9';
        });
        return digits ? std::string() : "expected decimal digits, not " + text;
      },
      "");
}

// --db, --station, --from and --to of the commands that read a selection of the archive.
struct SelectionArgs {
  std::vector<int> stations;
  std::string from, to;

  void add_to(CLI::App& cmd) {
    cmd.add_option("--station", stations, "only this station index (repeatable)")
        ->check(decimal_validator())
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

// A validator of a period of whole years "A-B" (four digits each, A not after B).
bool parse_years(const std::string& text, int& first, int& last) {
  if (text.size() != 9 || text[4] != '-') return false;
  for (std::size_t i = 0; i < 9; ++i)
    if (i != 4 && (text[i] < '0' || text[i] > '9')) return false;
  first = std::stoi(text.substr(0, 4));
  last = std::stoi(text.substr(5, 4));
  return first <= last;
}
CLI::Validator years_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        int a = 0, b = 0;
        return parse_years(text, a, b) ? std::string() : "expected YYYY-YYYY, not " + text;
      },
      "YYYY-YYYY");
}

// -j N, --jobs N: how many things `command` does at once, 1 to 4096.
void add_jobs_option(CLI::App& command, unsigned& jobs, const std::string& description) {
  command.add_option("-j,--jobs", jobs, description)
      ->check(CLI::Range(1u, 4096u).description(""))
      ->type_name("N");
}

// --station of the product commands (indices, normals).
void add_product_station_option(CLI::App& cmd, std::vector<int>& stations) {
  cmd.add_option("--station", stations, "only this station index (repeatable)")
      ->check(CLI::Range(0, 999).description(""))
      ->type_name("N")
      ->take_last();
}

// -j, --out and --original of the product commands, after their own options.
void add_product_output_options(CLI::App& cmd, unsigned& jobs, std::string& out, bool& original) {
  add_jobs_option(cmd, jobs, "stations computed at once (default: all cores)");
  cmd.add_option("--out", out, "the output folder")->required()->type_name("DIR");
  cmd.add_flag("--original", original,
               "the values as loaded, not the final ones (corrections applied, values kept out "
               "by a review or an open flag of severity wrong missing)");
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
  load_cmd->add_flag("--replace", load.replace,
                     "replace a month stored from another file with other bytes");
  load_cmd->add_flag("--update-stations", load.update_stations,
                     "accept a stations file that moves stations with months");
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
  CLI::App* export_cmd = app.add_subcommand(
      "export", "write analysis files per station: tidy CSV, CF netCDF or RClimDex");
  add_db_option(*export_cmd, exp.db);
  // Exactly one format (an option --KEY DIR per row of the table), beside any of the other
  // options.
  CLI::Option_group* formats = export_cmd->add_option_group("format", "exactly one of");
  const std::span<const exporter::ExportFormat> format_rows = exporter::export_formats();
  std::vector<std::string> format_dirs(format_rows.size());
  std::vector<CLI::Option*> format_opts;
  for (std::size_t i = 0; i < format_rows.size(); ++i) {
    format_opts.push_back(formats
                              ->add_option("--" + std::string(format_rows[i].key), format_dirs[i],
                                           std::string(format_rows[i].help))
                              ->type_name("DIR"));
  }
  formats->require_option(1);
  exp_sel.add_to(*export_cmd);
  export_cmd->add_flag("--original", exp.original,
                       "the values as loaded, not the final ones (corrections applied, values "
                       "not used missing)");
  export_cmd
      ->add_option("--qc", exp.qc,
                   "mask: values flagged wrong or suspect (not accepted) as missing; none: no "
                   "quality columns (default: a <element>_qc column beside each value)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, exporter::Qc>{{"mask", exporter::Qc::kMask},
                                              {"none", exporter::Qc::kNone}},
          CLI::ignore_case))
      ->type_name("mask|none");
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
  check_cmd
      ->add_option("--radius", check.radius_km,
                   "neighbours are the stations within KM (default: 100)")
      ->check(CLI::Range(0.0, 20000.0).description(""))
      ->type_name("KM");
  check_cmd->add_flag("--list", check.list,
                      "print the checks (elements, threshold, source) and check nothing");

  report::ReportOptions rep;
  CLI::App* report_cmd = app.add_subcommand(
      "report", "write a static site (inventory, station pages) that opens offline");
  add_db_option(*report_cmd, rep.db);
  report_cmd->add_option("--out", rep.out, "the site's folder")->required()->type_name("DIR");
  rep.jobs = load.jobs;
  add_jobs_option(*report_cmd, rep.jobs, "station pages written at once (default: all cores)");

  products::IndicesOptions ind;
  std::string base;
  CLI::App* indices_cmd = app.add_subcommand(
      "indices", "the 27 ETCCDI climate indices per station: CSV, netCDF and table climate_index");
  add_db_option(*indices_cmd, ind.db);
  add_product_station_option(*indices_cmd, ind.stations);
  indices_cmd->add_option("--from", ind.from, "first year")
      ->type_name("YYYY")
      ->check(CLI::Range(1, 9999).description(""));
  indices_cmd->add_option("--to", ind.to, "last year")
      ->type_name("YYYY")
      ->check(CLI::Range(1, 9999).description(""));
  indices_cmd->add_option("--base", base, "base period of the percentiles (default 1961-1990)")
      ->check(years_validator())
      ->type_name("A-B");
  indices_cmd->add_option("--rnnmm", ind.settings.rnnmm, "threshold of rnnmm in mm (default 25)")
      ->check(CLI::Range(0.1, 1000.0).description(""))
      ->type_name("MM");
  ind.jobs = load.jobs;
  add_product_output_options(*indices_cmd, ind.jobs, ind.out, ind.original);

  products::NormalsOptions nor;
  std::string period;
  CLI::App* normals_cmd = app.add_subcommand(
      "normals", "WMO climate normals per station: SIII_normals.csv and table normal");
  add_db_option(*normals_cmd, nor.db);
  add_product_station_option(*normals_cmd, nor.stations);
  normals_cmd->add_option("--period", period, "the normals period (default 1991-2020)")
      ->check(years_validator())
      ->type_name("A-B");
  nor.jobs = load.jobs;
  add_product_output_options(*normals_cmd, nor.jobs, nor.out, nor.original);

  // Stewardship: the flags and their review, corrections, the audit trail.
  steward::FlagsOptions flags;
  SelectionArgs flags_sel;
  CLI::App* flags_cmd =
      app.add_subcommand("flags", "list the quality flags with their review state");
  add_db_option(*flags_cmd, flags.db);
  flags_sel.add_to(*flags_cmd);
  const auto add_flag_filter = [](CLI::App& cmd, steward::FlagFilter& f) {
    cmd.add_option("--check", f.checks, "only this check (repeatable)")->type_name("ID");
    cmd.add_option("--status", f.status, "only flags of this status")
        ->check(CLI::IsMember({"open", "accepted", "rejected"}));
  };
  add_flag_filter(*flags_cmd, flags.filter);
  flags_cmd->add_option("--csv", flags.csv, "also write the flags to FILE")->type_name("FILE");

  steward::ReviewOptions review;
  SelectionArgs review_sel;
  std::optional<std::string> review_by;
  CLI::App* review_cmd = app.add_subcommand(
      "review", "accept flags (the value is right) or reject them (the value is not used)");
  add_db_option(*review_cmd, review.db);
  CLI::Option_group* verdict = review_cmd->add_option_group("verdict", "exactly one of");
  bool accept = false, reject = false;
  CLI::Option* accept_opt = verdict->add_flag("--accept", accept, "the values are right after all");
  verdict->add_flag("--reject", reject, "the values are wrong and are not used");
  verdict->require_option(1);
  review_cmd->add_option("--reason", review.reason, "why")->required()->type_name("TEXT");
  review_cmd
      ->add_option("--by", review_by,
                   "who reviews (default: the login name; on a server the database user)")
      ->type_name("NAME");
  review_cmd->add_flag("--all-listed", review.all_listed,
                       "every flag that flags lists with the filters given here");
  review_sel.add_to(*review_cmd);
  add_flag_filter(*review_cmd, review.filter);
  review_cmd->add_option("FLAG", review.ids, "the number of a flag as flags prints it")
      ->type_name("");

  steward::CorrectOptions correct;
  std::optional<std::string> correct_by;
  std::optional<double> correct_value;
  bool correct_missing = false;
  CLI::App* correct_cmd = app.add_subcommand(
      "correct", "replace a loaded value (the loaded one is kept), or many from a CSV file");
  add_db_option(*correct_cmd, correct.db);
  CLI::Option* file_opt =
      correct_cmd
          ->add_option("--file", correct.file,
                       "CSV with station,time,element,value,reason[,depth_cm]; checked whole "
                       "before anything is written")
          ->type_name("FILE");
  CLI::Option* station_opt = correct_cmd->add_option("--station", correct.single.station)
                                 ->check(CLI::Range(0, 999).description(""))
                                 ->type_name("N");
  CLI::Option* time_opt =
      correct_cmd->add_option("--time", correct.single.time, "1996-10-13T03:00:00Z, or a date")
          ->type_name("T");
  CLI::Option* element_opt =
      correct_cmd->add_option("--element", correct.single.element, "catalogue name: tt, tntn")
          ->type_name("E");
  correct_cmd->add_option("--depth", correct.single.depth_cm, "soil depth in cm, for ts")
      ->type_name("CM");
  CLI::Option* value_opt =
      correct_cmd->add_option("--value", correct_value, "the right value")->type_name("V");
  CLI::Option* missing_opt =
      correct_cmd->add_flag("--missing", correct_missing, "set the value missing");
  CLI::Option* reason_opt =
      correct_cmd->add_option("--reason", correct.single.reason, "why")->type_name("TEXT");
  correct_cmd
      ->add_option("--by", correct_by,
                   "who corrects (default: the login name; on a server the database user)")
      ->type_name("NAME");
  value_opt->excludes(missing_opt);
  for (CLI::Option* single :
       {station_opt, time_opt, element_opt, value_opt, missing_opt, reason_opt}) {
    file_opt->excludes(single);
  }

  steward::HistoryOptions history;
  SelectionArgs history_sel;
  CLI::App* history_cmd = app.add_subcommand(
      "history", "the audit trail: corrections, reviews, reopenings, replaced months");
  add_db_option(*history_cmd, history.db);
  history_sel.add_to(*history_cmd);
  history_cmd->add_option("--csv", history.csv, "also write the entries to FILE")
      ->type_name("FILE");

  archive::CopyOptions copy;
  CLI::App* copy_cmd = app.add_subcommand(
      "copy", "copy the whole archive into a new or empty one, SQLite or PostgreSQL either side");
  copy_cmd->add_option("--from", copy.from, "the archive copied (a file or a postgresql: location)")
      ->required()
      ->type_name("LOCATION");
  copy_cmd
      ->add_option("--to", copy.to, "the new or empty archive (a file or a postgresql: location)")
      ->required()
      ->type_name("LOCATION");

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 reads from the back
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err) == 0 ? archive::kExitOk : archive::kExitUsage;
  }

  if (load_cmd->parsed()) return archive::run_load(load, out, err, err_is_terminal);
  if (info_cmd->parsed()) return archive::run_info(info, out, err);
  if (copy_cmd->parsed()) return archive::run_copy(copy, out, err, err_is_terminal);
  if (export_cmd->parsed()) {
    exp.selection = exp_sel.selection();
    exp.wind_unit = *exporter::parse_wind_unit(wind_unit);  // checked by IsMember
    for (std::size_t i = 0; i < format_rows.size(); ++i) {
      if (format_opts[i]->count() == 0) continue;
      exp.format = std::string(format_rows[i].key);
      exp.dir = format_dirs[i];
    }
    exp.progress = err_is_terminal;
    return exporter::run_export(exp, out, err);
  }
  if (flags_cmd->parsed()) {
    flags.filter.selection = flags_sel.selection();
    return steward::run_flags(flags, out, err);
  }
  if (review_cmd->parsed()) {
    review.verdict =
        accept_opt->count() > 0 ? steward::Verdict::kAccept : steward::Verdict::kReject;
    review.by = review_by;
    review.filter.selection = review_sel.selection();
    if (review.ids.empty() && !review.all_listed) {
      err << kName << ": review: name the flags (their numbers, or --all-listed)\n";
      return archive::kExitUsage;
    }
    return steward::run_review(review, out, err);
  }
  if (correct_cmd->parsed()) {
    correct.by = correct_by;
    if (file_opt->count() == 0) {
      if (station_opt->count() == 0 || time_opt->count() == 0 || element_opt->count() == 0 ||
          reason_opt->count() == 0 || (value_opt->count() == 0 && !correct_missing)) {
        err << kName
            << ": correct: give --file, or --station, --time, --element, --value or --missing, "
               "and --reason\n";
        return archive::kExitUsage;
      }
      correct.single.value = correct_missing ? std::nullopt : correct_value;
    }
    return steward::run_correct(correct, out, err);
  }
  if (history_cmd->parsed()) {
    history.selection = history_sel.selection();
    return steward::run_history(history, out, err);
  }
  if (check_cmd->parsed()) {
    check.selection = check_sel.selection();
    check.progress = err_is_terminal;
    return qc::run_check(check, out, err);
  }
  if (indices_cmd->parsed()) {
    if (!base.empty()) parse_years(base, ind.settings.base_first, ind.settings.base_last);
    ind.progress = err_is_terminal;
    return products::run_indices(ind, out, err);
  }
  if (normals_cmd->parsed()) {
    if (!period.empty()) parse_years(period, nor.settings.first, nor.settings.last);
    nor.progress = err_is_terminal;
    return products::run_normals(nor, out, err);
  }
  rep.progress = err_is_terminal;
  return report::run_report(rep, out, err);
}

}  // namespace convrt::cli
