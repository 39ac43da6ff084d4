// The planted faults: the rules of a consistent series, checked on coded days before a fault is
// planted (the limits a little tighter than those that month_records() keeps, so a spot that
// passes is clean with some margin), the planting of the value faults, and the catalogue of
// fault kinds with their names, elements and times.
#include "month_gen/faults.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "common/value_text.h"
#include "month_gen/records.h"
#include "psychro/humidity.h"

namespace convrt::gen {

namespace detail {

namespace {

// Checks coded days against consistency rules and plants one chosen fault at a chosen spot.
// spots_for() lists candidate spots, plant() tests one and either rejects it or alters the days
// and reports the rules it should break, and violations() lists the rules that a series does
// break. Both rule lists are sorted and keep repeats, so they can be compared directly. The
// switches at the end give each kind its name, element and time, which faults_csv() joins into a
// table; fault_time() also decides whether spots_for() offers days or single observations.
constexpr int kTtStepLimit = 75;  // tenths of °C in three hours

constexpr int kPressureStepLimit = 55;  // tenths of hPa in three hours

constexpr size_t kFlatLimit = 10;  // equal values in a row

// Stricter than the wet-weather test in violations(), which starts at ww 50: codes from 20 up also
// cover precipitation that ended in the past hour, so a day that passes shows no trace of it.
bool dry_and_quiet(const Day& d) {
  for (const Observation& o : d.hours) {
    if (o.ww >= 20 || o.rain > 0) return false;
  }
  return true;
}

}  // namespace

// A single pass in time order. The previous observation and the run lengths carry over from day to
// day, so steps and flat runs across midnight are found; the days must therefore be consecutive.
std::vector<Rule> violations(const std::vector<Day>& days, double latitude) {
  std::vector<Rule> out;
  const Observation* prev = nullptr;
  std::array<size_t, 3> run = {0, 0, 0};  // tt, qff, qfe
  for (const Day& d : days) {
    int lowest = d.hours[0].tt;
    int highest = d.hours[0].tt;
    bool wet_weather = false;
    int amount = 0;
    for (const Observation& o : d.hours) {
      lowest = std::min(lowest, o.tt);
      highest = std::max(highest, o.tt);
      // The codes 50 to 99 hold every present-weather code in codes_of(), while its codes for
      // precipitation that has ended (20 to 29) do not count as wet.
      wet_weather = wet_weather || (o.ww >= 50 && o.ww <= 99);
      amount += o.rain;
      if (o.td > o.tt) out.push_back(Rule::kTdAboveTt);
      if (o.tw > o.tt) out.push_back(Rule::kTwAboveTt);
      if (o.td > o.tw) out.push_back(Rule::kTdAboveTw);
      // Relative humidity recomputed from dew point and dry bulb, tenths of °C turned into kelvin.
      // The coded humidity may differ by up to 8 %, which leaves room for rounding.
      const double u = 100.0 * ESWAT(o.td / 10.0 + 273.15) / ESWAT(o.tt / 10.0 + 273.15);
      if (std::abs(u - o.u) > 8.0) out.push_back(Rule::kHumidity);
      if (o.qfe >= o.qff) out.push_back(Rule::kQfeAboveQff);
      if (prev) {
        if (std::abs(o.tt - prev->tt) >= kTtStepLimit) out.push_back(Rule::kTtStep);
        if (std::abs(o.qff - prev->qff) >= kPressureStepLimit) out.push_back(Rule::kQffStep);
        if (std::abs(o.qfe - prev->qfe) >= kPressureStepLimit) out.push_back(Rule::kQfeStep);
        const std::array<bool, 3> same = {o.tt == prev->tt, o.qff == prev->qff, o.qfe == prev->qfe};
        for (size_t k = 0; k < run.size(); ++k) {
          run[k] = same[k] ? run[k] + 1 : 1;
          // Testing for equality reports a run once, at its 11th equal value; a run of 40 still
          // gives one kFlat for that element, and a run of 10 gives none.
          if (run[k] == kFlatLimit + 1) out.push_back(Rule::kFlat);
        }
      } else {
        run = {1, 1, 1};
      }
      prev = &o;
    }
    const Daily& y = d.daily;
    if (y.tntn > y.txtx) out.push_back(Rule::kTnAboveTx);
    if (y.txtx < highest) out.push_back(Rule::kTxBelowHourly);
    if (y.tntn > lowest) out.push_back(Rule::kTnAboveHourly);
    // The ground minimum is in whole degrees and the air minimum in tenths, hence the factor 10.
    if (10 * y.tgtg > y.tntn) out.push_back(Rule::kTgAboveTn);
    if (amount > 0 && !wet_weather) out.push_back(Rule::kRainWithoutWeather);
    if (amount == 0 && wet_weather) out.push_back(Rule::kWeatherWithoutRain);
    // Slot 4 is 12 UTC, so the day length is taken at midday; plant() uses the same step when it
    // chooses a day for the sunshine fault.
    const double daylight = day_length(latitude, year_phase(d.number * kSlots + 4));
    if (y.sun > 149 || y.sun > 10.0 * daylight) out.push_back(Rule::kSunshine);
  }
  // Sorting by enum order puts the list in the same form as the one from plant(), whatever order
  // the breaks were found in.
  std::sort(out.begin(), out.end());
  return out;
}

// Each check that returns false comes before the first change to the days, so a rejected spot
// leaves them untouched and another can be tried. On rejection `expected` is empty.
bool plant(FaultKind kind, std::vector<Day>& days, size_t first, size_t len, Spot at,
           const Model& m, std::vector<Rule>& expected) {
  Day& d = days[first + at.day];
  Observation& o = d.hours[at.slot];
  auto obs = [&](size_t k) -> Observation& {  // observation k of the month, from 0
    return days[first + k / kSlots].hours[k % kSlots];
  };
  // Position within the month, so that neighbours and runs can cross midnight: day 4, slot 3 is
  // observation 35.
  const size_t index = at.day * kSlots + at.slot;
  const size_t end = len * kSlots;
  expected.clear();
  switch (kind) {
    case FaultKind::kTdAboveTt:
      // On consistent data the wet bulb is not above the dry bulb, so a dew point 3.0 °C over the
      // dry bulb also passes the wet bulb and lifts the computed humidity above 100 %.
      o.td = o.tt + 30;
      expected = {Rule::kTdAboveTt, Rule::kTdAboveTw, Rule::kHumidity};
      break;
    case FaultKind::kTwAboveTt:
      o.tw = o.tt + 20;
      expected = {Rule::kTwAboveTt};
      break;
    case FaultKind::kTnAboveTx:
      // The minimum also rises above the hourly values, because on a consistent day the maximum is
      // no lower than any of them; hence the second rule.
      d.daily.tntn = d.daily.txtx + 10;
      expected = {Rule::kTnAboveTx, Rule::kTnAboveHourly};
      break;
    case FaultKind::kTxBelowHourly: {
      int lowest = d.hours[0].tt;
      int highest = d.hours[0].tt;
      for (const Observation& h : d.hours) {
        lowest = std::min(lowest, h.tt);
        highest = std::max(highest, h.tt);
      }
      // A range of at least 5.0 °C keeps the lowered maximum above the minimum. With hourly values
      // from 12.0 to 18.2 the maximum becomes 15.2, so only kTxBelowHourly breaks.
      if (highest - lowest < 50) return false;
      d.daily.txtx = highest - 30;
      expected = {Rule::kTxBelowHourly};
      break;
    }
    case FaultKind::kTtJump: {
      if (at.day + 1 != len) return false;  // the last day of the data
      const int before = obs(index - 1).tt;
      // The rise must still be at least 11.0 °C after any natural fall. From 18.0 down to 12.0 the
      // shifted value is 27.0, a step of only 9.0, and the spot is refused.
      if (o.tt + 150 - before < 110) return false;
      // The shift lasts to the end of the day, so there is one step up and no step back.
      for (size_t k = at.slot; k < kSlots; ++k) set_dry_bulb(d.hours[k], d.hours[k].tt + 150);
      settle_day(d, m);
      expected = {Rule::kTtStep};
      break;
    }
    case FaultKind::kTtSpike: {
      if (index == 0 || index + 1 >= end) return false;
      // At least 12.0 °C above both neighbours, so the way up and the way down each break the step
      // limit. Neighbours of 15.0 and 18.0 give 30.0, and kTtStep is expected twice.
      const int tt = std::max(obs(index - 1).tt, obs(index + 1).tt) + 120;
      if (tt > 600) return false;
      set_dry_bulb(o, tt);
      settle_day(d, m);
      expected = {Rule::kTtStep, Rule::kTtStep};
      break;
    }
    case FaultKind::kQffJump: {
      // The whole shifted stretch is tested against 1056.0 hPa before anything is written, as a
      // later value may be the highest.
      for (size_t k = index; k < end; ++k) {
        if (obs(k).qff + 150 > 10560) return false;
      }
      if (index == 0 || obs(index).qff + 150 - obs(index - 1).qff < 110) return false;
      // Raising everything to the month's end keeps the later differences as they were, so only
      // the first step breaks. The shift stops at the month's end, which is why spots_for() offers
      // this kind only in the last month.
      for (size_t k = index; k < end; ++k) obs(k).qff += 150;
      expected = {Rule::kQffStep};
      break;
    }
    case FaultKind::kFlatLine: {
      constexpr size_t kRun = 40;
      if (index == 0 || index + kRun >= end) return false;
      const int tt = o.tt;
      // Exactly 40 in a row: the observations before and after differ.
      if (obs(index - 1).tt == tt || obs(index + kRun).tt == tt) return false;
      // The spot's own value is repeated over the next 39 observations, five days' worth in all.
      for (size_t k = index + 1; k < index + kRun; ++k) set_dry_bulb(obs(k), tt);
      // The run usually starts within a day and so touches six: from observation 35 it ends at 74,
      // and days 4 to 9 are settled.
      for (size_t k = index / kSlots; k <= (index + kRun - 1) / kSlots; ++k) {
        settle_day(days[first + k], m);
      }
      expected = {Rule::kFlat};
      break;
    }
    case FaultKind::kQfeAboveQff:
      // At 1000 m the station pressure lies roughly 110 hPa below the sea-level value, so lifting
      // it above that breaks the step limit both on the way in and on the way out.
      if (m.site.elevation < 1000.0) return false;
      o.qfe = o.qff + 20;
      expected = {Rule::kQfeStep, Rule::kQfeStep, Rule::kQfeAboveQff};
      break;
    case FaultKind::kRainWithoutWeather:
      if (!dry_and_quiet(d)) return false;
      d.hours[4].rain = 4;
      expected = {Rule::kRainWithoutWeather};
      break;
    case FaultKind::kWeatherWithoutRain:
      if (!dry_and_quiet(d)) return false;
      d.hours[2].ww = 61;
      d.hours[3].ww = 63;
      d.hours[4].ww = 61;
      expected = {Rule::kWeatherWithoutRain};
      break;
    case FaultKind::kSunAboveDaylength:
      // With at most 11.0 hours of daylight, 14.5 hours of sunshine is plainly too long, yet it
      // stays under the fixed ceiling of 14.9, so it is the day length that catches it.
      if (day_length(m.site.latitude, year_phase(d.number * kSlots + 4)) > 11.0) return false;
      d.daily.sun = 145;
      expected = {Rule::kSunshine};
      break;
    case FaultKind::kTgAboveTn:
      // Rounded up to whole degrees, the ground minimum ends at least 8.0 °C above the air
      // minimum: -3.4 gives 4.6, coded as 5.
      d.daily.tgtg = static_cast<int>(std::ceil((d.daily.tntn + 80) / 10.0));
      expected = {Rule::kTgAboveTn};
      break;
    case FaultKind::kFogVisibility:
      // From here on `expected` stays empty: these keying faults are not tied to a rule of
      // violations().
      if (o.ww > 3 || o.vv < 60) return false;
      o.ww = 45;
      break;
    case FaultKind::kRainExtraDigit:
      // Even slots are the 00, 06, 12 and 18 UTC reports. The amount must already be above zero,
      // so the day's balance of rain and weather is not upset; 37 becomes 137.
      if (at.slot % 2 != 0 || o.rain < 1 || o.rain > 89) return false;
      o.rain += 100;
      break;
    case FaultKind::kDigitTransposition: {
      const int a = std::abs(o.tt);
      const int units = a / 10 % 10;
      const int tenth = a % 10;
      // Digits at least 2 apart change the value by at least 1.8 °C. 18.3 has units 8 and tenths 3
      // and becomes 13.8; the sign is put back afterwards.
      if (a < 100 || std::abs(units - tenth) < 2) return false;
      const int swapped = a - units * 10 - tenth + tenth * 10 + units;
      o.tt = o.tt < 0 ? -swapped : swapped;
      break;
    }
    case FaultKind::kSignSlip:
      if (std::abs(o.tt) < 50) return false;
      o.tt = -o.tt;
      break;
    case FaultKind::kDecimalShiftX10:
      // Only 3.0 to 5.9 °C qualify, so the result lies between 30.0 and 59.0.
      if (std::abs(o.tt) < 30 || std::abs(o.tt) > 59) return false;
      o.tt *= 10;
      break;
    case FaultKind::kDecimalShiftDiv10:
      if (std::abs(d.daily.txtx) < 100) return false;
      d.daily.txtx = static_cast<int>(std::lround(d.daily.txtx / 10.0));
      break;
    case FaultKind::kFahrenheitDay:
      // The limits keep the Fahrenheit figure believable as Celsius: -17.0 turns into 1.4 and 15.0
      // into 59.0.
      if (d.daily.txtx < -170 || d.daily.txtx > 150) return false;
      d.daily.txtx = tenths(1.8 * d.daily.txtx / 10.0 + 32.0);
      break;
    case FaultKind::kHumidityWrongColumn: {
      // The temperature in whole degrees, without its sign, lands in the humidity field: 18.3 °C
      // gives 18 in place of, say, 72. Values within 15 of the true humidity are refused.
      const int keyed = std::max(1, static_cast<int>(std::lround(std::abs(o.tt) / 10.0)));
      if (std::abs(o.u - keyed) <= 15) return false;
      o.u = keyed;
      break;
    }
    // These kinds affect a whole month or its text rather than one spot, so this function declines
    // them.
    case FaultKind::kWindOtherUnit:
    case FaultKind::kBarometerBias:
    case FaultKind::kDuplicateMonth:
    case FaultKind::kRepeatedMonth:
    case FaultKind::kEmptyMonth:
    case FaultKind::kCancelledMonth:
    case FaultKind::kDamagedFields:
    case FaultKind::kKeyError:
      return false;
  }
  std::sort(expected.begin(), expected.end());
  return true;
}

std::vector<Spot> spots_for(FaultKind kind, size_t len, bool last_month, uint64_t key) {
  std::vector<Spot> out;
  if (kind == FaultKind::kTtJump) {
    if (!last_month) return out;
    // Midday is tried first. Slot 0 is left out, so the step falls inside the last day, and `key`
    // plays no part.
    for (size_t slot : {4u, 2u, 3u, 5u, 6u}) out.push_back({len - 1, slot});
    return out;
  }
  size_t lo = 4;
  size_t hi = len - 5;  // days 5 .. len - 5, from 1
  if (kind == FaultKind::kQffJump) {
    if (!last_month) return out;
    // In a 30-day month this leaves the 19th to the 25th, so the shifted stretch stays short.
    lo = len - 12;
  }
  // Ends earlier so that a run of 40 and the observation after it still fit in the month.
  if (kind == FaultKind::kFlatLine) hi = len - 9;
  const bool daily = fault_time(kind) == FaultTime::kDate;
  std::vector<Spot> all;
  for (size_t day = lo; day < hi; ++day) {
    if (daily) {
      all.push_back({day, 0});
      continue;
    }
    for (size_t slot = 0; slot < kSlots; ++slot) all.push_back({day, slot});
  }
  // The key picks a starting point and the list is walked round once, so every spot is offered
  // exactly once. The remainder needs a non-empty list, which any calendar month of 28 days or
  // more provides.
  const size_t start = static_cast<size_t>(mix(key, 7) % all.size());
  for (size_t k = 0; k < all.size(); ++k) out.push_back(all[(start + k) % all.size()]);
  return out;
}

}  // namespace detail

using namespace detail;  // NOLINT(google-build-using-namespace): the generator's own parts

// The names serve both as output in faults_csv() and as input to fault_kind_named(), so changing
// one changes both.
std::string_view fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kTdAboveTt:
      return "td_above_tt";
    case FaultKind::kTwAboveTt:
      return "tw_above_tt";
    case FaultKind::kTnAboveTx:
      return "tn_above_tx";
    case FaultKind::kTxBelowHourly:
      return "tx_below_hourly";
    case FaultKind::kTtJump:
      return "tt_jump";
    case FaultKind::kTtSpike:
      return "tt_spike";
    case FaultKind::kQffJump:
      return "qff_jump";
    case FaultKind::kFlatLine:
      return "flat_line";
    case FaultKind::kQfeAboveQff:
      return "qfe_above_qff";
    case FaultKind::kRainWithoutWeather:
      return "rain_without_weather";
    case FaultKind::kWeatherWithoutRain:
      return "weather_without_rain";
    case FaultKind::kSunAboveDaylength:
      return "sun_above_daylength";
    case FaultKind::kTgAboveTn:
      return "tg_above_tn";
    case FaultKind::kDuplicateMonth:
      return "duplicate_month";
    case FaultKind::kRepeatedMonth:
      return "repeated_month";
    case FaultKind::kEmptyMonth:
      return "empty_month";
    case FaultKind::kCancelledMonth:
      return "cancelled_month";
    case FaultKind::kDamagedFields:
      return "damaged_fields";
    case FaultKind::kKeyError:
      return "key_error";
    case FaultKind::kFogVisibility:
      return "fog_unchanged_visibility";
    case FaultKind::kRainExtraDigit:
      return "rain_extra_digit";
    case FaultKind::kDigitTransposition:
      return "digit_transposition";
    case FaultKind::kSignSlip:
      return "sign_slip";
    case FaultKind::kDecimalShiftX10:
      return "decimal_shift_x10";
    case FaultKind::kDecimalShiftDiv10:
      return "decimal_shift_div10";
    case FaultKind::kFahrenheitDay:
      return "fahrenheit_day";
    case FaultKind::kWindOtherUnit:
      return "wind_other_unit";
    case FaultKind::kHumidityWrongColumn:
      return "humidity_wrong_column";
    case FaultKind::kBarometerBias:
      return "barometer_bias";
  }
  return "";
}

// Compares against fault_name() for the kinds in the two lists, so a new kind can be found by name
// only once it is in one of them. The match is exact, including case.
std::optional<FaultKind> fault_kind_named(std::string_view name) {
  for (FaultKind k : kFaultKinds) {
    if (fault_name(k) == name) return k;
  }
  for (FaultKind k : kKeyingFaultKinds) {
    if (fault_name(k) == name) return k;
  }
  return std::nullopt;
}

// The element whose value was altered, not each one that then looks wrong. Kinds that affect a
// whole month give an empty string, which leaves that CSV field blank.
std::string_view fault_element(FaultKind kind) {
  switch (kind) {
    case FaultKind::kTdAboveTt:
      return "td";
    case FaultKind::kTwAboveTt:
      return "tw";
    case FaultKind::kTnAboveTx:
      return "tntn";
    case FaultKind::kTxBelowHourly:
      return "txtx";
    case FaultKind::kTtJump:
    case FaultKind::kTtSpike:
    case FaultKind::kFlatLine:
    case FaultKind::kDigitTransposition:
    case FaultKind::kSignSlip:
    case FaultKind::kDecimalShiftX10:
      return "tt";
    case FaultKind::kDecimalShiftDiv10:
    case FaultKind::kFahrenheitDay:
      return "txtx";
    case FaultKind::kWindOtherUnit:
      return "ff";
    case FaultKind::kHumidityWrongColumn:
      return "u";
    case FaultKind::kBarometerBias:
    case FaultKind::kQffJump:
      return "qff";
    case FaultKind::kQfeAboveQff:
      return "qfe";
    case FaultKind::kRainWithoutWeather:
    case FaultKind::kRainExtraDigit:
      return "rain";
    case FaultKind::kWeatherWithoutRain:
    case FaultKind::kFogVisibility:
      return "ww";

    case FaultKind::kSunAboveDaylength:
      return "sun";
    case FaultKind::kTgAboveTn:
      return "tgtg";
    case FaultKind::kDuplicateMonth:
    case FaultKind::kRepeatedMonth:
    case FaultKind::kEmptyMonth:
    case FaultKind::kCancelledMonth:
    case FaultKind::kDamagedFields:
    case FaultKind::kKeyError:
      return "";
  }
  return "";
}

// Rain and weather faults that are judged on the day's total count as dated by day, although
// plant() changes particular hours.
FaultTime fault_time(FaultKind kind) {
  switch (kind) {
    case FaultKind::kTdAboveTt:
    case FaultKind::kTwAboveTt:
    case FaultKind::kTtJump:
    case FaultKind::kTtSpike:
    case FaultKind::kQffJump:
    case FaultKind::kFlatLine:
    case FaultKind::kQfeAboveQff:
    case FaultKind::kFogVisibility:
    case FaultKind::kDigitTransposition:
    case FaultKind::kSignSlip:
    case FaultKind::kDecimalShiftX10:
    case FaultKind::kHumidityWrongColumn:
      return FaultTime::kObservation;
    case FaultKind::kDecimalShiftDiv10:
    case FaultKind::kFahrenheitDay:
    case FaultKind::kRainExtraDigit:
    case FaultKind::kTnAboveTx:
    case FaultKind::kTxBelowHourly:
    case FaultKind::kRainWithoutWeather:
    case FaultKind::kWeatherWithoutRain:
    case FaultKind::kSunAboveDaylength:
    case FaultKind::kTgAboveTn:
      return FaultTime::kDate;
    case FaultKind::kDuplicateMonth:
    case FaultKind::kRepeatedMonth:
    case FaultKind::kEmptyMonth:
    case FaultKind::kCancelledMonth:
    case FaultKind::kDamagedFields:
    case FaultKind::kKeyError:
    case FaultKind::kWindOtherUnit:
    case FaultKind::kBarometerBias:
      return FaultTime::kMonth;
  }
  return FaultTime::kMonth;
}

// An empty list still gives the header line. The hour of a fault is written only for kinds timed
// by observation, and the day only for those and the daily kinds.
std::string faults_csv(const std::vector<Fault>& faults) {
  std::string out = "station,time,element,kind\r\n";
  for (const Fault& f : faults) {
    out += three_digits(f.station);
    out += ',';
    switch (fault_time(f.kind)) {
      case FaultTime::kObservation:
        append_time(out, {f.year, f.month, f.day}, f.hour);
        break;
      case FaultTime::kDate:
        append_date(out, {f.year, f.month, f.day});
        break;
      case FaultTime::kMonth:
        // The first of the month is a placeholder day, cut off again by keeping seven characters,
        // the length of a year and month such as 1975-03.
        out += time_text({f.year, f.month, 1}).substr(0, 7);
        break;
    }
    out += ',';
    out += fault_element(f.kind);
    out += ',';
    out += fault_name(f.kind);
    out += "\r\n";
  }
  return out;
}

}  // namespace convrt::gen
