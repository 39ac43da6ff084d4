// The day table: one station-day of eight synoptic hours, the daily block and the soil
// temperatures, with its clearing, the completion of each hour and the end of the day.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "decode/fld200.h"

namespace convrt {

// Markers a cleared entry holds. Each is wider than any print field of the day line, so a
// value never set shows as asterisks.
inline constexpr float RMISS = 1.0E10f;
inline constexpr int32_t IMISS7 = 9999999;
inline constexpr int32_t IMISS6 = 999999;

namespace table_detail {
template <typename T, size_t N>
constexpr std::array<T, N> filled(T v) {
  std::array<T, N> a{};
  for (T& x : a) x = v;
  return a;
}
}  // namespace table_detail

// DAYTAB. Hour arrays are indexed 0..7 for ISLOT 1..8 (slot k is the 3*(k-1) UTC observation),
// soil arrays 0..5 for the depths 5, 10, 20, 30, 50 and 100 cm. A fresh table equals a cleared
// one, with every SUN entry and XSUN/XRAIN at RMISS.
// An hourly quantity, entry k for slot k + 1 (3·k UTC), and the soil temperatures of one
// observation by depth (5, 10, 20, 30, 50, 100 cm).
using HourReals = std::array<float, 8>;
using HourInts = std::array<int32_t, 8>;
using SoilDepths = std::array<float, 6>;

struct DayTable {
  static constexpr auto kRealSlots = table_detail::filled<float, 8>(RMISS);
  static constexpr auto kSlots7 = table_detail::filled<int32_t, 8>(IMISS7);
  static constexpr auto kSlots6 = table_detail::filled<int32_t, 8>(IMISS6);
  static constexpr auto kDepths = table_detail::filled<float, 6>(RMISS);

  HourReals VV = kRealSlots, TT = kRealSlots, TW = kRealSlots, TD = kRealSlots, E = kRealSlots,
            QFE = kRealSlots, QFF = kRealSlots;
  HourInts N = kSlots7, DD = kSlots7, FF = kSlots7, U = kSlots7;
  HourInts WW = kSlots6, W1 = kSlots6, W2 = kSlots6, CL = kSlots6, CM = kSlots6, CH = kSlots6;
  float TXTX = RMISS, TNTN = RMISS, TGTG = RMISS;
  // Precipitation total of the day; 0.0 until ENDDAY settles it.
  float RAIN = 0.0f;
  float EVAP = RMISS;
  // Sunshine per day of the month (index IDAY-1), written by each day's 18 UTC record and
  // never cleared by CLRDAY.
  std::array<float, 31> SUN = table_detail::filled<float, 31>(RMISS);
  int32_t DDDAY = IMISS6, FFDAY = IMISS6;
  // Number of valid precipitation reports counted into RAIN today.
  int32_t NRAIN = 0;
  SoilDepths TS03 = kDepths, TS09 = kDepths, TS15 = kDepths;
  // Sunshine and precipitation printed in the lines of an empty month.
  float XSUN = RMISS, XRAIN = RMISS;

  bool operator==(const DayTable&) const = default;
};

// Clears the table for a new day: every hour entry, daily value and soil temperature to its
// marker, RAIN to 0.0 and NRAIN to 0. SUN, XSUN and XRAIN are left as they are.
void CLRDAY(DayTable& t);

// Prepares the table for the lines of an empty month: CLRDAY, then XSUN = XRAIN = RMISS.
void clear_empty_month(DayTable& t);

// The decoder results of one record that the completion of the hour works on, as GETELM kept
// them. `rain` is used only in the slots of the hours that carry precipitation (1, 3, 5, 7),
// `tntn` only in slot 2 and `txtx` only in slot 6.
struct HourFields {
  FldResult wind, tt, qfe, qff, tw, rain, tntn, txtx;
};

// Completes hour ISLOT (1..8) from the record's kept results: the minimum temperature in slot 2
// and the maximum in slot 6 (stored whatever their status); a valid precipitation amount added
// to RAIN and counted in NRAIN; QFF, QFE, TT, TW copied whatever their status; E computed by
// HUMCAL when dry bulb, wet bulb and station pressure are all valid and HUMCAL succeeds; the
// hourly wind split into DD (hundreds) and FF (remainder) when valid. An ISLOT outside 1..8
// changes nothing.
void COMPHR(int32_t ISLOT, DayTable& t, const HourFields& f);

// Settles the day's precipitation total: RAIN becomes RMISS when no valid report was counted,
// otherwise it keeps the sum (which may be 0.0).
void ENDDAY(DayTable& t);

}  // namespace convrt
