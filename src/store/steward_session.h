// The stewardship of the archive as the store gives it: the quality flags with their review
// state, reviews and corrections written with their audit entries in one transaction each, the
// audit trail and the corrections that a later load made stale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "store/store.h"

namespace convrt::store {

// What a stewardship session may do: read the flags, the audit and the corrections, or also
// review and correct.
enum class StewardAccess : int { kRead, kWrite };

// Stations (empty: all) and an inclusive period of months by the time of a row (either end
// open when not given).
struct StewardSelection {
  std::vector<int> stations;
  std::optional<YearMonth> from, to;
};

// Which flags: a selection, checks (empty: all) and a status (empty: every status).
struct FlagSelection {
  StewardSelection where;
  std::vector<std::string> checks;
  std::string status;  // open, accepted, rejected or empty
};

// A flag with its number (the one a review names) and its review.
struct ReviewedFlag {
  int64_t id = 0;
  int station = 0;
  std::string time, element, check, severity;
  std::optional<double> value;
  std::string detail, status, reviewed_by, reviewed_at, note;
};

enum class Verdict {
  kAccept,  // the flagged value is right after all
  kReject,  // the value is wrong and is not used
};

// A value asked to replace a loaded one: the point (station, time, element, and for the soil
// temperature "ts" its depth) and the new value (nullopt: made missing), with the reason.
struct Correction {
  int station = 0;
  std::string time;  // "1996-10-13T03:00:00Z" for an hourly or soil value, "1996-10-13" for a day
  std::string element;  // catalogue name: "tt", "tntn", "ts"
  int depth_cm = 0;     // the soil depth for "ts", else 0
  std::optional<double> value;
  std::string reason;
};

// "station 103 1996-10-13 tntn", with " at 20 cm" for a soil value: the point of `c` as the
// messages name it.
std::string point_text(const Correction& c);

// The refusal of correction `c` of element `e` at a point the archive holds no row of ("station
// 103 1996-10-13 tntn: the archive holds no day of the station at 1996-10-13").
Outcome point_not_held(const Correction& c, const catalogue::Element& e);

// Ok when the value of correction `c` (of element `e`, at a station whose wind speed unit is
// `wind_unit`, "" for none) lies within the element's limits, or is none (made missing); else
// the refusal naming the point, the value and the limits. A NaN lies within no limits.
Outcome within_limits(const Correction& c, const catalogue::Element& e,
                      const std::string& wind_unit);

// What checking corrections asks of a backend, inside the transaction that will write them.
struct CorrectionLookups {
  // The loaded value at the point of a correction (of the element given) in `value`; `held`
  // false when the archive holds no row there (a depth asked of an element that has none
  // included).
  std::function<Outcome(const Correction& c, const catalogue::Element& e, bool& held,
                        std::optional<double>& value)>
      loaded_value;
  // The wind speed unit of `station` in `unit`, "" when it has none or is not known.
  std::function<Outcome(int station, std::string& unit)> wind_unit;
  // The value of the correction of the point of `c` that is not stale in `value`, which stays
  // as it is when there is none.
  std::function<Outcome(const Correction& c, std::optional<double>& value)> corrected_value;
};

// A correction checked: the loaded value and the final value it replaces (the earlier
// correction's, else the loaded one).
struct CheckedCorrection {
  std::optional<double> original, before;
};

// Checks `corrections` in order as StewardSession::correct() describes (the caller's `screen`,
// which may be empty, then the element, the point held and the limits), appending each to
// `checked`. On a refusal `refused` is the index of the correction refused; on a failure of a
// lookup it is SIZE_MAX (and the failure is returned as the lookup gave it).
Outcome check_corrections(const std::vector<Correction>& corrections,
                          const std::function<Outcome(size_t index)>& screen,
                          const CorrectionLookups& lookups, std::vector<CheckedCorrection>& checked,
                          size_t& refused);

// The element of correction `c` as the audit names it: "tntn", "ts@20" for a soil depth.
std::string audit_element(const Correction& c);

// The refusal of a review naming flag `id` that the archive does not hold.
Outcome no_such_flag(int64_t id);

// The refusal of a write by a session open for reading.
Outcome read_only_session();

// Whether `s` takes `station`: its stations hold it, or it names none (all are taken).
bool selects_station(const StewardSelection& s, int station);

// The status a flag takes from `v` ("accepted", "rejected") and the audit's action for it
// ("accept", "reject").
const char* verdict_status(Verdict v);
const char* verdict_action(Verdict v);

// An old or new value of an audit entry as stored: a number, a text (a status, a file's
// sha256), or none.
struct AuditValue {
  std::optional<double> number;
  std::string text;   // when it is no number
  bool none = false;  // nothing stored (a value made missing, or no old value)
};

// An entry of the audit with its number.
struct AuditRecord {
  int64_t id = 0;
  std::string at, by, action;  // action: correct, accept, reject, reopen, replace month
  std::optional<int> station;
  std::string time, element;  // element "ts@20" for a soil depth
  AuditValue old_value, new_value;
  std::string reason;
};

// A correction whose original value a later load changed: the final value is the loaded one
// (`current`) until the point is corrected again.
struct StaleCorrection {
  int station = 0;
  std::string time, element;
  int depth_cm = 0;
  std::optional<double> original, value, current;
  std::string corrected_by, corrected_at, reason;
};

// A session of the archive's stewardship. Reads see the archive as committed; review() and
// correct() each write in one transaction, with an audit entry per change, or write nothing.
// Failures are Outcome values whose message is the reason as the user reads it (the engine's
// message for a failure of the engine).
class StewardSession {
 public:
  virtual ~StewardSession() = default;

  // Who acts when the user names nobody: the backend's own user where it has one, else the
  // login name of the user running the program.
  virtual std::string default_by() = 0;

  // The flags of `selection` in station, time, element and check order (then by number).
  virtual Outcome flags(const FlagSelection& selection, std::vector<ReviewedFlag>& out) = 0;

  // Sets the flags numbered `ids` (each once, however often it is named) to accepted or
  // rejected by `by` now, with `reason` as their note, each with an audit entry of the old
  // and new status. Nothing is written when `ids` is empty ("no flag to review"), a flag does
  // not exist ("no flag 12 in the archive (`flags` lists their numbers)"), the session is for
  // reading, or the engine fails midway.
  virtual Outcome review(const std::vector<int64_t>& ids, Verdict verdict,
                         const std::string& reason, const std::string& by) = 0;

  // Checks every correction, in order, then writes them all, each replacing an earlier
  // correction of its point (made fresh: no longer stale) and keeping the loaded value as the
  // original, with an audit entry of the final value it replaces and the new one, by `by`
  // now, in one transaction. Each correction is first passed to `screen` (the caller's rules;
  // may be empty), whose failure refuses it; then it is refused for an element the catalogue
  // does not know, a point the archive does not hold ("station 103 1996-10-13 tntn: the archive
  // holds no day of the station at 1996-10-13") or a value beyond the element's limits (for a
  // wind speed, those of the station's unit). On a refusal nothing is written and `refused` is
  // the index of the correction refused; on a failure of the engine (nothing written either) or
  // of a session for reading it is SIZE_MAX.
  virtual Outcome correct(const std::vector<Correction>& corrections, const std::string& by,
                          const std::function<Outcome(size_t index)>& screen, size_t& refused) = 0;

  // The audit entries of `selection` (stations; months by the entry's time, an entry without a
  // time being in every selection without a first month) in their order.
  virtual Outcome audit(const StewardSelection& selection, std::vector<AuditRecord>& out) = 0;

  // The stale corrections of `selection` in station, time, element and depth order.
  virtual Outcome stale_corrections(const StewardSelection& selection,
                                    std::vector<StaleCorrection>& out) = 0;
};

}  // namespace convrt::store
