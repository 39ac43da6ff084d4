// Fuzz target: a whole conversion in-process on arbitrary bytes, with the console, the files and
// the command interpreter in memory. The first two bytes choose the typed name and the outputs'
// names; the rest is the input file. Any crash, hang, sanitizer report or broken invariant of
// the outputs is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "common/memory_platform.h"
#include "driver/arguments.h"
#include "driver/convrt.h"
#include "driver/dialogue.h"

namespace {

using convrt::MemoryConsole;
using convrt::MemoryFileSystem;
using convrt::RecordingShell;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The name the operator types: built from the first record's station, year and month, then
// sometimes changed so that it is refused, gated or of another month.
std::string typed_name(uint8_t mode, const std::string& file) {
  std::string first = file.substr(0, file.find('\n'));
  first.resize(10, ' ');
  std::string name = "S" + first.substr(3, 7) + ".DAT";
  switch (mode % 8) {
    case 0:
    case 1:
    case 2:
      break;
    case 3:  // lower case form
      name[0] = 's';
      name.replace(8, 4, ".dat");
      break;
    case 4:  // another month
      name[7] = name[7] == '1' ? '2' : '1';
      break;
    case 5:  // a year before 1992, then the right name
      name = "S7459101.DAT\n\n" + name;
      break;
    case 6:  // wrong form first
      name = "S7450001.dat\n" + name;
      break;
    case 7:  // a file that does not exist first
      name = "S9999999.DAT\n" + name;
      break;
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint8_t opts = data[1];
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string typed;
  std::string file;
  if (mode & 0x80) {
    // The console input itself comes from the data, up to the first byte 0xFF.
    const size_t sep = rest.find('\xff');
    typed = rest.substr(0, sep);
    file = sep == std::string::npos ? std::string() : rest.substr(sep + 1);
  } else {
    file = rest;
    typed = typed_name(mode, file) + "\n";
  }
  if (opts & 1) typed += "\n  \nanswer.out\n";  // answers to a file-name question

  MemoryFileSystem fs;
  // The input file under every name the typed lines may hold.
  size_t pos = 0;
  while (pos <= typed.size()) {
    size_t nl = typed.find('\n', pos);
    if (nl == std::string::npos) nl = typed.size();
    std::string line = typed.substr(pos, nl - pos);
    line.resize(12, ' ');
    if (line != "S9999999.DAT") fs.files[line] = file;
    pos = nl + 1;
  }
  std::vector<std::string> args;
  if (opts & 2) args.push_back("first.out");
  if (opts & 4) args.push_back("  ");
  if (opts & 8) args.push_back("second.out");
  if (opts & 16) fs.full.insert("first.out");
  if (opts & 32) args.insert(args.begin(), typed.substr(0, 12));  // the input's own name

  MemoryConsole console(typed);
  RecordingShell shell;
  const std::size_t files_before = fs.files.size();
  const int status = convrt::run_convrt(console, fs, shell, args);

  // An argument "--help" or "--version" (a typed name may be one) asks for the text only: it
  // is written, nothing is read or made, and there is no dialogue.
  switch (convrt::parse_arguments(args).action) {
    case convrt::Arguments::Action::kHelp:
    case convrt::Arguments::Action::kVersion:
      check(status == 0, "usage and version exit 0");
      check(!console.screen.empty(), "usage and version are shown");
      check(fs.files.size() == files_before && fs.opened_for_reading.empty(),
            "usage and version touch no file");
      return 0;
    case convrt::Arguments::Action::kConvert:
      break;
  }

  check(status == 0 || status == convrt::kExitError, "exit status");
  if (status == 0) {
    static const char* const kEndings[] = {"End Of Program With Successful \n",
                                           "410 PROGRAM CANCELED\n",
                                           "110 PROGRAM CANCELED\n",
                                           "1 PROGRAM CANCELED\n",
                                           "114 PROGRAM CANCELED\n",
                                           " PROGRAM CANCELED\n"};
    bool ended = false;
    for (const char* e : kEndings) ended = ended || ends_with(console.screen, e);
    check(ended, "a run with status 0 ends with its message");
    check(console.errors.empty(), "no error text on success");
  } else {
    check(!console.errors.empty(), "an error ending explains itself");
  }
  // The run's table file (of the last input opened) holds whole CR LF lines: the header,
  // 823-column day lines and the invalid-record message.
  if (!fs.opened_for_reading.empty() && fs.files.count(fs.opened_for_reading.back()) != 0) {
    const auto table = fs.files.find(convrt::table_name(fs.opened_for_reading.back()));
    if (table != fs.files.end() &&
        console.errors.find("cannot create table") == std::string::npos) {
      const std::string& bytes = table->second;
      check(bytes.empty() || ends_with(bytes, "\r\n"), "table file ends with CR LF");
      size_t p = 0;
      int n = 0;
      while (p < bytes.size()) {
        const size_t e = bytes.find("\r\n", p);
        check(e != std::string::npos, "whole lines");
        const size_t len = e - p;
        if (n == 0) check(len == 817, "header line 1");
        if (n == 1) check(len == 826, "header line 2");
        if (n >= 2) {
          check(len == static_cast<size_t>(convrt::catalogue::kDayLineLength) || len == 0 ||
                    len == 42 || len == 56 || len == 16 || len == 17,
                "day line or message line");
        }
        p = e + 2;
        ++n;
      }
    }
  }
  return 0;
}
