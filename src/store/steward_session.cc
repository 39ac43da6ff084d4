// What the stewardship sessions of every backend share.
#include "store/steward_session.h"

#include <cstdio>

namespace convrt::store {

std::string point_text(const Correction& c) {
  char station[16];  // an int: at most 11 characters
  (void)std::snprintf(station, sizeof station, "%03d", c.station);
  return std::string("station ") + station + " " + c.time + " " + c.element +
         (c.depth_cm > 0 ? " at " + std::to_string(c.depth_cm) + " cm" : "");
}

}  // namespace convrt::store
