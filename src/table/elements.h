// The element layout of the 200-column observation record: which columns are decoded in which
// hour's record and where each result goes in the day table.
#pragma once

#include <cstdint>

#include "common/output.h"
#include "common/record.h"
#include "table/day_table.h"

namespace convrt {

// Decodes the element fields of LINE, the record of slot ISLOT (1..8, hour 3*(ISLOT-1) UTC) of
// day IDAY (1..31), into t, one FLD200 call per field in the fixed order: the fifteen fields of
// every hour; the six soil temperatures in the 03, 09 and 15 UTC records only; then the
// precipitation in the 00, 06, 12 and 18 UTC records, followed by grass minimum and evaporation
// at 06 UTC and sunshine at 18 UTC; the minimum temperature at 03 UTC; the maximum at 15 UTC;
// the daily wind at 21 UTC, split at once into DDDAY and FFDAY whatever its status. Stores VV,
// N, TD, WW, W1, W2, CL, CM, CH, U, TGTG, EVAP, SUN(IDAY) and the soil temperatures directly and
// leaves the results that COMPHR needs in `f`. Unreadable fields are entered in `listing` by the
// decoder, in decoding order. An ISLOT outside 1..8 decodes nothing and changes nothing in t; an
// IDAY outside 1..31 still decodes the sunshine field but stores it nowhere.
void GETELM(const Line& LINE, int32_t ISLOT, int32_t IDAY, DayTable& t, HourFields& f,
            LineSink& listing);

}  // namespace convrt
