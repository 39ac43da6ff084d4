// The flags file: rows and the temporary-name writing.
#include "qc/flag_csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "batch/sheet.h"
#include "common/catalogue.h"
#include "common/text.h"

namespace convrt::qc {

namespace fs = std::filesystem;

std::string flag_csv_row(int station, std::string_view time, std::string_view element,
                         std::string_view check, std::string_view severity,
                         std::optional<double> value, std::string_view detail) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%03d", station);
  std::string row = buf;
  row += ',' + sheet::csv_field(time) + ',' + sheet::csv_field(element) + ',' +
         sheet::csv_field(check) + ',' + sheet::csv_field(severity) + ',';
  if (value) {
    int decimals = -1;
    for (const catalogue::Element& e : catalogue::elements()) {
      if (!element.empty() && e.name == element) decimals = e.decimals;
    }
    if (decimals >= 0) {
      std::snprintf(buf, sizeof buf, "%.*f", decimals, *value);
    } else {
      std::snprintf(buf, sizeof buf, "%.15g", *value);
    }
    row += buf;
  }
  row += ',' + sheet::csv_field(detail) + "\r\n";
  return row;
}

PendingFile::~PendingFile() { abandon(); }

void PendingFile::abandon() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool PendingFile::write(const std::string& path, std::string_view bytes, std::string& error) {
  abandon();
  path_ = path;
  const std::string what = "cannot write " + escape_bytes(path) + ": ";
  if (path.empty() || path.find('\0') != std::string::npos) {
    error = what + "not a file name";
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = what + "it is a folder";
    return false;
  }
  const fs::path target(path);
  const fs::path dir = target.parent_path();
  const std::string base = "." + target.filename().string() + ".tmp" + std::to_string(::getpid());
  int fd = -1;
  for (int n = 0; n < 100 && fd < 0; ++n) {
    const std::string temp = (dir / (base + "-" + std::to_string(n))).string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) temp_ = temp;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = what + std::strerror(errno);
    return false;
  }
  bool ok = true;
  int failure = 0;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      failure = n < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    failure = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    error = what + std::strerror(failure);
    abandon();
    return false;
  }
  return true;
}

bool PendingFile::commit(std::string& error) {
  if (temp_.empty()) {
    error = "cannot write " + escape_bytes(path_) + ": nothing written";
    return false;
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    error = "cannot write " + escape_bytes(path_) + ": " + std::strerror(errno);
    abandon();
    return false;
  }
  temp_.clear();
  return true;
}

}  // namespace convrt::qc
