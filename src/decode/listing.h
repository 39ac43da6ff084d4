// The diagnostic listing entry that reports an unreadable field together with its record.
#pragma once

#include <cstdint>
#include <string>

#include "common/output.h"
#include "common/record.h"

namespace convrt {

// Writes the five-line entry for the unreadable field IC1..IC2 of LINE to `listing`: an empty
// line; a blank and a ruler of ten "---------*" whose asterisks stand under columns 10, 20, ...,
// 100; a blank and columns 1-100 as they stand; a blank and columns 101-200; and a blank,
// "COL. ", IC1 in three columns, "-", IC2 in three columns, " ==> " and the field's characters as
// they stand, blanks included (listing_field). The sink is told of the entry
// (LineSink::listing_entry) before its last line. A column number wider than three digits prints as
// "***"; columns of the field outside the record show as blanks, and an inverted range (IC2 < IC1)
// shows no characters. Write failures are the sink's to keep.
void write_listing_entry(LineSink& listing, const Line& LINE, int32_t IC1, int32_t IC2);

// The characters of the field IC1..IC2 of LINE as the last line of its listing entry shows
// them: columns outside the record as blanks, none for IC2 < IC1, and no more than the line
// holds after its 18 characters of columns.
std::string listing_field(const Line& LINE, int32_t IC1, int32_t IC2);

}  // namespace convrt
