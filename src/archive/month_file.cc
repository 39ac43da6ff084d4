// A month file converted in memory and cut back into values.
#include "archive/month_file.h"

#include <algorithm>
#include <filesystem>

#include "archive/sha256.h"
#include "batch/batch.h"
#include "batch/sheet.h"
#include "common/memory_platform.h"
#include "common/output.h"
#include "common/record.h"
#include "common/text.h"
#include "driver/conversion.h"
#include "driver/dialogue.h"

namespace convrt::archive {

namespace cat = convrt::catalogue;

namespace {

// Names of the in-memory files of one conversion. They never reach the disk, and being fixed
// they keep the real path out of every message the converter makes.
constexpr const char* kInputName = "input.DAT";
constexpr const char* kTableName = "input.EXL";
constexpr const char* kListingName = "input.LST";
constexpr const char* kEmptyMonthName = "input.EMP";

// The table's header lines before the first day line.
constexpr size_t kHeaderLines = 2;
// Lines of one diagnostic-listing entry: empty line, ruler, two record halves, the field line.
constexpr size_t kListingEntryLines = 5;
// The daily-wind direction the table prints when the daily wind was not reported (a blank or
// invalid field splits into 999 and 99). No reported direction exceeds 360, so the marker
// cannot be taken for a wind: the database holds NULL for both direction and speed instead.
constexpr double kDailyWindNotReported = 999.0;

// Passes the bytes of a file through to the converter, hashing and counting them.
class HashingInput {
 public:
  explicit HashingInput(InFile& in) : in_(in) {}
  long read(char* buf, size_t n) {
    if (failed_) return -1;
    const long got = in_.read(buf, n);
    if (got < 0) {
      failed_ = true;
      return got;
    }
    hash_.update(std::string_view(buf, static_cast<size_t>(got)));
    size_ += got;
    return got;
  }
  // Reads what the converter left, so the hash covers the whole file.
  void drain() {
    char buf[64 * 1024];
    while (read(buf, sizeof buf) > 0) {
    }
  }
  void finish(ReadFacts& facts) {
    facts.size = size_;
    facts.sha256 = hash_.hex();
    facts.read_error = failed_;
  }

 private:
  InFile& in_;
  Sha256 hash_;
  int64_t size_ = 0;
  bool failed_ = false;
};

// The converter's view of the hashing input; owns nothing, so the converter may release it.
class ForwardingInput : public InFile {
 public:
  explicit ForwardingInput(HashingInput& in) : in_(in) {}
  long read(char* buf, size_t n) override { return in_.read(buf, n); }

 private:
  HashingInput& in_;
};

// A console without an operator: nothing is shown, and a question finds the input at its end.
class SilentConsole : public Console {
 public:
  void write(std::string_view) override {}
  bool read_line(std::string&) override { return false; }
  void clear_screen() override {}
  bool echoes_input() const override { return false; }
  void error_line(std::string_view) override {}
};

// Where a field of the day line goes in DayValues.
struct Target {
  enum class Kind { kNone, kHourly, kDaily, kSoil } kind = Kind::kNone;
  size_t index = 0;
};

template <typename List, typename Value>
size_t position(const List& list, const Value& value) {
  for (size_t i = 0; i < std::size(list); ++i) {
    if (list[i] == value) return i;
  }
  return std::size(list);
}

size_t element_position(std::span<const cat::Element> elements, std::string_view code) {
  for (size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].code == code) return i;
  }
  return elements.size();
}

// The target of every spreadsheet column, matched by code against the catalogue.
std::vector<Target> targets() {
  const std::span<const sheet::Column> columns = sheet::columns();
  std::vector<Target> t(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const sheet::Column& c = columns[i];
    switch (c.block) {
      case sheet::Block::kKey:
        break;
      case sheet::Block::kHour: {
        const size_t e = element_position(cat::hourly(), c.code);
        const auto slot = static_cast<size_t>(c.hour / 3);
        if (e < cat::hourly().size() && slot < cat::kHourSlots) {
          t[i] = {Target::Kind::kHourly, slot * DayValues::kHourElements + e};
        }
        break;
      }
      case sheet::Block::kDaily: {
        const size_t e = element_position(cat::daily(), c.code);
        if (e < cat::daily().size()) t[i] = {Target::Kind::kDaily, e};
        break;
      }
      case sheet::Block::kSoil: {
        const size_t block = position(cat::kSoilHours, c.hour);
        const size_t depth = position(cat::kSoilLabels, c.code);
        if (block < cat::kSoilHours.size() && depth < cat::kSoilLabels.size()) {
          t[i] = {Target::Kind::kSoil, block * cat::kSoilDepthsCm.size() + depth};
        }
        break;
      }
    }
  }
  return t;
}

DayValues cut_day_line(std::string_view line, const std::vector<Target>& t) {
  const std::span<const sheet::Column> columns = sheet::columns();
  DayValues v;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (t[i].kind == Target::Kind::kNone) continue;
    const sheet::Cell cell = sheet::cell_of(line, columns[i]);
    // Only a printed number is a value: asterisks (and anything the table never prints in a
    // number field) are missing.
    std::optional<double> value;
    if (cell.type == sheet::Cell::Type::kNumber) value = cell.value;
    switch (t[i].kind) {
      case Target::Kind::kNone:
        break;
      case Target::Kind::kHourly:
        v.hourly[t[i].index] = value;
        break;
      case Target::Kind::kDaily:
        v.daily[t[i].index] = value;
        break;
      case Target::Kind::kSoil:
        v.soil[t[i].index] = value;
        break;
    }
  }
  const size_t dd = element_position(cat::daily(), "DD_DAY");
  const size_t ff = element_position(cat::daily(), "FF_DAY");
  if (dd < v.daily.size() && ff < v.daily.size() && v.daily[dd] == kDailyWindNotReported) {
    v.daily[dd].reset();
    v.daily[ff].reset();
  }
  return v;
}

// A number of the listing's fixed columns; 0 when it cannot be read.
int listing_number(std::string_view text) {
  const std::optional<int32_t> n = read_decimal(text, Skipped::kBlanks);
  return n ? *n : 0;
}

// The entries of a diagnostic listing. Every record that reaches the field decoder has passed
// the key checks, so it is the record of its own day and hour: the n-th record of the file
// is day (n - 1) / 8 + 1 at hour 3 * ((n - 1) % 8), and its number follows from its key.
std::vector<Diagnostic> listing_entries(std::string_view listing) {
  const std::vector<std::string_view> lines = crlf_lines(listing);
  std::vector<Diagnostic> out;
  for (size_t i = 0; i + kListingEntryLines <= lines.size(); i += kListingEntryLines) {
    // Line 3 is a blank and columns 1-100 of the record, so column c is at index c.
    const std::string_view first_half = lines[i + 2];
    const std::string_view field_line = lines[i + 4];  // " COL. iii-jjj ==> field"
    Diagnostic d;
    const int day = listing_number(first_half.substr(std::min<size_t>(11, first_half.size()), 2));
    const int hour = listing_number(first_half.substr(std::min<size_t>(13, first_half.size()), 2));
    d.record = (day - 1) * cat::kHourSlots + hour / 3 + 1;
    constexpr size_t kFirstCol = 6, kLastCol = 10, kField = 18;
    if (field_line.size() >= kField) {
      d.first_col = listing_number(field_line.substr(kFirstCol, 3));
      d.last_col = listing_number(field_line.substr(kLastCol, 3));
      d.field = escape_bytes(field_line.substr(kField));
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

std::string key_of_name(std::string_view path, MonthKey& key) {
  NameCheck name;
  std::string refusal =
      batch::name_refusal(std::filesystem::path(std::string(path)).filename().string(), name);
  if (refusal.empty()) key = {name.ISTN, name.IYEAR, name.IMONTH};
  return refusal;
}

DayValues day_values(std::string_view day_line) { return cut_day_line(day_line, targets()); }

ConvertedMonth convert_month_file(InFile& input, const MonthKey& key, ReadFacts& facts) {
  HashingInput hashing(input);
  MemoryFileSystem files;
  ConvertedMonth m;
  std::string error;
  const std::unique_ptr<TextOutput> table = create_table_file(files, kTableName, kInputName, error);
  ConversionReport report;
  if (!table) {
    report.ending = LoopEnding::kOutputFailed;  // cannot happen in memory; kept as an error
    report.error = error;
  } else {
    SilentConsole console;
    Screen screen(console);
    FirstUseNames names({}, screen, files);
    names.set_fixed(kListingUnit, kListingName);
    names.set_fixed(kEmptyMonthUnit, kEmptyMonthName);
    report = convert_to_table(std::make_unique<ForwardingInput>(hashing), kInputName, key.station,
                              key.year, key.month, *table, names);
  }
  hashing.drain();
  hashing.finish(facts);

  m.listing_entries = report.listing_entries;
  switch (ending_kind(report.ending)) {
    case EndingKind::kSuccess:
      m.outcome = report.empty_lines > 0 ? MonthOutcome::kEmpty : MonthOutcome::kConverted;
      m.message = ending_message(report.ending);
      break;
    case EndingKind::kCancelled:
      m.outcome = MonthOutcome::kCancelled;
      m.message = ending_message(report.ending);
      break;
    case EndingKind::kError:
      m.outcome = MonthOutcome::kError;
      m.message = escape_bytes(report.error);
      break;
  }

  const std::vector<std::string_view> lines = crlf_lines(files.files[kTableName]);
  const size_t available = lines.size() > kHeaderLines ? lines.size() - kHeaderLines : 0;
  const size_t days = std::min(available, static_cast<size_t>(std::max(report.days_written, 0)));
  const std::vector<Target> t = targets();
  m.days.reserve(days);
  for (size_t d = 0; d < days; ++d) m.days.push_back(cut_day_line(lines[kHeaderLines + d], t));
  m.days_written = static_cast<int>(days);

  const auto listing = files.files.find(kListingName);
  if (listing != files.files.end()) m.diagnostics = listing_entries(listing->second);
  return m;
}

}  // namespace convrt::archive
