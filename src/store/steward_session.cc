// What the stewardship sessions of every backend share.
#include "store/steward_session.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "store/who.h"

namespace convrt::store {

Outcome point_not_held(const Correction& c, const catalogue::Element& e) {
  return failure(Outcome::Kind::kOther,
                 point_text(c) + ": the archive holds no " +
                     (e.scope == catalogue::Scope::kDaily ? "day" : "observation") +
                     " of the station at " + c.time);
}

Outcome within_limits(const Correction& c, const catalogue::Element& e,
                      const std::string& wind_unit) {
  const double low = e.valid_min;
  const double high =
      e.unit == catalogue::kStationWindUnit ? catalogue::wind_speed_limit(wind_unit) : e.valid_max;
  if (!c.value || (*c.value >= low && *c.value <= high)) return {};
  return failure(Outcome::Kind::kOther,
                 point_text(c) + ": " + archive::element_value_text(c.element, c.value) +
                     " is out of the limits of " + std::string(e.name) + " (" +
                     archive::element_value_text(c.element, low) + " to " +
                     archive::element_value_text(c.element, high) +
                     (e.unit.empty() ? "" : " " + std::string(e.unit)) + ")");
}

Outcome check_corrections(const std::vector<Correction>& corrections,
                          const std::function<Outcome(size_t index)>& screen,
                          const CorrectionLookups& lookups, std::vector<CheckedCorrection>& checked,
                          size_t& refused) {
  refused = SIZE_MAX;
  for (size_t i = 0; i < corrections.size(); ++i) {
    const Correction& c = corrections[i];
    if (screen) {
      if (Outcome o = screen(i); !o.ok()) {
        refused = i;
        return o;
      }
    }
    const std::optional<catalogue::Element> e = archive::element_named(c.element);
    if (!e) {
      refused = i;
      return failure(Outcome::Kind::kOther, "unknown element \"" + c.element + "\"");
    }
    CheckedCorrection k;
    bool held = false;
    if (Outcome o = lookups.loaded_value(c, *e, held, k.original); !o.ok()) return o;
    if (!held) {
      refused = i;
      return point_not_held(c, *e);
    }
    std::string wind_unit;
    if (Outcome o = lookups.wind_unit(c.station, wind_unit); !o.ok()) return o;
    if (Outcome o = within_limits(c, *e, wind_unit); !o.ok()) {
      refused = i;
      return o;
    }
    k.before = k.original;
    if (Outcome o = lookups.corrected_value(c, k.before); !o.ok()) return o;
    checked.push_back(k);
  }
  return {};
}

std::string audit_element(const Correction& c) {
  return c.depth_cm > 0 ? c.element + "@" + std::to_string(c.depth_cm) : c.element;
}

Outcome no_such_flag(int64_t id) {
  return failure(Outcome::Kind::kOther,
                 "no flag " + std::to_string(id) + " in the archive (`flags` lists their numbers)");
}

Outcome read_only_session() {
  return failure(Outcome::Kind::kOther, "the archive is open for reading only");
}

bool selects_station(const StewardSelection& s, int station) {
  return s.stations.empty() ||
         std::find(s.stations.begin(), s.stations.end(), station) != s.stations.end();
}

const char* verdict_status(Verdict v) {
  switch (v) {
    case Verdict::kAccept:
      return "accepted";
    case Verdict::kReject:
      return "rejected";
  }
  return "";
}

const char* verdict_action(Verdict v) {
  switch (v) {
    case Verdict::kAccept:
      return "accept";
    case Verdict::kReject:
      return "reject";
  }
  return "";
}

std::string point_text(const Correction& c) {
  char station[16];  // an int: at most 11 characters
  (void)std::snprintf(station, sizeof station, "%03d", c.station);
  return std::string("station ") + station + " " + c.time + " " + c.element +
         (c.depth_cm > 0 ? " at " + std::to_string(c.depth_cm) + " cm" : "");
}

}  // namespace convrt::store
