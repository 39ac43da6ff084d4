// The flags file: rows and the temporary-name writing.
#include "qc/flag_csv.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "common/catalogue.h"
#include "common/csv.h"
#include "common/text.h"
#include "common/value_text.h"

namespace convrt::qc {

std::string flag_csv_row(int station, std::string_view time, std::string_view element,
                         std::string_view check, std::string_view severity,
                         std::optional<double> value, std::string_view detail) {
  char buf[32];  // an int of at most 11 characters, or "%.15g" of a double: at most 23
  (void)std::snprintf(buf, sizeof buf, "%03d", station);
  std::string row = buf;
  row += ',' + csv_field(time) + ',' + csv_field(element) + ',' + csv_field(check) + ',' +
         csv_field(severity) + ',';
  if (value) {
    int decimals = -1;
    for (const catalogue::Element& e : catalogue::elements()) {
      if (!element.empty() && e.name == element) decimals = e.decimals;
    }
    // At the element's decimals when they show the value as it is; a value they would round
    // (a code figure of 4.5, one flagged for holding more decimals) keeps its own digits.
    const double scale = decimals >= 0 ? std::pow(10.0, decimals) : 0.0;
    if (decimals >= 0 && std::isfinite(*value) &&
        std::abs(*value * scale - std::round(*value * scale)) < 1e-6) {
      row += fixed_text(*value, decimals);
    } else {
      (void)std::snprintf(buf, sizeof buf, "%.15g", *value);
      row += buf;
    }
  }
  row += ',' + csv_field(detail) + "\r\n";
  return row;
}

bool PendingFile::write(const std::string& path, std::string_view bytes, std::string& error) {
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
  if (file_.open(path, error)) {
    file_.text() = bytes;
    if (file_.finish(error)) return true;
  }
  error = what + file_.failure_reason();
  return false;
}

bool PendingFile::commit(std::string& error) {
  if (file_.publish(error)) return true;
  error = "cannot write " + escape_bytes(path_) + ": " + file_.failure_reason();
  return false;
}

}  // namespace convrt::qc
