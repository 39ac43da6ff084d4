// The console, file system and command interpreter of a POSIX machine.
#include "common/posix_platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/atomic_file.h"
#include "common/text.h"

extern char** environ;

namespace convrt {

namespace {

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A name holding a NUL byte cannot reach the system call as it stands.
bool has_nul(const std::string& name) { return name.find('\0') != std::string::npos; }

class PosixInFile : public InFile {
 public:
  explicit PosixInFile(int fd) : fd_(fd) {}
  ~PosixInFile() override { ::close(fd_); }
  long read(char* buf, size_t n) override {
    for (;;) {
      const ssize_t k = ::read(fd_, buf, n);
      if (k < 0 && errno == EINTR) continue;
      return static_cast<long>(k);
    }
  }

 private:
  int fd_;
};

// An output written straight to its open descriptor, which it closes when dropped: the first
// failed write is kept and every later one refused.
class PosixDescriptorFile : public OutFile {
 public:
  explicit PosixDescriptorFile(int fd) : fd_(fd) {}
  ~PosixDescriptorFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixDescriptorFile(const PosixDescriptorFile&) = delete;
  PosixDescriptorFile& operator=(const PosixDescriptorFile&) = delete;
  bool write(std::string_view bytes) override {
    if (fd_ < 0 || !failure_.empty()) return false;
    if (write_all(fd_, bytes.data(), bytes.size())) return true;
    failure_ = errno_text(errno);
    return false;
  }
  std::string failure() const override { return failure_; }

 protected:
  int fd_;
  std::string failure_;
};

// A device or a pipe named as it is (not through a link), written straight.
class PosixDeviceFile : public PosixDescriptorFile {
 public:
  explicit PosixDeviceFile(int fd) : PosixDescriptorFile(fd) {}
  bool close() override {
    if (fd_ < 0) return false;
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && failure_.empty()) failure_ = errno_text(errno);
    return failure_.empty();
  }
};

// A file written under a temporary name beside its name and renamed over it at the close, so
// that a symbolic link at the name is replaced, never followed, and a run that breaks off
// leaves the earlier file (or none).
class PosixReplacingFile : public OutFile {
 public:
  PosixReplacingFile() : file_(AtomicFile::Durability::kUnsynced) {}
  bool open(const std::string& name, std::string& error) {
    std::string message;
    if (file_.open(name, message)) return true;
    error = file_.failure_reason();
    return false;
  }
  bool write(std::string_view bytes) override { return file_.write(bytes); }
  bool close() override {
    if (closed_) return false;
    closed_ = true;
    std::string message;
    return file_.commit(message);
  }
  std::string failure() const override { return file_.failure_reason(); }

 private:
  AtomicFile file_;
  bool closed_ = false;
};

// The folder part of `name` ("." for a bare name).
std::string folder_of(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : name.substr(0, slash);
}

// A file written as a file without a name in the folder (O_TMPFILE). For a name where nothing
// stood at its creation it is linked to its name at the close, which costs one change of the
// folder instead of two. Where a file stands at the name, or should something have taken the
// name meanwhile (a link, a file), it is linked under a temporary name and renamed over it, so
// that nothing at the name is followed. A run that breaks off leaves nothing behind, and a file
// dropped unclosed never had a name.
class PosixUnnamedFile : public PosixDescriptorFile {
 public:
  // The file in the folder of `name`; nullptr where the file system has no unnamed files.
  // `taken`: a file stands at the name, so the file goes straight to a temporary name and is
  // renamed over it.
  static std::unique_ptr<PosixUnnamedFile> open(const std::string& name, bool taken) {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    if (!proc) return nullptr;
    const int fd = ::open(folder_of(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return std::unique_ptr<PosixUnnamedFile>(new PosixUnnamedFile(name, fd, taken));
  }
  bool close() override {
    if (fd_ < 0) return false;
    const bool placed = failure_.empty() && place();
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && failure_.empty()) {
      failure_ = errno_text(errno);
      ::unlink(name_.c_str());
    }
    return placed && failure_.empty();
  }

 private:
  PosixUnnamedFile(std::string name, int fd, bool taken)
      : PosixDescriptorFile(fd), name_(std::move(name)), taken_(taken) {}

  // Links the open file as `to`: by its descriptor where the system lets the process do that,
  // else through its name under /proc; the first refusal is remembered for the rest of the run.
  bool link_as(const std::string& to) {
    static std::atomic<bool> by_descriptor{true};
    if (by_descriptor.load(std::memory_order_relaxed)) {
      if (::linkat(fd_, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
      if (errno != ENOENT && errno != EPERM) return false;
      by_descriptor.store(false, std::memory_order_relaxed);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }

  // Gives the file its name; false with the reason kept when that fails.
  bool place() {
    if (!taken_ && link_as(name_)) return true;
    if (taken_ || errno == EEXIST) {
      const size_t slash = name_.rfind('/');
      const size_t at = slash == std::string::npos ? 0 : slash + 1;
      for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = name_.substr(0, at) + "." + name_.substr(at) + "." +
                                 std::to_string(::getpid()) + "." + std::to_string(attempt) +
                                 ".tmp";
        if (link_as(temp)) {
          if (std::rename(temp.c_str(), name_.c_str()) == 0) return true;
          failure_ = errno_text(errno);
          ::unlink(temp.c_str());
          return false;
        }
        if (errno != EEXIST) break;
      }
    }
    failure_ = errno_text(errno);
    return false;
  }

  std::string name_;
  bool taken_;
};

// Reads up to `n` bytes, as many as there are before the end; -1 on a read error (a read that
// would wait included).
ssize_t read_up_to(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t k = ::read(fd, buf + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) break;
    got += static_cast<size_t>(k);
  }
  return static_cast<ssize_t>(got);
}

// The new file for a name where a regular file of one link stands, which it would only repeat
// when the run writes what an earlier one wrote. The bytes written are compared with that
// file's; while they agree they are held back, and from the first difference on they go to
// `inner`, the file that replaces it, as they come. When the new file ends where the old one
// does with every byte the same, and the same file still stands at the name, the old file is
// left as it is (its time and inode with it) and `inner` is dropped without a name: a run over
// unchanged outputs writes and replaces nothing, and at no moment is the name without a whole
// file.
class PosixKeepingFile : public OutFile {
 public:
  // `old_fd` is the old file, open for reading, with `old` its status; both are the object's.
  PosixKeepingFile(std::string name, std::unique_ptr<OutFile> inner, int old_fd,
                   const struct stat& old)
      : name_(std::move(name)), inner_(std::move(inner)), old_fd_(old_fd), old_(old) {}
  ~PosixKeepingFile() override { stop_comparing(); }
  PosixKeepingFile(const PosixKeepingFile&) = delete;
  PosixKeepingFile& operator=(const PosixKeepingFile&) = delete;

  bool write(std::string_view bytes) override {
    if (!inner_) return false;
    if (old_fd_ >= 0) {
      if (held_.size() + bytes.size() <= kMaxHeld && old_continues_with(bytes)) {
        held_.append(bytes);
        return true;
      }
      stop_comparing();
      if (!write_held()) return false;
    }
    return inner_->write(bytes);
  }
  bool close() override {
    if (!inner_) return false;
    if (old_fd_ >= 0) {
      char probe;
      const bool same = read_up_to(old_fd_, &probe, 1) == 0 && old_still_at_name();
      stop_comparing();
      if (same) {
        inner_.reset();  // the unplaced new file goes
        return true;
      }
      if (!write_held()) {
        inner_->close();
        return false;
      }
    }
    return inner_->close();
  }
  std::string failure() const override { return inner_ ? inner_->failure() : std::string(); }

 private:
  // Beyond this the bytes are no longer held back: the file is written as any other.
  static constexpr size_t kMaxHeld = 4 << 20;

  bool old_continues_with(std::string_view bytes) {
    scratch_.resize(bytes.size());
    return read_up_to(old_fd_, scratch_.data(), bytes.size()) ==
               static_cast<ssize_t>(bytes.size()) &&
           std::memcmp(scratch_.data(), bytes.data(), bytes.size()) == 0;
  }
  bool old_still_at_name() const {
    struct stat now;
    return ::lstat(name_.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_nlink == 1 &&
           now.st_dev == old_.st_dev && now.st_ino == old_.st_ino;
  }
  bool write_held() {
    const bool written = held_.empty() || inner_->write(held_);
    std::string().swap(held_);
    return written;
  }
  void stop_comparing() {
    if (old_fd_ >= 0) ::close(old_fd_);
    old_fd_ = -1;
    std::string().swap(scratch_);
  }

  std::string name_;
  std::unique_ptr<OutFile> inner_;  // null once closed with the old file kept
  int old_fd_;                      // -1 once the bytes differ
  struct stat old_;
  std::string held_;
  std::string scratch_;
};

// The old file at `name` for a PosixKeepingFile: open for reading when it is the regular file
// of one link `st` (lstat of the name); -1 otherwise.
int open_old_file(const std::string& name, const struct stat& st, struct stat& old) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return -1;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &old) != 0 || !S_ISREG(old.st_mode) || old.st_nlink != 1 ||
      old.st_dev != st.st_dev || old.st_ino != st.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opens the device or pipe `name` for writing without waiting for a reader; -1 with errno set
// when it cannot be opened, and also (errno 0) when it turned into a file or a link meanwhile.
int open_device(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = 0;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool read_to_end(int fd, std::size_t piece, const std::function<bool(std::string_view bytes)>& take,
                 std::string& error) {
  std::string buf(piece, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno_text(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (!take(std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

PosixConsole::PosixConsole() : out_tty_(::isatty(1) == 1), in_tty_(::isatty(0) == 1) {}

void PosixConsole::write(std::string_view text) {
  // A short write sets the stream's error indicator, which flush() reports.
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
}

bool PosixConsole::read_line(std::string& line) {
  (void)std::fflush(stdout);  // the prompt before the answer; a failure shows in flush()
  line.clear();
  int c;
  bool any = false;
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void PosixConsole::clear_screen() {
  if (out_tty_) write("\x1b[2J\x1b[H");
}

void PosixConsole::error_line(std::string_view text) {
  // Standard error is where a failure would be told: nothing is left to tell one of its own.
  (void)std::fflush(stdout);
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fputc('\n', stderr);
  (void)std::fflush(stderr);
}

bool PosixConsole::flush() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

std::unique_ptr<InFile> PosixFileSystem::open_read(const std::string& name) {
  if (has_nul(name)) return nullptr;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixInFile>(fd);
}

std::unique_ptr<OutFile> PosixFileSystem::create(const std::string& name, std::string& error) {
  if (has_nul(name)) {
    error = "the name holds a NUL character";
    return nullptr;
  }
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      if (std::unique_ptr<OutFile> unnamed = PosixUnnamedFile::open(name, false)) return unnamed;
    }
  } else if (S_ISREG(st.st_mode)) {
    std::unique_ptr<OutFile> file = PosixUnnamedFile::open(name, true);
    if (!file) {
      auto replacing = std::make_unique<PosixReplacingFile>();
      if (!replacing->open(name, error)) return nullptr;
      file = std::move(replacing);
    }
    struct stat old;
    const int old_fd = open_old_file(name, st, old);
    if (old_fd < 0) return file;
    return std::make_unique<PosixKeepingFile>(name, std::move(file), old_fd, old);
  } else {
    if (S_ISDIR(st.st_mode)) {
      error = errno_text(EISDIR);
      return nullptr;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      const int fd = open_device(name);
      if (fd >= 0) return std::make_unique<PosixDeviceFile>(fd);
      if (errno != 0) {
        error = errno_text(errno);
        return nullptr;
      }
    }
  }
  auto file = std::make_unique<PosixReplacingFile>();
  if (!file->open(name, error)) return nullptr;
  return file;
}

bool PosixFileSystem::same_file(const std::string& a, const std::string& b) {
  if (has_nul(a) || has_nul(b)) return false;
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  // One name not there (yet): one entry of one folder, which a file renamed into place under
  // either name takes.
  const auto entry = [](const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
  };
  if (entry(a) != entry(b) || entry(a).empty()) return false;
  return ::stat(folder_of(a).c_str(), &sa) == 0 && ::stat(folder_of(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void PosixShell::run(const std::string& command) {
  // What was written so far comes before the command's own output; a failure of standard output
  // shows in the console's flush().
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  // The command line as far as a NUL byte, which no C string can carry.
  std::string copy = command.substr(0, command.find('\0'));
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, copy.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return;
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace convrt
