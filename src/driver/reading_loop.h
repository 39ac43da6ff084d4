// The record reading loop: the first-record check, the month of days of eight records with
// every key check, the empty-month branch and the end checks.
#pragma once

#include <cstdint>
#include <string>

#include "common/output.h"
#include "common/record.h"
#include "driver/record_reader.h"

namespace convrt {

// The loop's state: the name's station, year and month, the current record and its keys,
// and the loop indices. The day processing reads it and changes nothing in it.
struct LoopState {
  int32_t ISTN = 0, IYEAR = 0, IMONTH = 0;
  Line LINE;
  // Keys of the last record read; 0 until a record has been read in full.
  int32_t ITYPE = 0, JSTN = 0, JYEAR = 0, JMONTH = 0, JDAY = 0, JHOUR = 0;
  int32_t NDAYS = 0, IDAY = 0, ISLOT = 0;
};

// The four points at which the loop hands over to the day processing. An implementation that
// meets a failure it cannot go on from (an output that cannot be opened or written) reports it
// through failed() and error(); the loop then ends the run.
class DayProcessing {
 public:
  virtual ~DayProcessing() = default;
  virtual void day_start(const LoopState& s) = 0;
  virtual void record_accepted(const LoopState& s) = 0;
  virtual void day_end(const LoopState& s) = 0;
  virtual void empty_month(const LoopState& s) = 0;
  virtual bool failed() const = 0;
  virtual std::string error() const = 0;
};

// Hand-over points that do nothing.
class NoDayProcessing : public DayProcessing {
 public:
  void day_start(const LoopState&) override {}
  void record_accepted(const LoopState&) override {}
  void day_end(const LoopState&) override {}
  void empty_month(const LoopState&) override {}
  bool failed() const override { return false; }
  std::string error() const override { return {}; }
};

// How a run of the loop ended.
enum class LoopEnding {
  kSuccess,        // "End Of Program With Successful "
  kCancel410,      // first record of another station, year or month
  kCancel110,      // a record of another station, year or month
  kCancel1,        // a record whose type is not 2
  kCancel114,      // a record whose day or hour is not that of its place
  kCancelEnd,      // the input ended early, or the empty-month record's day or hour is wrong
  kNoRecord,       // the input file holds no record at all
  kKeyNotNumeric,  // a key field holds a character other than digits, blanks and a sign
  kReadError,      // the input file could not be read
  kOutputFailed,   // an output could not be opened or written
};

struct LoopResult {
  LoopEnding ending;
  std::string error;  // for the error endings: what went wrong, naming record and columns
};

// The console line of a cancellation or of success; empty for the error endings.
const char* ending_message(LoopEnding e);

// The three kinds of ending: success, one of the five cancellations (both with their console
// line and exit status 0), or an error.
enum class EndingKind { kSuccess, kCancelled, kError };
EndingKind ending_kind(LoopEnding e);

// The invalid-record message in the table file, with the identity of the run (station I3,
// year I5, month I5)...
void BADREC_identity(LineSink& table, int32_t station, int32_t year, int32_t month);
// ...with the date at which a record was expected (year I4 in full, month I5, day I5)...
void BADREC_date(LineSink& table, int32_t year, int32_t month, int32_t day);
// ...and without numbers (an empty third line).
void BADREC_none(LineSink& table);

// Runs the loop over `reader` for the station, year and month in `s`, writing the
// invalid-record messages to `table` and handing over to `days`. A failed write to the table
// file, or a failure reported by `days`, ends the run at once with kOutputFailed.
LoopResult run_reading_loop(RecordReader& reader, LoopState& s, TextOutput& table,
                            DayProcessing& days);

}  // namespace convrt
