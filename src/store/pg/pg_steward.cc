// The stewardship session of the archive on a PostgreSQL server: the qc_flag, correction and
// audit tables and the correction_state view, read and written on one connection, with the same
// rules and messages as the SQLite archive's session.
#include "store/pg/pg_steward.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <tuple>

#include "common/calendar.h"
#include "common/catalogue.h"
#include "store/pg/connection.h"
#include "store/pg/sessions.h"
#include "store/who.h"

namespace convrt::store {

namespace {

namespace cat = convrt::catalogue;
using Kind = Outcome::Kind;

// The conditions on the time column `column` (an SQL expression) of `s`, with their
// parameters appended to `params`: from the first month on and before the month after the last,
// compared bytewise as SQLite compares texts ("YYYY-MM" sorts below every time and date of the
// month and above every one of the months before).
std::string time_conditions(const StewardSelection& s, const std::string& column,
                            std::vector<pg::Param>& params) {
  std::string sql;
  if (s.from) {
    params.push_back(pg::param(year_month_text(*s.from)));
    sql += " AND " + column + " COLLATE \"C\" >= $" + std::to_string(params.size());
  }
  if (s.to) {
    params.push_back(pg::param(year_month_text(next_month(*s.to))));
    sql += " AND " + column + " COLLATE \"C\" < $" + std::to_string(params.size());
  }
  return sql;
}

// The old or new value of an audit row at column `c`: a number when its text is one (a status
// or a checksum, which starts with no sign or digit or is no number, stays a text).
AuditValue audit_value(const pg::Rows& rows, int r, int c) {
  AuditValue v;
  if (rows.is_null(r, c)) {
    v.none = true;
    return v;
  }
  const std::string text = rows.text(r, c);
  const bool numeric_start = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                               text[0] == '-' || text[0] == '+' || text[0] == '.');
  if (numeric_start) v.number = pg::number_of(text);
  if (!v.number) v.text = text;
  return v;
}

// The year and month of a time or date text ("1996-10-13T03:00:00Z", "1996-10-13"); nullopt
// when it does not start with them.
std::optional<YearMonth> month_of(const std::string& time) {
  if (time.size() < 7 || time[4] != '-') return std::nullopt;
  int year = 0, month = 0;
  const char* text = time.data();
  if (std::from_chars(text, text + 4, year).ptr != text + 4) return std::nullopt;
  if (std::from_chars(text + 5, text + 7, month).ptr != text + 7) return std::nullopt;
  if (year < 1 || month < 1 || month > 12) return std::nullopt;
  return YearMonth{year, month};
}

// Who the server says the user is, and whether the user may name someone else.
struct ServerUser {
  std::string name;       // current_user
  std::string owner;      // the role owning the archive's tables
  bool may_name = false;  // a member of that role (a superuser is a member of every role)
};

class PgSteward final : public StewardSession {
 public:
  PgSteward(std::unique_ptr<pg::Connection> c, StewardAccess access, ServerUser user)
      : c_(std::move(c)), access_(access), user_(std::move(user)) {}

  std::string default_by() override { return user_.name; }

  Outcome flags(const FlagSelection& selection, std::vector<ReviewedFlag>& out) override {
    std::vector<pg::Param> params{pg::param(selection.status)};
    const std::string sql =
        "SELECT rowid, station, time, element, \"check\", severity, value, detail, status, "
        "coalesce(reviewed_by, ''), coalesce(reviewed_at, ''), coalesce(note, '') FROM qc_flag "
        "WHERE ($1 = '' OR status = $1)" +
        time_conditions(selection.where, "time", params) +
        " ORDER BY station, time COLLATE \"C\", element COLLATE \"C\", \"check\" COLLATE \"C\", "
        "rowid";
    pg::Rows rows;
    if (Outcome o = query(sql, params, rows); !o.ok()) return o;
    const std::vector<std::string>& checks = selection.checks;
    for (int i = 0; i < rows.rows(); ++i) {
      ReviewedFlag f;
      f.station = static_cast<int>(rows.integer(i, 1).value_or(0));
      if (!selects_station(selection.where, f.station)) continue;
      f.check = rows.text(i, 4);
      if (!checks.empty() && std::find(checks.begin(), checks.end(), f.check) == checks.end()) {
        continue;
      }
      f.id = rows.integer(i, 0).value_or(0);
      f.time = rows.text(i, 2);
      f.element = rows.text(i, 3);
      f.severity = rows.text(i, 5);
      f.value = rows.number(i, 6);
      f.detail = rows.text(i, 7);
      f.status = rows.text(i, 8);
      f.reviewed_by = rows.text(i, 9);
      f.reviewed_at = rows.text(i, 10);
      f.note = rows.text(i, 11);
      out.push_back(std::move(f));
    }
    return {};
  }

  Outcome review(const std::vector<int64_t>& ids, Verdict verdict, const std::string& reason,
                 const std::string& by) override {
    if (ids.empty()) return failure(Kind::kOther, "no flag to review");
    if (access_ == StewardAccess::kRead) return read_only_session();
    if (Outcome o = allowed(by); !o.ok()) return o;
    pg::Transaction t(*c_);
    if (Outcome o = begin(t); !o.ok()) return o;
    // Every flag is found, its row locked, before anything is written (so that a refusal takes
    // no number of the audit's): a review committing meanwhile is waited for, and the audit
    // records the status this review replaces. The rows are locked in number order, so two
    // reviews never wait for each other in a circle.
    const std::set<int64_t> unique(ids.begin(), ids.end());
    std::vector<pg::Rows> found;
    for (const int64_t id : unique) {
      pg::Rows flag;
      if (Outcome o = query(
              "SELECT station, time, element, status FROM qc_flag WHERE rowid = $1 FOR UPDATE",
              {pg::param(id)}, flag);
          !o.ok()) {
        return o;
      }
      if (flag.rows() == 0) {
        return no_such_flag(id);
      }
      found.push_back(std::move(flag));
    }
    const std::string at = archive::utc_now_text();
    size_t i = 0;
    for (const int64_t id : unique) {
      const pg::Rows& flag = found[i++];
      pg::Rows none;
      if (Outcome o =
              query("UPDATE qc_flag SET status = $2, reviewed_by = $3, reviewed_at = $4, note = $5 "
                    "WHERE rowid = $1",
                    {pg::param(id), pg::param(verdict_status(verdict)), pg::param(by),
                     pg::param(at), pg::param(reason)},
                    none);
          !o.ok()) {
        return o;
      }
      if (Outcome o =
              append_audit({pg::param(at), pg::param(by), pg::param(verdict_action(verdict)),
                            pg::param(flag.integer(0, 0).value_or(0)), pg::param(flag.text(0, 1)),
                            pg::param(flag.text(0, 2)), pg::param(flag.text(0, 3)),
                            pg::param(verdict_status(verdict)), pg::param(reason)});
          !o.ok()) {
        return o;
      }
    }
    return commit(t);
  }

  Outcome correct(const std::vector<Correction>& corrections, const std::string& by,
                  const std::function<Outcome(size_t index)>& screen, size_t& refused) override {
    refused = SIZE_MAX;
    if (access_ == StewardAccess::kRead) return read_only_session();
    if (Outcome o = allowed(by); !o.ok()) return o;
    pg::Transaction t(*c_);
    if (Outcome o = begin(t); !o.ok()) return o;
    // The load lock of every station-month corrected, in key order (so that two corrections
    // never wait for each other in a circle): a load of the month and another correction of it
    // wait for this one, and this one for them.
    std::set<std::tuple<int, int, int>> months;
    for (const Correction& c : corrections) {
      const std::optional<YearMonth> ym = month_of(c.time);
      if (ym && pg::station_month_key(c.station, ym->year, ym->month)) {
        months.emplace(c.station, ym->year, ym->month);
      }
    }
    for (const auto& [station, year, month] : months) {
      if (std::optional<pg::Error> e = pg::lock_station_month(*c_, station, year, month)) {
        return pg::outcome_of(*e);
      }
    }
    // Everything is checked before anything is written.
    CorrectionLookups lookups;
    lookups.loaded_value = [this](const Correction& c, const cat::Element& e, bool& held,
                                  std::optional<double>& value) {
      return loaded_value(c, e, held, value);
    };
    lookups.wind_unit = [this](int station, std::string& wind_unit) {
      pg::Rows unit;
      if (Outcome o = query("SELECT coalesce(wind_speed_unit, '') FROM station WHERE station = $1",
                            {pg::param(int64_t{station})}, unit);
          !o.ok()) {
        return o;
      }
      if (unit.rows() > 0) wind_unit = unit.text(0, 0);
      return Outcome{};
    };
    lookups.corrected_value = [this](const Correction& c, std::optional<double>& value) {
      pg::Rows earlier;
      if (Outcome o = query(
              "SELECT value FROM correction WHERE station = $1 AND time = $2 AND element = $3 "
              "AND depth_cm = $4 AND stale = 0",
              {pg::param(int64_t{c.station}), pg::param(c.time), pg::param(c.element),
               pg::param(int64_t{c.depth_cm})},
              earlier);
          !o.ok()) {
        return o;
      }
      if (earlier.rows() > 0) value = earlier.number(0, 0);
      return Outcome{};
    };
    std::vector<CheckedCorrection> checked;
    if (Outcome o = check_corrections(corrections, screen, lookups, checked, refused); !o.ok()) {
      return o;
    }
    const std::string at = archive::utc_now_text();
    for (size_t i = 0; i < corrections.size(); ++i) {
      const Correction& c = corrections[i];
      pg::Rows none;
      if (Outcome o = query(
              "INSERT INTO correction(station, time, element, depth_cm, value, reason, "
              "corrected_by, corrected_at, original, stale) VALUES ($1, $2, $3, $4, $5, $6, $7, "
              "$8, $9, 0) ON CONFLICT(station, time, element, depth_cm) DO UPDATE SET value = "
              "excluded.value, reason = excluded.reason, corrected_by = excluded.corrected_by, "
              "corrected_at = excluded.corrected_at, original = excluded.original, stale = 0",
              {pg::param(int64_t{c.station}), pg::param(c.time), pg::param(c.element),
               pg::param(int64_t{c.depth_cm}), double_param(c.value), pg::param(c.reason),
               pg::param(by), pg::param(at), double_param(checked[i].original)},
              none);
          !o.ok()) {
        return o;
      }
      if (Outcome o = append_audit({pg::param(at), pg::param(by), pg::param("correct"),
                                    pg::param(int64_t{c.station}), pg::param(c.time),
                                    pg::param(audit_element(c)), pg::real_param(checked[i].before),
                                    pg::real_param(c.value), pg::param(c.reason)});
          !o.ok()) {
        return o;
      }
    }
    return commit(t);
  }

  Outcome audit(const StewardSelection& selection, std::vector<AuditRecord>& out) override {
    std::vector<pg::Param> params;
    const std::string sql =
        "SELECT id, at, \"by\", action, station, time, element, \"old\", \"new\", reason FROM "
        "audit WHERE true" +
        time_conditions(selection, "coalesce(time, '')", params) + " ORDER BY id";
    pg::Rows rows;
    if (Outcome o = query(sql, params, rows); !o.ok()) return o;
    for (int i = 0; i < rows.rows(); ++i) {
      AuditRecord a;
      if (!rows.is_null(i, 4)) a.station = static_cast<int>(rows.integer(i, 4).value_or(0));
      if (a.station && !selects_station(selection, *a.station)) continue;
      a.id = rows.integer(i, 0).value_or(0);
      a.at = rows.text(i, 1);
      a.by = rows.text(i, 2);
      a.action = rows.text(i, 3);
      a.time = rows.text(i, 5);
      a.element = rows.text(i, 6);
      a.old_value = audit_value(rows, i, 7);
      a.new_value = audit_value(rows, i, 8);
      a.reason = rows.text(i, 9);
      out.push_back(std::move(a));
    }
    return {};
  }

  Outcome stale_corrections(const StewardSelection& selection,
                            std::vector<StaleCorrection>& out) override {
    std::vector<pg::Param> params;
    const std::string sql =
        "SELECT station, time, element, depth_cm, original, value, current, corrected_by, "
        "corrected_at, reason FROM correction_state WHERE stale = 1" +
        time_conditions(selection, "time", params) +
        " ORDER BY station, time COLLATE \"C\", element COLLATE \"C\", depth_cm";
    pg::Rows rows;
    if (Outcome o = query(sql, params, rows); !o.ok()) return o;
    for (int i = 0; i < rows.rows(); ++i) {
      StaleCorrection c;
      c.station = static_cast<int>(rows.integer(i, 0).value_or(0));
      if (!selects_station(selection, c.station)) continue;
      c.time = rows.text(i, 1);
      c.element = rows.text(i, 2);
      c.depth_cm = static_cast<int>(rows.integer(i, 3).value_or(0));
      c.original = rows.number(i, 4);
      c.value = rows.number(i, 5);
      c.current = rows.number(i, 6);
      c.corrected_by = rows.text(i, 7);
      c.corrected_at = rows.text(i, 8);
      c.reason = rows.text(i, 9);
      out.push_back(std::move(c));
    }
    return {};
  }

 private:
  static pg::Param double_param(const std::optional<double>& v) {
    return v ? pg::param(*v) : pg::null_param();
  }

  // Whether `by` may be recorded: the database user, or anyone when the user may name others.
  Outcome allowed(const std::string& by) const {
    if (by == user_.name || user_.may_name) return {};
    return failure(Kind::kOther, "--by " + by +
                                     " is not allowed on the server: the audit names "
                                     "the database user (" +
                                     user_.name +
                                     "); only a member of the role owning the archive (" +
                                     user_.owner + ") may name someone else");
  }

  Outcome query(const std::string& sql, const std::vector<pg::Param>& params, pg::Rows& rows) {
    return pg::query(*c_, sql, params, rows);
  }

  // Begins `t` as a writer, which a check running holds off.
  Outcome begin(pg::Transaction& t) {
    if (std::optional<pg::Error> e = t.begin()) return pg::outcome_of(*e);
    if (std::optional<pg::Error> e = pg::hold_off_checks(*c_)) return pg::outcome_of(*e);
    return {};
  }

  static Outcome commit(pg::Transaction& t) {
    if (std::optional<pg::Error> e = t.commit()) return pg::outcome_of(*e);
    return {};
  }

  // The loaded value at the point of `c` (of element `e`) in `value`; `held` false when the
  // archive holds no row there (a depth asked of an element that has none included).
  Outcome loaded_value(const Correction& c, const cat::Element& e, bool& held,
                       std::optional<double>& value) {
    std::string sql = "SELECT " + std::string(e.name);
    switch (e.scope) {
      case cat::Scope::kHour:
        sql += " FROM observation WHERE station = $1 AND time = $2 AND $3::integer = 0";
        break;
      case cat::Scope::kDaily:
        sql += " FROM daily WHERE station = $1 AND date = $2 AND $3::integer = 0";
        break;
      case cat::Scope::kSoil:
        sql += " FROM soil WHERE station = $1 AND time = $2 AND depth_cm = $3";
        break;
      case cat::Scope::kKey:
        held = false;
        return {};
    }
    pg::Rows rows;
    if (Outcome o = query(
            sql, {pg::param(int64_t{c.station}), pg::param(c.time), pg::param(int64_t{c.depth_cm})},
            rows);
        !o.ok()) {
      return o;
    }
    held = rows.rows() > 0;
    if (held) value = rows.number(0, 0);
    return {};
  }

  // Appends an audit row (inside the caller's transaction): at, by, action, station, time,
  // element, old, new, reason.
  Outcome append_audit(const std::vector<pg::Param>& values) {
    pg::Rows none;
    return query(
        "INSERT INTO audit(at, \"by\", action, station, time, element, \"old\", \"new\", reason) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        values, none);
  }

  std::unique_ptr<pg::Connection> c_;
  StewardAccess access_;
  ServerUser user_;
};

}  // namespace

std::unique_ptr<StewardSession> open_pg_steward(const std::string& location, StewardAccess access,
                                                Outcome& outcome) {
  std::unique_ptr<pg::Connection> c =
      pg::connect_waiting(location, pg::Prepare::kExisting, kBusyTimeoutMs, outcome);
  if (!c) return nullptr;
  pg::Rows rows;
  if (std::optional<pg::Error> e = c->exec(
          "SELECT current_user, pg_get_userbyid(relowner), pg_has_role(current_user, relowner, "
          "'MEMBER') FROM pg_class WHERE oid = 'audit'::regclass",
          {}, &rows)) {
    outcome = pg::outcome_of(*e);
    return nullptr;
  }
  ServerUser user;
  if (rows.rows() == 1) {
    user.name = rows.text(0, 0);
    user.owner = rows.text(0, 1);
    user.may_name = rows.text(0, 2) == "t";
  }
  outcome = {};
  return std::make_unique<PgSteward>(std::move(c), access, std::move(user));
}

}  // namespace convrt::store
