// The diagnostic listing entry that reports an unreadable field together with its record.
#include "decode/listing.h"

#include <algorithm>

#include "common/line_builder.h"

namespace convrt {

namespace {
constexpr std::string_view kRulerStep = "---------*";
constexpr int kRulerSteps = 10;
constexpr int kHalfRecord = LRECL / 2;
// The characters of a field line can hold after " COL. iii-jjj ==> ".
constexpr size_t kFieldRoom = LineBuilder::kMaxColumns - 18;
}  // namespace

void write_listing_entry(LineSink& listing, const Line& LINE, int32_t IC1, int32_t IC2) {
  LineBuilder b;
  listing.write_line(b);

  b.clear();
  b.text(" ");
  for (int i = 0; i < kRulerSteps; ++i) b.text(kRulerStep);
  listing.write_line(b);

  b.clear();
  b.text(" ");
  b.text(LINE.columns(1, kHalfRecord));
  listing.write_line(b);

  b.clear();
  b.text(" ");
  b.text(LINE.columns(kHalfRecord + 1, LRECL));
  listing.write_line(b);

  b.clear();
  b.text(" COL. ");
  b.integer(IC1, 3);
  b.text("-");
  b.integer(IC2, 3);
  b.text(" ==> ");
  b.text(listing_field(LINE, IC1, IC2));
  listing.listing_entry(LINE, IC1, IC2);
  listing.write_line(b);
}

std::string listing_field(const Line& LINE, int32_t IC1, int32_t IC2) {
  // Columns outside the record read as blanks, and only as many are looked at as a line can
  // hold, so that a wild range costs no more than that.
  std::string field;
  const int64_t last = std::min<int64_t>(IC2, int64_t{IC1} + LineBuilder::kMaxColumns);
  for (int64_t c = IC1; c <= last && field.size() < kFieldRoom; ++c) {
    field += LINE.at(static_cast<int>(std::clamp<int64_t>(c, 0, LRECL + 1)));
  }
  return field;
}

}  // namespace convrt
