// The record reading loop and its record checks.
#include "driver/reading_loop.h"

#include <optional>
#include <string_view>

#include "common/calendar.h"
#include "common/line_builder.h"
#include "common/text.h"

namespace convrt {

namespace {

constexpr std::string_view kBadLine1 = "  Invalid Record In Input File Column 1-14";
constexpr std::string_view kBadLine2 = "  Please Quality Control This File with Program Brelvane";

void badrec_head(LineSink& table) {
  LineBuilder b;
  b.text(kBadLine1);
  table.write_line(b);
  b.clear();
  b.text(kBadLine2);
  table.write_line(b);
}

struct KeyField {
  int first, last;
  const char* name;
};
constexpr KeyField kType{1, 1, "record type"};
constexpr KeyField kStation{4, 6, "station"};
constexpr KeyField kYear{7, 8, "year"};
constexpr KeyField kMonth{9, 10, "month"};
constexpr KeyField kDay{11, 12, "day"};
constexpr KeyField kHour{13, 14, "hour"};

// Reads one key field into `value`. On failure returns false and fills `error` naming the
// record and the columns. (A plain bool and an integer are returned rather than an optional:
// the compiler builds an optional result in memory and reloads it in one piece, which stalls
// on every record.)
bool key(const Line& line, const KeyField& f, int64_t record, int32_t& value, std::string& error) {
  // Keys of digits only, nearly all of them, are read here directly; the others, with their
  // blanks and signs, through read_decimal. Only blanks may stand beside the digits: a tab
  // in a key field is not a number.
  int32_t digits = 0;
  int c = f.first;
  for (; c <= f.last; ++c) {
    const char ch = line.at(c);
    if (ch < '0' || ch > '9') break;
    digits = digits * 10 + (ch - '0');
  }
  if (c > f.last) {
    value = digits;
    return true;
  }
  const std::optional<int32_t> v = read_decimal(line.columns(f.first, f.last), Skipped::kBlanks);
  if (v) {
    value = *v;
    return true;
  }
  error = "input conversion error in record " + std::to_string(record) + ", columns " +
          std::to_string(f.first) + "-" + std::to_string(f.last) + " (" + f.name + "): \"" +
          escape_bytes(line.columns(f.first, f.last)) + "\" is not a number";
  return false;
}

int32_t identity(int32_t station, int32_t year, int32_t month) {
  return station * 1000000 + year * 100 + month;
}

}  // namespace

const char* ending_message(LoopEnding e) {
  switch (e) {
    case LoopEnding::kSuccess:
      return "End Of Program With Successful ";
    case LoopEnding::kCancel410:
      return "410 PROGRAM CANCELED";
    case LoopEnding::kCancel110:
      return "110 PROGRAM CANCELED";
    case LoopEnding::kCancel1:
      return "1 PROGRAM CANCELED";
    case LoopEnding::kCancel114:
      return "114 PROGRAM CANCELED";
    case LoopEnding::kCancelEnd:
      return " PROGRAM CANCELED";
    case LoopEnding::kNoRecord:
    case LoopEnding::kKeyNotNumeric:
    case LoopEnding::kReadError:
    case LoopEnding::kOutputFailed:
      return "";
  }
  return "";
}

// The message with a third line of three blanks and three numbers, the first in `first_width`
// columns and the others in five.
static void badrec_numbers(LineSink& table, int32_t a, int first_width, int32_t b, int32_t c) {
  badrec_head(table);
  LineBuilder line;
  line.text("   ");
  line.integer(a, first_width);
  line.integer(b, 5);
  line.integer(c, 5);
  table.write_line(line);
}

EndingKind ending_kind(LoopEnding e) {
  switch (e) {
    case LoopEnding::kSuccess:
      return EndingKind::kSuccess;
    case LoopEnding::kCancel410:
    case LoopEnding::kCancel110:
    case LoopEnding::kCancel1:
    case LoopEnding::kCancel114:
    case LoopEnding::kCancelEnd:
      return EndingKind::kCancelled;
    case LoopEnding::kNoRecord:
    case LoopEnding::kKeyNotNumeric:
    case LoopEnding::kReadError:
    case LoopEnding::kOutputFailed:
      return EndingKind::kError;
  }
  return EndingKind::kError;
}

void BADREC_identity(LineSink& table, int32_t station, int32_t year, int32_t month) {
  badrec_numbers(table, station, 3, year, month);
}

void BADREC_date(LineSink& table, int32_t year, int32_t month, int32_t day) {
  badrec_numbers(table, year, 4, month, day);
}

void BADREC_none(LineSink& table) {
  badrec_head(table);
  table.write_line(LineBuilder());
}

LoopResult run_reading_loop(RecordReader& reader, LoopState& s, TextOutput& table,
                            DayProcessing& days) {
  std::string error;
  const auto output_failure = [&]() -> std::optional<LoopResult> {
    if (table.failed()) return LoopResult{LoopEnding::kOutputFailed, table.error()};
    if (days.failed()) return LoopResult{LoopEnding::kOutputFailed, days.error()};
    return std::nullopt;
  };
  // A cancellation, once its message is in the table file (unless writing it failed).
  const auto cancel = [&](LoopEnding e) {
    if (auto f = output_failure()) return *f;
    return LoopResult{e, {}};
  };
  const int32_t expected = identity(s.ISTN, s.IYEAR, s.IMONTH);

  // First-record check: only the station, year and month of the first record are read; the
  // file is then moved back so that the loop reads the record once more.
  {
    Line first;
    switch (reader.next(first)) {
      case RecordReader::Status::kRecord:
        break;
      case RecordReader::Status::kEnd:
        return {LoopEnding::kNoRecord, "end of file: the input file holds no record"};
      case RecordReader::Status::kReadError:
        return {LoopEnding::kReadError, "cannot read the input file"};
    }
    const int64_t n = reader.record_number();
    int32_t stn = 0, yy = 0, mon = 0;
    if (!key(first, kStation, n, stn, error) || !key(first, kYear, n, yy, error) ||
        !key(first, kMonth, n, mon, error)) {
      return {LoopEnding::kKeyNotNumeric, error};
    }
    if (identity(stn, FULLYR(yy), mon) != expected) {
      BADREC_identity(table, s.ISTN, s.IYEAR, s.IMONTH);
      return cancel(LoopEnding::kCancel410);
    }
    reader.back();
  }

  s.NDAYS = MONLEN(s.IMONTH, s.IYEAR);
  bool empty_month = false;
  bool input_ended = false;
  for (s.IDAY = 1; s.IDAY <= s.NDAYS; ++s.IDAY) {
    days.day_start(s);
    if (auto f = output_failure()) return *f;
    for (s.ISLOT = 1; s.ISLOT <= 8; ++s.ISLOT) {
      // The record is read straight into LINE; the keys below are taken from it.
      Line& line = s.LINE;
      const RecordReader::Status st = reader.next(line);
      if (st == RecordReader::Status::kReadError) {
        return {LoopEnding::kReadError, "cannot read the input file after record " +
                                            std::to_string(reader.record_number())};
      }
      if (st == RecordReader::Status::kEnd) {
        input_ended = true;
        break;
      }
      const int64_t n = reader.record_number();
      int32_t type = 0, stn = 0, yy = 0, mon = 0, day = 0, hour = 0;
      if (!key(line, kType, n, type, error) || !key(line, kStation, n, stn, error) ||
          !key(line, kYear, n, yy, error) || !key(line, kMonth, n, mon, error) ||
          !key(line, kDay, n, day, error) || !key(line, kHour, n, hour, error)) {
        return {LoopEnding::kKeyNotNumeric, error};
      }
      s.ITYPE = type;
      s.JSTN = stn;
      s.JMONTH = mon;
      s.JDAY = day;
      s.JHOUR = hour;
      s.JYEAR = FULLYR(yy);

      if (identity(s.JSTN, s.JYEAR, s.JMONTH) != expected) {
        BADREC_identity(table, s.ISTN, s.IYEAR, s.IMONTH);
        return cancel(LoopEnding::kCancel110);
      }
      if (s.ITYPE == 8 && s.IDAY == 1 && s.ISLOT == 1) {
        empty_month = true;
        break;
      }
      if (s.ITYPE != 2) {
        BADREC_date(table, s.IYEAR, s.IMONTH, s.IDAY);
        return cancel(LoopEnding::kCancel1);
      }
      if (s.JDAY * 10000 + s.JHOUR * 100 + s.ITYPE != s.IDAY * 10000 + 300 * (s.ISLOT - 1) + 2) {
        BADREC_date(table, s.JYEAR, s.IMONTH, s.IDAY);
        return cancel(LoopEnding::kCancel114);
      }
      days.record_accepted(s);
      if (auto f = output_failure()) return *f;
    }
    if (empty_month || input_ended) break;
    days.day_end(s);
    if (auto f = output_failure()) return *f;
  }

  if (empty_month) {
    days.empty_month(s);
    if (auto f = output_failure()) return *f;
  }

  // End checks, with the day and hour of the last record read.
  if (s.JDAY != s.NDAYS || s.JHOUR != 21) {
    BADREC_none(table);
    return cancel(LoopEnding::kCancelEnd);
  }
  return {LoopEnding::kSuccess, {}};
}

}  // namespace convrt
