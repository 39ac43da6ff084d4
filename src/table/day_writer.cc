// Fixed-column layout of the day line.
#include "table/day_writer.h"

#include <array>
#include <cstddef>
#include <utility>

#include "common/line_builder.h"
#include "table/day_values.h"

namespace convrt {

namespace {

// One field of an hour block: its first column in the 00 UTC block and its edit (Fw.d for a
// real, Iw for an integer).
struct HourColumn {
  int col;
  int w, d;
  HourReals DayTable::*real;
  HourInts DayTable::*integer;
};

// The field of the i-th hourly element of the catalogue, as wide and with as many decimals as
// the catalogue says.
constexpr HourColumn f_col(std::size_t i, HourReals DayTable::*m) {
  const catalogue::Element& e = catalogue::hourly()[i];
  return {e.first, e.last - e.first + 1, e.decimals, m, nullptr};
}
constexpr HourColumn i_col(std::size_t i, HourInts DayTable::*m) {
  const catalogue::Element& e = catalogue::hourly()[i];
  return {e.first, e.last - e.first + 1, 0, nullptr, m};
}

using catalogue::kHourBlockWidth;

constexpr std::array<HourColumn, catalogue::kHourlyElements> kHourColumns{{
    f_col(0, &DayTable::VV),
    i_col(1, &DayTable::N),
    i_col(2, &DayTable::DD),
    i_col(3, &DayTable::FF),
    f_col(4, &DayTable::TT),
    f_col(5, &DayTable::TW),
    f_col(6, &DayTable::TD),
    i_col(7, &DayTable::U),
    f_col(8, &DayTable::E),
    f_col(9, &DayTable::QFE),
    f_col(10, &DayTable::QFF),
    i_col(11, &DayTable::WW),
    i_col(12, &DayTable::W1),
    i_col(13, &DayTable::W2),
    i_col(14, &DayTable::CL),
    i_col(15, &DayTable::CM),
    i_col(16, &DayTable::CH),
}};

// Soil block j (03, 09, 15 UTC) starts at 710 + 38*(j-1); depth d is at 713 + 38*(j-1) + 6*(d-1).
constexpr std::array<SoilDepths DayTable::*, 3> kSoilBlocks{&DayTable::TS03, &DayTable::TS09,
                                                            &DayTable::TS15};
constexpr int kSoilFirstColumn = catalogue::soil().first;
using catalogue::kSoilBlockWidth;
constexpr int kSoilFieldStep = catalogue::kSoilFieldStep;
// Every soil field as wide and with as many decimals as the catalogue's TS.
constexpr int kSoilWidth = catalogue::soil().last - catalogue::soil().first + 1;
constexpr int kSoilDecimals = catalogue::soil().decimals;

// Every hour field of the catalogue is printed, in its order, a real one with Fw.d.
constexpr bool hour_columns_match_the_catalogue() {
  for (std::size_t i = 0; i < kHourColumns.size(); ++i) {
    const bool real = catalogue::hourly()[i].type == catalogue::Type::kReal;
    if ((kHourColumns[i].real != nullptr) != real) return false;
  }
  return true;
}
static_assert(hour_columns_match_the_catalogue(), "an hour field is printed with the wrong edit");

// The daily element I of the catalogue (TXTX, TNTN, TGTG, SUN, RAIN, EVAP, DD_DAY, FF_DAY),
// where the catalogue places it, as wide and with as many decimals as it says.
template <std::size_t I>
void daily_real(float value, LineBuilder& b) {
  constexpr catalogue::Element e = catalogue::daily()[I];
  static_assert(e.type == catalogue::Type::kReal);
  b.column(e.first);
  b.real(value, e.last - e.first + 1, e.decimals);
}
template <std::size_t I>
void daily_integer(int32_t value, LineBuilder& b) {
  constexpr catalogue::Element e = catalogue::daily()[I];
  static_assert(e.type != catalogue::Type::kReal);
  b.column(e.first);
  b.integer(value, e.last - e.first + 1);
}

// One field of hour block `s`. The table is walked at compile time (see hour_block), so each
// field's column, edit and member are constants and the builder's fast path for its edit is
// inlined here.
template <size_t I>
void hour_field(const DayTable& t, size_t s, int offset, LineBuilder& b) {
  constexpr HourColumn c = kHourColumns[I];
  b.column(c.col + offset);
  if constexpr (c.real != nullptr) {
    b.real((t.*c.real)[s], c.w, c.d);
  } else {
    b.integer((t.*c.integer)[s], c.w);
  }
}

template <size_t... I>
void hour_block(const DayTable& t, size_t s, LineBuilder& b, std::index_sequence<I...>) {
  const int offset = kHourBlockWidth * static_cast<int>(s);
  (hour_field<I>(t, s, offset, b), ...);
}

// Everything but the day columns (17-18) into a freshly cleared builder; `sun` and `rain` fill
// the sunshine and precipitation fields. The fields are written in column order, each past the
// ones before it, which is what the builder's fast paths need.
void build_body(const DayTable& t, const Line& LINE, int32_t JYEAR, float sun, float rain,
                LineBuilder& b) {
  b.column(1);
  b.text(LINE.columns(2, 6));
  b.column(7);
  b.integer(JYEAR, 4);
  b.column(13);
  b.text(LINE.columns(9, 10));

  for (size_t s = 0; s < 8; ++s)
    hour_block(t, s, b, std::make_index_sequence<kHourColumns.size()>{});

  daily_real<0>(t.TXTX, b);
  daily_real<1>(t.TNTN, b);
  daily_real<2>(t.TGTG, b);
  daily_real<3>(sun, b);
  daily_real<4>(rain, b);
  daily_real<5>(t.EVAP, b);
  daily_integer<6>(t.DDDAY, b);
  daily_integer<7>(t.FFDAY, b);

  for (size_t j = 0; j < kSoilBlocks.size(); ++j) {
    const SoilDepths& depths = t.*kSoilBlocks[j];
    for (size_t d = 0; d < depths.size(); ++d) {
      b.column(kSoilFirstColumn + kSoilBlockWidth * static_cast<int>(j) +
               kSoilFieldStep * static_cast<int>(d));
      b.real(depths[d], kSoilWidth, kSoilDecimals);
    }
  }
}

// The values of hour block `s` as its fields show them, into `out` (the 17 values of the slot).
template <size_t I>
void hour_value(const DayTable& t, size_t s, std::optional<double>* out) {
  constexpr HourColumn c = kHourColumns[I];
  if constexpr (c.real != nullptr) {
    out[I] = real_shown((t.*c.real)[s], c.w, c.d);
  } else {
    out[I] = integer_shown((t.*c.integer)[s], c.w);
  }
}

template <size_t... I>
void hour_values(const DayTable& t, size_t s, std::optional<double>* out,
                 std::index_sequence<I...>) {
  (hour_value<I>(t, s, out), ...);
}

template <std::size_t I>
std::optional<double> daily_real_value(float value) {
  constexpr catalogue::Element e = catalogue::daily()[I];
  static_assert(e.type == catalogue::Type::kReal);
  return real_shown(value, e.last - e.first + 1, e.decimals);
}
template <std::size_t I>
std::optional<double> daily_integer_value(int32_t value) {
  constexpr catalogue::Element e = catalogue::daily()[I];
  static_assert(e.type != catalogue::Type::kReal);
  return integer_shown(value, e.last - e.first + 1);
}

// The sunshine the line of day IDAY prints.
float sun_of(const DayTable& t, int32_t IDAY) {
  return IDAY >= 1 && IDAY <= static_cast<int32_t>(t.SUN.size())
             ? t.SUN[static_cast<size_t>(IDAY - 1)]
             : RMISS;
}

}  // namespace

DayValues day_values(const DayTable& t, int32_t IDAY) {
  DayValues v;
  static_assert(DayValues::kHourElements == kHourColumns.size());
  for (size_t s = 0; s < 8; ++s) {
    hour_values(t, s, v.hourly.data() + s * DayValues::kHourElements,
                std::make_index_sequence<kHourColumns.size()>{});
  }
  v.daily = {daily_real_value<0>(t.TXTX),     daily_real_value<1>(t.TNTN),
             daily_real_value<2>(t.TGTG),     daily_real_value<3>(sun_of(t, IDAY)),
             daily_real_value<4>(t.RAIN),     daily_real_value<5>(t.EVAP),
             daily_integer_value<6>(t.DDDAY), daily_integer_value<7>(t.FFDAY)};
  for (size_t j = 0; j < kSoilBlocks.size(); ++j) {
    const SoilDepths& depths = t.*kSoilBlocks[j];
    for (size_t d = 0; d < depths.size(); ++d) {
      v.soil[j * depths.size() + d] = real_shown(depths[d], kSoilWidth, kSoilDecimals);
    }
  }
  static_assert(catalogue::daily()[6].code == "DD_DAY" && catalogue::daily()[7].code == "FF_DAY");
  if (v.daily[6] == kDailyWindNotReported) v.daily[6] = v.daily[7] = std::nullopt;
  return v;
}

void WRDAY(const DayTable& t, const Line& LINE, int32_t JYEAR, int32_t IDAY, LineSink& table) {
  LineBuilder b;
  build_body(t, LINE, JYEAR, sun_of(t, IDAY), t.RAIN, b);
  b.column(17);
  b.text(LINE.columns(11, 12));
  table.write_line(b);
}

void WREMPT(const DayTable& t, const Line& LINE, int32_t JYEAR, int32_t NDAYS, LineSink& out) {
  if (NDAYS < 1) return;
  // The lines differ only in their day columns.
  LineBuilder b;
  build_body(t, LINE, JYEAR, t.XSUN, t.XRAIN, b);
  for (int32_t IDAY = 1; IDAY <= NDAYS; ++IDAY) {
    b.column(17);
    b.integer(IDAY, 2, 2);
    out.write_line(b);
  }
}

}  // namespace convrt
