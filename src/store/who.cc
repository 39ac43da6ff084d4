// The login name and the time stamp of the audit trail.
#include "store/who.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/environment.h"
#include "common/value_text.h"

namespace convrt::archive {

std::string login_name() {
  const uid_t uid = ::getuid();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  for (const char* variable : {"USER", "LOGNAME"}) {
    std::string name = environment_text(variable);
    if (!name.empty()) return name;
  }
  return "uid " + std::to_string(uid);
}

std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buf[32];
  // A clock that cannot be read as a date, or a year too long for the buffer: no time then.
  if (::gmtime_r(&now, &tm) == nullptr) return "";
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return "";
  return buf;
}

std::optional<catalogue::Element> element_named(std::string_view name) {
  for (const catalogue::Element& e : catalogue::elements()) {
    if (e.scope != catalogue::Scope::kKey && e.name == name) return e;
  }
  return std::nullopt;
}

std::string element_value_text(std::string_view name, std::optional<double> value) {
  if (!value) return "missing";
  std::string out;
  const std::optional<catalogue::Element> e = element_named(name);
  if (e && std::isfinite(*value)) {
    append_value(out, *value, e->decimals);
    return out;
  }
  char buf[40];  // "%g" of a double: at most 13 characters
  (void)std::snprintf(buf, sizeof buf, "%g", *value);
  return buf;
}

}  // namespace convrt::archive
