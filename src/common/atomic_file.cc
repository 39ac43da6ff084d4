// Folders made with their parents, and files written under a temporary name and renamed into
// place.
#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/text.h"

namespace convrt {

namespace {

// Bytes collected before they are written out.
constexpr std::size_t kFlushSize = 1 << 18;
// Attempts at a free temporary name before giving up.
constexpr int kTempAttempts = 100;

// ".NAME.<pid>.<attempt>.tmp" in the folder of `final_path`.
std::string temporary_path(const std::string& final_path, int attempt) {
  const std::size_t slash = final_path.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  return final_path.substr(0, name_at) + "." + final_path.substr(name_at) + "." +
         std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
}

}  // namespace

bool make_folders(const std::string& dir, std::string& reason) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    reason = ec.message();
    return false;
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    reason = "it exists and is not a folder";
    return false;
  }
  return true;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  finished_ = false;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

bool AtomicFile::fail(Stage stage, std::string reason, std::string& error) {
  stage_ = stage;
  failure_ = std::move(reason);
  error = (stage == Stage::kCreate ? "cannot create " : "cannot write ") +
          escape_bytes(final_path_) + ": " + failure_;
  discard();
  return false;
}

bool AtomicFile::open(const std::string& final_path, std::string& error) {
  discard();
  final_path_ = final_path;
  buffer_.clear();
  stage_ = Stage::kNone;
  failure_.clear();
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string temp = temporary_path(final_path, attempt);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temp_path_ = temp;
      return true;
    }
    if (errno != EEXIST) return fail(Stage::kCreate, std::strerror(errno), error);
  }
  return fail(Stage::kCreate, "no free temporary name beside it", error);
}

std::string& AtomicFile::text() {
  if (buffer_.capacity() < kFlushSize) buffer_.reserve(kFlushSize + kFlushSize / 4);
  return buffer_;
}

bool AtomicFile::write_bytes(std::string_view bytes) {
  if (!failure_.empty()) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stage_ = Stage::kWrite;
      failure_ = n < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool AtomicFile::write_out() {
  const bool written = write_bytes(buffer_);
  buffer_.clear();
  return written;
}

bool AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0 && failure_.empty()) {
    stage_ = Stage::kWrite;
    failure_ = "the file is not open";
  }
  return write_out() && write_bytes(bytes);
}

bool AtomicFile::flush_if_full() {
  if (!failure_.empty()) return false;
  if (buffer_.size() < kFlushSize) return true;
  return write_out();
}

bool AtomicFile::finish(std::string& error) {
  if (fd_ < 0) return fail(Stage::kWrite, "the file is not open", error);
  if (!write_out()) return fail(Stage::kWrite, failure_, error);
  if (synced_ && ::fsync(fd_) != 0) return fail(Stage::kWrite, std::strerror(errno), error);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(Stage::kWrite, std::strerror(errno), error);
  finished_ = true;
  return true;
}

bool AtomicFile::publish(std::string& error) {
  if (!finished_) return fail(Stage::kRename, "nothing written", error);
  if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    return fail(Stage::kRename, std::strerror(errno), error);
  }
  temp_path_.clear();
  finished_ = false;
  return true;
}

}  // namespace convrt
