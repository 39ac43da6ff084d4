// The console, file system and command interpreter of a POSIX machine.
#include "common/posix_platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

class PosixOutFile : public OutFile {
 public:
  explicit PosixOutFile(int fd) : fd_(fd) {}
  ~PosixOutFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool write(std::string_view bytes) override {
    return fd_ >= 0 && write_all(fd_, bytes.data(), bytes.size());
  }
  bool close() override {
    if (fd_ < 0) return false;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

}  // namespace

PosixConsole::PosixConsole() : out_tty_(::isatty(1) == 1), in_tty_(::isatty(0) == 1) {}

void PosixConsole::write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

bool PosixConsole::read_line(std::string& line) {
  std::fflush(stdout);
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
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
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
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PosixOutFile>(fd);
}

bool PosixFileSystem::same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (has_nul(a) || has_nul(b)) return false;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void PosixShell::run(const std::string& command) {
  std::fflush(stdout);
  std::fflush(stderr);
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
