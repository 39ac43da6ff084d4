// Text outputs of a run: the table file opened at start-up and the outputs opened on first use
// (the diagnostic listing and the empty-month file). Write failures are kept, not lost: the
// first one makes the output failed, and the run ends with its message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/line_builder.h"
#include "common/platform.h"
#include "common/record.h"

namespace convrt {

// Anything that receives whole output lines.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // Appends the builder's line and CR LF. A failure is kept in the sink (see failed()).
  virtual void write_line(const LineBuilder& line) = 0;
  // Told of an entry of the diagnostic listing (decode/listing.h) before its last line: the
  // record and the columns of the unreadable field it reports. A sink that only writes lines
  // ignores it.
  virtual void listing_entry(const Line& /*LINE*/, int32_t /*IC1*/, int32_t /*IC2*/) {}
};

// An open output file, buffered. After the first failed write or close the output is failed,
// writes nothing more and `error()` names the file (its bytes outside printable ASCII escaped)
// and the reason.
class TextOutput : public LineSink {
 public:
  TextOutput(std::string name, std::unique_ptr<OutFile> file);
  ~TextOutput() override;
  void write_line(const LineBuilder& line) override;
  void write_text(std::string_view bytes);
  // Writes what is buffered and closes the file. True when every byte reached the file and it
  // closed cleanly. Later calls return the same answer.
  bool close();
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }

 private:
  void flush();
  void fail(std::string_view what);

  std::string name_;
  std::unique_ptr<OutFile> file_;
  std::string buffer_;
  bool failed_ = false;
  bool closed_ = false;
  std::string error_;
};

// Where outputs opened on first use get their names: the program's command-line arguments in
// order, then the operator. Names of files that must not be replaced (the input and the table
// file) are refused.
class FirstUseNames {
 public:
  FirstUseNames(std::vector<std::string> args, Screen& screen, FileSystem& fs);
  // A file that no output opened on first use may replace.
  void protect(std::string name) { protected_.push_back(std::move(name)); }
  // Gives output number `unit` a fixed name, used instead of the arguments and the question
  // (for runs without an operator).
  void set_fixed(int unit, std::string name) { fixed_.emplace_back(unit, std::move(name)); }

  // Opens output number `unit`: the next unused argument with its surrounding blanks removed,
  // or when none is left or it is blank the console question, repeated until the answer
  // (surrounding blanks removed) is not empty. A name that is one of the protected files is
  // refused with a console line, then asked for. Returns nullptr with `error` set when the
  // console input ends or the file cannot be created. Names quoted in the console line and in
  // `error` have their bytes outside printable ASCII escaped.
  std::unique_ptr<TextOutput> open(int unit, std::string& error);

 private:
  std::unique_ptr<TextOutput> create(const std::string& name, std::string& error);
  // True when `name` is one of the protected files, by name or as the same file.
  bool is_protected(const std::string& name) const;

  std::vector<std::string> args_;
  size_t next_ = 0;
  Screen& screen_;
  FileSystem& fs_;
  std::vector<std::string> protected_;
  std::vector<std::pair<int, std::string>> fixed_;
};

// An output opened when its first line is written.
class FirstUseOutput : public LineSink {
 public:
  FirstUseOutput(FirstUseNames& names, int unit) : names_(names), unit_(unit) {}
  void write_line(const LineBuilder& line) override;
  bool opened() const { return out_ != nullptr; }
  // Lines written so far.
  int64_t lines() const { return lines_; }
  bool failed() const { return failed_ || (out_ && out_->failed()); }
  std::string error() const { return out_ && out_->failed() ? out_->error() : error_; }
  // Closes the file if it was opened; true when nothing failed.
  bool close();

 private:
  FirstUseNames& names_;
  int unit_;
  std::unique_ptr<TextOutput> out_;
  int64_t lines_ = 0;
  bool failed_ = false;
  std::string error_;
};

// Removes leading and trailing blanks (byte 32 only: a tab or any other byte stays part of the
// name it surrounds).
std::string_view trim_blanks(std::string_view s);

}  // namespace convrt
