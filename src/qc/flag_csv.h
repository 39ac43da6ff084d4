// The flags as a CSV file for review: RFC 4180, written under a temporary name and put in place
// only when complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_file.h"

namespace convrt::qc {

// The header row of the flags file, with its CR LF.
inline constexpr std::string_view kFlagCsvHeader =
    "station,time,element,check,severity,value,detail\r\n";

// The severity column of a row that tells of a check that could not run at a station: the
// row has the station, the check and the reason in `detail`, and no time, element or value.
// These rows follow the flags.
inline constexpr std::string_view kNotRunSeverity = "not run";

// One row of the flags file with its CR LF: the station as three digits, the value with the
// decimals the catalogue gives `element` (shortest form for an element it does not know, for a
// value those decimals would round, such as a code figure of 4.5, and for an infinity; empty
// for none), text fields quoted where RFC 4180 needs it.
std::string flag_csv_row(int station, std::string_view time, std::string_view element,
                         std::string_view check, std::string_view severity,
                         std::optional<double> value, std::string_view detail);

// The flags file written under a temporary name in the folder of its final name and renamed
// over it by commit(); removed when the object goes away uncommitted, so a run that breaks off
// leaves the earlier file (or none), never part of one.
class PendingFile {
 public:
  // Creates the temporary file for `path`, writes `bytes` to it, forces them to the disk and
  // closes it. False with `error` set ("cannot write PATH: reason", the path escaped) when any
  // of that fails, also when `path` is empty or names a folder.
  bool write(const std::string& path, std::string_view bytes, std::string& error);

  // Renames the written file to its final name. False with `error` set ("cannot write PATH:
  // reason") when that fails or nothing was written (the temporary file is removed then).
  bool commit(std::string& error);

 private:
  std::string path_;
  AtomicFile file_;
};

}  // namespace convrt::qc
