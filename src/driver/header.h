// The two header lines of the table file, naming the blocks and columns of the day lines.
#pragma once

#include "common/output.h"

namespace convrt {

// Writes line 1 (the eight hour texts, DAILY, M  S and the three soil hours; 817 characters)
// and line 2 (every column label; 826 characters ending in three blanks) to `table`.
void WRHEAD(LineSink& table);

}  // namespace convrt
