// Month files found on the command line and in folders.
#include "driver/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "common/text.h"

namespace convrt {

namespace fs = std::filesystem;

namespace {

// Walks `folder` and its subfolders for month files. A folder that cannot be read becomes a
// skipped input of its own; the walk goes on with the others. An entry with a month file's
// name that is not a regular file (a FIFO, a device, a dangling link, a link loop) is a
// skipped input with its reason: it is never opened.
void walk(const fs::path& folder, std::vector<Input>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  const fs::directory_iterator end;
  std::vector<fs::path> subfolders;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code sec;
    const bool link = e.is_symlink(sec);
    if (e.is_directory(sec)) {
      if (!link) subfolders.push_back(e.path());
      continue;
    }
    if (!looks_like_month_file(e.path().filename().string())) continue;
    // The folder's listing names the type of most entries: a regular file (not a link) is an
    // input without a look of its own. A link, or an entry of a type the listing does not
    // give, is looked at. (What stands at the name when it is opened is looked at again then.)
    const bool regular = !link && e.is_regular_file(sec) && !sec;
    found.push_back({e.path().string(),
                     regular ? std::string() : regular_file_refusal(e.path().string()),
                     Outcome::kSkipped});
  }
  if (ec)
    found.push_back({folder.string(), "cannot read folder: " + ec.message(), Outcome::kSkipped});
  for (const fs::path& sub : subfolders) walk(sub, found);
}

// The key under which one directory entry is known, whatever path reached it: its folder's
// identity and its name (so two hard links of one file stay two inputs, as they have two sets
// of outputs). Each folder is looked at once, through `folders` (folder path -> identity).
std::string entry_key(const std::string& path, std::map<std::string, std::string>& folders) {
  const fs::path p(path);
  const std::string folder = p.parent_path().string();
  auto known = folders.find(folder);
  if (known == folders.end()) known = folders.emplace(folder, folder_key(folder)).first;
  return known->second + "/" + p.filename().string();
}

}  // namespace

std::string folder_key(const fs::path& folder) {
  const fs::path f = folder.empty() ? fs::path(".") : folder;
  struct stat st;
  if (f.native().find('\0') != std::string::npos || ::stat(f.c_str(), &st) != 0) {
    return "path " + f.lexically_normal().string();
  }
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool looks_like_month_file(std::string_view basename) {
  if (basename.size() != kNameLength) return false;
  if (basename[0] != 'S' && basename[0] != 's') return false;
  const std::string_view ext = basename.substr(8);
  constexpr std::string_view kUpper = ".DAT", kLower = ".dat";
  for (size_t i = 0; i < ext.size(); ++i) {
    if (ext[i] != kUpper[i] && ext[i] != kLower[i]) return false;
  }
  return true;
}

std::string regular_file_refusal(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "no such file or folder";
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? "no such file or folder" : errno_text(errno);
  }
  const bool link = S_ISLNK(own.st_mode);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ELOOP) return "a loop of symbolic links";
    if (errno == ENOENT || errno == ENOTDIR) return "a symbolic link to nothing (dangling)";
    return errno_text(errno);
  }
  if (S_ISREG(st.st_mode)) return {};
  const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISDIR(st.st_mode)  ? "a folder"
                                            : "not a file";
  return std::string(link ? "a symbolic link to " : "") + kind + ", not a regular file; not read";
}

int open_regular_nonblocking(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

namespace {

// Makes `fd` blocking.
void clear_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

int open_regular(const std::string& path) {
  const int fd = open_regular_nonblocking(path);
  // Reads of a regular file never wait; the flag is cleared so that they behave as usual.
  if (fd >= 0) clear_nonblocking(fd);
  return fd;
}

long read_regular(int fd, char* buf, size_t n) {
  for (;;) {
    const ssize_t k = ::read(fd, buf, n);
    if (k >= 0) return static_cast<long>(k);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    clear_nonblocking(fd);
  }
}

std::vector<Input> collect_inputs(const std::vector<std::string>& paths) {
  std::vector<Input> found;
  for (const std::string& p : paths) {
    struct stat st {};
    if (p.find('\0') == std::string::npos && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      walk(p, found);
    } else {
      found.push_back({p, regular_file_refusal(p), Outcome::kSkipped});
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Input& a, const Input& b) { return a.path < b.path; });
  std::set<std::string> seen;
  std::map<std::string, std::string> folders;
  std::vector<Input> inputs;
  for (Input& in : found) {
    if (seen.insert(entry_key(in.path, folders)).second) inputs.push_back(std::move(in));
  }
  return inputs;
}

}  // namespace convrt
