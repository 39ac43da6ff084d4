// Folders made with their parents, and files written under a temporary name and renamed into
// place.
#include "common/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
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

// `path` with links (a dangling one too, as a write would follow it), "." and ".." resolved as
// far as it exists; the path as given when even that fails.
std::string resolved(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return path;
  // A link whose target does not exist is followed by hand; a loop ends after a few rounds.
  for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hop) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : r.string();
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> database_file_named(const std::string& path, const std::string& db) {
  if (path.empty() || db.empty()) return std::nullopt;
  static constexpr struct {
    const char* suffix;
    const char* what;
  } kFiles[] = {{"", "the database"},
                {"-wal", "its write-ahead log"},
                {"-shm", "its shared-memory file"},
                {"-journal", "its rollback journal"}};
  const std::string out = resolved(path);
  struct stat out_st {};
  const bool out_exists = ::stat(path.c_str(), &out_st) == 0;
  for (const auto& f : kFiles) {
    const std::string file = db + f.suffix;
    struct stat st {};
    const bool same_inode = out_exists && ::stat(file.c_str(), &st) == 0 &&
                            st.st_dev == out_st.st_dev && st.st_ino == out_st.st_ino;
    if (same_inode || resolved(file) == out || resolved(db) + f.suffix == out) {
      return std::string(f.what);
    }
  }
  return std::nullopt;
}

IgnoreFileSizeSignal::IgnoreFileSizeSignal() : old_(std::signal(SIGXFSZ, SIG_IGN)) {}

IgnoreFileSizeSignal::~IgnoreFileSizeSignal() {
  // Setting back a handler that was in place cannot fail.
  if (old_ != SIG_ERR) (void)std::signal(SIGXFSZ, old_);
}

std::string file_size_limit_note(const std::vector<std::string>& paths) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "";
  constexpr uint64_t kNear = 1 << 20;
  for (const std::string& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_size) + kNear >= limit.rlim_cur) {
      return " (File too large: the file-size limit of " + std::to_string(limit.rlim_cur) +
             " bytes is reached)";
    }
  }
  return "";
}

bool parse_temporary_name(const std::string& entry, std::string& name, long& pid) {
  constexpr std::string_view kEnd = ".tmp";
  if (entry.size() < 1 + kEnd.size() || entry[0] != '.' || !entry.ends_with(kEnd)) return false;
  const std::string stem = entry.substr(1, entry.size() - 1 - kEnd.size());  // NAME.<pid>.<n>
  const std::size_t n_dot = stem.rfind('.');
  if (n_dot == std::string::npos || n_dot == 0) return false;
  const std::size_t pid_dot = stem.rfind('.', n_dot - 1);
  if (pid_dot == std::string::npos || pid_dot == 0) return false;
  const std::string pid_text = stem.substr(pid_dot + 1, n_dot - pid_dot - 1);
  if (!all_digits(stem.substr(n_dot + 1)) || !all_digits(pid_text) || pid_text.size() > 9) {
    return false;
  }
  name = stem.substr(0, pid_dot);
  pid = std::stol(pid_text);
  return pid > 0;
}

int remove_abandoned_temporary_files(const std::string& dir, const std::set<std::string>& names) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::string name;
    long pid = 0;
    if (!parse_temporary_name(entry, name, pid) || !names.contains(name)) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string path = dir + "/" + entry;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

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
    if (errno != EEXIST) return fail(Stage::kCreate, errno_text(errno), error);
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
      failure_ = n < 0 ? errno_text(errno) : "nothing written";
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
  if (synced_ && ::fsync(fd_) != 0) return fail(Stage::kWrite, errno_text(errno), error);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(Stage::kWrite, errno_text(errno), error);
  finished_ = true;
  return true;
}

bool AtomicFile::publish(std::string& error) {
  if (!finished_) return fail(Stage::kRename, "nothing written", error);
  if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    return fail(Stage::kRename, errno_text(errno), error);
  }
  temp_path_.clear();
  finished_ = false;
  return true;
}

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string& error) {
  constexpr std::size_t kWritePiece = 1 << 20;
  AtomicFile file;
  if (!file.open(path, error)) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - done, kWritePiece);
    file.text().append(bytes.substr(done, n));
    done += n;
    if (!file.flush_if_full()) break;
  }
  return file.commit(error);  // reports the first failed write too
}

}  // namespace convrt
