// The evaluators of the checks of one observation (and of the same comparisons within one
// day's daily values): gross limits, one element not above another, calm and wind, the
// psychrometer, humidity, visibility and weather, cloud, the latitude band, station pressure.
#include <cmath>

#include "psychro/humidity.h"
#include "qc/evaluator.h"

namespace convrt::qc {

namespace cat = convrt::catalogue;

namespace {

// `value` in its shortest exact form: "4.5", "1e+12".
std::string shortest(double value) {
  char buf[64];  // "%.15g" of a double: at most 23 characters
  (void)std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

// Every value inside the catalogue's limits of its element, and a code a figure of its table.
class GrossLimit : public OneCheck {
 public:
  GrossLimit(CheckContext& context, size_t check)
      : OneCheck(kObservation | kDay | kSoil, context, check) {}

  // The catalogue's hourly list and the observation's values share one index, and a slot stands
  // for three hours, so slot 4 is hour 12.
  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto hourly = cat::hourly();
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i]) gross(hourly[i], day.date, 3 * slot, *v[i]);
    }
  }
  void day(const DayData& day) override {
    if (!day.has_daily) return;
    const auto daily = cat::daily();
    for (size_t i = 0; i < day.daily.size(); ++i) {
      if (day.daily[i]) gross(daily[i], day.date, -1, *day.daily[i]);
    }
  }
  // A soil value carries its own hour and depth, so neither comes from a slot.
  void soil(const DayData& day) override {
    for (const SoilValue& s : day.soil) {
      if (s.ts) gross(cat::soil(), day.date, s.hour, *s.ts, s.depth_cm);
    }
  }

 private:
  // Flags `value` of element `e` at `date` and `hour` (-1 for a daily value) when it lies
  // outside the element's limits, or for a code element when it is not a whole number (no
  // figure of its table); `depth_cm` >= 0 for a soil value.
  void gross(const cat::Element& e, const Date& date, int hour, double value, int depth_cm = -1) {
    // These start as the catalogue's limits; for a wind speed the upper one and the unit are
    // replaced below, while the lower one stays.
    double lo = e.valid_min, hi = e.valid_max;
    std::string_view unit = e.unit;
    if (e.unit == cat::kStationWindUnit) {
      // An unknown unit takes the looser limit of the two.
      const std::string_view station_unit = ctx_.station().wind_speed_unit;
      // The limit must be in the unit the station reports in, because the value is compared as it
      // stands, without conversion.
      hi = cat::wind_speed_limit(station_unit.empty() ? std::string_view("kn") : station_unit);
      unit = station_unit.empty() ? std::string_view("(unit unknown)") : station_unit;
    }
    // A code such as 4.5 passes the range test and is caught only here. A fractional code outside
    // the limits falls through to the range message instead, so a value gets one finding at most.
    if (e.type == cat::Type::kCode && !exceeds(lo, value) && !exceeds(value, hi) &&
        std::floor(value) != value) {
      // Within the limits, but not a figure of the code table.
      ctx_.emit(c_, time_text(date, hour), e.name, value,
                std::string(e.name) + " " + shortest(value) + " is not a figure of " +
                    std::string(e.code_table));
      return;
    }
    if (!exceeds(lo, value) && !exceeds(value, hi)) return;
    // The depth is added only for soil values, as the default of -1 marks the others. The limits
    // are printed with the element's own decimals, like the value.
    std::string detail = std::string(e.name) + " " + number(value, e.decimals);
    if (!unit.empty()) detail += " " + std::string(unit);
    if (depth_cm >= 0) detail += " at " + std::to_string(depth_cm) + " cm";
    detail += " outside " + number(lo, e.decimals) + " to " + number(hi, e.decimals);
    ctx_.emit(c_, time_text(date, hour), e.name, value, std::move(detail));
  }
};

// elements[0] not above elements[1] + threshold, in one observation or in one day's values;
// for station pressure only at a station above sea level, and in observations only.
class NotAbove : public OneCheck {
 public:
  // For station pressure the day event is left out of the mask, so that form of the check is
  // registered for observations only.
  NotAbove(CheckContext& context, size_t check, bool station_pressure)
      : OneCheck(station_pressure ? unsigned{kObservation} : kObservation | kDay, context, check),
        station_pressure_(station_pressure) {}

  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto a = hourly(0), b = hourly(1);
    // The columns are tested before the values they index, and judge dereferences both values
    // without a test of its own, so this guard must stay ahead of it.
    if (!a || !b || !v[*a] || !v[*b]) return;
    const std::optional<double>& elevation = ctx_.station().elevation_m;
    // At or below sea level the pressure at the station can rightly equal or exceed the one
    // reduced to sea level, so the comparison says nothing there. An unknown elevation is treated
    // the same way.
    if (station_pressure_ && !(elevation && *elevation > 0)) return;
    const auto list = cat::hourly();
    judge(list[*a], v[*a], list[*b], v[*b], time_text(day.date, 3 * slot));
  }
  void day(const DayData& day) override {
    const auto& d = day.daily;
    const auto a = daily(0), b = daily(1);
    if (!day.has_daily || !a || !b || !d[*a] || !d[*b]) return;
    const auto list = cat::daily();
    judge(list[*a], d[*a], list[*b], d[*b], time_text(day.date));
  }

 private:
  // Judges one pair for both the hourly and the daily path; the caller guarantees that a and b
  // hold values. With a threshold of 0.5, 12.8 against 12.0 is reported and 12.3 against 12.0 is
  // not. Both values are named in the finding, since the comparison cannot tell which of them is
  // wrong.
  void judge(const cat::Element& ea, std::optional<double> a, const cat::Element& eb,
             std::optional<double> b, const std::string& t) {
    if (!exceeds(*a - *b, check_.threshold)) return;
    ctx_.emit_each(c_, {{t, ea.name, a}, {t, eb.name, b}},
                   std::string(ea.name) + " " + number(*a, ea.decimals) + " above " +
                       std::string(eb.name) + " " + number(*b, eb.decimals) +
                       beyond(check_.threshold, check_.unit));
  }

  bool station_pressure_;
};

// Calm (direction 0) with a speed, or a direction without speed.
class Calm : public OneCheck {
 public:
  Calm(CheckContext& context, size_t check) : OneCheck(kObservation, context, check) {}

  // One class serves two kinds of check, told apart by the check's kind. An observation that lacks
  // either the direction or the speed is not judged.
  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto hourly_list = cat::hourly();
    const auto a = hourly(0), b = hourly(1);
    if (!a || !b || !v[*a] || !v[*b]) return;
    const bool calm = *v[*a] == 0;
    // The threshold matters only to the calm kind, where it is the speed still tolerated with
    // direction 0.
    const bool still = !exceeds(*v[*b], check_.threshold);
    // Each arm returns unless its own contradiction holds. The first wants direction 0 with a
    // speed above the threshold, the second a direction other than 0 with a speed of exactly 0.
    // With a threshold of 1, direction 0 and speed 5 is reported by the first, direction 270 and
    // speed 0 by the second.
    if (check_.kind == kCalmWithSpeed ? !(calm && !still) : !(!calm && *v[*b] == 0)) return;
    const std::string t = time_text(day.date, 3 * slot);
    // Past the test above, the calm flag alone tells which kind was found, so it can choose the
    // wording.
    ctx_.emit_each(c_, {{t, hourly_list[*a].name, v[*a]}, {t, hourly_list[*b].name, v[*b]}},
                   std::string(hourly_list[*a].name) + " " + number(*v[*a], 0) + " with " +
                       std::string(hourly_list[*b].name) + " " + number(*v[*b], 0) +
                       (calm ? ": calm with a wind speed" : ": a direction without wind"));
  }
};

// The dew point against the one of the dry and wet bulbs at the station pressure.
class Psychrometer : public OneCheck {
 public:
  Psychrometer(CheckContext& context, size_t check) : OneCheck(kObservation, context, check) {}

  // Works the dew point out again from the pressure and the two bulbs, then compares it with the
  // reported one as vapour pressure. All four values are needed; if one is missing nothing is
  // judged.
  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto hourly_list = cat::hourly();
    const auto td = hourly(0), t = hourly(1), tw = hourly(2), p = hourly(3);
    if (!td || !t || !tw || !p || !v[*td] || !v[*t] || !v[*tw] || !v[*p]) return;
    if (*v[*tw] > *v[*t] || *v[*td] > *v[*t]) return;  // tw_above_tt, td_above_tt tell that
    // The arguments go in as pressure, dry bulb, wet bulb. All three are plain floats, so the
    // compiler would not notice a swap.
    const HumResult h =
        HUMCAL(static_cast<float>(*v[*p]), static_cast<float>(*v[*t]), static_cast<float>(*v[*tw]));
    // Any status other than 1 leaves the observation unjudged, so the computed dew point is not
    // read in that case.
    if (h.ISTAT != 1) return;
    // ESWAT takes kelvin, hence the 273.15. Comparing vapour pressures instead of temperatures
    // weighs an error by its effect on moisture: one degree is about 1.5 hPa near 20 degC but only
    // about 0.1 hPa near -20 degC. The threshold is therefore a pressure in hPa, not a number of
    // degrees.
    const double e_td = ESWAT(*v[*td] + 273.15);
    const double e_psy = ESWAT(static_cast<double>(h.TD) + 273.15);
    if (!exceeds(std::abs(e_td - e_psy), check_.threshold)) return;
    const std::string at = time_text(day.date, 3 * slot);
    // All four values are listed because a mismatch does not show which of them is at fault.
    ctx_.emit_each(c_,
                   {{at, hourly_list[*td].name, v[*td]},
                    {at, hourly_list[*t].name, v[*t]},
                    {at, hourly_list[*tw].name, v[*tw]},
                    {at, hourly_list[*p].name, v[*p]}},
                   "td " + number(*v[*td], 1) + " (" + number(e_td, 2) + " hPa), but tt " +
                       number(*v[*t], 1) + " and tw " + number(*v[*tw], 1) + " give td " +
                       number(h.TD, 1) + " (" + number(e_psy, 2) + " hPa)" +
                       beyond(check_.threshold, check_.unit));
  }
};

// The relative humidity against the one of the dry bulb and the dew point.
class Humidity : public OneCheck {
 public:
  Humidity(CheckContext& context, size_t check) : OneCheck(kObservation, context, check) {}

  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto hourly_list = cat::hourly();
    const auto u = hourly(0), t = hourly(1), td = hourly(2);
    if (!u || !t || !td || !v[*u] || !v[*t] || !v[*td]) return;
    // With the dew point above the temperature the ratio below would exceed 100 %.
    if (*v[*td] > *v[*t]) return;  // td_above_tt tells that
    // Relative humidity is the saturation pressure at the dew point over the one at the air
    // temperature. For 20 degC and a dew point of 10 degC that is about 12.3 over 23.4 hPa, or 52
    // %; a reported 80 % then differs by 28 points, which is what the threshold is held against.
    const double rh = 100.0 * ESWAT(*v[*td] + 273.15) / ESWAT(*v[*t] + 273.15);
    if (!exceeds(std::abs(*v[*u] - rh), check_.threshold)) return;
    const std::string at = time_text(day.date, 3 * slot);
    ctx_.emit_each(c_,
                   {{at, hourly_list[*u].name, v[*u]},
                    {at, hourly_list[*t].name, v[*t]},
                    {at, hourly_list[*td].name, v[*td]}},
                   "u " + number(*v[*u], 0) + " %, but tt " + number(*v[*t], 1) + " and td " +
                       number(*v[*td], 1) + " give " + number(rh, 0) + " %" +
                       beyond(check_.threshold, check_.unit));
  }
};

// Fog with a visibility of the threshold or more, mist with one above it.
class FogMist : public OneCheck {
 public:
  FogMist(CheckContext& context, size_t check) : OneCheck(kObservation, context, check) {}

  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto hourly_list = cat::hourly();
    const auto w = hourly(0), vis = hourly(1);
    if (!w || !vis || !v[*w] || !v[*vis]) return;
    // A value that yields no code figure is passed over here.
    const std::optional<int> code = code_figure(hourly_list[*w], *v[*w]);
    if (!code) return;
    // Codes 40 and 41, fog at a distance and fog in patches, stay outside the range because the
    // visibility at the station can be good with them.
    const bool fog = *code >= 42 && *code <= 49;
    // The two kinds treat the limit itself differently. At a threshold of 1 km, fog with exactly
    // 1.0 km is reported, while mist with exactly the threshold is accepted and only a greater
    // visibility is reported.
    if (check_.kind == kFogVisibility ? !(fog && *v[*vis] >= check_.threshold - kEpsilon)
                                      : !(*code == 10 && exceeds(*v[*vis], check_.threshold))) {
      return;
    }
    const std::string t = time_text(day.date, 3 * slot);
    ctx_.emit_each(c_, {{t, hourly_list[*w].name, v[*w]}, {t, hourly_list[*vis].name, v[*vis]}},
                   std::string(fog ? "fog" : "mist") + " (ww " + number(*code, 0) +
                       ") with a visibility of " + number(*v[*vis], 1) + " km");
  }
};

// A low visibility without a phenomenon that obscures.
class LowVisibility : public OneCheck {
 public:
  LowVisibility(CheckContext& context, size_t check) : OneCheck(kObservation, context, check) {}

  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto hourly_list = cat::hourly();
    const auto vis = hourly(0), w = hourly(1);
    // Tests the visibility against the threshold before the weather code is worked out; a
    // visibility equal to the threshold is not low.
    if (!w || !vis || !v[*w] || !v[*vis] || !(*v[*vis] < check_.threshold - kEpsilon)) return;
    const std::optional<int> code = code_figure(hourly_list[*w], *v[*w]);
    // Codes 4 to 12, such as smoke, haze, dust and mist, and those from 30 up, such as duststorms,
    // fog and falling precipitation, can explain a low visibility. What remains is 0 to 3 and 13
    // to 29; with a threshold of 1 km, ww 2 at 0.5 km is reported.
    if (!code || (*code >= 4 && *code <= 12) || *code >= 30) return;
    const std::string t = time_text(day.date, 3 * slot);
    ctx_.emit_each(c_, {{t, hourly_list[*vis].name, v[*vis]}, {t, hourly_list[*w].name, v[*w]}},
                   "visibility " + number(*v[*vis], 1) + " km with ww " + number(*code, 0) +
                       ", no phenomenon that obscures");
  }
};

// No cloud with precipitation falling, or with a cloud type reported.
class ClearSky : public OneCheck {
 public:
  ClearSky(CheckContext& context, size_t check) : OneCheck(kObservation, context, check) {}

  // Looks only at observations with a cloud amount of exactly 0 and gathers every contradicting
  // element into one finding; a missing amount is not taken for a clear sky.
  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto hourly_list = cat::hourly();
    const auto n = hourly(0);
    if (!n || !v[*n] || *v[*n] != 0) return;
    const std::string t = time_text(day.date, 3 * slot);
    std::vector<Involved> involved;
    std::string what;
    // Index 0 is the cloud amount, so the elements that may contradict it are 1 to 3. One that is
    // not set, has no value or yields no code figure is skipped without ending the search.
    for (size_t k = 1; k < 4; ++k) {
      const auto col = hourly(k);
      if (!col || !v[*col]) continue;
      const std::optional<int> code = code_figure(hourly_list[*col], *v[*col]);
      if (!code) continue;
      // In the weather kind only a code of falling precipitation contradicts a clear sky. In the
      // other kind any cloud type above 0 does, 0 being the figure for no such cloud.
      const bool odd = check_.kind == kClearWithWeather ? ww_precipitating(*code) : *code > 0;
      if (!odd) continue;
      involved.push_back({t, hourly_list[*col].name, v[*col]});
      what += " " + std::string(hourly_list[*col].name) + " " + number(*code, 0);
    }
    if (involved.empty()) return;
    // The amount goes in last but at the front: the list must stay empty until a contradiction is
    // found, as the test above relies on that.
    involved.insert(involved.begin(), Involved{t, hourly_list[*n].name, v[*n]});
    ctx_.emit_each(c_, involved, "n 0 with" + what);
  }
};

// Temperatures outside the limits of the station's latitude band and season: the hourly
// elements[0] in each observation, the daily elements[1] and [2] each day.
class BandLimit : public OneCheck {
 public:
  BandLimit(CheckContext& context, size_t check) : OneCheck(kObservation | kDay, context, check) {}

  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto a = hourly(0);
    const std::optional<double>& latitude = ctx_.station().latitude;
    // Without a latitude no band can be chosen, and judge dereferences it untested, so both
    // callers check it first.
    if (!a || !v[*a] || !latitude) return;
    judge(cat::hourly()[*a], v[*a], time_text(day.date, 3 * slot), day.date.month);
  }
  void day(const DayData& day) override {
    if (!day.has_daily || !ctx_.station().latitude) return;
    // Starts at 1 because element 0 is the hourly one, handled by observation.
    for (size_t k = 1; k < 3; ++k) {
      const auto a = daily(k);
      if (!a || !day.daily[*a]) continue;
      judge(cat::daily()[*a], day.daily[*a], time_text(day.date), day.date.month);
    }
  }

 private:
  // Shared by the hourly and daily paths. The limits depend on the month as well as the latitude,
  // so the same temperature can pass in July and be reported in January.
  void judge(const cat::Element& e, std::optional<double> value, std::string time, int month) {
    const double latitude = *ctx_.station().latitude;
    const BandLimits lim = band_limits(latitude, month);
    if (!exceeds(lim.low, *value) && !exceeds(*value, lim.high)) return;
    ctx_.emit(c_, std::move(time), e.name, value,
              std::string(e.name) + " " + number(*value, 1) + " degC outside " +
                  number(lim.low, 1) + " to " + number(lim.high, 1) + " of latitude " +
                  number(latitude, 2) + " in month " + std::to_string(month));
  }
};

// Station pressure outside the gross limits of sea-level pressure brought to its elevation.
class StationPressureRange : public OneCheck {
 public:
  StationPressureRange(CheckContext& context, size_t check)
      : OneCheck(kObservation, context, check) {}

  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const auto a = hourly(0);
    const std::optional<double>& elevation = ctx_.station().elevation_m;
    // An unknown elevation ends the check here, since assuming sea level would give false findings
    // at high stations.
    if (!a || !v[*a] || !elevation) return;
    // The standard atmosphere's ratio of the pressure at this elevation to that at sea level. It
    // is 1 at 0 m, about 0.887 at 1000 m, and above 1 below sea level.
    const double ratio = std::pow(1.0 - 2.25577e-5 * *elevation, 5.25588);
    const std::optional<cat::Element> qff = cat::find("QFF");
    if (!qff) return;
    // Scaling the limits, not the value, lets the message show hPa as measured. If the sea-level
    // limits were 900 and 1080 hPa, a station at 1000 m would get about 798 to 958 hPa.
    const double lo = qff->valid_min * ratio, hi = qff->valid_max * ratio;
    if (!exceeds(lo, *v[*a]) && !exceeds(*v[*a], hi)) return;
    ctx_.emit(c_, time_text(day.date, 3 * slot), cat::hourly()[*a].name, v[*a],
              "qfe " + number(*v[*a], 1) + " hPa outside " + number(lo, 1) + " to " +
                  number(hi, 1) + " at " + number(*elevation, 0) + " m");
  }
};

}  // namespace

std::unique_ptr<Evaluator> make_gross_limit(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<GrossLimit>(context, check);
}
// Shares its class with make_station_pressure; the flag passed last decides whether daily values
// are judged and whether the elevation matters.
std::unique_ptr<Evaluator> make_not_above(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<NotAbove>(context, check, false);
}
std::unique_ptr<Evaluator> make_station_pressure(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<NotAbove>(context, check, true);
}
std::unique_ptr<Evaluator> make_calm(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<Calm>(context, check);
}
std::unique_ptr<Evaluator> make_psychrometer(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<Psychrometer>(context, check);
}
std::unique_ptr<Evaluator> make_humidity(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<Humidity>(context, check);
}
std::unique_ptr<Evaluator> make_fog_mist(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<FogMist>(context, check);
}
std::unique_ptr<Evaluator> make_low_visibility(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<LowVisibility>(context, check);
}
std::unique_ptr<Evaluator> make_clear_sky(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<ClearSky>(context, check);
}
std::unique_ptr<Evaluator> make_band_limit(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<BandLimit>(context, check);
}
std::unique_ptr<Evaluator> make_station_pressure_range(CheckContext& context, size_t check,
                                                       Evaluators&) {
  return std::make_unique<StationPressureRange>(context, check);
}

}  // namespace convrt::qc
