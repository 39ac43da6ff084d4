// Fixed-column layout of the day line.
#include "table/day_writer.h"

#include <array>
#include <cstddef>
#include <utility>

#include "common/line_builder.h"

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

constexpr HourColumn f_col(int col, int w, int d, HourReals DayTable::*m) {
  return {col, w, d, m, nullptr};
}
constexpr HourColumn i_col(int col, int w, HourInts DayTable::*m) {
  return {col, w, 0, nullptr, m};
}

using catalogue::kHourBlockWidth;

constexpr std::array<HourColumn, catalogue::kHourlyElements> kHourColumns{{
    f_col(20, 5, 1, &DayTable::VV),
    i_col(27, 1, &DayTable::N),
    i_col(29, 3, &DayTable::DD),
    i_col(33, 2, &DayTable::FF),
    f_col(36, 5, 1, &DayTable::TT),
    f_col(42, 5, 1, &DayTable::TW),
    f_col(48, 5, 1, &DayTable::TD),
    i_col(54, 3, &DayTable::U),
    f_col(58, 6, 2, &DayTable::E),
    f_col(65, 6, 1, &DayTable::QFE),
    f_col(72, 6, 1, &DayTable::QFF),
    i_col(80, 2, &DayTable::WW),
    i_col(84, 1, &DayTable::W1),
    i_col(87, 1, &DayTable::W2),
    i_col(90, 1, &DayTable::CL),
    i_col(93, 1, &DayTable::CM),
    i_col(96, 1, &DayTable::CH),
}};

// Soil block j (03, 09, 15 UTC) starts at 710 + 38*(j-1); depth d is at 713 + 38*(j-1) + 6*(d-1).
constexpr std::array<SoilDepths DayTable::*, 3> kSoilBlocks{&DayTable::TS03, &DayTable::TS09,
                                                            &DayTable::TS15};
constexpr int kSoilFirstColumn = 713;
constexpr int kSoilBlockWidth = 38;
constexpr int kSoilFieldWidth = 6;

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

  b.column(668);
  b.real(t.TXTX, 5, 1);
  b.column(674);
  b.real(t.TNTN, 5, 1);
  b.column(680);
  b.real(t.TGTG, 5, 1);
  b.column(686);
  b.real(sun, 5, 1);
  b.column(692);
  b.real(rain, 6, 2);
  b.column(699);
  b.real(t.EVAP, 4, 1);
  b.column(704);
  b.integer(t.DDDAY, 3);
  b.column(708);
  b.integer(t.FFDAY, 2);

  for (size_t j = 0; j < kSoilBlocks.size(); ++j) {
    const SoilDepths& depths = t.*kSoilBlocks[j];
    for (size_t d = 0; d < depths.size(); ++d) {
      b.column(kSoilFirstColumn + kSoilBlockWidth * static_cast<int>(j) +
               kSoilFieldWidth * static_cast<int>(d));
      b.real(depths[d], 5, 1);
    }
  }
}

}  // namespace

void WRDAY(const DayTable& t, const Line& LINE, int32_t JYEAR, int32_t IDAY, LineSink& table) {
  const float sun = IDAY >= 1 && IDAY <= static_cast<int32_t>(t.SUN.size())
                        ? t.SUN[static_cast<size_t>(IDAY - 1)]
                        : RMISS;
  LineBuilder b;
  build_body(t, LINE, JYEAR, sun, t.RAIN, b);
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
