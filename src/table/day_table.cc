// Clearing, hour completion and end of day of the day table.
#include "table/day_table.h"

#include "psychro/humidity.h"

namespace convrt {

void CLRDAY(DayTable& t) {
  const float xsun = t.XSUN;
  const float xrain = t.XRAIN;
  const std::array<float, 31> sun = t.SUN;
  t = DayTable{};
  t.SUN = sun;
  t.XSUN = xsun;
  t.XRAIN = xrain;
}

void clear_empty_month(DayTable& t) {
  CLRDAY(t);
  t.XSUN = RMISS;
  t.XRAIN = RMISS;
}

void COMPHR(int32_t ISLOT, DayTable& t, const HourFields& f) {
  if (ISLOT < 1 || ISLOT > 8) return;
  const size_t k = static_cast<size_t>(ISLOT - 1);

  // The 03 UTC record carries the night minimum, the 15 UTC record the day maximum.
  if (ISLOT == 2) t.TNTN = f.tntn.VAL;
  if (ISLOT == 6) t.TXTX = f.txtx.VAL;

  // Precipitation is reported at 00, 06, 12 and 18 UTC; the other records count as not
  // reported, whatever they hold.
  if (ISLOT % 2 == 1 && f.rain.IST == IST_VALID) {
    ++t.NRAIN;
    t.RAIN += f.rain.VAL;
  }

  t.QFF[k] = f.qff.VAL;
  t.QFE[k] = f.qfe.VAL;
  t.TT[k] = f.tt.VAL;
  t.TW[k] = f.tw.VAL;

  if (f.tt.IST * f.tw.IST * f.qfe.IST == 1) {
    const HumResult h = HUMCAL(t.QFE[k], t.TT[k], t.TW[k]);
    if (h.ISTAT == 1) t.E[k] = h.E;
  }

  if (f.wind.IST == IST_VALID) {
    t.DD[k] = f.wind.IVAL / 100;
    t.FF[k] = f.wind.IVAL - 100 * t.DD[k];
  }
}

void ENDDAY(DayTable& t) {
  if (t.NRAIN == 0) t.RAIN = RMISS;
}

}  // namespace convrt
