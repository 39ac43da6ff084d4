// monthgen: writes synthetic station-month input files for the converter, one month or a whole
// archive of them.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "month_gen.h"

namespace {

using convrt::gen::MonthOptions;

constexpr const char* kUsage =
    "usage: monthgen [--station N] [--year YYYY] [--month M] [--seed S] [--lf] [--empty] OUTPUT\n"
    "       monthgen [--seed S] [--lf] [--empty] --archive DIR COUNT\n"
    "  N 0..999, YYYY 1951..2050, M 1..12, S 0..4294967295; CR LF line ends unless --lf;\n"
    "  --empty writes the single empty-month record; --archive writes COUNT station-months\n"
    "  named SIIIYYMM.DAT into DIR.\n";

// Archives cycle through every month of 1992 to 2050 for one station after another; COUNT may
// not exceed the number of distinct station-months this gives.
constexpr int kArchiveYears = 2050 - 1992 + 1;
constexpr int kArchiveMonths = 12 * kArchiveYears;
constexpr long kArchiveMax = static_cast<long>(kArchiveMonths) * 999;

struct Args {
  MonthOptions month;
  bool lf = false;
  bool empty = false;
  std::string output;
  std::string archive_dir;
  long archive_count = -1;  // -1: no archive
};

int usage_error(std::string_view what) {
  std::fprintf(stderr, "monthgen: %.*s\n%s", static_cast<int>(what.size()), what.data(), kUsage);
  return 2;
}

// A whole decimal number within lo..hi, nothing else in the text.
std::optional<long long> number(std::string_view text, long long lo, long long hi) {
  long long v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || v < lo || v > hi) return std::nullopt;
  return v;
}

// Parses the command line into `args`; returns an error text, empty when all is well.
std::string parse(int argc, char** argv, Args& args) {
  std::vector<std::string_view> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](long long lo, long long hi, long long& out) -> std::string {
      if (i + 1 >= argc) return std::string(a) + " needs a value";
      const std::optional<long long> v = number(argv[++i], lo, hi);
      if (!v) {
        return std::string(a) + " takes a number from " + std::to_string(lo) + " to " +
               std::to_string(hi) + ", not \"" + argv[i] + "\"";
      }
      out = *v;
      return {};
    };
    long long v = 0;
    std::string err;
    if (a == "--station") {
      err = value(0, 999, v);
      args.month.station = static_cast<int>(v);
    } else if (a == "--year") {
      err = value(1951, 2050, v);
      args.month.year = static_cast<int>(v);
    } else if (a == "--month") {
      err = value(1, 12, v);
      args.month.month = static_cast<int>(v);
    } else if (a == "--seed") {
      err = value(0, UINT32_MAX, v);
      args.month.seed = static_cast<uint32_t>(v);
    } else if (a == "--lf") {
      args.lf = true;
    } else if (a == "--empty") {
      args.empty = true;
    } else if (a == "--archive") {
      if (i + 2 >= argc) return "--archive needs DIR and COUNT";
      args.archive_dir = argv[++i];
      err = value(1, kArchiveMax, v);
      args.archive_count = static_cast<long>(v);
    } else if (a.size() > 1 && a.front() == '-') {
      return "unknown option " + std::string(a);
    } else {
      rest.push_back(a);
    }
    if (!err.empty()) return err;
  }
  if (args.archive_count >= 0) {
    if (!rest.empty()) return "--archive takes no OUTPUT";
    return {};
  }
  if (rest.size() != 1) return rest.empty() ? "OUTPUT missing" : "more than one OUTPUT";
  args.output = rest.front();
  return {};
}

std::string month_text(const Args& args, const MonthOptions& m) {
  const std::string_view eol = args.lf ? "\n" : "\r\n";
  if (args.empty) return convrt::gen::join_records({convrt::gen::empty_month_record(m)}, eol);
  return convrt::gen::join_records(convrt::gen::month_records(m), eol);
}

// Writes `text` to `path`; false (with a message on stderr) when the file cannot be written.
bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "monthgen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// Station-month `i` of an archive: consecutive files differ in station, year and month, and no
// two files of one archive share all three.
MonthOptions archive_month(const MonthOptions& base, long i) {
  MonthOptions m = base;
  const long within = i % kArchiveMonths;  // which month of 1992..2050
  const long round = i / kArchiveMonths;   // how often that month came round before
  m.month = static_cast<int>(within % 12) + 1;
  m.year = 1992 + static_cast<int>(within / 12);
  m.station = static_cast<int>((round + 31 * within) % 999) + 1;
  m.seed = base.seed + static_cast<uint32_t>(i);
  return m;
}

int write_archive(const Args& args) {
  std::error_code ec;
  std::filesystem::create_directories(args.archive_dir, ec);
  if (ec) {
    std::fprintf(stderr, "monthgen: cannot create %s: %s\n", args.archive_dir.c_str(),
                 ec.message().c_str());
    return 1;
  }
  for (long i = 0; i < args.archive_count; ++i) {
    const MonthOptions m = archive_month(args.month, i);
    const std::filesystem::path path = std::filesystem::path(args.archive_dir) /
                                       convrt::gen::month_file_name(m.station, m.year, m.month);
    if (!write_file(path.string(), month_text(args, m))) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  const std::string err = parse(argc, argv, args);
  if (!err.empty()) return usage_error(err);
  if (args.archive_count >= 0) return write_archive(args);
  return write_file(args.output, month_text(args, args.month)) ? 0 : 1;
}
