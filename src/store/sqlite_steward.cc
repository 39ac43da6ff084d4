// The stewardship session of the SQLite archive: the qc_flag, correction and audit tables and
// the correction_state view, read and written on one connection.
#include "store/sqlite_steward.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

#include "common/calendar.h"
#include "common/catalogue.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/sqlite_store.h"
#include "store/who.h"

namespace convrt::store {

namespace {

namespace cat = convrt::catalogue;
using Kind = Outcome::Kind;

// "YYYY-MM": compared as text, it sorts below every time and date of the month and above
// every one of the months before.
std::string month_text(const YearMonth& ym) { return year_month_text(ym); }

// The bounds of the times of `s` as text: lower below every time of the first month, upper
// above every time of the last ("" and "~", which sorts after every digit, for open ends).
struct TimeBounds {
  // The lower bound is inclusive and the upper exclusive, so every query pairs them as >= and <.
  std::string lower, upper;
};

// February to March 2001 gives "2001-02" and "2001-04": "2001-03-31" sorts below the upper bound,
// while "2001-04-01" begins with it and so sorts above. For December 2001 the upper bound is
// "2002-01".
TimeBounds time_bounds(const StewardSelection& s) {
  TimeBounds b{"", "~"};
  if (s.from) b.lower = month_text(*s.from);
  if (s.to) b.upper = month_text(next_month(*s.to));
  return b;
}

// An entry to append to the audit: old and new a number (nullopt: missing) or, when the text is
// not empty, a text.
struct AuditEntry {
  std::string at, by, action;
  int station = 0;
  std::string time, element;
  // Stored only when the text of the same side is empty.
  std::optional<double> old_number, new_number;
  std::string old_text, new_text;
  std::string reason;
};

// The old or new value of an audit row at column `col`.
AuditValue audit_value(const db::Statement& r, int col) {
  // NULL is tested first, because it has no number either and would otherwise pass for an empty
  // text. Then a number is tried, and what is no number is kept as text.
  AuditValue v;
  if (r.is_null(col)) {
    v.none = true;
    return v;
  }
  v.number = r.column_number(col);
  if (!v.number) v.text = r.column_text(col);
  return v;
}

// Each writing call is one transaction that holds both the change and its audit entries, so
// neither is kept without the other. The reading calls append to the caller's vector without
// clearing it, and a failure midway leaves the rows read so far in it.
class SqliteSteward final : public StewardSession {
 public:
  SqliteSteward(db::Database db, StewardAccess access) : db_(std::move(db)), access_(access) {}

  std::string default_by() override { return archive::login_name(); }

  // Period and status are filtered by the query, stations and checks row by row in the callback.
  Outcome flags(const FlagSelection& selection, std::vector<ReviewedFlag>& out) override {
    const TimeBounds b = time_bounds(selection.where);
    std::string error;
    // An empty status bound to ?3 lets every status through. "check" is a keyword and stays
    // quoted, the review columns of a flag not yet reviewed come as empty texts, and rowid settles
    // the order of flags that are otherwise equal.
    db::Statement s = db_.prepare(
        "SELECT rowid, station, time, element, \"check\", severity, value, detail, status, "
        "coalesce(reviewed_by, ''), coalesce(reviewed_at, ''), coalesce(note, '') FROM qc_flag "
        "WHERE time >= ?1 AND time < ?2 AND (?3 = '' OR status = ?3) ORDER BY station, time, "
        "element, \"check\", rowid",
        error);
    if (!s.valid()) return engine(error);
    s.bind_text(1, b.lower).bind_text(2, b.upper).bind_text(3, selection.status);
    const std::vector<std::string>& checks = selection.checks;
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          ReviewedFlag f;
          // The station is read first so that a row not selected is dropped before its texts are
          // copied.
          f.station = static_cast<int>(r.column_int(1));
          if (!selects_station(selection.where, f.station)) return;
          f.check = r.column_text(4);
          // An empty list of checks selects all of them.
          if (!checks.empty() && std::find(checks.begin(), checks.end(), f.check) == checks.end()) {
            return;
          }
          // The rowid is the id that review() takes back to find the flag.
          f.id = r.column_int(0);
          f.time = r.column_text(2);
          f.element = r.column_text(3);
          f.severity = r.column_text(5);
          f.value = r.column_number(6);
          f.detail = r.column_text(7);
          f.status = r.column_text(8);
          f.reviewed_by = r.column_text(9);
          f.reviewed_at = r.column_text(10);
          f.note = r.column_text(11);
          out.push_back(std::move(f));
        })) {
      return engine(error);
    }
    return {};
  }

  // All the flags get the verdict or none does: a return before the commit leaves the transaction
  // uncommitted.
  Outcome review(const std::vector<int64_t>& ids, Verdict verdict, const std::string& reason,
                 const std::string& by) override {
    if (ids.empty()) return failure(Kind::kOther, "no flag to review");
    // Answered before a transaction is tried, so the caller gets a clear refusal and not the
    // engine's error from a connection opened for reading.
    if (access_ == StewardAccess::kRead) return read_only_session();
    // Begun before the flags are read, so that the old status written to the audit is the one the
    // update replaces.
    db::Transaction t(db_);
    if (!t.begun()) return transaction_failure(t);
    std::string error;
    db::Statement find =
        db_.prepare("SELECT station, time, element, status FROM qc_flag WHERE rowid = ?1", error);
    if (!find.valid()) return engine(error);
    db::Statement update = db_.prepare(
        "UPDATE qc_flag SET status = ?2, reviewed_by = ?3, reviewed_at = ?4, note = ?5 WHERE "
        "rowid = ?1",
        error);
    if (!update.valid()) return engine(error);
    if (Outcome o = prepare_audit(); !o.ok()) return o;
    // Taken once, so all flags and audit entries of the call carry the same time.
    const std::string at = archive::utc_now_text();
    // The set drops repeated ids: 7, 3, 7 becomes 3, 7. Without it the second pass over flag 7
    // would add an audit entry with the new status as the old one.
    for (const int64_t id : std::set<int64_t>(ids.begin(), ids.end())) {
      find.reset();
      find.bind(1, id);
      switch (find.step()) {
        case db::Statement::Step::kRow:
          break;
        case db::Statement::Step::kDone:
          // One unknown id refuses the whole call, including the flags already updated in this
          // loop.
          return no_such_flag(id);
        case db::Statement::Step::kError:
          return engine(db_.last_error());
      }
      // Filled before the statement is reset, since its columns can be read only while it stands
      // on the row.
      AuditEntry e;
      e.at = at;
      e.by = by;
      e.action = verdict_action(verdict);
      e.station = static_cast<int>(find.column_int(0));
      e.time = find.column_text(1);
      e.element = find.column_text(2);
      // The statuses go in as texts, so append_audit stores them and not the empty numbers.
      e.old_text = find.column_text(3);
      e.new_text = verdict_status(verdict);
      e.reason = reason;
      // Ends the read of the flag before the same row is updated.
      find.reset();
      update.reset();
      update.bind(1, id).bind_text(2, verdict_status(verdict)).bind_text(3, by).bind_text(4, at);
      update.bind_text(5, reason);
      if (!update.run()) return engine(db_.last_error());
      if (Outcome o = append_audit(e); !o.ok()) return o;
    }
    if (!t.commit()) return transaction_failure(t);
    return {};
  }

  // Checks all corrections first and then writes them all in the same transaction, so no other
  // writer can change the values between the check and the write.
  Outcome correct(const std::vector<Correction>& corrections, const std::string& by,
                  const std::function<Outcome(size_t index)>& screen, size_t& refused) override {
    // SIZE_MAX means that no single correction is to blame, as with a failure of the engine;
    // check_corrections may set the index of the one refused.
    refused = SIZE_MAX;
    if (access_ == StewardAccess::kRead) return read_only_session();
    db::Transaction t(db_);
    if (!t.begun()) return transaction_failure(t);
    // Everything is checked before anything is written.
    std::string error;
    // Only a correction in force counts as the value so far; a stale one is passed over.
    db::Statement earlier = db_.prepare(
        "SELECT value FROM correction WHERE station = ?1 AND time = ?2 AND element = ?3 AND "
        "depth_cm = ?4 AND stale = 0",
        error);
    if (!earlier.valid()) return engine(error);
    db::Statement unit =
        db_.prepare("SELECT coalesce(wind_speed_unit, '') FROM station WHERE station = ?1", error);
    if (!unit.valid()) return engine(error);
    // The lookups refer to statements local to this call, so they must not be kept beyond it.
    CorrectionLookups lookups;
    lookups.loaded_value = [this](const Correction& c, const cat::Element& e, bool& held,
                                  std::optional<double>& value) {
      return loaded_value(c, e, held, value);
    };
    lookups.wind_unit = [&unit](int station, std::string& wind_unit) {
      unit.reset();
      unit.bind(1, station);
      if (unit.step() == db::Statement::Step::kRow) wind_unit = unit.column_text(0);
      unit.reset();
      return Outcome{};
    };
    // When there is no row `value` is left as it came, which tells the check that no correction is
    // in force at this point.
    lookups.corrected_value = [this, &earlier](const Correction& c, std::optional<double>& value) {
      earlier.reset();
      earlier.bind(1, c.station).bind_text(2, c.time).bind_text(3, c.element).bind(4, c.depth_cm);
      switch (earlier.step()) {
        case db::Statement::Step::kRow:
          value = earlier.column_number(0);
          break;
        case db::Statement::Step::kDone:
          break;
        case db::Statement::Step::kError:
          return engine(db_.last_error());
      }
      earlier.reset();
      return Outcome{};
    };
    std::vector<CheckedCorrection> checked;
    // Up to here the transaction has only read, so a refusal has nothing to undo.
    if (Outcome o = check_corrections(corrections, screen, lookups, checked, refused); !o.ok()) {
      return o;
    }
    // A point is a station, time, element and depth, and holds one correction. Correcting it again
    // overwrites the row and puts it back in force if it was stale; the earlier value then remains
    // only in the audit.
    db::Statement upsert = db_.prepare(
        "INSERT INTO correction(station, time, element, depth_cm, value, reason, corrected_by, "
        "corrected_at, original, stale) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0) ON "
        "CONFLICT(station, time, element, depth_cm) DO UPDATE SET value = excluded.value, reason "
        "= excluded.reason, corrected_by = excluded.corrected_by, corrected_at = "
        "excluded.corrected_at, original = excluded.original, stale = 0",
        error);
    if (!upsert.valid()) return engine(error);
    if (Outcome o = prepare_audit(); !o.ok()) return o;
    const std::string at = archive::utc_now_text();
    // checked[i] belongs to corrections[i], so the two lists must keep the same order and length.
    for (size_t i = 0; i < corrections.size(); ++i) {
      const Correction& c = corrections[i];
      upsert.reset();
      upsert.bind(1, c.station).bind_text(2, c.time).bind_text(3, c.element).bind(4, c.depth_cm);
      upsert.bind(5, c.value).bind_text(6, c.reason).bind_text(7, by).bind_text(8, at);
      // The row keeps `original`, the value that stale_corrections() later shows beside the
      // current one, while the audit entry below takes `before` as its old value.
      upsert.bind(9, checked[i].original);
      if (!upsert.run()) return engine(db_.last_error());
      AuditEntry e;
      e.at = at;
      e.by = by;
      e.action = "correct";
      e.station = c.station;
      e.time = c.time;
      e.element = audit_element(c);
      e.old_number = checked[i].before;
      e.new_number = c.value;
      e.reason = c.reason;
      if (Outcome o = append_audit(e); !o.ok()) return o;
    }
    if (!t.commit()) return transaction_failure(t);
    return {};
  }

  // Entries come in the order of their ids. One without a time counts as an empty text: it passes
  // the open lower bound "", but not a bound such as "2001-02", so a selection with a first month
  // leaves it out.
  Outcome audit(const StewardSelection& selection, std::vector<AuditRecord>& out) override {
    const TimeBounds b = time_bounds(selection);
    std::string error;
    db::Statement s = db_.prepare(
        "SELECT id, at, by, action, station, time, element, old, new, reason FROM audit WHERE "
        "coalesce(time, '') >= ?1 AND coalesce(time, '') < ?2 ORDER BY id",
        error);
    if (!s.valid()) return engine(error);
    s.bind_text(1, b.lower).bind_text(2, b.upper);
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          AuditRecord a;
          // An entry without a station keeps `station` empty and is listed whatever stations are
          // selected.
          if (!r.is_null(4)) a.station = static_cast<int>(r.column_int(4));
          if (a.station && !selects_station(selection, *a.station)) return;
          a.id = r.column_int(0);
          a.at = r.column_text(1);
          a.by = r.column_text(2);
          a.action = r.column_text(3);
          a.time = r.column_text(5);
          a.element = r.column_text(6);
          // Either column may hold a number, a text or NULL, depending on the action recorded, so
          // both go through audit_value.
          a.old_value = audit_value(r, 7);
          a.new_value = audit_value(r, 8);
          a.reason = r.column_text(9);
          out.push_back(std::move(a));
        })) {
      return engine(error);
    }
    return {};
  }

  // Reads the correction_state view and not the table, because `current` is needed beside the
  // original and the corrected value to see what changed.
  Outcome stale_corrections(const StewardSelection& selection,
                            std::vector<StaleCorrection>& out) override {
    const TimeBounds b = time_bounds(selection);
    std::string error;
    db::Statement s = db_.prepare(
        "SELECT station, time, element, depth_cm, original, value, current, corrected_by, "
        "corrected_at, reason FROM correction_state WHERE stale = 1 AND time >= ?1 AND time < ?2 "
        "ORDER BY station, time, element, depth_cm",
        error);
    if (!s.valid()) return engine(error);
    s.bind_text(1, b.lower).bind_text(2, b.upper);
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          StaleCorrection c;
          c.station = static_cast<int>(r.column_int(0));
          if (!selects_station(selection, c.station)) return;
          c.time = r.column_text(1);
          c.element = r.column_text(2);
          c.depth_cm = static_cast<int>(r.column_int(3));
          c.original = r.column_number(4);
          c.value = r.column_number(5);
          c.current = r.column_number(6);
          c.corrected_by = r.column_text(7);
          c.corrected_at = r.column_text(8);
          c.reason = r.column_text(9);
          out.push_back(std::move(c));
        })) {
      return engine(error);
    }
    return {};
  }

 private:
  // A failure of the engine with `message`, classed by the connection's last failure.
  Outcome engine(std::string message) {
    // To be called straight after the failing call, while the connection still holds the code of
    // that failure.
    return failure(sqlite_failure_kind(db_.last_code(), db_.last_system_errno()),
                   std::move(message));
  }

  static Outcome transaction_failure(const db::Transaction& t) {
    return failure(sqlite_failure_kind(t.code(), t.system_errno()), t.error());
  }

  // The loaded value at the point of `c` (of element `e`) in `value`; `held` false when the
  // archive holds no row there (a depth asked of an element that has none included).
  Outcome loaded_value(const Correction& c, const cat::Element& e, bool& held,
                       std::optional<double>& value) {
    // A column name cannot be bound, so it is joined into the SQL. It is taken from the
    // catalogue's element and not from the text of the correction.
    std::string sql = "SELECT " + std::string(e.name);
    switch (e.scope) {
      case cat::Scope::kHour:
        // Hourly and daily rows have no depth, so a depth other than 0 must find nothing: with 10
        // the condition 10 = 0 fails and `held` becomes false. It also lets all three queries take
        // the same bindings.
        sql += " FROM observation WHERE station = ?1 AND time = ?2 AND ?3 = 0";
        break;
      case cat::Scope::kDaily:
        sql += " FROM daily WHERE station = ?1 AND date = ?2 AND ?3 = 0";
        break;
      case cat::Scope::kSoil:
        sql += " FROM soil WHERE station = ?1 AND time = ?2 AND depth_cm = ?3";
        break;
      // An element of this scope is reported as not held, without a query.
      case cat::Scope::kKey:
        held = false;
        return {};
    }
    std::string error;
    db::Statement s = db_.prepare(sql, error);
    if (!s.valid()) return engine(error);
    s.bind(1, c.station).bind_text(2, c.time).bind(3, c.depth_cm);
    switch (s.step()) {
      case db::Statement::Step::kRow:
        // A row whose value is NULL is still held, with `value` empty; this differs from having no
        // row at all.
        held = true;
        value = s.column_number(0);
        return {};
      case db::Statement::Step::kDone:
        held = false;
        return {};
      case db::Statement::Step::kError:
        return engine(db_.last_error());
    }
    return {};
  }

  // Must succeed before append_audit is used. Both writing calls run it before their first write,
  // so an audit that cannot be written stops them before any change.
  Outcome prepare_audit() {
    std::string error;
    audit_ = db_.prepare(
        "INSERT INTO audit(at, by, action, station, time, element, old, new, reason) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        error);
    if (!audit_.valid()) return engine(error);
    return {};
  }

  // Appends `e` to the audit (inside the caller's transaction).
  Outcome append_audit(const AuditEntry& e) {
    // The statement is reused for every entry of a call and must be reset before it takes new
    // bindings.
    audit_.reset();
    audit_.bind_text(1, e.at).bind_text(2, e.by).bind_text(3, e.action).bind(4, e.station);
    audit_.bind_text(5, e.time).bind_text(6, e.element);
    // A text goes before a number. A review gives "open" or another status here, while a
    // correction leaves the text empty and its number is bound, or NULL when that is missing.
    if (!e.old_text.empty()) {
      audit_.bind_text(7, e.old_text);
    } else {
      audit_.bind(7, e.old_number);
    }
    if (!e.new_text.empty()) {
      audit_.bind_text(8, e.new_text);
    } else {
      audit_.bind(8, e.new_number);
    }
    audit_.bind_text(9, e.reason);
    if (!audit_.run()) return engine(db_.last_error());
    return {};
  }

  db::Database db_;
  StewardAccess access_;
  // Declared after the connection so that it is finalized before the connection closes.
  db::Statement audit_;
};

}  // namespace

std::unique_ptr<StewardSession> open_sqlite_steward(const std::string& path, StewardAccess access,
                                                    Outcome& outcome) {
  db::Database db;
  std::string error;
  const archive::Access mode =
      access == StewardAccess::kWrite ? archive::Access::kWrite : archive::Access::kRead;
  // The session gets the same access as the connection: one opened for reading also refuses
  // review() and correct() itself.
  if (!archive::open_archive(path, mode, db, error)) {
    outcome = failure(sqlite_open_failure_kind(path), error);
    return nullptr;
  }
  outcome = {};
  return std::make_unique<SqliteSteward>(std::move(db), access);
}

}  // namespace convrt::store
