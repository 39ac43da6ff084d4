// The start of a run: banner, file name, year gate, input and table file.
#include "driver/dialogue.h"

#include <array>
#include <string_view>

#include "common/calendar.h"
#include "common/record.h"
#include "common/text.h"

namespace convrt {

namespace {

constexpr std::array<std::string_view, 9> kBanner = {
    " Corvandel ( KELDO )",
    "              Tessmark",
    "",
    "      Convert Synoptic Data Format To Excel ",
    "",
    "      Station archive edition 1.0",
    "",
    "Enter Input File ==> With Format  SIIIYYMM.DAT",
    "Year >= 1992         For  Example S7450001.DAT",
};

}  // namespace

NameCheck check_name(std::string_view typed) {
  NameCheck r{NameCheck::Status::kWrongForm, std::string(typed.substr(0, kNameLength)), 0, 0, 0};
  r.FNAME.resize(kNameLength, ' ');
  const std::string_view f = r.FNAME;
  const bool upper = f[0] == 'S' && f.substr(8, 4) == ".DAT";
  const bool lower = f[0] == 's' && f.substr(8, 4) == ".dat";
  if (!upper && !lower) return r;
  const auto stn = read_decimal(f.substr(1, 3), Skipped::kBlanksAndTabs);
  const auto yy = read_decimal(f.substr(4, 2), Skipped::kBlanksAndTabs);
  const auto mon = read_decimal(f.substr(6, 2), Skipped::kBlanksAndTabs);
  if (!stn || !yy || !mon) {
    r.status = NameCheck::Status::kNotNumeric;
    return r;
  }
  r.ISTN = *stn;
  r.IYEAR = FULLYR(*yy);
  r.IMONTH = *mon;
  r.status = r.IYEAR < 1992 ? NameCheck::Status::kYearBefore1992 : NameCheck::Status::kAccepted;
  return r;
}

std::string table_name(std::string_view fname) { return std::string(fname.substr(0, 8)) + ".EXL"; }

std::unique_ptr<TextOutput> create_table_file(FileSystem& fs, const std::string& oname,
                                              const std::string& fname, std::string& error) {
  if (fs.same_file(oname, fname)) {
    error = "cannot create table file " + escape_bytes(oname) + ": it is the input file " +
            escape_bytes(fname);
    return nullptr;
  }
  std::string why;
  std::unique_ptr<OutFile> file = fs.create(oname, why);
  if (!file) {
    error = "cannot create table file " + escape_bytes(oname) + ": " + why;
    return nullptr;
  }
  return std::make_unique<TextOutput>(oname, std::move(file));
}

StartResult start_dialogue(Screen& screen, FileSystem& fs, Shell& shell) {
  StartResult r;
  for (;;) {
    screen.clear();
    for (std::string_view line : kBanner) screen.show_line(line);
    std::string typed;
    if (!screen.read_line(typed)) {
      r.status = StartResult::Status::kEndOfInput;
      r.error = "end of file on the console while waiting for the input file name";
      return r;
    }
    NameCheck name = check_name(typed);
    switch (name.status) {
      case NameCheck::Status::kWrongForm:
        continue;
      case NameCheck::Status::kNotNumeric:
        r.status = StartResult::Status::kNameNotNumeric;
        r.error = "input conversion error: characters 2 to 8 of the file name \"" +
                  escape_bytes(name.FNAME) + "\" must be the station, year and month in digits";
        return r;
      case NameCheck::Status::kYearBefore1992: {
        screen.message(" Year < 1992");
        std::string answer;
        if (!screen.read_line(answer)) {
          r.status = StartResult::Status::kEndOfInput;
          r.error = "end of file on the console while waiting after \"Year < 1992\"";
          return r;
        }
        // A line of blanks and tabs only continues at once.
        if (answer.find_first_not_of(" \t") != std::string::npos) shell.run(answer);
        continue;
      }
      case NameCheck::Status::kAccepted:
        break;
    }
    std::unique_ptr<InFile> input = fs.open_read(name.FNAME);
    if (!input) continue;
    r.FNAME = name.FNAME;
    r.ONAME = table_name(name.FNAME);
    r.ISTN = name.ISTN;
    r.IYEAR = name.IYEAR;
    r.IMONTH = name.IMONTH;
    r.table = create_table_file(fs, r.ONAME, r.FNAME, r.error);
    if (!r.table) {
      r.status = StartResult::Status::kTableNotCreated;
      return r;
    }
    r.input = std::move(input);
    r.status = StartResult::Status::kAccepted;
    return r;
  }
}

}  // namespace convrt
