// The XLSX copy of a converted month, written through libxlsxwriter.
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "batch/sheet.h"
#include "batch/sheet_files.h"
#include "common/text.h"

// libxlsxwriter formats the workbook's creation time with gmtime, whose result glibc keeps in
// one buffer for the whole process: workbooks closed at the same time by several threads would
// get each other's times (seen in about one workbook in a thousand with 15 jobs). This
// definition, to which the library's call binds in every program that links these writers,
// gives each thread a buffer of its own.
extern "C" std::tm* gmtime(const std::time_t* t) noexcept {
  thread_local std::tm result;
  return gmtime_r(t, &result);
}

namespace convrt::sheet {

namespace {

using files::kDateFormat;
using files::kSheetKeyColumns;
using layout::Date;
using layout::FieldValue;
using layout::kLayout;

// ---------------------------------------------------------------------------------------------
// XLSX through libxlsxwriter in its constant-memory mode: each row goes to the worksheet's
// temporary file once the next row starts, so rows are written strictly in order (the band
// row, the names, the days) and a row cannot be revisited; every text is stored inline in its
// cell. The library writes its output only when the workbook is closed.

// The text over a group of columns in the band row, as the table header names the blocks; the
// key columns have none.
std::string band_text(const Column& c) {
  const char digits[] = {static_cast<char>('0' + c.hour / 10), static_cast<char>('0' + c.hour % 10),
                         '\0'};
  switch (c.block) {
    case Block::kKey:
      return {};
    case Block::kHour:
      return std::string("HOUR ") + digits + " UTC";
    case Block::kDaily:
      return "DAILY";
    case Block::kSoil:
      return std::string("SOIL HOUR ") + digits + " UTC";
  }
  return {};
}

bool same_group(const Column& a, const Column& b) { return a.block == b.block && a.hour == b.hour; }

// ASCII letters compared without case, as sheet names are.
bool same_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

constexpr std::string_view kMessagesSheet = "messages";
constexpr std::size_t kSheetColumns = 1 + kColumnCount;
constexpr lxw_row_t kBandRow = 0;  // rows and columns count from 0 here
constexpr lxw_row_t kNameRow = 1;
constexpr lxw_row_t kFirstDayRow = 2;
constexpr std::size_t kMaxCellUnits = 32767;  // characters (UTF-16 units) a cell can hold
constexpr std::size_t kMaxRows = LXW_ROW_MAX;
static_assert(kSheetColumns <= LXW_COL_MAX);

constexpr std::array<std::string_view, 4> kNumberFormats = {"0", "00", "0.0", "0.00"};

constexpr std::size_t format_index(const Column& c) {
  if (c.decimals == 0) return c.min_digits == 2 ? 1 : 0;
  return c.decimals == 1 ? 2 : 3;
}

constexpr bool formats_cover_the_layout() {
  for (const Column& c : kLayout) {
    if (c.decimals > 2 || (c.decimals > 0 && c.min_digits != 1) || c.min_digits > 2) return false;
  }
  return true;
}
static_assert(formats_cover_the_layout(), "a column needs a number format not in kNumberFormats");

// Length of a UTF-8 text in UTF-16 units, as spreadsheet programs count characters.
std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

// The creation time the library can write for `created`: it takes 0 for "now" and fails on
// times whose year has no four digits, so 0 becomes one second later and the time is kept
// within the years 1900 to 9999.
std::time_t creation_time(long long created) {
  constexpr long long kEarliest = -2208988800;  // 1900-01-01T00:00:00Z
  constexpr long long kLatest = 253402300799;   // 9999-12-31T23:59:59Z
  static_assert(std::numeric_limits<std::time_t>::max() >= kLatest);
  if (created == 0) return 1;
  return static_cast<std::time_t>(std::clamp(created, kEarliest, kLatest));
}

// Writes the two worksheets of a month into a new workbook. Formats are made once per workbook
// and each column's number format is picked before the first row, so a cell costs its field's
// reading and one library call.
class WorkbookWriter {
 public:
  explicit WorkbookWriter(lxw_workbook* wb) : wb_(wb) {}

  // Everything but closing; false with `error` set (no path in it) when the library refuses a
  // call or a text does not fit in a cell.
  bool write(const Month& m, std::string& error) {
    lxw_doc_properties properties{};
    properties.created = creation_time(m.created);
    if (!check(workbook_set_properties(wb_, &properties), "document properties", error)) {
      return false;
    }
    if (!make_formats(error)) return false;
    std::string name = sheet_name(m.title);
    if (same_name(name, kMessagesSheet)) name = "Sheet1";
    lxw_worksheet* data = add_sheet(name, error);
    lxw_worksheet* messages = data == nullptr ? nullptr : add_sheet(kMessagesSheet, error);
    return messages != nullptr && data_sheet(data, m, error) && messages_sheet(messages, m, error);
  }

 private:
  static bool check(lxw_error rc, std::string_view what, std::string& error) {
    if (rc == LXW_NO_ERROR) return true;
    error = std::string(what) + ": " + lxw_strerror(rc);
    return false;
  }

  lxw_format* new_format(std::string& error) {
    lxw_format* f = workbook_add_format(wb_);
    if (f == nullptr) error = "cannot add a cell format";
    return f;
  }

  // The band row's and the names' formats (bold over a thin bottom border), the date's and the
  // number formats of kNumberFormats.
  bool make_formats(std::string& error) {
    band_ = new_format(error);
    names_ = new_format(error);
    date_ = new_format(error);
    if (band_ == nullptr || names_ == nullptr || date_ == nullptr) return false;
    for (lxw_format* f : {band_, names_}) {
      format_set_bold(f);
      format_set_bottom(f, LXW_BORDER_THIN);
    }
    format_set_align(band_, LXW_ALIGN_CENTER);
    format_set_align(names_, LXW_ALIGN_RIGHT);
    format_set_num_format(date_, std::string(kDateFormat).c_str());
    std::array<lxw_format*, kNumberFormats.size()> numbers{};
    for (std::size_t f = 0; f < kNumberFormats.size(); ++f) {
      numbers[f] = new_format(error);
      if (numbers[f] == nullptr) return false;
      format_set_num_format(numbers[f], std::string(kNumberFormats[f]).c_str());
    }
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
      column_format_[i] = numbers[format_index(kLayout[i])];
    }
    return true;
  }

  // A new worksheet named `name`; null with `error` set when the name is refused.
  lxw_worksheet* add_sheet(std::string_view name, std::string& error) {
    const std::string n(name);
    if (!check(workbook_validate_sheet_name(wb_, n.c_str()), "worksheet name", error)) {
      return nullptr;
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb_, n.c_str());
    if (ws == nullptr) error = "cannot add a worksheet";
    return ws;
  }

  // A text cell; false with `error` set when the text does not fit in a cell or the library
  // refuses it.
  static bool text_cell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const std::string& utf8,
                        lxw_format* format, std::string& error) {
    char cell[LXW_MAX_CELL_NAME_LENGTH];
    if (utf16_units(utf8) > kMaxCellUnits) {
      lxw_rowcol_to_cell(cell, row, col);
      error = "a text of more than " + std::to_string(kMaxCellUnits) +
              " characters does not fit in cell " + cell;
      return false;
    }
    const lxw_error rc = worksheet_write_string(ws, row, col, utf8.c_str(), format);
    if (rc == LXW_NO_ERROR) return true;
    lxw_rowcol_to_cell(cell, row, col);
    return check(rc, std::string("cell ") + cell, error);
  }

  // The column widths, the band row, the names, the days and the frozen panes.
  bool data_sheet(lxw_worksheet* ws, const Month& m, std::string& error) {
    if (m.day_lines.size() > kMaxRows - kFirstDayRow) {
      error = "more day lines than a worksheet has rows";
      return false;
    }
    const std::vector<std::string> names = files::column_names();
    for (std::size_t k = 0; k < kSheetColumns; ++k) {
      // As wide as the wider of the field and its name, and a margin.
      const std::size_t field =
          k == 0 ? kDateFormat.size()
                 : static_cast<std::size_t>(kLayout[k - 1].last - kLayout[k - 1].first + 1);
      const auto col = static_cast<lxw_col_t>(k);
      const auto width = static_cast<double>(std::max(field, names[k].size()) + 2);
      if (!check(worksheet_set_column(ws, col, col, width, nullptr), "column width", error)) {
        return false;
      }
    }
    // The band row: each group's name over its columns, the other cells of the range blank in
    // the band format so that its border runs across.
    for (std::size_t i = kKeyColumns; i < kLayout.size();) {
      std::size_t end = i + 1;
      while (end < kLayout.size() && same_group(kLayout[i], kLayout[end])) ++end;
      if (!check(worksheet_merge_range(ws, kBandRow, static_cast<lxw_col_t>(1 + i), kBandRow,
                                       static_cast<lxw_col_t>(end), band_text(kLayout[i]).c_str(),
                                       band_),
                 "band row", error)) {
        return false;
      }
      i = end;
    }
    for (std::size_t k = 0; k < kSheetColumns; ++k) {
      if (!text_cell(ws, kNameRow, static_cast<lxw_col_t>(k), names[k], names_, error)) {
        return false;
      }
    }
    lxw_row_t row = kFirstDayRow;
    for (const std::string& line : m.day_lines) {
      if (!day_row(ws, row++, line, error)) return false;
    }
    // Frozen below the names and right of the key columns.
    worksheet_freeze_panes(ws, kFirstDayRow, static_cast<lxw_col_t>(kSheetKeyColumns));
    return true;
  }

  // The cells of one day line in `row`: no cell for a missing field or an unreadable date.
  bool day_row(lxw_worksheet* ws, lxw_row_t row, std::string_view line, std::string& error) {
    Date d;
    if (layout::date_of(line, d)) {
      lxw_datetime when{d.year, d.month, d.day, 0, 0, 0.0};
      if (!check(worksheet_write_datetime(ws, row, 0, &when, date_), "date cell", error)) {
        return false;
      }
    }
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
      const FieldValue v = layout::read_field(line, kLayout[i]);
      const auto col = static_cast<lxw_col_t>(1 + i);
      switch (v.type) {
        case Cell::Type::kEmpty:
          break;
        case Cell::Type::kNumber:
          // The library prints a number with 16 significant digits: the fields have at most
          // six, so a reader gets back the nearest double to the printed number.
          if (!check(worksheet_write_number(ws, row, col, layout::value_of(v.shape),
                                            column_format_[i]),
                     "number cell", error)) {
            return false;
          }
          break;
        case Cell::Type::kText:
          if (!text_cell(ws, row, col, utf8_text(v.field), nullptr, error)) return false;
          break;
      }
    }
    return true;
  }

  // The header row, then a row per trailer line and one for the message.
  bool messages_sheet(lxw_worksheet* ws, const Month& m, std::string& error) {
    const std::size_t rows = 1 + m.trailer_lines.size() + (m.message.empty() ? 0 : 1);
    if (rows > kMaxRows) {
      error = "more message lines than a worksheet has rows";
      return false;
    }
    if (!check(worksheet_set_column(ws, 0, 0, 10, nullptr), "column width", error) ||
        !check(worksheet_set_column(ws, 1, 1, 50, nullptr), "column width", error) ||
        !text_cell(ws, 0, 0, "source", names_, error) ||
        !text_cell(ws, 0, 1, "text", names_, error)) {
      return false;
    }
    lxw_row_t row = 1;
    const auto line_row = [&](const std::string& source, std::string_view text) {
      const lxw_row_t r = row++;
      return text_cell(ws, r, 0, source, nullptr, error) &&
             (text.empty() || text_cell(ws, r, 1, utf8_text(text), nullptr, error));
    };
    for (const std::string& line : m.trailer_lines) {
      if (!line_row("table", line)) return false;
    }
    return m.message.empty() || line_row("console", m.message);
  }

  lxw_workbook* wb_;
  lxw_format* band_ = nullptr;
  lxw_format* names_ = nullptr;
  lxw_format* date_ = nullptr;
  std::array<lxw_format*, kColumnCount> column_format_{};  // the number format of each field
};

// Frees a workbook that is not to be written. In constant-memory mode the library closes a
// worksheet's temporary file only when it writes the worksheet, so they are closed here: a run
// with many failing workbooks would otherwise run out of file descriptors.
void discard(lxw_workbook* wb) {
  lxw_worksheet* ws = nullptr;
  LXW_FOREACH_WORKSHEET(ws, wb) {
    // A scratch file of the library's, read no more: nothing is lost if its close fails.
    if (ws->optimize_tmpfile != nullptr) (void)std::fclose(ws->optimize_tmpfile);
    ws->optimize_tmpfile = nullptr;
  }
  lxw_workbook_free(wb);
}

}  // namespace

std::string number_format(const Column& c) { return std::string(kNumberFormats[format_index(c)]); }

std::string sheet_name(std::string_view title) {
  constexpr std::size_t kMaxLength = 31;
  constexpr std::string_view kForbidden = "[]:*?/\\";
  std::string name = utf8_text(title);
  for (char& c : name) {
    if (kForbidden.find(c) != std::string_view::npos) c = '_';
  }
  const auto strip_apostrophes = [&] {
    const std::size_t b = name.find_first_not_of('\'');
    if (b == std::string::npos) {
      name.clear();
      return;
    }
    name = name.substr(b, name.find_last_not_of('\'') - b + 1);
  };
  strip_apostrophes();
  if (utf8_length(name) > kMaxLength) {
    std::size_t chars = 0;
    std::size_t cut = 0;
    for (; cut < name.size(); ++cut) {
      if ((name[cut] & 0xC0) != 0x80 && chars++ == kMaxLength) break;
    }
    name.resize(cut);
    strip_apostrophes();
  }
  return name.empty() ? "Sheet1" : name;
}

bool write_xlsx(const Month& month, const std::string& path, std::string& error) {
  const std::string temporary = files::temporary_name(path);
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(temporary.c_str(), &options);
  if (wb == nullptr) {
    error = "cannot write " + escape_bytes(path) + ": cannot start a workbook";
    return false;
  }
  std::string why;
  if (!WorkbookWriter(wb).write(month, why)) {
    discard(wb);  // nothing written: the library has not opened its output yet
    error = "cannot write " + escape_bytes(path) + ": " + why;
    return false;
  }
  // The library opens its output only when closing, and tells why it cannot only on the
  // standard error: the temporary file is made here first, so that the reason is in the error.
  std::FILE* f = files::create_temporary(path, error);
  if (f == nullptr || std::fclose(f) != 0) {
    if (f != nullptr) error = "cannot create " + escape_bytes(path) + ": " + errno_text(errno);
    discard(wb);
    files::remove_file(temporary);
    return false;
  }
  // Closing writes the file and frees the workbook, also when it fails.
  const lxw_error rc = workbook_close(wb);
  if (rc != LXW_NO_ERROR) {
    error = "cannot write " + escape_bytes(path) + ": " + lxw_strerror(rc);
    files::remove_file(temporary);
    return false;
  }
  return files::move_into_place(temporary, path, error);
}

}  // namespace convrt::sheet
