// The snapshot, the key columns, the station rows and the stored values of the reading commands.
#include "store/reading.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/utf8.h"
#include "store/schema.h"

namespace convrt::archive {

namespace {

// Opens an archive in one long read transaction, has SQLite check it, and turns raw columns into
// keys, station facts and numbers, or into text that names the row they stand in. open_snapshot
// comes first; a command then steps through its own queries and hands each row to the readers
// here, which never move the statement. A column that cannot be used does not end the run: it
// comes back as nullopt, a flag or a problem text built with sql_literal. The one state kept
// between calls is the pause hook, shared by set_pause_hook and pause_point through this
// function's static.
std::function<void(std::string_view)>& pause_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

// SQLite's primary result codes of a damaged file and of a file that is no database.
constexpr int kCorrupt = 11;
constexpr int kNotADatabase = 26;

// The lines of a failed quick_check named in the error; the rest are counted.
constexpr std::size_t kProblemsNamed = 1;

// Fifteen digits show 0.1 as "0.1", where seventeen would give 0.10000000000000001. A whole real
// loses its point: 90.0 reads "90".
std::string number_text(double v) {
  char buf[40];  // "%.15g" of a double: at most 23 characters
  (void)std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// A real of `col` that is finite and within [lo, hi]; a problem text for anything else but NULL.
std::optional<double> coordinate(const db::Statement& r, int col, std::string_view what, double lo,
                                 double hi, std::string& problems) {
  // A missing coordinate is no problem; only a value that is there and unusable adds to
  // `problems`.
  if (r.is_null(col)) return std::nullopt;
  const std::optional<double> v = r.column_number(col);
  if (v && std::isfinite(*v) && *v >= lo && *v <= hi) return v;
  if (!problems.empty()) problems += ", ";
  problems += std::string(what) + " " + sql_literal(r, col) + " is not a number from " +
              number_text(lo) + " to " + number_text(hi);
  return std::nullopt;
}

}  // namespace

bool quick_check(db::Database& db, const std::string& path, std::string& error) {
  std::string why;
  db::Statement s = db.prepare("PRAGMA quick_check", why);
  if (!s.valid()) {
    error = "cannot check " + path + ": " + why;
    return false;
  }
  // SQLite answers with the single row "ok" for a sound file, else with a row for each problem.
  std::vector<std::string> problems;
  if (!db::for_each_row(db, s, why, [&](const db::Statement& r) {
        const std::string line = r.column_text(0);
        if (line != "ok") problems.push_back(line);
      })) {
    // A page so damaged that the check cannot go on is a damaged file too.
    const int code = db.last_code() & 0xFF;
    // Only these two codes speak of the file. Any other, such as an interrupted query, says
    // nothing about damage and is told as a check that could not be made.
    if (code != kCorrupt && code != kNotADatabase) {
      error = "cannot check " + path + ": " + why;
      return false;
    }
    problems.push_back(why);
  }
  if (problems.empty()) return true;
  error = path + " is damaged: " + escape_bytes(problems.front());
  // Three problems give the first one and "(and 2 more)".
  if (problems.size() > kProblemsNamed) {
    error += " (and " + std::to_string(problems.size() - kProblemsNamed) + " more)";
  }
  error += "; nothing read from it";
  return false;
}

bool open_snapshot(const std::string& path, db::Database& db, std::string& error) {
  if (!open_archive(path, Access::kRead, db, error)) return false;
  std::string why;
  // BEGIN takes no snapshot by itself: the first read does, here the quick_check's.
  if (!db.exec("BEGIN", why)) {
    error = "cannot read " + path + ": " + why;
    return false;
  }
  // Checked inside the transaction, so the state checked is the state read later. Nothing here
  // ends the transaction; a COMMIT would let later queries see newer loads.
  return quick_check(db, path, error);
}

void set_pause_hook(std::function<void(std::string_view)> hook) { pause_hook() = std::move(hook); }

// Does nothing until a hook is set, and nothing again once an empty one is; the hook runs on the
// caller's thread, which waits for it.
void pause_point(std::string_view point) {
  if (pause_hook()) pause_hook()(point);
}

std::optional<int> station_key(const db::Statement& r, int col) {
  const std::optional<int64_t> v = r.column_integer(col);
  // Tested as 64 bits, before narrowing: cut to 32 bits, 4294967303 would pass for station 7.
  if (!v || *v < 0 || *v > kLargestStation) return std::nullopt;
  return static_cast<int>(*v);
}

std::optional<MonthKey> month_key(const db::Statement& r, int col) {
  const std::optional<int> station = station_key(r, col);
  const std::optional<int64_t> year = r.column_integer(col + 1);
  const std::optional<int64_t> month = r.column_integer(col + 2);
  if (!station || !year || !month || *year < kFirstYear || *year > kLastYear || *month < 1 ||
      *month > 12) {
    return std::nullopt;
  }
  return MonthKey{*station, static_cast<int>(*year), static_cast<int>(*month)};
}

std::string sql_literal(const db::Statement& r, int col) {
  // The type is asked for before the value, since SQLite may convert a column when it is read as
  // another type.
  switch (r.column_type(col)) {
    case db::Statement::Type::kNull:
      return "NULL";
    case db::Statement::Type::kInteger:
      return std::to_string(r.column_int(col));
    case db::Statement::Type::kReal:
      return number_text(r.column_double(col));
    case db::Statement::Type::kText: {
      std::string t = "'";
      for (const char c : escape_bytes(r.column_text(col))) {
        // Doubled after the escaping, so the quotes that end up in the text are the ones counted:
        // it's becomes 'it''s'.
        if (c == '\'') t += '\'';
        t += c;
      }
      return t + "'";
    }
    case db::Statement::Type::kBlob: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string t = "x'";
      for (const char c : r.column_text(col)) {
        // A plain char may be negative from 0x80 up, and would then index before the start of
        // kHex.
        const auto b = static_cast<unsigned char>(c);
        t += kHex[b >> 4];
        t += kHex[b & 15];
      }
      return t + "'";
    }
  }
  return "";
}

std::string month_key_text(const db::Statement& r, int col) {
  return "station " + sql_literal(r, col) + ", year " + sql_literal(r, col + 1) + ", month " +
         sql_literal(r, col + 2);
}

std::optional<StationFacts> read_station(const db::Statement& r, LeftOutRows& left_out) {
  const std::optional<int> station = station_key(r, 0);
  if (!station) {
    left_out.note("station " + sql_literal(r, 0));
    return std::nullopt;
  }
  StationFacts f;
  f.station = *station;
  if (!r.is_null(1)) {
    const std::string name = r.column_text(1);
    // Escaped only when it is not valid UTF-8, so accented names stay readable.
    f.name = valid_utf8(name) ? name : escape_bytes(name);
    f.has_name = true;
  }
  std::string problems;
  f.latitude = coordinate(r, 2, "latitude", -90, 90, problems);
  f.longitude = coordinate(r, 3, "longitude", -180, 180, problems);
  f.elevation_m =
      coordinate(r, 4, "elevation", store::kLowestElevationM, store::kHighestElevationM, problems);
  // Tested before the unit is looked at, so a bad unit does not cost the station its coordinates.
  if (!problems.empty()) {
    // One impossible coordinate makes the others doubtful: the station has none.
    f.latitude.reset();
    f.longitude.reset();
    f.elevation_m.reset();
  }
  if (!r.is_null(5)) {
    // Only a text counts: a blob of the bytes "kn" is reported, not accepted.
    const std::string unit = r.column_type(5) == db::Statement::Type::kText ? r.column_text(5) : "";
    if (unit == "m/s" || unit == "kn") {
      f.wind_speed_unit = unit;
    } else {
      if (!problems.empty()) problems += ", ";
      problems += "wind_speed_unit " + sql_literal(r, 5) + " is neither m/s nor kn";
    }
  }
  if (!problems.empty()) f.problem = "station " + std::to_string(f.station) + ": " + problems;
  return f;
}

StoredValue stored_value(const db::Statement& r, int col) {
  // Missing and unusable both come without a number; the flag tells them apart, false here and
  // true at the end.
  if (r.is_null(col)) return {};
  const std::optional<double> v = r.column_number(col);
  if (v && std::isfinite(*v) && std::fabs(*v) < kLargestValue) return {v, false};
  return {std::nullopt, true};
}

}  // namespace convrt::archive
