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

namespace {

bool end_of_file_char(char c) { return c == '\x1a' || c == '\0'; }

}  // namespace

RecordReader::Status RecordReader::next(Line& line) {
  if (again_ && have_last_) {
    again_ = false;
    line = last_;
    ++number_;
    return Status::kRecord;
  }
  again_ = false;
  char* cols = last_.data();
  int64_t length = 0;  // bytes of the line so far
  // Start of the run of code 26 / NUL bytes at the end of the part of the line past column
  // 200, which is not kept; -1 when that part ends in another byte. Only the last line of a
  // file needs it, so it is followed only through chunks that hold no line end.
  int64_t tail_run = -1;
  bool ended_by_lf = false;
  for (;;) {
    if (pos_ == len_ && !fill()) break;
    const char* begin = buf_.data() + pos_;
    const char* end = buf_.data() + len_;
    const char* nl = static_cast<const char*>(std::memchr(begin, '\n', len_ - pos_));
    const char* stop = nl ? nl : end;
    const int64_t n = stop - begin;
    // Columns still to fill come from this chunk; the rest of an over-long line is skipped.
    if (length < LRECL) {
      const int64_t k = std::min<int64_t>(n, LRECL - length);
      std::memcpy(cols + length, begin, static_cast<size_t>(k));
    }
    if (!nl) {
      for (int64_t i = std::max<int64_t>(0, LRECL - length); i < n; ++i) {
        if (!end_of_file_char(begin[i])) {
          tail_run = -1;
        } else if (tail_run < 0) {
          tail_run = length + i;
        }
      }
    }
    length += n;
    pos_ = static_cast<size_t>(stop - buf_.data());
    if (nl) {
      ++pos_;
      ended_by_lf = true;
      break;
    }
  }
  if (error_) return Status::kReadError;
  if (!ended_by_lf) {
    // The end of the file: the trailing run of end-of-file characters is not data. It reaches
    // back into the kept columns only when it covers everything past them.
    int64_t run_start = tail_run;
    if (length <= LRECL || tail_run == LRECL) {
      int64_t k = std::min<int64_t>(length, LRECL);
      while (k > 0 && end_of_file_char(cols[k - 1])) --k;
      if (k < std::min<int64_t>(length, LRECL)) run_start = k;
    }
    if (run_start >= 0) length = run_start;
    if (length == 0) return Status::kEnd;
  }
  // A carriage return before the line feed (or before the end of the file) is the line end;
  // in an over-long line it lies beyond the record and is not kept anyway.
  int64_t kept = std::min<int64_t>(length, LRECL);
  if (length > 0 && length <= LRECL && cols[length - 1] == '\r') kept = length - 1;
  std::fill(cols + kept, cols + LRECL, ' ');
  have_last_ = true;
  line = last_;
  ++number_;
  return Status::kRecord;
}

}  // namespace convrt
