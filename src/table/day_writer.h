// The day line writer: one line per day (catalogue::kDayLineLength columns) of the table file, and
// the all-missing lines of an empty month.
#pragma once

#include <cstdint>

#include "common/catalogue.h"
#include "common/output.h"
#include "common/record.h"
#include "table/day_table.h"

namespace convrt {

// Writes the line of day IDAY to `table`: the key part from LINE (the day's 21 UTC record:
// columns 2-6, 9-10 and 11-12 copied as they stand) and the four-digit JYEAR, the eight hour
// blocks, the daily block with SUN(IDAY) and RAIN, and the 03, 09 and 15 UTC soil blocks.
// Missing values and values too wide for their field print as asterisks. An IDAY outside 1..31
// prints the sunshine field as asterisks. Reads t and LINE only.
void WRDAY(const DayTable& t, const Line& LINE, int32_t JYEAR, int32_t IDAY, LineSink& table);

// Writes the NDAYS lines of an empty month to `out`, days 01..NDAYS in the day columns, the key
// part otherwise from LINE (the month's first record) and JYEAR, XSUN and XRAIN in the sunshine
// and precipitation fields and everything else from t, which is expected to be freshly cleared
// by clear_empty_month. An NDAYS below 1 writes nothing.
void WREMPT(const DayTable& t, const Line& LINE, int32_t JYEAR, int32_t NDAYS, LineSink& out);

}  // namespace convrt
