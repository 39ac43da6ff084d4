// A console, file system and command interpreter held in memory.
#include "common/memory_platform.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace convrt {

namespace {

class MemoryInFile : public InFile {
 public:
  explicit MemoryInFile(const std::string& data) : data_(data) {}
  long read(char* buf, size_t n) override {
    const size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return static_cast<long>(k);
  }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

class MemoryOutFile : public OutFile {
 public:
  MemoryOutFile(std::map<std::string, std::string>& files, std::string name, bool full)
      : files_(files), name_(std::move(name)), full_(full) {}
  bool write(std::string_view bytes) override {
    if (full_ || closed_) return false;
    data_.append(bytes);
    return true;
  }
  bool close() override {
    if (closed_ || full_) return false;
    closed_ = true;
    files_[name_] = std::move(data_);
    return true;
  }
  std::string failure() const override { return full_ ? "No space left on device" : ""; }

 private:
  std::map<std::string, std::string>& files_;
  std::string name_;
  std::string data_;
  bool full_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<InFile> MemoryFileSystem::open_read(const std::string& name) {
  opened_for_reading.push_back(name);
  auto it = files.find(name);
  if (it == files.end()) return nullptr;
  return std::make_unique<MemoryInFile>(it->second);
}

std::unique_ptr<OutFile> MemoryFileSystem::create(const std::string& name, std::string& error) {
  if (unwritable.count(name) != 0 || name.empty()) {
    error = "permission denied";
    return nullptr;
  }
  return std::make_unique<MemoryOutFile>(files, name, full.count(name) != 0);
}

bool MemoryConsole::read_line(std::string& line) {
  if (input_pos >= input.size()) return false;
  const size_t nl = input.find('\n', input_pos);
  const size_t end = nl == std::string::npos ? input.size() : nl;
  line.assign(input, input_pos, end - input_pos);
  input_pos = nl == std::string::npos ? input.size() : nl + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace convrt
