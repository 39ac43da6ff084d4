// The spreadsheet copies' CSV text and data dictionary, and the writing of a copy under a
// temporary name that both writers share.
#include "batch/sheet.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "batch/sheet_files.h"
#include "common/atomic_file.h"
#include "common/text.h"

namespace convrt::sheet {

namespace files {

// Removes what a failed write left at `path`; anything but a regular file stays.
void remove_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

// The name a copy is written under until it is complete.
std::string temporary_name(const std::string& path) { return path + ".part"; }

// Moves the complete copy at `temporary` to `path`, replacing an old one; removes `temporary`
// when that fails.
bool move_into_place(const std::string& temporary, const std::string& path, std::string& error) {
  if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  error = "cannot write " + escape_bytes(path) + ": " + errno_text(errno);
  remove_file(temporary);
  return false;
}

// Creates (or empties) the temporary file of `path`; null with `error` set when it cannot.
std::FILE* create_temporary(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(temporary_name(path).c_str(), "wb");
  if (f == nullptr) error = "cannot create " + escape_bytes(path) + ": " + errno_text(errno);
  return f;
}

// Writes `bytes` to `path` through a temporary file; nothing is left of a failed write.
bool write_file(const std::string& path, std::string_view bytes, std::string& error) {
  AtomicFile file;
  if (!file.open(path, error)) return false;
  file.text().append(bytes);
  return file.commit(error);
}

// The column names of the copies, in their order.
std::vector<std::string> column_names() {
  std::vector<std::string> names;
  for (DictionaryRow& r : dictionary()) names.push_back(std::move(r.column));
  return names;
}

}  // namespace files

namespace {

namespace cat = catalogue;

using layout::kLayout;

// The meaning of a soil column is the element's up to " at ", then its own depth and hour.
constexpr std::string_view kSoilMeaningEnd = " at ";
static_assert(cat::soil().meaning.find(kSoilMeaningEnd) != std::string_view::npos);
// The meaning of column `c` in the dictionary.
std::string meaning_of(const Column& c) {
  const cat::Element& e = *c.element;
  const char hh[] = {static_cast<char>('0' + c.hour / 10), static_cast<char>('0' + c.hour % 10),
                     '\0'};
  switch (c.block) {
    case Block::kKey:
      return std::string(e.meaning);
    case Block::kDaily:
      if (const std::string_view marker = cat::table_marker(e); !marker.empty()) {
        return std::string(e.meaning) + "; " + std::string(marker) +
               " when not reported (a marker, not a value)";
      }
      return std::string(e.meaning);
    case Block::kHour:
      return std::string(hh) + " UTC: " + std::string(e.meaning);
    case Block::kSoil:
      return std::string(hh) +
             " UTC: " + std::string(e.meaning.substr(0, e.meaning.find(kSoilMeaningEnd))) +
             std::string(kSoilMeaningEnd) + std::to_string(c.depth_cm) + " cm";
  }
  return {};
}

std::string unit_of(const cat::Element& e) {
  if (e.code_table.empty()) return std::string(e.unit);
  if (e.unit.empty()) return std::string(e.code_table);
  return std::string(e.unit) + " (" + std::string(e.code_table) + ")";
}

}  // namespace

std::string csv_document(const Month& month) {
  std::string out;
  const std::vector<std::string> names = files::column_names();
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += ',';
    out += csv_field(names[k]);
  }
  out += "\r\n";
  for (const std::string& line : month.day_lines) {
    out += date_text(line);
    for (const Column& c : kLayout) {
      out += ',';
      out += csv_field(cell_of(line, c).text);
    }
    out += "\r\n";
  }
  return out;
}

bool write_csv(const Month& month, const std::string& path, std::string& error) {
  return files::write_file(path, csv_document(month), error);
}

std::vector<DictionaryRow> dictionary() {
  std::vector<DictionaryRow> rows;
  rows.reserve(1 + kLayout.size());
  rows.push_back({std::string(files::kDateName), "", std::string(files::kDateFormat), 0,
                  "the day as a date, from YEAR, MON and DAY"});
  for (const Column& c : kLayout) {
    rows.push_back({column_name(c), std::string(c.element->code), unit_of(*c.element), c.decimals,
                    meaning_of(c)});
  }
  return rows;
}

std::string dictionary_csv() {
  std::string out = "column,element,unit,decimals,meaning\r\n";
  for (const DictionaryRow& r : dictionary()) {
    out += csv_field(r.column) + ',' + csv_field(r.element) + ',' + csv_field(r.unit) + ',' +
           std::to_string(r.decimals) + ',' + csv_field(r.meaning) + "\r\n";
  }
  return out;
}

}  // namespace convrt::sheet
