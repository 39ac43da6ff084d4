// Sequential reading of the input file as 200-column records, in constant memory.
#pragma once

#include <array>
#include <cstdint>

#include "common/platform.h"
#include "common/record.h"

namespace convrt {

// Records are text lines ended by LF or CR LF; the line end is not data. A shorter line reads
// as filled with blanks, characters after column 200 are skipped without being held, and a run
// of end-of-file characters (code 26) or NUL bytes at the very end of the file is not data.
// A last line without a line end is still a record.
class RecordReader {
 public:
  enum class Status { kRecord, kEnd, kReadError };

  explicit RecordReader(InFile& in) : in_(in) {}

  // Reads the next record into `line`.
  Status next(Line& line);
  // Moves back by one record: the next call of next() delivers the last record again.
  void back() {
    again_ = true;
    --number_;
  }
  // Number of the record last delivered, counted from 1.
  int64_t record_number() const { return number_; }

 private:
  bool fill();

  InFile& in_;
  std::array<char, 64 * 1024> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool error_ = false;
  bool again_ = false;
  bool have_last_ = false;
  Line last_;
  int64_t number_ = 0;
};

}  // namespace convrt
