// The values of a printed day line (those of the day table are computed beside the line's
// writer, in day_writer.cc).
#include "table/day_values.h"

#include <span>
#include <vector>

#include "table/day_line.h"

namespace convrt {

namespace cat = convrt::catalogue;

namespace {

// Where a field of the day line goes in DayValues.
struct Target {
  enum class Kind { kNone, kHourly, kDaily, kSoil } kind = Kind::kNone;
  size_t index = 0;
};

template <typename List, typename Value>
size_t position(const List& list, const Value& value) {
  for (size_t i = 0; i < std::size(list); ++i) {
    if (list[i] == value) return i;
  }
  return std::size(list);
}

size_t element_position(std::span<const cat::Element> elements, std::string_view code) {
  for (size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].code == code) return i;
  }
  return elements.size();
}

// The target of every field of the day line, matched by code against the catalogue.
std::vector<Target> make_targets() {
  const std::span<const layout::Column> columns = layout::columns();
  std::vector<Target> t(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const layout::Column& c = columns[i];
    switch (c.block) {
      case layout::Block::kKey:
        break;
      case layout::Block::kHour: {
        const size_t e = element_position(cat::hourly(), c.code);
        const auto slot = static_cast<size_t>(c.hour / 3);
        if (e < cat::hourly().size() && slot < cat::kHourSlots) {
          t[i] = {Target::Kind::kHourly, slot * DayValues::kHourElements + e};
        }
        break;
      }
      case layout::Block::kDaily: {
        const size_t e = element_position(cat::daily(), c.code);
        if (e < cat::daily().size()) t[i] = {Target::Kind::kDaily, e};
        break;
      }
      case layout::Block::kSoil: {
        const size_t block = position(cat::kSoilHours, c.hour);
        const size_t depth = position(cat::kSoilLabels, c.code);
        if (block < cat::kSoilHours.size() && depth < cat::kSoilLabels.size()) {
          t[i] = {Target::Kind::kSoil, block * cat::kSoilDepthsCm.size() + depth};
        }
        break;
      }
    }
  }
  return t;
}

}  // namespace

DayValues line_values(std::string_view line) {
  static const std::vector<Target> t = make_targets();
  const std::span<const layout::Column> columns = layout::columns();
  DayValues v;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (t[i].kind == Target::Kind::kNone) continue;
    const layout::Cell cell = layout::cell_of(line, columns[i]);
    // Only a printed number is a value: asterisks (and anything the table never prints in a
    // number field) are missing.
    std::optional<double> value;
    if (cell.type == layout::Cell::Type::kNumber) value = cell.value;
    switch (t[i].kind) {
      case Target::Kind::kNone:
        break;
      case Target::Kind::kHourly:
        v.hourly[t[i].index] = value;
        break;
      case Target::Kind::kDaily:
        v.daily[t[i].index] = value;
        break;
      case Target::Kind::kSoil:
        v.soil[t[i].index] = value;
        break;
    }
  }
  const size_t dd = element_position(cat::daily(), "DD_DAY");
  const size_t ff = element_position(cat::daily(), "FF_DAY");
  if (dd < v.daily.size() && ff < v.daily.size() && v.daily[dd] == kDailyWindNotReported) {
    v.daily[dd].reset();
    v.daily[ff].reset();
  }
  return v;
}

}  // namespace convrt
