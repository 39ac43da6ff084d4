// Corrections: read, checked whole, then written in one transaction with their audit entries.
#include "steward/correct.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <tuple>

#include "archive/commands.h"
#include "archive/schema.h"
#include "archive/who.h"
#include "common/catalogue.h"
#include "common/text.h"
#include "common/value_text.h"
#include "steward/history.h"

namespace convrt::steward {

namespace {

namespace cat = convrt::catalogue;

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

std::string point_text(const CorrectionRequest& r) {
  char station[16];
  std::snprintf(station, sizeof station, "%03d", r.station);
  return std::string("station ") + station + " " + r.time + " " + r.element +
         (r.depth_cm > 0 ? " at " + std::to_string(r.depth_cm) + " cm" : "");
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

// The loaded value at the request's point: false with `error` set when the archive holds no row
// there.
bool original_value(db::Database& db, const CorrectionRequest& r, const cat::Element& e,
                    std::optional<double>& original, std::string& wind_unit, std::string& error) {
  std::string sql;
  switch (e.scope) {
    case cat::Scope::kHour:
      sql = "SELECT " + std::string(e.name) + " FROM observation WHERE station = ?1 AND time = ?2";
      break;
    case cat::Scope::kDaily:
      sql = "SELECT " + std::string(e.name) + " FROM daily WHERE station = ?1 AND date = ?2";
      break;
    case cat::Scope::kSoil:
      sql = "SELECT " + std::string(e.name) +
            " FROM soil WHERE station = ?1 AND time = ?2 AND depth_cm = ?3";
      break;
    case cat::Scope::kKey:
      return false;
  }
  db::Statement s = db.prepare(sql, error);
  if (!s.valid()) return false;
  s.bind(1, r.station).bind_text(2, r.time);
  if (e.scope == cat::Scope::kSoil) s.bind(3, r.depth_cm);
  switch (s.step()) {
    case db::Statement::Step::kRow:
      original = s.column_number(0);
      break;
    case db::Statement::Step::kDone:
      error = where(r) + point_text(r) + ": the archive holds no " +
              (e.scope == cat::Scope::kDaily ? "day" : "observation") + " of the station at " +
              r.time;
      return false;
    case db::Statement::Step::kError:
      error = db.last_error();
      return false;
  }
  db::Statement unit =
      db.prepare("SELECT coalesce(wind_speed_unit, '') FROM station WHERE station = ?1", error);
  if (!unit.valid()) return false;
  unit.bind(1, r.station);
  if (unit.step() == db::Statement::Step::kRow) wind_unit = unit.column_text(0);
  return true;
}

// Checks `r` against the catalogue; the element through `element`.
bool check_request(const CorrectionRequest& r, cat::Element& element, std::string& error) {
  const std::optional<cat::Element> e = archive::element_named(r.element);
  if (!e) {
    error = where(r) + "unknown element \"" + r.element +
            "\" (the catalogue's names: " + element_names() + ")";
    return false;
  }
  element = *e;
  if (r.reason.find_first_not_of(" \t") == std::string::npos) {
    error = where(r) + point_text(r) + ": the reason is empty: say why";
    return false;
  }
  if (e->scope == cat::Scope::kSoil) {
    bool known = false;
    for (int d : cat::kSoilDepthsCm) known = known || d == r.depth_cm;
    if (!known) {
      error = where(r) + point_text(r) + ": a soil temperature needs its depth (5, 10, 20, 30, " +
              "50 or 100 cm)";
      return false;
    }
  } else if (r.depth_cm != 0) {
    error = where(r) + point_text(r) + ": only the soil temperature ts has a depth";
    return false;
  }
  // NaN would pass every limit and be stored as NULL: "set missing" without saying so.
  if (r.value && !std::isfinite(*r.value)) {
    error = where(r) + point_text(r) + ": the value is not a number (--missing sets it missing)";
    return false;
  }
  const bool whole = e->type == cat::Type::kInteger || e->type == cat::Type::kCode;
  if (r.value && whole && *r.value != std::floor(*r.value)) {
    error = where(r) + point_text(r) + ": " + std::string(e->name) + " is a whole number, not " +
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
    error = std::strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const int failure = std::ferror(f) != 0 ? errno : 0;
  std::fclose(f);
  if (failure != 0) {
    error = std::strerror(failure);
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

bool apply_corrections(db::Database& db, const std::vector<CorrectionRequest>& requests,
                       const std::string& by, std::string& error) {
  db::Transaction t(db);
  if (!t.begun()) {
    error = t.error();
    return false;
  }
  // Everything is checked before anything is written.
  struct Checked {
    const CorrectionRequest* r;
    std::optional<double> original;  // the loaded value
    std::optional<double> before;    // the final value it replaces (an earlier correction's)
  };
  std::vector<Checked> checked;
  std::map<std::tuple<int, std::string, std::string, int>, int> seen;
  db::Statement earlier = db.prepare(
      "SELECT value FROM correction WHERE station = ?1 AND time = ?2 AND element = ?3 AND "
      "depth_cm = ?4 AND stale = 0",
      error);
  if (!earlier.valid()) return false;
  for (const CorrectionRequest& r : requests) {
    cat::Element e;
    if (!check_request(r, e, error)) return false;
    const auto [it, fresh] =
        seen.emplace(std::tuple(r.station, r.time, r.element, r.depth_cm), r.line);
    if (!fresh) {
      error = where(r) + point_text(r) + ": corrected twice" +
              (it->second > 0 ? " (also on line " + std::to_string(it->second) + ")" : "");
      return false;
    }
    Checked c{&r, std::nullopt, std::nullopt};
    std::string wind_unit;
    if (!original_value(db, r, e, c.original, wind_unit, error)) return false;
    double low = e.valid_min, high = e.valid_max;
    if (e.unit == cat::kStationWindUnit) high = cat::wind_speed_limit(wind_unit);
    if (r.value && (*r.value < low || *r.value > high)) {
      error = where(r) + point_text(r) + ": " + archive::element_value_text(r.element, r.value) +
              " is out of the limits of " + std::string(e.name) + " (" +
              archive::element_value_text(r.element, low) + " to " +
              archive::element_value_text(r.element, high) +
              (e.unit.empty() ? "" : " " + std::string(e.unit)) + ")";
      return false;
    }
    c.before = c.original;
    earlier.reset();
    earlier.bind(1, r.station).bind_text(2, r.time).bind_text(3, r.element).bind(4, r.depth_cm);
    if (earlier.step() == db::Statement::Step::kRow) c.before = earlier.column_number(0);
    earlier.reset();
    checked.push_back(c);
  }
  db::Statement upsert = db.prepare(
      "INSERT INTO correction(station, time, element, depth_cm, value, reason, corrected_by, "
      "corrected_at, original, stale) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0) ON "
      "CONFLICT(station, time, element, depth_cm) DO UPDATE SET value = excluded.value, reason "
      "= excluded.reason, corrected_by = excluded.corrected_by, corrected_at = "
      "excluded.corrected_at, original = excluded.original, stale = 0",
      error);
  if (!upsert.valid()) return false;
  const std::string at = archive::utc_now_text();
  for (const Checked& c : checked) {
    const CorrectionRequest& r = *c.r;
    upsert.reset();
    upsert.bind(1, r.station).bind_text(2, r.time).bind_text(3, r.element).bind(4, r.depth_cm);
    upsert.bind(5, r.value).bind_text(6, r.reason).bind_text(7, by).bind_text(8, at);
    upsert.bind(9, c.original);
    if (!upsert.run()) {
      error = db.last_error();
      return false;
    }
    AuditEntry e;
    e.at = at;
    e.by = by;
    e.action = "correct";
    e.station = r.station;
    e.time = r.time;
    e.element = r.depth_cm > 0 ? r.element + "@" + std::to_string(r.depth_cm) : r.element;
    e.old_number = c.before;
    e.new_number = r.value;
    e.reason = r.reason;
    if (!append_audit(db, e, error)) return false;
  }
  if (!t.commit()) {
    error = t.error();
    return false;
  }
  return true;
}

int run_correct(const CorrectOptions& o, std::ostream& out, std::ostream& err) {
  std::string by, error;
  if (!resolve_by(o.by, by, error)) {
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
  db::Database db;
  if (!archive::open_archive(o.db, archive::Access::kWrite, db, error)) {
    err << "convrt-archive: " << escape_bytes(error) << "\n";
    return archive::kExitFailure;
  }
  if (!apply_corrections(db, requests, by, error)) {
    err << "convrt-archive: " << (o.file.empty() ? "" : escape_bytes(o.file) + ", ")
        << escape_bytes(error) << "; nothing was corrected\n";
    return archive::kExitFailure;
  }
  out << "corrections: " << requests.size() << " (by " << by << ")\n";
  return archive::kExitOk;
}

}  // namespace convrt::steward
