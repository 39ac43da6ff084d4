// One conversion of an opened month file: the day processing at the loop's hand-over points.
#include "driver/conversion.h"

#include "table/day_table.h"
#include "table/day_writer.h"
#include "table/elements.h"

namespace convrt {

namespace {

// Counts the lines passed on to an output.
class CountingSink : public LineSink {
 public:
  explicit CountingSink(LineSink& out) : out_(out) {}
  void write_line(const LineBuilder& line) override {
    ++lines_;
    out_.write_line(line);
  }
  int lines() const { return lines_; }

 private:
  LineSink& out_;
  int lines_ = 0;
};

// The day processing: records into the day table, days into the table file, an empty month
// into the empty-month file.
class MonthDays : public DayProcessing {
 public:
  MonthDays(TextOutput& table, FirstUseNames& names)
      : table_(table),
        listing_(names, kListingUnit),
        empty_(names, kEmptyMonthUnit),
        listing_count_(listing_),
        empty_count_(empty_) {}

  void day_start(const LoopState&) override { CLRDAY(days_); }
  void record_accepted(const LoopState& s) override {
    GETELM(s.LINE, s.ISLOT, s.IDAY, days_, fields_, listing_count_);
    COMPHR(s.ISLOT, days_, fields_);
  }
  void day_end(const LoopState& s) override {
    ENDDAY(days_);
    WRDAY(days_, s.LINE, s.JYEAR, s.IDAY, table_);
    ++days_written_;
  }
  void empty_month(const LoopState& s) override {
    clear_empty_month(days_);
    WREMPT(days_, s.LINE, s.JYEAR, s.NDAYS, empty_count_);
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
  int listing_entries() const { return listing_count_.lines() / 5; }
  int empty_lines() const { return empty_count_.lines(); }

 private:
  TextOutput& table_;
  FirstUseOutput listing_;
  FirstUseOutput empty_;
  CountingSink listing_count_;
  CountingSink empty_count_;
  DayTable days_;
  HourFields fields_{};
  int days_written_ = 0;
};

}  // namespace

ConversionReport convert_month(InFile& input, int32_t ISTN, int32_t IYEAR, int32_t IMONTH,
                               TextOutput& table, FirstUseNames& names) {
  RecordReader reader(input);
  LoopState s;
  s.ISTN = ISTN;
  s.IYEAR = IYEAR;
  s.IMONTH = IMONTH;
  MonthDays days(table, names);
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

}  // namespace convrt
