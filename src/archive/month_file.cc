// A month file converted, its values and listing entries handed over by the
// conversion, which makes none of the texts of the table, the listing or the empty-month file.
#include "archive/month_file.h"

#include <algorithm>
#include <filesystem>

#include "common/line_builder.h"
#include "common/record.h"
#include "common/sha256.h"
#include "common/text.h"
#include "decode/listing.h"
#include "driver/conversion.h"
#include "driver/dialogue.h"
#include "driver/unattended.h"
#include "table/day_values.h"

namespace convrt::archive {

namespace cat = convrt::catalogue;

namespace {

// Passes the bytes of a file through to the converter, hashing and counting them.
class HashingInput : public InFile {
 public:
  explicit HashingInput(InFile& in) : in_(in) {}
  long read(char* buf, size_t n) override {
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

// The day or the hour in the record's key columns: the number, 0 when they hold none (the
// listing would print asterisks there).
int key_number(std::string_view text) {
  const std::optional<int32_t> n = read_decimal(text, Skipped::kBlanks);
  return n ? *n : 0;
}

// What the conversion hands over as it builds the table and the listing: the days' values and
// the listing's entries. Every record that reaches the field decoder has passed the key checks,
// so it is the record of its own day and hour: the n-th record of the file is day (n - 1) / 8
// + 1 at hour 3 * ((n - 1) % 8), and its number follows from its key.
class MonthValues : public ConversionObserver {
 public:
  explicit MonthValues(ConvertedMonth& month) : m_(month) {}

  void day_line(const DayValues& values) override { m_.days.push_back(values); }

  void listing_entry(const Line& LINE, int32_t IC1, int32_t IC2) override {
    Diagnostic d;
    const int day = key_number(LINE.columns(11, 12));
    const int hour = key_number(LINE.columns(13, 14));
    d.record = (day - 1) * cat::kHourSlots + hour / 3 + 1;
    // The columns as the entry prints them, in three columns each.
    d.first_col = static_cast<int>(integer_shown(IC1, 3).value_or(0));
    d.last_col = static_cast<int>(integer_shown(IC2, 3).value_or(0));
    d.field = escape_bytes(listing_field(LINE, IC1, IC2));
    m_.diagnostics.push_back(std::move(d));
  }

 private:
  ConvertedMonth& m_;
};

}  // namespace

std::string key_of_name(std::string_view path, MonthKey& key) {
  NameCheck name;
  std::string refusal =
      name_refusal(std::filesystem::path(std::string(path)).filename().string(), name);
  if (refusal.empty()) key = {name.ISTN, name.IYEAR, name.IMONTH};
  return refusal;
}

ConvertedMonth convert_month_file(InFile& input, const MonthKey& key, ReadFacts& facts) {
  HashingInput hashing(input);
  ConvertedMonth m;
  MonthValues values(m);
  const ConversionReport report =
      convert_month_values(hashing, key.station, key.year, key.month, values);
  hashing.drain();
  hashing.finish(facts);

  m.listing_entries = report.listing_entries;
  m.outcome = outcome_of(report);
  switch (m.outcome) {
    case MonthOutcome::kConverted:
    case MonthOutcome::kEmpty:
    case MonthOutcome::kCancelled:
      m.message = ending_message(report.ending);
      break;
    case MonthOutcome::kError:
    case MonthOutcome::kSkipped:
    case MonthOutcome::kConflict:
      m.message = escape_bytes(report.error);
      break;
  }

  m.days_written = static_cast<int>(m.days.size());
  return m;
}

}  // namespace convrt::archive
