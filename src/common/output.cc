// Text outputs of a run: the table file and the outputs opened on first use.
#include "common/output.h"

#include "common/text.h"

namespace convrt {

namespace {
constexpr size_t kFlushAt = 64 * 1024;
}  // namespace

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

TextOutput::TextOutput(std::string name, std::unique_ptr<OutFile> file)
    : name_(std::move(name)), file_(std::move(file)) {
  buffer_.reserve(kFlushAt + 1024);
}

TextOutput::~TextOutput() { close(); }

void TextOutput::fail(std::string_view what) {
  if (failed_) return;
  failed_ = true;
  error_ = std::string("cannot ") + std::string(what) + " " + escape_bytes(name_);
  const std::string reason = file_->failure();
  if (!reason.empty()) error_ += ": " + reason;
}

void TextOutput::flush() {
  if (buffer_.empty() || failed_) return;
  if (!file_->write(buffer_)) fail("write");
  buffer_.clear();
}

void TextOutput::write_line(const LineBuilder& line) {
  if (failed_ || closed_) return;
  line.append_to(buffer_);
  if (buffer_.size() >= kFlushAt) flush();
}

void TextOutput::write_text(std::string_view bytes) {
  if (failed_ || closed_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushAt) flush();
}

bool TextOutput::close() {
  if (closed_) return !failed_;
  flush();
  closed_ = true;
  if (!file_->close()) fail("write and close");
  return !failed_;
}

FirstUseNames::FirstUseNames(std::vector<std::string> args, Screen& screen, FileSystem& fs)
    : args_(std::move(args)), screen_(screen), fs_(fs) {}

bool FirstUseNames::is_protected(const std::string& name) const {
  for (const std::string& p : protected_) {
    if (name == p || fs_.same_file(name, p)) return true;
  }
  return false;
}

std::unique_ptr<TextOutput> FirstUseNames::create(const std::string& name, std::string& error) {
  std::string why;
  std::unique_ptr<OutFile> file = fs_.create(name, why);
  if (!file) {
    error = "cannot create " + escape_bytes(name) + ": " + why;
    return nullptr;
  }
  protected_.push_back(name);
  return std::make_unique<TextOutput>(name, std::move(file));
}

std::unique_ptr<TextOutput> FirstUseNames::open(int unit, std::string& error) {
  std::string name;
  for (const auto& [u, fixed] : fixed_) {
    if (u != unit) continue;
    if (is_protected(fixed)) {
      error = "cannot create " + escape_bytes(fixed) + ": it is an input or output of this run";
      return nullptr;
    }
    return create(fixed, error);
  }
  if (next_ < args_.size()) name = std::string(trim_blanks(args_[next_++]));
  for (;;) {
    if (!name.empty() && is_protected(name)) {
      screen_.message("File " + escape_bytes(name) +
                      " is an input or output of this run - choose another name");
      name.clear();
    }
    if (!name.empty()) break;
    screen_.message("File name missing or blank - please enter file name");
    screen_.prompt("UNIT " + std::to_string(unit) + "? ");
    std::string answer;
    if (!screen_.read_line(answer)) {
      error =
          "end of console input while asking for the name of output unit " + std::to_string(unit);
      return nullptr;
    }
    name = std::string(trim_blanks(answer));
  }
  return create(name, error);
}

void FirstUseOutput::write_line(const LineBuilder& line) {
  if (failed_) return;
  if (!out_) {
    out_ = names_.open(unit_, error_);
    if (!out_) {
      failed_ = true;
      return;
    }
  }
  out_->write_line(line);
  ++lines_;
}

bool FirstUseOutput::close() {
  if (out_ && !out_->close()) return false;
  return !failed_;
}

}  // namespace convrt
