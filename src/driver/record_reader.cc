// Sequential reading of the input file as 200-column records, in constant memory.
#include "driver/record_reader.h"

#include <algorithm>
#include <cstring>

namespace convrt {

bool RecordReader::fill() {
  if (eof_ || error_) return false;
  const long k = in_.read(buf_.data(), buf_.size());
  if (k < 0) {
    error_ = true;
    return false;
  }
  if (k == 0) {
    eof_ = true;
    return false;
  }
  pos_ = 0;
  len_ = static_cast<size_t>(k);
  return true;
}

RecordReader::Status RecordReader::next(Line& line) {
  if (again_ && have_last_) {
    again_ = false;
    line = last_;
    ++number_;
    return Status::kRecord;
  }
  again_ = false;
  char* cols = last_.data();
  int64_t length = 0;      // bytes of the line so far
  int64_t run_start = -1;  // start of the current run of code 26 / NUL bytes
  bool ended_by_lf = false;
  for (;;) {
    if (pos_ == len_ && !fill()) break;
    const char* begin = buf_.data() + pos_;
    const char* end = buf_.data() + len_;
    const char* nl = static_cast<const char*>(std::memchr(begin, '\n', len_ - pos_));
    const char* stop = nl ? nl : end;
    // Columns still to fill come from this chunk; the rest of an over-long line is only
    // scanned for the end-of-file run.
    for (const char* p = begin; p < stop; ++p, ++length) {
      const char c = *p;
      if (length < LRECL) cols[length] = c;
      if (c == '\x1a' || c == '\0') {
        if (run_start < 0) run_start = length;
      } else {
        run_start = -1;
      }
    }
    pos_ = static_cast<size_t>(stop - buf_.data());
    if (nl) {
      ++pos_;
      ended_by_lf = true;
      break;
    }
  }
  if (error_) return Status::kReadError;
  if (!ended_by_lf) {
    // The end of the file: the trailing run of end-of-file characters is not data.
    if (run_start >= 0) length = run_start;
    if (length == 0) return Status::kEnd;
  }
  // A carriage return before the line feed (or before the end of the file) is the line end.
  int64_t last = length - 1;
  char last_char = last < LRECL ? cols[last] : '\0';
  if (last >= LRECL) {
    // An over-long line: the end byte is beyond the record and not kept anyway.
    last_char = '\0';
  }
  int64_t kept = std::min<int64_t>(length, LRECL);
  if (last_char == '\r' && last < LRECL) kept = last;
  std::fill(cols + kept, cols + LRECL, ' ');
  have_last_ = true;
  line = last_;
  ++number_;
  return Status::kRecord;
}

}  // namespace convrt
