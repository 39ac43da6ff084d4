// monthgen: writes synthetic station-month input files for the converter: one month, a flat
// folder of COUNT months, or an archive of stations and years with its stations file and
// planted faults.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "month_gen.h"

namespace {

using convrt::gen::ArchiveOptions;
using convrt::gen::MonthOptions;

// Each path out of run and main ends in one of these three values, and kFooter spells the same
// numbers out in the help text, so the two change together.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kFooter =
    "Forms:\n"
    "  monthgen [--station N] [--year YYYY] [--month M] [--seed S] [--lf] [--empty] OUTPUT\n"
    "  monthgen --archive DIR COUNT [--seed S] [--lf] [--empty]\n"
    "      COUNT months SIIIYYMM.DAT straight into DIR, each with its own weather\n"
    "  monthgen --archive DIR --stations K --years A-B [--seed S] [--lf] [--realistic]\n"
    "           [--faults [--fault-kinds K1,K2,... | all | keying] [--fault-count N]]\n"
    "      every month of stations 101 .. 100+K over the years A to B as DIR/III/SIIIYYMM.DAT,\n"
    "      with DIR/stations.csv and DIR/faults.csv\n"
    "Exit status: 0 written, 1 a file could not be written, 2 usage error.";

// A whole decimal number within lo..hi, nothing else in the text.
std::optional<long long> number(std::string_view text, long long lo, long long hi) {
  // from_chars skips no blanks and takes no plus sign, but it does accept a leading minus, so
  // negative text is refused by `lo`. Text such as "12a" stops at the "a" and fails the `ptr !=
  // end` test, and a number too large for long long comes back as an error in `ec`.
  long long v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end || v < lo || v > hi) return std::nullopt;
  return v;
}

// "A-B" as two years; false when the text is not of that form.
bool parse_years(std::string_view text, int& first, int& last) {
  // The split is at the first dash: "1990-1995" gives 1990 and 1995, "-5-10" has an empty first
  // part and fails, and "1990--5" leaves "-5", which is below 0 and fails. The order of the years
  // and the narrower range named in the help are not tested here; run passes the years on to
  // check_options.
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  const std::optional<long long> a = number(text.substr(0, dash), 0, 9999);
  const std::optional<long long> b = number(text.substr(dash + 1), 0, 9999);
  if (!a || !b) return false;
  // Both outputs are written only after both halves have parsed, so a false return leaves the
  // caller's values as they were.
  first = static_cast<int>(*a);
  last = static_cast<int>(*b);
  return true;
}

// Returns the exit status so that a caller can print and leave in one statement. The text is
// printed as it stands, which is why run puts pieces quoted from the command line through
// escape_bytes first.
int usage_error(const std::string& what) {
  (void)std::fprintf(stderr, "monthgen: %s\nRun with --help for more information.\n", what.c_str());
  return kExitUsage;
}

int write_error(const std::string& what) {
  (void)std::fprintf(stderr, "monthgen: %s\n", what.c_str());
  return kExitFailure;
}

// The progress line on a terminal: files done out of the total, redrawn at most ten times a
// second and erased at the end. Silent when standard error is not a terminal.
class ProgressLine {
 public:
  ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}
  // The carriage return and the escape sequence clear the line, and only if one was drawn. A
  // message printed after the object's scope therefore starts on an empty line.
  ~ProgressLine() {
    if (drawn_) (void)std::fputs("\r\033[K", stderr);  // progress only: nothing to tell
  }
  // A copy would carry `drawn_` along and erase the line a second time, perhaps over a message
  // printed since.
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void operator()(long done, long total) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call and the one with `done` equal to `total` always draw; the limit holds for
    // those between. With the last redraw 40 ms ago, 5 of 20 is skipped but 20 of 20 is shown.
    if (drawn_ && done < total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    // Progress only: a failed redraw is no failure of the run.
    (void)std::fprintf(stderr, "\rmonthgen: %ld of %ld month files", done, total);
    (void)std::fflush(stderr);
  }

 private:
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// Parses the options, then takes one of three forms: without --archive one month goes to OUTPUT,
// --archive with two values writes the flat folder, and with one value the archive of stations and
// years. Each form first refuses the options that belong to the others, so nothing on the command
// line is silently ignored.
int run(int argc, char** argv) {
  CLI::App app{"monthgen: synthetic month files SIIIYYMM.DAT for the converter"};
  app.footer(kFooter);
  MonthOptions month;
  bool lf = false;
  bool empty = false;
  bool faults = false;
  std::string output;
  std::vector<std::string> archive;
  int stations = 0;
  std::string years;
  auto* station_opt =
      app.add_option("--station", month.station, "station index")->check(CLI::Range(0, 999));
  auto* year_opt = app.add_option("--year", month.year, "year")->check(CLI::Range(1951, 2050));
  auto* month_opt = app.add_option("--month", month.month, "month")->check(CLI::Range(1, 12));
  app.add_option("--seed", month.seed, "the weather, 0 to 4294967295 (default 1)");
  app.add_flag("--lf", lf, "LF line ends instead of CR LF");
  auto* empty_opt = app.add_flag("--empty", empty, "write the empty-month record only");
  // One or two values are taken as text, and their number later picks the form of archive. COUNT
  // thus gets no range check from the parser and is checked by number() below.
  auto* archive_opt = app.add_option("--archive", archive, "write an archive into DIR")
                          ->expected(1, 2)
                          ->type_name("DIR [COUNT]");
  auto* stations_opt = app.add_option("--stations", stations, "stations of the archive, 1 to 899")
                           ->check(CLI::Range(1, 899));
  auto* years_opt = app.add_option("--years", years, "years A-B of the archive, 1951 to 2050");
  auto* faults_opt = app.add_flag("--faults", faults, "plant faults, listed in DIR/faults.csv");
  std::string fault_kinds;
  int fault_count = 1;
  bool realistic = false;
  auto* kinds_opt = app.add_option("--fault-kinds", fault_kinds,
                                   "the kinds to plant (faults.csv names, comma-separated; "
                                   "\"keying\": the keying and instrument errors; \"all\")")
                        ->needs(faults_opt);
  app.add_option("--fault-count", fault_count, "faults of each kind, 1 to 1000")
      ->check(CLI::Range(1, 1000))
      ->needs(faults_opt);
  auto* realistic_opt =
      app.add_flag("--realistic", realistic,
                   "missing values, traces, calms, an obscured sky, persistent weather");
  auto* output_opt = app.add_option("OUTPUT", output, "the month file to write");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports a request for help as a ParseError, with exit code 0; any other code is a
    // usage error.
    if (e.get_exit_code() == 0) {
      // The flush brings out a write error that buffering would otherwise hide until after the
      // exit status is chosen.
      if (std::fputs(app.help().c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        return write_error("cannot write the help to standard output");
      }
      return kExitOk;
    }
    return usage_error(convrt::escape_bytes(e.what()));
  }

  const std::string_view eol = lf ? "\n" : "\r\n";
  // Tests whether an option was typed, not its value, so an option given with its default value
  // still counts as a conflict.
  auto given = [](const CLI::Option* o) { return o->count() > 0; };
  if (!given(archive_opt)) {
    // --fault-kinds and --fault-count need no test here, because the parser already refuses them
    // without --faults.
    if (given(stations_opt) || given(years_opt) || given(faults_opt) || given(realistic_opt)) {
      return usage_error("--stations, --years, --faults and --realistic go with --archive DIR");
    }
    if (!given(output_opt)) return usage_error("OUTPUT missing");
    const std::string text =
        empty ? convrt::gen::join_records({convrt::gen::empty_month_record(month)}, eol)
              : convrt::gen::join_records(convrt::gen::month_records(month), eol);
    std::string error;
    if (!convrt::gen::write_file_atomic(output, text, error)) return write_error(error);
    return kExitOk;
  }

  if (given(output_opt)) return usage_error("--archive takes no OUTPUT");
  if (given(station_opt) || given(year_opt) || given(month_opt)) {
    return usage_error("--station, --year and --month do not go with --archive");
  }
  const std::string& dir = archive.front();
  if (archive.size() == 2) {
    if (given(stations_opt) || given(years_opt) || given(faults_opt) || given(realistic_opt)) {
      return usage_error(
          "--archive DIR COUNT takes no --stations, --years, --faults or --realistic");
    }
    const std::optional<long long> count = number(archive[1], 1, convrt::gen::flat_archive_max());
    if (!count) {
      return usage_error("COUNT takes a number from 1 to " +
                         std::to_string(convrt::gen::flat_archive_max()) + ", not \"" +
                         convrt::escape_bytes(archive[1]) + "\"");
    }
    // Declared outside the block so that the result outlives the progress line, whose destructor
    // runs before write_error prints.
    convrt::gen::WriteResult r;
    {
      ProgressLine progress;  // erased before any message
      r = convrt::gen::write_flat_archive(
          dir, static_cast<long>(*count), month, empty, eol,
          [&progress](long done, long total) { progress(done, total); });
    }
    return r.ok ? kExitOk : write_error(r.error);
  }

  if (given(empty_opt)) return usage_error("--empty does not go with --stations");
  if (!given(stations_opt) || !given(years_opt)) {
    return usage_error("--archive DIR needs COUNT, or --stations K and --years A-B");
  }
  ArchiveOptions o;
  o.stations = stations;
  // The seed is the one field of `month` this form uses; station, year and month were refused
  // above.
  o.seed = month.seed;
  o.faults = faults;
  o.realistic = realistic;
  o.fault_count = fault_count;
  if (given(kinds_opt)) {
    std::string_view rest = fault_kinds;
    // Takes one name off the front each time round: "a,b" gives "a" with "b" left, then "b" with
    // nothing left. A trailing comma leaves an empty rest and simply ends the loop, while an empty
    // name between two commas goes to fault_kind_named.
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view name = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (name == "all" || name == "keying") {
        // "all" appends kFaultKinds and then falls through to the keying kinds, which "keying"
        // appends alone.
        if (name == "all") {
          o.kinds.insert(o.kinds.end(), convrt::gen::kFaultKinds.begin(),
                         convrt::gen::kFaultKinds.end());
        }
        o.kinds.insert(o.kinds.end(), convrt::gen::kKeyingFaultKinds.begin(),
                       convrt::gen::kKeyingFaultKinds.end());
        continue;
      }
      const std::optional<convrt::gen::FaultKind> kind = convrt::gen::fault_kind_named(name);
      if (!kind) {
        return usage_error("--fault-kinds: no fault kind \"" + convrt::escape_bytes(name) + "\"");
      }
      o.kinds.push_back(*kind);
    }
  }
  if (!parse_years(years, o.first_year, o.last_year)) {
    return usage_error("--years takes A-B, two years from 1951 to 2050, not \"" +
                       convrt::escape_bytes(years) + "\"");
  }
  // Comes before plan_archive and write_archive, so refused options end with status 2 before the
  // writing starts.
  const std::string problem = convrt::gen::check_options(o);
  if (!problem.empty()) return usage_error(problem);
  convrt::gen::WriteResult r;
  {
    ProgressLine progress;  // erased before any message
    r = convrt::gen::write_archive(convrt::gen::plan_archive(o), dir, eol,
                                   [&progress](long done, long total) { progress(done, total); });
  }
  return r.ok ? kExitOk : write_error(r.error);
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write fails and is reported instead of killing the run.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // Parse errors are handled inside run; other standard exceptions end here with status 1.
  // Unwinding has by then destroyed any ProgressLine, so the message does not land on a half-drawn
  // line.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {  // the option parser's own faults, or memory
    return write_error(e.what());
  }
}
