// One conversion of an opened month file: the day processing at the loop's hand-over points.
#include "driver/conversion.h"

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

// The day processing: records into the day table, days into the table file, an empty month
// into the empty-month file.
class MonthDays : public DayProcessing {
 public:
  MonthDays(TextOutput& table, FirstUseNames& names, ConversionObserver* observer)
      : table_(table),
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
    WRDAY(days_, s.LINE, s.JYEAR, s.IDAY, table_);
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
  FirstUseOutput listing_;
  FirstUseOutput empty_;
  ConversionObserver* observer_;
  ObservedListing observed_listing_;
  DayTable days_;
  HourFields fields_{};
  int days_written_ = 0;
};

}  // namespace

ConversionReport convert_month(InFile& input, int32_t ISTN, int32_t IYEAR, int32_t IMONTH,
                               TextOutput& table, FirstUseNames& names,
                               ConversionObserver* observer) {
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
