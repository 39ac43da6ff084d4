// Cutting one observation record into its element fields and storing the decoded values.
#include "table/elements.h"

#include <array>
#include <cstddef>
#include <utility>

namespace convrt {

namespace {

// Where a field of every hour goes: straight into an hour array (real or integer result), or
// kept for the completion of the hour.
enum class HourDest { kReal, kInteger, kKept };

struct HourField {
  int32_t ic1, ic2;
  HourDest dest;
  HourReals DayTable::*real;
  HourInts DayTable::*integer;
  FldResult HourFields::*kept;
};

constexpr HourField real_field(int32_t a, int32_t b, HourReals DayTable::*m) {
  return {a, b, HourDest::kReal, m, nullptr, nullptr};
}
constexpr HourField int_field(int32_t a, int32_t b, HourInts DayTable::*m) {
  return {a, b, HourDest::kInteger, nullptr, m, nullptr};
}
constexpr HourField kept_field(int32_t a, int32_t b, FldResult HourFields::*m) {
  return {a, b, HourDest::kKept, nullptr, nullptr, m};
}

// Fields decoded in the record of every hour, in decoding order.
constexpr std::array<HourField, 15> kHourFields{{
    real_field(18, 19, &DayTable::VV),
    int_field(20, 20, &DayTable::N),
    kept_field(21, 24, &HourFields::wind),
    kept_field(31, 34, &HourFields::tt),
    real_field(36, 39, &DayTable::TD),
    kept_field(41, 44, &HourFields::qfe),
    kept_field(46, 49, &HourFields::qff),
    int_field(61, 62, &DayTable::WW),
    int_field(63, 63, &DayTable::W1),
    int_field(64, 64, &DayTable::W2),
    int_field(67, 67, &DayTable::CL),
    int_field(68, 68, &DayTable::CM),
    int_field(69, 69, &DayTable::CH),
    kept_field(144, 147, &HourFields::tw),
    int_field(148, 150, &DayTable::U),
}};

// The soil temperatures are observed at 03, 09 and 15 UTC only (slots 2, 4, 6).
constexpr std::array<SoilDepths DayTable::*, 8> kSoilBySlot{
    nullptr, &DayTable::TS03, nullptr, &DayTable::TS09, nullptr, &DayTable::TS15, nullptr, nullptr};

// Fields that only the records of particular hours carry.
enum class DailyKind { kRain, kGrassMin, kEvap, kSun, kMinTemp, kMaxTemp, kDailyWind };

struct DailyField {
  int32_t ic1, ic2;
  unsigned slots;  // bit k-1 set: decoded in the record of slot k
  DailyKind kind;
};

constexpr unsigned slot_bit(int32_t slot) { return 1u << (slot - 1); }

// In table order; for any one slot the entries that apply come in its decoding order.
constexpr std::array<DailyField, 7> kDailyFields{{
    {56, 58, slot_bit(1) | slot_bit(3) | slot_bit(5) | slot_bit(7), DailyKind::kRain},
    {90, 92, slot_bit(3), DailyKind::kGrassMin},
    {104, 106, slot_bit(3), DailyKind::kEvap},
    {110, 112, slot_bit(7), DailyKind::kSun},
    {84, 87, slot_bit(2), DailyKind::kMinTemp},
    {79, 82, slot_bit(6), DailyKind::kMaxTemp},
    {151, 155, slot_bit(8), DailyKind::kDailyWind},
}};

// The result left for a field that this record's hour does not carry.
constexpr FldResult kNotDecoded{RMISS5, IMISS5, IST_MISSING};

void store_daily(const DailyField& d, const FldResult& r, int32_t IDAY, DayTable& t,
                 HourFields& f) {
  switch (d.kind) {
    case DailyKind::kRain:
      f.rain = r;
      return;
    case DailyKind::kGrassMin:
      t.TGTG = r.VAL;
      return;
    case DailyKind::kEvap:
      t.EVAP = r.VAL;
      return;
    case DailyKind::kSun:
      if (IDAY >= 1 && IDAY <= static_cast<int32_t>(t.SUN.size())) {
        t.SUN[static_cast<size_t>(IDAY - 1)] = r.VAL;
      }
      return;
    case DailyKind::kMinTemp:
      f.tntn = r;
      return;
    case DailyKind::kMaxTemp:
      f.txtx = r;
      return;
    case DailyKind::kDailyWind:
      // A blank or invalid daily wind (99999) splits into 999 and 99.
      t.DDDAY = r.IVAL / 100;
      t.FFDAY = r.IVAL - 100 * t.DDDAY;
      return;
  }
}

// The tables above are walked at compile time: each field becomes its own FLD200 call with
// constant columns and a fixed destination, with no loop, member-pointer load or switch left
// at run time. The order of the calls (and so of any listing entries) is the tables' order.
template <size_t I>
void decode_hour_field(const Line& LINE, size_t k, DayTable& t, HourFields& f, LineSink& listing) {
  constexpr HourField h = kHourFields[I];
  const FldResult r = FLD200(LINE, h.ic1, h.ic2, listing);
  switch (h.dest) {
    case HourDest::kReal:
      (t.*h.real)[k] = r.VAL;
      return;
    case HourDest::kInteger:
      (t.*h.integer)[k] = r.IVAL;
      return;
    case HourDest::kKept:
      f.*h.kept = r;
      return;
  }
}

template <size_t I>
void decode_daily_field(const Line& LINE, unsigned slot, int32_t IDAY, DayTable& t, HourFields& f,
                        LineSink& listing) {
  constexpr DailyField d = kDailyFields[I];
  if ((d.slots & slot) == 0) return;
  store_daily(d, FLD200(LINE, d.ic1, d.ic2, listing), IDAY, t, f);
}

// Depth D (0..5 for 5, 10, 20, 30, 50 and 100 cm) is in columns 165 + 5D to 168 + 5D.
template <size_t... D>
void decode_soil(const Line& LINE, SoilDepths& depths, LineSink& listing,
                 std::index_sequence<D...>) {
  ((depths[D] =
        FLD200(LINE, 165 + 5 * static_cast<int32_t>(D), 168 + 5 * static_cast<int32_t>(D), listing)
            .VAL),
   ...);
}

template <size_t... I>
void decode_hour_fields(const Line& LINE, size_t k, DayTable& t, HourFields& f, LineSink& listing,
                        std::index_sequence<I...>) {
  (decode_hour_field<I>(LINE, k, t, f, listing), ...);
}

template <size_t... I>
void decode_daily_fields(const Line& LINE, unsigned slot, int32_t IDAY, DayTable& t, HourFields& f,
                         LineSink& listing, std::index_sequence<I...>) {
  (decode_daily_field<I>(LINE, slot, IDAY, t, f, listing), ...);
}

}  // namespace

void GETELM(const Line& LINE, int32_t ISLOT, int32_t IDAY, DayTable& t, HourFields& f,
            LineSink& listing) {
  f = HourFields{kNotDecoded, kNotDecoded, kNotDecoded, kNotDecoded,
                 kNotDecoded, kNotDecoded, kNotDecoded, kNotDecoded};
  if (ISLOT < 1 || ISLOT > 8) return;
  const size_t k = static_cast<size_t>(ISLOT - 1);

  decode_hour_fields(LINE, k, t, f, listing, std::make_index_sequence<kHourFields.size()>{});

  if (SoilDepths DayTable::*soil = kSoilBySlot[k]) {
    decode_soil(LINE, t.*soil, listing, std::make_index_sequence<SoilDepths{}.size()>{});
  }

  decode_daily_fields(LINE, slot_bit(ISLOT), IDAY, t, f, listing,
                      std::make_index_sequence<kDailyFields.size()>{});
}

}  // namespace convrt
