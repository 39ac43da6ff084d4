// Temporary-name-and-rename writes of the site's files.
#include "report/site_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/text.h"

namespace convrt::report {

bool make_folder(const std::string& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + escape_bytes(dir) + ": " + ec.message();
    return false;
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    error = "cannot create " + escape_bytes(dir) + ": it exists and is not a folder";
    return false;
  }
  return true;
}

bool write_site_file(const std::string& dir, const std::string& name, std::string_view bytes,
                     std::string& error) {
  const std::string path = dir + "/" + name;
  const std::string temp = dir + "/." + name + ".tmp-" + std::to_string(::getpid());
  const auto fail = [&](const std::string& what, int err) {
    error = "cannot write " + escape_bytes(path) + ": " + what + std::strerror(err);
    ::unlink(temp.c_str());
    return false;
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail("", errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail("", e);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail("", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return fail("renaming the temporary file: ", errno);
  return true;
}

}  // namespace convrt::report
