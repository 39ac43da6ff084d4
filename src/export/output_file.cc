// Temporary names, the rename into place, and the buffered text file.
#include "export/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/text.h"

namespace convrt::exporter {

namespace {

// Bytes collected before they are written out.
constexpr std::size_t kFlushSize = 1 << 18;
// Attempts at a free temporary name before giving up.
constexpr int kTempAttempts = 100;

std::string reason(int err) { return std::strerror(err); }

}  // namespace

// A folder that already exists is a success: create_directories then reports no error, so only
// `ec` is tested and not its return value.
bool make_output_folder(const std::string& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create the output folder " + escape_bytes(dir) + ": " + ec.message();
    return false;
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    error = "cannot create the output folder " + escape_bytes(dir) + ": it exists as a file";
    return false;
  }
  return true;
}

// For "out/S745_3h.nc", process 4711 and attempt 0 this gives "out/.S745_3h.nc.4711.0.tmp". The
// name stays in the target's folder because rename cannot cross file systems.
std::string temporary_path(const std::string& final_path, int attempt) {
  const std::size_t slash = final_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) +
         ".tmp";
}

// For a temporary file already written and closed elsewhere. It is reopened just to fsync it, so
// that its data is on disk before the final name points to it. On failure the temporary file is
// removed and the final name is left as it was.
bool publish_file(const std::string& temp_path, const std::string& final_path, std::string& error) {
  const int fd = ::open(temp_path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  int err = ok ? 0 : errno;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  // A close error counts only when nothing failed earlier, so `err` keeps the first cause.
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (ok) return true;
  ::unlink(temp_path.c_str());
  error = "cannot write " + escape_bytes(final_path) + ": " + reason(err);
  return false;
}

// A file that was never committed leaves no temporary file behind.
AtomicFile::~AtomicFile() { discard(); }

// Can be called repeatedly: both members are reset, so a second call does nothing.
void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

bool AtomicFile::open(const std::string& final_path, std::string& error) {
  discard();
  final_path_ = final_path;
  buffer_.clear();
  failure_.clear();
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string temp = temporary_path(final_path, attempt);
    // O_EXCL makes creation fail on an existing name, so another writer's file is never opened.
    // Only that failure, EEXIST, leads to the next attempt.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temp_path_ = temp;
      // Room for 262144 + 65536 bytes, since the buffer can pass the flush size before it is next
      // checked.
      buffer_.reserve(kFlushSize + kFlushSize / 4);
      return true;
    }
    if (errno != EEXIST) {
      error = "cannot create " + escape_bytes(final_path) + ": " + reason(errno);
      return false;
    }
  }
  error = "cannot create " + escape_bytes(final_path) + ": no free temporary name beside it";
  return false;
}

// write may take only part of the data, so the loop continues from `done`. The first failure is
// kept in failure_ and makes later calls return false at once.
bool AtomicFile::write_out() {
  if (!failure_.empty()) return false;
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = n < 0 ? reason(errno) : "nothing written";
      buffer_.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool AtomicFile::flush_if_full() {
  if (!failure_.empty()) return false;
  if (buffer_.size() < kFlushSize) return true;
  return write_out();
}

// The order matters: write, fsync, close, rename. The final name appears only after every earlier
// step has succeeded, including the flushes made before this call.
bool AtomicFile::commit(std::string& error) {
  if (fd_ < 0) {
    error = "cannot write " + escape_bytes(final_path_) + ": the file is not open";
    return false;
  }
  bool ok = write_out();
  if (ok && ::fsync(fd_) != 0) {
    failure_ = reason(errno);
    ok = false;
  }
  const int fd = fd_;
  // Cleared before the close, so discard() cannot close the same descriptor twice.
  fd_ = -1;
  if (::close(fd) != 0 && ok) {
    failure_ = reason(errno);
    ok = false;
  }
  if (ok && std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    failure_ = reason(errno);
    ok = false;
  }
  if (ok) {
    // The temporary name no longer exists; forgetting it leaves the destructor nothing to remove.
    temp_path_.clear();
    return true;
  }
  error = "cannot write " + escape_bytes(final_path_) + ": " + failure_;
  discard();
  return false;
}

}  // namespace convrt::exporter
