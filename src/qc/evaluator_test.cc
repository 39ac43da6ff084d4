// The table of kinds and the evaluators on days held in memory: every kind of the check table
// has its row and its evaluator, and every check judged at the station flags its own fault.
#include "qc/evaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "qc/checks.h"
#include "qc/station_checker.h"

namespace convrt::qc {
namespace {

namespace cat = convrt::catalogue;

// Whether the scopes of a check's elements match the pattern of its kind (see KindEntry).
bool scopes_match(std::string_view pattern, const std::vector<cat::Scope>& scopes) {
  // A scope that is neither hourly nor daily becomes '?', which equals no letter of a pattern, so
  // only '*' accepts it.
  const auto letter = [](cat::Scope s) {
    return s == cat::Scope::kHour ? 'h' : s == cat::Scope::kDaily ? 'd' : '?';
  };
  if (pattern == "==") return scopes.size() == 2 && scopes[0] == scopes[1];
  if (pattern.size() == 2 && pattern[1] == '+') {
    // all_of is true for an empty list, so the emptiness is tested separately: "h+" needs at least
    // one element.
    return !scopes.empty() && std::all_of(scopes.begin(), scopes.end(), [&](cat::Scope s) {
      return pattern[0] == '*' || letter(s) == pattern[0];
    });
  }
  // What remains is one letter per element in order, so the lengths must agree; the empty pattern
  // passes only for a check without elements.
  if (pattern.size() != scopes.size()) return false;
  for (size_t i = 0; i < scopes.size(); ++i) {
    if (pattern[i] != '*' && pattern[i] != letter(scopes[i])) return false;
  }
  return true;
}

// A misspelt element would silently switch its check off: every name must be a catalogue
// element of a scope the check's kind reads, and every kind of the table has its row.
TEST(KindTable, EveryCheckHasAnEvaluatorAndElementsOfTheScopesItReads) {
  std::set<Kind> rows;
  for (const KindEntry& e : kinds()) {
    // kind_entry stops at the first row of a kind, so a second row would be dead and its evaluator
    // silently ignored.
    EXPECT_TRUE(rows.insert(e.kind).second) << "two rows for kind " << static_cast<int>(e.kind);
    EXPECT_NE(e.make, nullptr);
  }
  std::set<std::string_view> ids;
  for (const Check& c : kChecks) {
    EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
    // Thresholds are compared with the size of a difference, as in the step and spike checks, so a
    // negative one would flag even equal values.
    EXPECT_GE(c.threshold, 0.0) << c.id;
    EXPECT_FALSE(c.test.empty() || c.source.empty()) << c.id;
    const KindEntry* entry = kind_entry(c.kind);
    // This must be an ASSERT, because entry is dereferenced further down.
    ASSERT_NE(entry, nullptr) << c.id << " has no row in the table of kinds";
    std::vector<cat::Scope> scopes;
    for (std::string_view name : c.elements) {
      // An empty name is an unused place of the check and must not count towards the length of the
      // pattern.
      if (name.empty()) continue;
      // The search runs over the elements of all scopes, not just the hourly and daily lists, so
      // that a name of the wrong scope is reported as a mismatch of the pattern and not as
      // unknown.
      const auto e = std::find_if(cat::elements().begin(), cat::elements().end(),
                                  [&](const cat::Element& x) { return x.name == name; });
      ASSERT_NE(e, cat::elements().end()) << c.id << ": " << name;
      scopes.push_back(e->scope);
    }
    EXPECT_TRUE(scopes_match(entry->scopes, scopes)) << c.id << " against " << entry->scopes;
  }
}

// Tests the matcher itself, since one that accepted too much would let the check table pass
// unnoticed. The cases cover the order of "dh", the empty list and mixed scopes.
TEST(KindTable, PatternsOfScopes) {
  using S = cat::Scope;
  struct Case {
    std::string_view pattern;
    std::vector<S> scopes;
    bool match;
  };
  const Case cases[] = {
      {"", {}, true},
      {"", {S::kHour}, false},
      {"==", {S::kDaily, S::kDaily}, true},
      {"==", {S::kHour, S::kDaily}, false},
      {"dh", {S::kDaily, S::kHour}, true},
      {"dh", {S::kHour, S::kDaily}, false},
      {"h+", {S::kHour, S::kHour, S::kHour}, true},
      {"h+", {}, false},
      {"h+", {S::kHour, S::kDaily}, false},
      {"*+", {S::kHour, S::kDaily}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(scopes_match(c.pattern, c.scopes), c.match) << c.pattern;
}

// ---------------------------------------------------------------------------------------------
// One fault per check on a clean fixture: January 2000 (and February, or ten Januaries, where
// the check needs them) of 14 days with a diurnal cycle of the dry bulb, the dew point 2.5 degC
// below it, no wet bulb, a pressure that moves a little, no precipitation and no weather.

constexpr int kDays = 14;

// The sine has a period of 8 slots, one day: lowest at slot 1 (03 UTC) and highest at slot 5 (15
// UTC). For 5 January 2000 the mean is 1 + 1.5 + 0 + 0.5 = 3.0, so the day runs from -1.0 to 7.0.
// The steepest change within a day is about 2.8 in 3 hours, and the mean drifts by 0.3 a day, so
// the days differ from each other.
double tt_of(int year, int month, int day, int slot) {
  const double x = month + 0.3 * day + 0.1 * (year - 2000) + 0.5 +
                   4.0 * std::sin(std::numbers::pi * (slot - 3) / 4);
  return std::round(x * 10.0) / 10.0;
}

size_t hourly_index(std::string_view name) {
  for (size_t i = 0; i < cat::hourly().size(); ++i) {
    if (cat::hourly()[i].name == name) return i;
  }
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // and column 0 returned; the test goes on, but is already marked failed.
  ADD_FAILURE() << "no hourly element " << name;
  return 0;
}

size_t daily_index(std::string_view name) {
  for (size_t i = 0; i < cat::daily().size(); ++i) {
    if (cat::daily()[i].name == name) return i;
  }
  ADD_FAILURE() << "no daily element " << name;
  return 0;
}

// The days of a fixture, in date order.
struct Days {
  std::vector<DayData> list;

  // The reference points into `list`, so no day may be added while it is held. A date that is not
  // there fails the test and yields the first day, which requires a list that is not empty.
  DayData& at(int year, int month, int day) {
    for (DayData& d : list) {
      if (d.date == Date{year, month, day}) return d;
    }
    ADD_FAILURE() << "no day " << year << "-" << month << "-" << day;
    return list.front();
  }
  // January 2000 unless said otherwise.
  void obs(int day, int hour, std::string_view name, std::optional<double> v, int month = 1,
           int year = 2000) {
    // The hour must be a multiple of 3 from 0 to 21; 12 gives slot 4. Passing nullopt removes the
    // value, while has_obs stays as it was.
    at(year, month, day).obs[static_cast<size_t>(hour / 3)][hourly_index(name)] = v;
  }
  // Reads January 2000 only. The faults dereference the result directly, so they may ask only for
  // elements that clean_day fills in.
  std::optional<double> obs_value(int day, int hour, std::string_view name) {
    return at(2000, 1, day).obs[static_cast<size_t>(hour / 3)][hourly_index(name)];
  }
  void daily(int day, std::string_view name, std::optional<double> v, int month = 1,
             int year = 2000) {
    at(year, month, day).daily[daily_index(name)] = v;
  }
};

// The values are chosen to agree with each other, so that a fault has to break just one relation.
// The daily extremes are derived from the hourly temperatures of the same day and must be set
// after the loop over the slots.
DayData clean_day(int year, int month, int day) {
  DayData d;
  d.clear(Date{year, month, day});
  // The starting values lie outside any temperature of the fixture, so the first slot replaces
  // both.
  double lo = 99, hi = -99;
  for (int slot = 0; slot < 8; ++slot) {
    const auto s = static_cast<size_t>(slot);
    const double tt = tt_of(year, month, day, slot);
    // Eight slots a day against a cycle of 7 make successive observations differ: the pressure
    // rises by 0.1 or falls back by 0.6, so it neither stands still nor jumps. It stays between
    // 1015.0 and 1015.6, and qfe 12 below it.
    const double qff = 1015.0 + 0.1 * ((day * 8 + slot) % 7);
    lo = std::min(lo, tt);
    hi = std::max(hi, tt);
    d.has_obs[s] = true;
    // tw is left out, and the cases that need it set it themselves. ch is 0, which is why a sky
    // made clear is expected to conflict with cl and cm but not with ch.
    const std::pair<std::string_view, double> values[] = {
        {"vv", 20.0}, {"n", 4},   {"dd", 180},       {"ff", 4},    {"tt", tt}, {"td", tt - 2.5},
        {"u", 84},    {"e", 7.0}, {"qfe", qff - 12}, {"qff", qff}, {"ww", 2},  {"w1", 1},
        {"w2", 1},    {"cl", 1},  {"cm", 2},         {"ch", 0}};
    for (const auto& [name, v] : values) d.obs[s][hourly_index(name)] = v;
  }
  d.has_daily = true;
  // For 5 January, with hourly values from -1.0 to 7.0, this gives txtx 7.5, tntn -1.5 and tgtg
  // floor(-3.5) = -4. The maximum, the minimum and the grass value thus keep their order, and sun
  // differs from day to day.
  const std::pair<std::string_view, double> values[] = {
      {"txtx", hi + 0.5},       {"tntn", lo - 0.5}, {"tgtg", std::floor(lo - 2.5)},
      {"sun", 2.0 + 0.1 * day}, {"rain", 0.0},      {"evap", 0.5},
      {"dd_day", 180},          {"ff_day", 5}};
  for (const auto& [name, v] : values) d.daily[daily_index(name)] = v;
  // Nine soil values a day, each shifted by 0.1 from the day before, so that no two days of a
  // month have the same soil data.
  for (int hour : {3, 9, 15}) {
    for (int depth : {5, 10, 50}) d.soil.push_back({hour, depth, 2.0 + 0.01 * depth + 0.1 * day});
  }
  return d;
}

enum class Span { kJanuary, kJanuaryFebruary, kTenJanuaries };

// The days are appended in date order, the order in which flags_of hands them on. For ten
// Januaries the first loop covers 1991 to 1999, and 2000 follows; for the other spans its bound is
// 1991 and it adds nothing.
Days fixture(Span span) {
  Days days;
  const int years = span == Span::kTenJanuaries ? 10 : 1;
  for (int y = 1991; y < 1991 + years - 1; ++y) {
    for (int d = 1; d <= kDays; ++d) days.list.push_back(clean_day(y, 1, d));
  }
  for (int d = 1; d <= kDays; ++d) days.list.push_back(clean_day(2000, 1, d));
  if (span == Span::kJanuaryFebruary) {
    for (int d = 1; d <= kDays; ++d) days.list.push_back(clean_day(2000, 2, d));
  }
  return days;
}

// The time as an observation's flag carries it. The year is fixed at 2000, so a fault whose flags
// are expected through T or D must lie in that year, whatever the span.
std::string T(int day, int hour, int month = 1) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2000-%02d-%02dT%02d:00:00Z", month, day, hour);
  return buf;
}

// Flags on daily values and on whole months carry a date without an hour, hence a text of its own.
std::string D(int day, int month = 1) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "2000-%02d-%02d", month, day);
  return buf;
}

struct Expect {
  std::string time;
  std::string element;
  // The default comparison orders by time and then element, which std::set needs, and also
  // supplies the equality used to compare two sets.
  auto operator<=>(const Expect&) const = default;
  // Lets a failed comparison print the flags in readable form.
  friend std::ostream& operator<<(std::ostream& o, const Expect& e) {
    return o << "{" << e.time << " " << e.element << "}";
  }
};

struct Case {
  std::string_view check;
  std::function<void(Days&)> fault;
  // As a set it ignores the order of the flags, and two flags with the same time and element count
  // as one; values and details are not compared.
  std::set<Expect> expect;  // the check's flags: time and element
  Span span = Span::kJanuary;
};

// Raises `name` by `by` at day 5 from `hour`, through `until_hour` (21 unless given).
void raise(Days& d, std::string_view name, double by, int hour, int until_hour = 21) {
  // Raised through 21 UTC, the value falls back at 00 UTC of day 6, so a step case expects two
  // flags, at the rise and at the return. With `until_hour` equal to `hour` a single observation
  // stands out, which is a spike and no step.
  for (int h = hour; h <= until_hour; h += 3) d.obs(5, h, name, *d.obs_value(5, h, name) + by);
}

std::vector<Case> cases() {
  // For the checks that judge the cloud of a whole day and name each of its eight observations.
  const auto all_day = [](std::string_view name) {
    std::set<Expect> e;
    for (int h = 0; h < 24; h += 3) e.insert({T(5, h), std::string(name)});
    return e;
  };
  std::set<Expect> overcast = all_day("n"), clear = all_day("n");
  overcast.insert({D(5), "sun"});
  clear.insert({D(5), "sun"});
  // Slots 5 and 1 are the warmest and coldest of the day, 7.0 at 15 UTC and -1.0 at 03 UTC. The
  // faults in the daily extremes are set relative to these, and the flags name those two hours.
  const double hi5 = tt_of(2000, 1, 5, 5), lo5 = tt_of(2000, 1, 5, 1);
  return {
      {"gross_limit", [](Days& d) { d.obs(5, 12, "tt", 60.1); }, {{T(5, 12), "tt"}}},
      {"sun_above_daylength", [](Days& d) { d.daily(5, "sun", 8.8); }, {{D(5), "sun"}}},
      {"td_above_tt",
       [](Days& d) { d.obs(5, 12, "td", *d.obs_value(5, 12, "tt") + 0.6); },
       {{T(5, 12), "td"}, {T(5, 12), "tt"}}},
      {"tw_above_tt",
       [](Days& d) { d.obs(5, 12, "tw", *d.obs_value(5, 12, "tt") + 0.6); },
       {{T(5, 12), "tw"}, {T(5, 12), "tt"}}},
      {"tn_above_tx",
       [hi5](Days& d) { d.daily(5, "tntn", hi5 + 0.6); },
       {{D(5), "tntn"}, {D(5), "txtx"}}},
      {"tx_below_hourly",
       [hi5](Days& d) { d.daily(5, "txtx", hi5 - 1.1); },
       {{D(5), "txtx"}, {T(5, 15), "tt"}}},
      {"tn_above_hourly",
       [lo5](Days& d) { d.daily(5, "tntn", lo5 + 1.1); },
       {{D(5), "tntn"}, {T(5, 3), "tt"}}},
      {"tx_above_hourly",
       [hi5](Days& d) { d.daily(5, "txtx", hi5 + 6.1); },
       {{D(5), "txtx"}, {T(5, 15), "tt"}}},
      {"tn_below_hourly",
       [lo5](Days& d) { d.daily(5, "tntn", lo5 - 6.1); },
       {{D(5), "tntn"}, {T(5, 3), "tt"}}},
      {"tg_above_tn",
       [lo5](Days& d) { d.daily(5, "tgtg", lo5 - 0.5 + 5.1); },
       {{D(5), "tgtg"}, {D(5), "tntn"}}},
      {"qfe_above_qff",
       [](Days& d) { d.obs(5, 12, "qfe", *d.obs_value(5, 12, "qff") + 0.6); },
       {{T(5, 12), "qfe"}, {T(5, 12), "qff"}}},
      {"rain_without_weather", [](Days& d) { d.daily(5, "rain", 5.0); }, {{D(5), "rain"}}},
      {"weather_without_rain",
       [](Days& d) { d.obs(5, 12, "ww", 61); },
       {{D(5), "ww"}, {D(5), "rain"}}},
      {"tt_step", [](Days& d) { raise(d, "tt", 10, 12); }, {{T(5, 12), "tt"}, {T(6, 0), "tt"}}},
      {"tt_spike", [](Days& d) { raise(d, "tt", 15, 12, 12); }, {{T(5, 12), "tt"}}},
      {"pressure_step",
       [](Days& d) { raise(d, "qff", 10, 12); },
       {{T(5, 12), "qff"}, {T(6, 0), "qff"}}},
      {"pressure_spike", [](Days& d) { raise(d, "qff", 10, 12, 12); }, {{T(5, 12), "qff"}}},
      {"flat_line",
       [](Days& d) {
         // The neighbours, 2.7 at 21 UTC on day 4 and 0.5 at 00 UTC on day 6, differ from 5.0, so
         // the run is exactly these eight observations. It is flagged once, at its first one.
         for (int h = 0; h < 24; h += 3) d.obs(5, h, "tt", 5.0);
       },
       {{T(5, 0), "tt"}}},
      {"repeated_month",
       [](Days& d) {
         // All the data of ten days are copied but the date is left alone, so the days stay in
         // February. The flag is expected on the first of that month, without an element.
         for (int day = 1; day <= 10; ++day) {
           DayData& feb = d.at(2000, 2, day);
           feb.obs = d.at(2000, 1, day).obs;
           feb.daily = d.at(2000, 1, day).daily;
           feb.soil = d.at(2000, 1, day).soil;
         }
       },
       {{D(1, 2), ""}},
       Span::kJanuaryFebruary},
      {"td_step", [](Days& d) { raise(d, "td", -15, 12); }, {{T(5, 12), "td"}, {T(6, 0), "td"}}},
      {"td_spike", [](Days& d) { raise(d, "td", -15, 12, 12); }, {{T(5, 12), "td"}}},
      {"u_step", [](Days& d) { raise(d, "u", -70, 12); }, {{T(5, 12), "u"}, {T(6, 0), "u"}}},
      {"calm_with_speed",
       [](Days& d) { d.obs(5, 12, "dd", 0); },
       {{T(5, 12), "dd"}, {T(5, 12), "ff"}}},
      {"direction_without_speed",
       [](Days& d) { d.obs(5, 12, "ff", 0); },
       {{T(5, 12), "dd"}, {T(5, 12), "ff"}}},
      {"u_vs_td",
       [](Days& d) { d.obs(5, 12, "u", 50); },
       {{T(5, 12), "u"}, {T(5, 12), "tt"}, {T(5, 12), "td"}}},
      {"fog_visibility",
       [](Days& d) {
         d.obs(5, 12, "ww", 45);
         d.obs(5, 12, "vv", 1.0);
       },
       {{T(5, 12), "ww"}, {T(5, 12), "vv"}}},
      {"mist_visibility",
       [](Days& d) { d.obs(5, 12, "ww", 10); },
       {{T(5, 12), "ww"}, {T(5, 12), "vv"}}},
      {"visibility_without_weather",
       [](Days& d) { d.obs(5, 12, "vv", 0.5); },
       {{T(5, 12), "vv"}, {T(5, 12), "ww"}}},
      {"clear_with_precipitation",
       [](Days& d) {
         d.obs(5, 12, "n", 0);
         d.obs(5, 12, "ww", 61);
       },
       {{T(5, 12), "n"}, {T(5, 12), "ww"}}},
      {"clear_with_clouds",
       [](Days& d) { d.obs(5, 12, "n", 0); },
       {{T(5, 12), "n"}, {T(5, 12), "cl"}, {T(5, 12), "cm"}}},
      {"overcast_with_sunshine",
       [](Days& d) {
         // The sky has to be overcast in all eight observations, and the fixture's own sun of 2.5
         // on this day is raised as well.
         for (int h = 0; h < 24; h += 3) d.obs(5, h, "n", 8);
         d.daily(5, "sun", 4.1);
       },
       overcast},
      {"clear_without_sunshine",
       [](Days& d) {
         // An n of 1 instead of 0 shows that a nearly clear sky is judged too.
         for (int h = 0; h < 24; h += 3) d.obs(5, h, "n", 1);
         d.daily(5, "sun", 0);
       },
       clear},
      {"toomany",
       [](Days& d) {
         // Days 4, 8 and 12 get 9.0 and the other eleven 7.0, so 7.0 is frequent but stands for at
         // most three days in a row. The flag names the month by its first day.
         for (int day = 1; day <= 14; ++day) d.daily(day, "txtx", day % 4 == 0 ? 9.0 : 7.0);
       },
       {{D(1), "txtx"}}},
      {"flat",
       [](Days& d) {
         // The neighbours, 6.6 on day 2 and 8.4 on day 8, end the run at five days. Unlike the
         // hourly flat line, each day of the run is flagged.
         for (int day = 3; day <= 7; ++day) d.daily(day, "txtx", 7.0);
       },
       {{D(3), "txtx"}, {D(4), "txtx"}, {D(5), "txtx"}, {D(6), "txtx"}, {D(7), "txtx"}}},
      {"rounding",
       [](Days& d) {
         // Every temperature of the month loses its tenths, as the check judges the month as a
         // whole and flags it once, on its first day.
         for (int day = 1; day <= kDays; ++day) {
           for (int h = 0; h < 24; h += 3)
             d.obs(day, h, "tt", std::round(*d.obs_value(day, h, "tt")));
         }
       },
       {{D(1), "tt"}}},
      {"climate_outlier",
       [](Days& d) { d.daily(7, "txtx", 30.0); },
       {{D(7), "txtx"}},
       Span::kTenJanuaries},
      {"climate_rain",
       [](Days& d) {
         // The loop has to come first, since it would overwrite the one deviating day. It gives
         // all ten Januaries the same 10.0, so only 7 January 2000 stands out against the record.
         for (DayData& day : d.list) day.daily[daily_index("rain")] = 10.0;
         d.daily(7, "rain", 20.1);
       },
       {{D(7), "rain"}},
       Span::kTenJanuaries},
      {"band_limit", [](Days& d) { d.obs(5, 12, "tt", 33.0); }, {{T(5, 12), "tt"}}},
      {"qfe_range", [](Days& d) { d.obs(5, 12, "qfe", 1080.0); }, {{T(5, 12), "qfe"}}},
      {"wind_unit",
       [](Days& d) {
         // Only January 2000 is changed, from 4 to 8; the nine earlier Januaries keep 4 and give
         // the record to compare with. The flag is set at the month's first observation.
         for (int day = 1; day <= kDays; ++day) {
           for (int h = 0; h < 24; h += 3) d.obs(day, h, "ff", 8);
         }
       },
       {{T(1, 0), "ff"}},
       Span::kTenJanuaries},
      {"td_vs_psychrometer",
       [](Days& d) { d.obs(5, 12, "tw", *d.obs_value(5, 12, "tt")); },
       {{T(5, 12), "td"}, {T(5, 12), "tt"}, {T(5, 12), "tw"}, {T(5, 12), "qfe"}}},
  };
}

// The flags of check `check` from the days of `days` at a station of 50 N, 100 m, m/s.
std::set<Expect> flags_of(size_t check, const Days& days) {
  // Latitude and elevation must be filled in, because kinds that need them are not run at a
  // station without them and their cases would then find no flags.
  StationInfo info;
  info.station = 745;
  info.latitude = 50.0;
  info.longitude = 30.0;
  info.elevation_m = 100.0;
  info.wind_speed_unit = "m/s";
  std::set<Expect> got;
  StationChecker checker(
      info,
      [&](Flag&& f) {
        // Other checks may rightly object to the same fault, as a td above tt also changes the
        // series of td, so only the flags of `check` are kept. The element is copied into a string
        // of its own, so the result does not depend on the flag's lifetime.
        if (f.check == check) got.insert({f.time, std::string(f.element)});
      },
      [](const MonthPrint&) {});
  for (const DayData& d : days.list) checker.add_day(d);
  // Runs still open, and the last month, are judged only at the end of the data, so `got` is
  // complete only after this call.
  checker.finish();
  return got;
}

// Each check judged at the station flags its fault, and only there; the clean fixture gives it
// nothing. A check without a case here is a kind added without its test.
TEST(Evaluators, EachFlagsItsOwnFaultOnACleanFixture) {
  std::set<std::string_view> covered;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.check);
    const std::optional<size_t> check = check_index(c.check);
    // This must be an ASSERT, as *check is used below; a misspelt id in a case ends the test here.
    ASSERT_TRUE(check.has_value());
    covered.insert(c.check);
    const Days clean = fixture(c.span);
    // Without this, a flag that the fixture itself raises could pass for the effect of the fault.
    EXPECT_EQ(flags_of(*check, clean), std::set<Expect>{});
    Days faulty = clean;
    c.fault(faulty);
    EXPECT_EQ(flags_of(*check, faulty), c.expect);
  }
  for (const Check& c : kChecks) {
    const KindEntry* entry = kind_entry(c.kind);
    ASSERT_NE(entry, nullptr) << c.id;
    // The maker's address tells which checks have no evaluator at the station, so a new check of
    // that sort needs no entry here.
    if (entry->make == make_across_stations) continue;  // judged by the run over all stations
    EXPECT_TRUE(covered.contains(c.id)) << c.id << " has no case";
  }
}

}  // namespace
}  // namespace convrt::qc
