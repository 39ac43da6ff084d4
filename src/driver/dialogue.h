// The start of a run: the banner, the typed file name and its checks, the year gate, and the
// opening of the input file and the table file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/output.h"
#include "common/platform.h"

namespace convrt {

// Length of the typed file name: "SIIIYYMM.DAT".
inline constexpr size_t kNameLength = 12;

struct StartResult {
  enum class Status {
    kAccepted,         // input open for reading, table file created
    kNameNotNumeric,   // characters 2 to 8 of the name cannot be read as numbers
    kEndOfInput,       // the console input ended while a name or a line was awaited
    kTableNotCreated,  // the table file cannot be created
  };
  Status status = Status::kEndOfInput;
  std::string error;  // for the error statuses
  std::string FNAME;  // the 12 characters as typed (blank-filled)
  std::string ONAME;  // characters 1 to 8 of FNAME and ".EXL"
  int32_t ISTN = 0, IYEAR = 0, IMONTH = 0;
  std::unique_ptr<InFile> input;
  std::unique_ptr<TextOutput> table;
};

// The result of checking one typed name, before any file is opened.
struct NameCheck {
  enum class Status { kAccepted, kWrongForm, kNotNumeric, kYearBefore1992 };
  Status status;
  std::string FNAME;
  int32_t ISTN = 0, IYEAR = 0, IMONTH = 0;
};

// Checks a typed line as a file name: the first 12 characters count (a shorter line is filled
// with blanks); "S" with ".DAT" or "s" with ".dat" in characters 9 to 12; characters 2-4, 5-6
// and 7-8 read as station, two-digit year and month (blanks and tabs ignored, a leading sign
// allowed); years before 1992 are refused.
NameCheck check_name(std::string_view typed);

// The table file's name: characters 1 to 8 of the input name and ".EXL".
std::string table_name(std::string_view fname);

// Creates (or replaces) the table file `oname` of the input `fname`. Refuses, with nullptr and
// `error` set, a table file that is the input under another name (replacing it would empty the
// input before it is read) and one that cannot be created.
std::unique_ptr<TextOutput> create_table_file(FileSystem& fs, const std::string& oname,
                                              const std::string& fname, std::string& error);

// Runs the dialogue until a name is accepted and both files are open, or the run must end.
// A wrong form and an input file that cannot be opened start again silently; a year before
// 1992 shows " Year < 1992" and waits for a line, which is run as a command when not blank.
StartResult start_dialogue(Screen& screen, FileSystem& fs, Shell& shell);

}  // namespace convrt
