// A check's own reads and writes on a PostgreSQL server: see pg_check.h.
#include "store/pg/pg_check.h"

#include <cstdio>
#include <utility>

#include "common/catalogue.h"
#include "store/pg/sessions.h"

namespace convrt::store::pg {

namespace {

// The time of the statement on the server as the archive writes times.
constexpr const char* kNow =
    "to_char(statement_timestamp() AT TIME ZONE 'UTC', "
    "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";

// The column of a catalogue element code, quoted (a code of no element as it is given).
std::string column(std::string_view code) {
  // The catalogue's own name is used when the code is known. An unknown code is quoted unchanged,
  // so the server refuses it as a missing column and its message names the code.
  const std::optional<catalogue::Element> e = catalogue::find(code);
  return "\"" + (e ? std::string(e->name) : std::string(code)) + "\"";
}

// The bounds of the times of `p` as text, compared byte by byte: from "YYYY-MM" of its first
// month ("" when open) to before "YYYY-MM" of the month after its last ("~", which sorts after
// every digit, when open).
std::pair<std::string, std::string> bounds(const FlagPeriod& p) {
  // A period from 2001-03 to 2001-12 gives "2001-03" and "2002-01". The time
  // "2001-12-31T23:00:00Z" sorts before "2002-01" and so belongs to it, without any reckoning of
  // month lengths.
  std::pair<std::string, std::string> b{"", "~"};
  if (p.from) b.first = year_month_text(*p.from);
  if (p.to) b.second = year_month_text(next_month(*p.to));
  return b;
}

// The flags of a period (of one station), as a condition on qc_flag with $1, $2 (and $3).
std::string period_condition(std::optional<int> station) {
  return std::string("time COLLATE \"C\" >= $1 AND time COLLATE \"C\" < $2") +
         (station ? " AND station = $3" : "");
}

// The order must match the placeholders of period_condition: lower bound $1, upper bound $2, then
// $3 only when a station is given. Pass the same `station` to both, or the statement and its
// parameters disagree in number.
std::vector<Param> period_params(const FlagPeriod& period, std::optional<int> station) {
  const auto [lower, upper] = bounds(period);
  std::vector<Param> params{param(lower), param(upper)};
  if (station) params.push_back(param(int64_t{*station}));
  return params;
}

// Builds its SQL once in prepare() and runs it again for each station asked of days(). The daily
// columns share one query, while each hourly element has a query and a pass of its own.
class PgComparisonCursor final : public ComparisonCursor {
 public:
  explicit PgComparisonCursor(Connection& c) : c_(c) {}

  Outcome prepare(std::span<const std::string_view> day_codes,
                  std::span<const std::string_view> hour_codes) {
    // Without daily codes days_ stays empty, which days() takes as no daily query to run; an empty
    // OR list would not be valid SQL.
    if (!day_codes.empty()) {
      std::string select = "SELECT date", any;
      for (const std::string_view code : day_codes) {
        select += ", " + column(code);
        // Days on which all the asked columns are NULL are left out by the server; a day with at
        // least one value comes back, and its NULLs are skipped in days().
        any += (any.empty() ? "" : " OR ") + column(code) + " IS NOT NULL";
      }
      days_ =
          select + " FROM daily WHERE station = $1 AND (" + any + ") ORDER BY date COLLATE \"C\"";
      day_columns_ = day_codes.size();
      if (Outcome o = probe(days_); !o.ok()) return o;
    }
    for (const std::string_view code : hour_codes) {
      hours_.push_back("SELECT time, " + column(code) +
                       " FROM observation WHERE station = $1 AND " + column(code) +
                       " IS NOT NULL ORDER BY time COLLATE \"C\"");
      if (Outcome o = probe(hours_.back()); !o.ok()) return o;
    }
    return {};
  }

  Outcome days(
      int station,
      const std::function<void(std::string_view, size_t, double)>& number_of_day) override {
    // The index given to the callback runs over the daily codes first, then the hourly ones: with
    // 2 daily and 3 hourly codes, 0 and 1 are daily and 2, 3 and 4 hourly.
    if (!days_.empty()) {
      Rows rows;
      if (std::optional<Error> e = c_.exec(days_, {param(int64_t{station})}, &rows)) {
        return outcome_of(*e);
      }
      for (int r = 0; r < rows.rows(); ++r) {
        const std::string date = rows.text(r, 0);
        for (size_t k = 0; k < day_columns_; ++k) {
          if (const std::optional<double> v = rows.number(r, static_cast<int>(k) + 1)) {
            number_of_day(date, k, *v);
          }
        }
      }
    }
    for (size_t h = 0; h < hours_.size(); ++h) {
      Rows rows;
      if (std::optional<Error> e = c_.exec(hours_[h], {param(int64_t{station})}, &rows)) {
        return outcome_of(*e);
      }
      // The runs of times of one day, in time order: their numbers summed in that order.
      std::string day;
      double sum = 0;
      int64_t count = 0;
      // Gives the mean of the day gathered so far, and nothing while count is 0, as before the
      // first number or when the station has none.
      const auto pass = [&] {
        if (count > 0) number_of_day(day, day_columns_ + h, sum / static_cast<double>(count));
      };
      for (int r = 0; r < rows.rows(); ++r) {
        const std::optional<double> v = rows.number(r, 1);
        if (!v) continue;
        // The first ten characters of a time are its date. Since the rows come in time order, a
        // day is one unbroken run: values 10 and 14 on one date, then another date, give 12 for
        // the first.
        std::string first = rows.text(r, 0).substr(0, 10);
        if (count == 0 || first != day) {
          pass();
          day = std::move(first);
          sum = 0;
          count = 0;
        }
        sum += *v;
        ++count;
      }
      // The last day has no following date to trigger its mean, so it is passed on here.
      pass();
    }
    return {};
  }

 private:
  // LIMIT 0 makes the server parse and plan the query, so a missing table or column shows up in
  // prepare(), while no rows are fetched. The station bound here therefore does not matter.
  Outcome probe(const std::string& sql) {
    Rows rows;
    if (std::optional<Error> e = c_.exec(sql + " LIMIT 0", {param(int64_t{0})}, &rows)) {
      return outcome_of(*e);
    }
    return {};
  }

  Connection& c_;
  std::string days_;
  // Number of daily codes, and so the index of the first hourly element.
  size_t day_columns_ = 0;
  std::vector<std::string> hours_;
};

// Flags gathered before add_flag sends them by itself.
constexpr int kFlagBatch = 4096;

}  // namespace

std::unique_ptr<ComparisonCursor> comparison_cursor(Connection& c,
                                                    std::span<const std::string_view> day_codes,
                                                    std::span<const std::string_view> hour_codes,
                                                    Outcome& outcome) {
  auto cursor = std::make_unique<PgComparisonCursor>(c);
  outcome = cursor->prepare(day_codes, hour_codes);
  if (!outcome.ok()) return nullptr;
  return cursor;
}

Outcome CheckWrites::run(const std::string& sql, const std::vector<Param>& params) {
  Rows rows;
  return query(c_, sql, params, rows);
}

// Gathered flags are sent first so that the read sees them. Ordering by rowid puts the flags of
// one key in a fixed order, which settles which one add_flag takes as the first.
Outcome CheckWrites::keep_reviews(const std::string& by) {
  if (Outcome o = flush(); !o.ok()) return o;
  reviewed_.clear();
  Rows rows;
  if (std::optional<Error> e =
          c_.exec("SELECT rowid, station, time, element, \"check\", value, status, reviewed_by, "
                  "reviewed_at, note FROM qc_flag WHERE status <> 'open' ORDER BY rowid",
                  {}, &rows)) {
    return outcome_of(*e);
  }
  for (int r = 0; r < rows.rows(); ++r) {
    Reviewed f;
    f.rowid = rows.integer(r, 0).value_or(0);
    f.value = rows.number(r, 5);
    f.status = rows.text(r, 6);
    // Rows::text gives "" for NULL, so these marks keep NULL and empty text apart when the review
    // is written back.
    f.has_by = !rows.is_null(r, 7);
    f.reviewed_by = rows.text(r, 7);
    f.has_at = !rows.is_null(r, 8);
    f.reviewed_at = rows.text(r, 8);
    f.has_note = !rows.is_null(r, 9);
    f.note = rows.text(r, 9);
    reviewed_[Key{static_cast<int>(rows.integer(r, 1).value_or(0)), rows.text(r, 2),
                  rows.text(r, 3), rows.text(r, 4)}]
        .push_back(std::move(f));
  }
  keeping_ = true;
  by_ = by;
  return {};
}

void CheckWrites::forget_reviewed(const FlagPeriod& period, std::optional<int> station) {
  // std::string compares bytes as unsigned values, as COLLATE "C" does on the server, so this
  // picks the same times as period_condition.
  const auto [lower, upper] = bounds(period);
  for (auto it = reviewed_.begin(); it != reviewed_.end();) {
    const auto& [s, time, element, check] = it->first;
    if ((!station || s == *station) && time >= lower && time < upper) {
      it = reviewed_.erase(it);
    } else {
      ++it;
    }
  }
}

Outcome CheckWrites::delete_flags(const FlagPeriod& period, std::optional<int> station) {
  if (Outcome o = flush(); !o.ok()) return o;
  // Otherwise a flag added later could take over the review of a flag that this delete removes.
  forget_reviewed(period, station);
  return run("DELETE FROM qc_flag WHERE " + period_condition(station),
             period_params(period, station));
}

Outcome CheckWrites::delete_open_flags(const FlagPeriod& period, std::optional<int> station) {
  if (Outcome o = flush(); !o.ok()) return o;
  // reviewed_ holds no open flags, so it needs no change here.
  return run("DELETE FROM qc_flag WHERE status = 'open' AND " + period_condition(station),
             period_params(period, station));
}

namespace {

// A text[] of the server in its input form: each element quoted, a quote or backslash in it
// escaped.
std::string text_array(const std::vector<std::string>& texts) {
  // Quoting every element keeps commas, empty texts and the word NULL as plain text: the texts a"b
  // and an empty one become {"a\"b",""}. A size above 1 means an element already follows the
  // brace.
  std::string out = "{";
  for (const std::string& t : texts) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (const char c : t) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace

// One statement for the checks of a station (a round trip each would take a check of many
// stations several seconds).
Outcome CheckWrites::record_checks(int station, std::span<const CheckRunRow> runs) {
  // The station's earlier records go first, so an empty `runs` leaves it with none.
  if (Outcome o = run("DELETE FROM qc_run WHERE station = $1", {param(int64_t{station})});
      !o.ok()) {
    return o;
  }
  if (runs.empty()) return {};
  std::vector<std::string> checks, reasons;
  for (const CheckRunRow& r : runs) {
    checks.push_back(r.check);
    reasons.push_back(r.reason);
  }
  // unnest pairs the two arrays by position, which is why both are filled in the same loop. An
  // empty reason means the check ran.
  return run(std::string("INSERT INTO qc_run(\"check\", station, status, reason, run_at) SELECT "
                         "c, $2, CASE WHEN r = '' THEN 'run' ELSE 'not run' END, r, ") +
                 kNow + " FROM unnest($1::text[], $3::text[]) AS u(c, r)",
             {param(text_array(checks)), param(int64_t{station}), param(text_array(reasons))});
}

Outcome CheckWrites::add_flag(const FlagRow& f) {
  // The values must follow the column list of the COPY in flush(): station, time, element, check,
  // severity, value, detail, then status and the three review fields.
  row_.value(int64_t{f.station}).value(f.time).value(f.element).value(f.check);
  row_.value(f.severity);
  if (f.value) {
    row_.value(*f.value);
  } else {
    row_.null();
  }
  row_.value(f.detail);
  // The reviewed flag this one meets, if any: the first of the same value, else the first.
  bool took_review = false;
  if (keeping_) {
    const auto it = reviewed_.find(Key{f.station, f.time, f.element, f.check});
    if (it != reviewed_.end()) {
      std::vector<Reviewed>& olds = it->second;
      // With reviewed values 5 and 7 under one key, a new 7 picks the second and takes its review,
      // while a new 9 matches neither and reopens the first. Two missing values count as equal.
      size_t chosen = 0;
      while (chosen < olds.size() && olds[chosen].value != f.value) ++chosen;
      const bool same = chosen < olds.size();
      if (!same) chosen = 0;
      const Reviewed& met = olds[chosen];
      met_.push_back(met.rowid);
      if (same) {
        row_.value(met.status);
        for (const auto& [has, text] :
             {std::pair{met.has_by, &met.reviewed_by}, std::pair{met.has_at, &met.reviewed_at},
              std::pair{met.has_note, &met.note}}) {
          if (has) {
            row_.value(*text);
          } else {
            row_.null();
          }
        }
        took_review = true;
      } else {
        // These are $1 to $7 of the audit insert in flush(), in that order.
        reopened_.push_back({param(by_), param(int64_t{f.station}), param(f.time), param(f.element),
                             real_param(met.value), real_param(f.value),
                             param("check " + f.check + " found another value; the flag " +
                                   met.status + " by " + met.reviewed_by + " is open again")});
      }
      // A reviewed flag is met once only, so a second new flag of the same key meets the next one
      // or none. `met` refers into this vector and must not be used after the erase.
      olds.erase(olds.begin() + static_cast<std::ptrdiff_t>(chosen));
      if (olds.empty()) reviewed_.erase(it);
    }
  }
  if (!took_review) row_.value("open").null().null().null();
  pending_ += row_.take();
  ++pending_rows_;
  // A failure returned here concerns the whole batch, not just this flag. A last batch that is not
  // full waits for flush().
  if (pending_rows_ >= kFlagBatch) return flush();
  return {};
}

Outcome CheckWrites::flush() {
  // met_ and reopened_ are filled only by add_flag, which also adds a row, so no rows means
  // nothing else is waiting.
  if (pending_rows_ == 0) return {};
  std::optional<Error> e;
  if (!met_.empty()) {
    // The ids travel as one array parameter such as {3,8}, so the batch needs a single DELETE.
    std::string ids = "{";
    for (const int64_t id : met_) ids += (ids.size() > 1 ? "," : "") + std::to_string(id);
    e = c_.exec("DELETE FROM qc_flag WHERE rowid = ANY($1::bigint[])", {param(ids + "}")});
  }
  for (size_t k = 0; !e && k < reopened_.size(); ++k) {
    e = c_.exec(std::string("INSERT INTO audit(at, \"by\", action, station, time, element, "
                            "\"old\", \"new\", reason) VALUES (") +
                    kNow + ", $1, 'reopen', $2, $3, $4, $5, $6, $7)",
                reopened_[k]);
  }
  // The batch is emptied whether or not it was sent, so a second flush() after a failure sends
  // nothing again. The first error skips the remaining steps, and undoing those already done is
  // left to the caller's transaction.
  met_.clear();
  reopened_.clear();
  if (!e) {
    e = copy_in(c_,
                "COPY qc_flag(station, time, element, \"check\", severity, value, detail, status, "
                "reviewed_by, reviewed_at, note) FROM STDIN",
                pending_);
  }
  pending_.clear();
  pending_rows_ = 0;
  if (e) return outcome_of(*e);
  return {};
}

}  // namespace convrt::store::pg
