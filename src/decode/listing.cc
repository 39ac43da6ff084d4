// The diagnostic listing entry that reports an unreadable field together with its record.
#include "decode/listing.h"

#include <algorithm>

#include "common/line_builder.h"

namespace convrt {

namespace {
constexpr std::string_view kRulerStep = "---------*";
constexpr int kRulerSteps = 10;
constexpr int kHalfRecord = LRECL / 2;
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
  // The field's characters as they stand; columns outside the record read as blanks, and only
  // as many are looked at as a line can hold, so that a wild range costs no more than that.
  const int64_t last = std::min<int64_t>(IC2, int64_t{IC1} + LineBuilder::kMaxColumns);
  for (int64_t c = IC1; c <= last; ++c) {
    const char ch = LINE.at(static_cast<int>(std::clamp<int64_t>(c, 0, LRECL + 1)));
    b.text({&ch, 1});
  }
  listing.write_line(b);
}

}  // namespace convrt
