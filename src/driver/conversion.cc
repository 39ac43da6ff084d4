// One conversion of an opened month file: the day processing at the loop's hand-over points.
#include "driver/conversion.h"

#include <optional>
#include <string_view>

#include "driver/header.h"
#include "table/day_table.h"
#include "table/day_values.h"
#include "table/day_writer.h"
#include "table/elements.h"

namespace convrt {

namespace {

// The listing as the decoder sees it: its lines go to the listing opened on first use, its
// entries also to the observer.
class ObservedListing : public LineSink {
 public:
  ObservedListing(LineSink& lines, ConversionObserver* observer)
      : lines_(lines), observer_(observer) {}
  void write_line(const LineBuilder& line) override { lines_.write_line(line); }
  void listing_entry(const Line& LINE, int32_t IC1, int32_t IC2) override {
    if (observer_ != nullptr) observer_->listing_entry(LINE, IC1, IC2);
  }

 private:
  LineSink& lines_;
  ConversionObserver* observer_;
};

// An output opened on first use (the listing or the empty-month file) or, in a conversion that
// keeps no text, only the count of the lines it would get.
class SideOutput : public LineSink {
 public:
  // Opens output number `unit` through `names` on first use; with no `names`, counts only.
  SideOutput(FirstUseNames* names, int unit) {
    if (names != nullptr) out_.emplace(*names, unit);
  }
  void write_line(const LineBuilder& line) override {
    if (out_) {
      out_->write_line(line);
      return;
    }
    ++lines_;
  }
  int64_t lines() const { return out_ ? out_->lines() : lines_; }
  bool failed() const { return out_ && out_->failed(); }
  std::string error() const { return out_ ? out_->error() : std::string(); }
  // Closes the file if one was opened; true when nothing failed.
  bool close() { return !out_ || out_->close(); }

 private:
  std::optional<FirstUseOutput> out_;
  int64_t lines_ = 0;
};

// The day processing: records into the day table, days into the table file, an empty month
// into the empty-month file. Without `names` no day line is made and the outputs opened on
// first use only count their lines.
class MonthDays : public DayProcessing {
 public:
  MonthDays(TextOutput& table, FirstUseNames* names, ConversionObserver* observer)
      : table_(table),
        day_lines_(names != nullptr),
        listing_(names, kListingUnit),
        empty_(names, kEmptyMonthUnit),
        observer_(observer),
        observed_listing_(listing_, observer) {}

  void day_start(const LoopState&) override { CLRDAY(days_); }
  void record_accepted(const LoopState& s) override {
    GETELM(s.LINE, s.ISLOT, s.IDAY, days_, fields_, observed_listing_);
    COMPHR(s.ISLOT, days_, fields_);
  }
  void day_end(const LoopState& s) override {
    ENDDAY(days_);
    if (day_lines_) WRDAY(days_, s.LINE, s.JYEAR, s.IDAY, table_);
    if (observer_ != nullptr) observer_->day_line(day_values(days_, s.IDAY));
    ++days_written_;
  }
  void empty_month(const LoopState& s) override {
    clear_empty_month(days_);
    WREMPT(days_, s.LINE, s.JYEAR, s.NDAYS, empty_);
  }
  bool failed() const override { return listing_.failed() || empty_.failed(); }
  std::string error() const override {
    return listing_.failed() ? listing_.error() : empty_.error();
  }

  // Closes the outputs opened on first use; false when one of them failed.
  bool close(std::string& error) {
    const bool listing_ok = listing_.close();
    const bool empty_ok = empty_.close();
    if (!listing_ok) error = listing_.error();
    if (listing_ok && !empty_ok) error = empty_.error();
    return listing_ok && empty_ok;
  }
  int days_written() const { return days_written_; }
  // Every listing entry is five lines.
  int listing_entries() const { return static_cast<int>(listing_.lines() / 5); }
  int empty_lines() const { return static_cast<int>(empty_.lines()); }

 private:
  TextOutput& table_;
  bool day_lines_;
  SideOutput listing_;
  SideOutput empty_;
  ConversionObserver* observer_;
  ObservedListing observed_listing_;
  DayTable days_;
  HourFields fields_{};
  int days_written_ = 0;
};

// A file that takes every byte and keeps none: the table of a conversion that keeps no text
// (only its rare cancellation messages reach it).
class DiscardedFile : public OutFile {
 public:
  bool write(std::string_view) override { return true; }
  bool close() override { return true; }
};

// The loop over `input` with the day processing; `names` as for MonthDays.
ConversionReport run_month(InFile& input, int32_t ISTN, int32_t IYEAR, int32_t IMONTH,
                           TextOutput& table, FirstUseNames* names, ConversionObserver* observer) {
  RecordReader reader(input);
  LoopState s;
  s.ISTN = ISTN;
  s.IYEAR = IYEAR;
  s.IMONTH = IMONTH;
  MonthDays days(table, names, observer);
  const LoopResult r = run_reading_loop(reader, s, table, days);
  ConversionReport report;
  report.ending = r.ending;
  report.error = r.error;
  std::string close_error;
  if (!days.close(close_error) && r.ending != LoopEnding::kOutputFailed) {
    report.ending = LoopEnding::kOutputFailed;
    report.error = close_error;
  }
  report.days_written = days.days_written();
  report.listing_entries = days.listing_entries();
  report.empty_lines = days.empty_lines();
  return report;
}

}  // namespace

ConversionReport convert_month(InFile& input, int32_t ISTN, int32_t IYEAR, int32_t IMONTH,
                               TextOutput& table, FirstUseNames& names,
                               ConversionObserver* observer) {
  return run_month(input, ISTN, IYEAR, IMONTH, table, &names, observer);
}

ConversionReport convert_month_values(InFile& input, int32_t ISTN, int32_t IYEAR, int32_t IMONTH,
                                      ConversionObserver& observer) {
  TextOutput discarded({}, std::make_unique<DiscardedFile>());
  return run_month(input, ISTN, IYEAR, IMONTH, discarded, nullptr, &observer);
}

ConversionReport convert_to_table(std::unique_ptr<InFile> input, const std::string& input_name,
                                  int32_t ISTN, int32_t IYEAR, int32_t IMONTH, TextOutput& table,
                                  FirstUseNames& names, ConversionObserver* observer) {
  names.protect(input_name);
  names.protect(table.name());
  WRHEAD(table);
  ConversionReport report = convert_month(*input, ISTN, IYEAR, IMONTH, table, names, observer);
  input.reset();
  if (!table.close() && ending_kind(report.ending) != EndingKind::kError) {
    report.ending = LoopEnding::kOutputFailed;
    report.error = table.error();
  }
  return report;
}

}  // namespace convrt
