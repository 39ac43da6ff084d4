// What the CSV and the XLSX writers of the spreadsheet copies share: the date column in front,
// the column names, and the writing of a copy under a temporary name.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "batch/sheet.h"

namespace convrt::sheet::files {

// The date column in front of the day line's fields, its number format, and the data sheet's
// key columns: the date and the four key fields.
inline constexpr std::string_view kDateName = "DATE";
inline constexpr std::string_view kDateFormat = "yyyy-mm-dd";
inline constexpr std::size_t kSheetKeyColumns = 1 + kKeyColumns;

// The column names of the copies, in their order (those of dictionary()).
std::vector<std::string> column_names();

// Removes what a failed write left at `path`; anything but a regular file stays.
void remove_file(const std::string& path);

// The name a copy is written under until it is complete: `path` + ".part".
std::string temporary_name(const std::string& path);

// Moves the complete copy at `temporary` to `path`, replacing an old one; removes `temporary`
// and sets `error` ("cannot write PATH: reason") when that fails.
bool move_into_place(const std::string& temporary, const std::string& path, std::string& error);

// Creates (or empties) the temporary file of `path`; null with `error` ("cannot create PATH:
// reason") set when it cannot.
std::FILE* create_temporary(const std::string& path, std::string& error);

// Writes `bytes` to `path` through a temporary file (AtomicFile); nothing is left of a failed
// write, and `error` says why.
bool write_file(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace convrt::sheet::files
