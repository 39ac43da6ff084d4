// Duplicate months, neighbours, the checks not run and the table of checks, without the database.
#include "qc/check_results.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "common/value_text.h"
#include "qc/check.h"
#include "qc/checks.h"
#include "qc/neighbours.h"

namespace convrt::qc {

std::vector<Flag> duplicate_month_flags(const std::vector<MonthPrint>& prints) {
  std::vector<Flag> flags;
  constexpr size_t kDuplicate = *check_index("duplicate_month");
  const double min_values = kChecks[kDuplicate].threshold;
  std::vector<MonthPrint> p;
  for (const MonthPrint& m : prints) {
    if (m.values >= min_values) p.push_back(m);
  }
  const auto key = [](const MonthPrint& m) {
    return std::tie(m.hash, m.values, m.station, m.year, m.month);
  };
  std::sort(p.begin(), p.end(),
            [&](const MonthPrint& a, const MonthPrint& b) { return key(a) < key(b); });
  for (size_t i = 0; i < p.size();) {
    size_t j = i + 1;
    while (j < p.size() && p[j].hash == p[i].hash && p[j].values == p[i].values) ++j;
    for (size_t k = i; j - i > 1 && k < j; ++k) {
      std::string others;
      int listed = 0;
      for (size_t m = i; m < j; ++m) {
        if (m == k) continue;
        if (listed == 3) {
          others += " and " + std::to_string(j - i - 1 - 3) + " more";
          break;
        }
        char buf[80];  // three ints of at most 11 characters and 14 others
        (void)std::snprintf(buf, sizeof buf, "%sstation %03d in %04d-%02d", listed ? ", " : "",
                            p[m].station, p[m].year, p[m].month);
        others += buf;
        ++listed;
      }
      Flag f;
      f.station = p[k].station;
      f.time = time_text(Date{p[k].year, p[k].month, 1});
      f.element = "";
      f.check = kDuplicate;
      f.detail = "the same " + std::to_string(p[k].values) + " measured values as " + others;
      flags.push_back(std::move(f));
    }
    i = j;
  }
  return flags;
}

void find_neighbours(std::vector<StationInfo>& order, double radius_km) {
  char radius[32];  // "%g" of a double: at most 13 characters
  (void)std::snprintf(radius, sizeof radius, "%g", radius_km);
  for (StationInfo& a : order) {
    if (!a.latitude || !a.longitude) {
      a.no_neighbours = "coordinates unknown";
      continue;
    }
    std::vector<std::pair<double, int>> near;  // distance, station
    for (const StationInfo& b : order) {
      if (b.station == a.station || !b.latitude || !b.longitude) continue;
      const double km = distance_km(*a.latitude, *a.longitude, *b.latitude, *b.longitude);
      if (km <= radius_km) near.push_back({km, b.station});
    }
    std::sort(near.begin(), near.end());
    if (near.size() > kNeighbourMax) near.resize(kNeighbourMax);
    for (const auto& [km, station] : near) a.neighbours.push_back(station);
    if (a.neighbours.empty()) a.no_neighbours = std::string("no station within ") + radius + " km";
  }
}

void write_not_run_summary(std::ostream& out, const std::vector<NotRun>& not_run) {
  if (not_run.empty()) return;
  out << "not run:\n";
  for (size_t c = 0; c < kChecks.size(); ++c) {
    std::map<std::string, std::vector<int>> by_reason;
    for (const NotRun& n : not_run) {
      if (n.check == c) by_reason[n.reason].push_back(n.station);
    }
    for (const auto& [reason, stations] : by_reason) {
      out << "  " << kChecks[c].id << ": " << reason << ", at " << stations.size()
          << (stations.size() == 1 ? " station:" : " stations:");
      for (int st : stations) {
        char buf[16];  // an int of at most 11 characters after the space
        (void)std::snprintf(buf, sizeof buf, " %03d", st);
        out << buf;
      }
      out << "\n";
    }
  }
}

void print_check_table(std::ostream& out) {
  for (const Check& c : kChecks) {
    out << c.id << " (" << severity_name(c.severity) << ")\n";
    std::string elements;
    for (std::string_view e : c.elements) {
      if (e.empty()) continue;
      elements += (elements.empty() ? "" : ", ") + std::string(e);
    }
    out << "  elements:  " << (elements.empty() ? std::string("all") : elements) << "\n";
    out << "  flags:     " << c.test << "\n";
    char threshold[32];  // "%g" of a double: at most 13 characters
    (void)std::snprintf(threshold, sizeof threshold, "%g", c.threshold);
    out << "  threshold: " << threshold << " " << c.unit << "\n";
    out << "  source:    " << c.source << "\n";
  }
  out.flush();
}

}  // namespace convrt::qc
