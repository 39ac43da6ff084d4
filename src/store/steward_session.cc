// What the stewardship sessions of every backend share.
#include "store/steward_session.h"

#include <algorithm>
#include <cstdio>

namespace convrt::store {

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
