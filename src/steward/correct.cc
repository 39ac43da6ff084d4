// Corrections: read and checked by the command's rules; the store checks them against the
// archive and writes them whole in one transaction with their audit entries.
#include "steward/correct.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <tuple>

#include "archive/commands.h"
#include "common/catalogue.h"
#include "common/text.h"
#include "common/value_text.h"
#include "steward/history.h"
#include "store/who.h"

namespace convrt::steward {

namespace {

namespace cat = convrt::catalogue;
using store::point_text;

// The fields of one CSV line (RFC 4180 quoting); false for a quote left open.
bool split_csv(std::string_view line, std::vector<std::string>& fields) {
  fields.assign(1, "");
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return !quoted;
}

std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string where(const CorrectionRequest& r) {
  return r.line > 0 ? "line " + std::to_string(r.line) + ": " : "";
}

// The catalogue's names of the elements that can be corrected, for a refusal.
std::string element_names() {
  std::string names;
  for (const cat::Element& e : cat::elements()) {
    if (e.scope == cat::Scope::kKey) continue;
    names += (names.empty() ? "" : ", ") + std::string(e.name);
  }
  return names;
}

// Checks `r` against the catalogue (the element, the reason, the depth, a whole number where
// the element takes one): false with `error` set, without the line of a file. The store then
// checks the point and the limits against the archive.
bool check_request(const CorrectionRequest& r, std::string& error) {
  const std::optional<cat::Element> e = archive::element_named(r.element);
  if (!e) {
    error =
        "unknown element \"" + r.element + "\" (the catalogue's names: " + element_names() + ")";
    return false;
  }
  if (r.reason.find_first_not_of(" \t") == std::string::npos) {
    error = point_text(r) + ": the reason is empty: say why";
    return false;
  }
  if (e->scope == cat::Scope::kSoil) {
    bool known = false;
    for (int d : cat::kSoilDepthsCm) known = known || d == r.depth_cm;
    if (!known) {
      error = point_text(r) + ": a soil temperature needs its depth (5, 10, 20, 30, 50 or 100 cm)";
      return false;
    }
  } else if (r.depth_cm != 0) {
    error = point_text(r) + ": only the soil temperature ts has a depth";
    return false;
  }
  // NaN is no value: said so before the store finds it beyond the limits (an empty value sets
  // the value missing).
  if (r.value && !std::isfinite(*r.value)) {
    error = point_text(r) + ": the value is not a number (--missing sets it missing)";
    return false;
  }
  const bool whole = e->type == cat::Type::kInteger || e->type == cat::Type::kCode;
  if (r.value && whole && *r.value != std::floor(*r.value)) {
    error = point_text(r) + ": " + std::string(e->name) + " is a whole number, not " +
            archive::element_value_text("", r.value);
    return false;
  }
  return true;
}

// The bytes of the file at `path`; false with the reason in `error` (a folder cannot be read
// either).
bool read_whole(const std::string& path, std::string& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = errno_text(errno);
    return false;
  }
  char buffer[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const int failure = std::ferror(f) != 0 ? errno : 0;
  // Closing a stream only read flushes nothing: what was read is all there is to know.
  (void)std::fclose(f);
  if (failure != 0) {
    error = errno_text(failure);
    return false;
  }
  return true;
}

}  // namespace

bool parse_corrections(std::string_view text, std::vector<CorrectionRequest>& out,
                       std::string& error) {
  // A spreadsheet's "CSV UTF-8" starts with a byte-order mark.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  std::istringstream in{std::string(text)};
  std::string line;
  int number_of_line = 0;
  std::vector<std::string> f;
  while (std::getline(in, line)) {
    ++number_of_line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string at = "line " + std::to_string(number_of_line) + ": ";
    if (!split_csv(line, f)) {
      error = at + "a quoted field is not closed";
      return false;
    }
    if (number_of_line == 1 && f[0] == "station") continue;
    if (f.size() != 5 && f.size() != 6) {
      error = at + "expected station,time,element,value,reason[,depth_cm], found " +
              std::to_string(f.size()) + " fields";
      return false;
    }
    CorrectionRequest r;
    r.line = number_of_line;
    const std::optional<double> station = number(f[0]);
    if (!station || *station < 0 || *station > 999 || *station != std::floor(*station)) {
      error = at + "station \"" + escape_bytes(f[0]) + "\" is not a station index (0 to 999)";
      return false;
    }
    r.station = static_cast<int>(*station);
    r.time = f[1];
    r.element = f[2];
    if (!f[3].empty()) {
      r.value = number(f[3]);
      if (!r.value) {
        error = at + "value \"" + escape_bytes(f[3]) + "\" is not a number (empty: missing)";
        return false;
      }
    }
    r.reason = f[4];
    if (f.size() == 6 && !f[5].empty()) {
      const std::optional<double> depth = number(f[5]);
      if (!depth || *depth != std::floor(*depth) || *depth < 1 || *depth > 1000) {
        error = at + "depth \"" + escape_bytes(f[5]) + "\" is not a depth in cm";
        return false;
      }
      r.depth_cm = static_cast<int>(*depth);
    }
    out.push_back(std::move(r));
  }
  return true;
}

bool apply_corrections(store::StewardSession& session,
                       const std::vector<CorrectionRequest>& requests, const std::string& by,
                       std::string& error) {
  const std::vector<store::Correction> corrections(requests.begin(), requests.end());
  // The command's rules for each request, in order, before the store checks it against the
  // archive: the catalogue's, and each point once.
  std::map<std::tuple<int, std::string, std::string, int>, int> seen;
  const auto screen = [&](size_t i) -> store::Outcome {
    const CorrectionRequest& r = requests[i];
    std::string refusal;
    if (!check_request(r, refusal)) return store::failure(store::Outcome::Kind::kOther, refusal);
    const auto [it, fresh] =
        seen.emplace(std::tuple(r.station, r.time, r.element, r.depth_cm), r.line);
    if (!fresh) {
      return store::failure(
          store::Outcome::Kind::kOther,
          point_text(r) + ": corrected twice" +
              (it->second > 0 ? " (also on line " + std::to_string(it->second) + ")" : ""));
    }
    return {};
  };
  size_t refused = SIZE_MAX;
  const store::Outcome o = session.correct(corrections, by, screen, refused);
  if (o.ok()) return true;
  error = (refused < requests.size() ? where(requests[refused]) : "") + o.message;
  return false;
}

int run_correct(const CorrectOptions& o, std::ostream& out, std::ostream& err) {
  std::string error;
  if (!check_by(o.by, error)) {
    err << "convrt-archive: " << error << "\n";
    return archive::kExitUsage;
  }
  std::vector<CorrectionRequest> requests;
  if (!o.file.empty()) {
    std::string bytes;
    if (!read_whole(o.file, bytes, error)) {
      err << "convrt-archive: cannot read " << escape_bytes(o.file) << ": " << error << "\n";
      return archive::kExitFailure;
    }
    if (!parse_corrections(bytes, requests, error)) {
      err << "convrt-archive: " << escape_bytes(o.file) << ", " << escape_bytes(error)
          << "; nothing was corrected\n";
      return archive::kExitFailure;
    }
    if (requests.empty()) {
      err << "convrt-archive: " << escape_bytes(o.file)
          << " holds no correction (station,time,element,value,reason a line); nothing was "
             "corrected\n";
      return archive::kExitFailure;
    }
  } else {
    requests.push_back(o.single);
  }
  StewardArchive stewardship;
  if (!stewardship.open(o.db, store::StewardAccess::kWrite, error)) {
    err << "convrt-archive: " << escape_bytes(error) << "\n";
    return archive::kExitFailure;
  }
  const std::string by = who_acts(o.by, *stewardship.session);
  if (!apply_corrections(*stewardship.session, requests, by, error)) {
    err << "convrt-archive: " << (o.file.empty() ? "" : escape_bytes(o.file) + ", ")
        << escape_bytes(error) << "; nothing was corrected\n";
    return archive::kExitFailure;
  }
  out << "corrections: " << requests.size() << " (by " << by << ")\n";
  return archive::kExitOk;
}

}  // namespace convrt::steward
