// The records of the month file: coded days written into the fixed columns of the 200-column
// observation record, and the records and month files of single months.
#include "month_gen/records.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "common/calendar.h"
#include "common/record.h"

namespace convrt::gen {

namespace detail {

namespace {

class Columns {
 public:
  Columns() : text_(static_cast<size_t>(LRECL), ' ') {}
  void put(int col, char c) { text_[static_cast<size_t>(col - 1)] = c; }
  // `value` as `width` digits with leading zeros; asterisks when it is negative or too wide.
  void digits(int col, int width, int value) {
    int limit = 1;
    for (int k = 0; k < width; ++k) limit *= 10;
    const bool fits = value >= 0 && value < limit;
    for (int k = width - 1; k >= 0; --k) {
      put(col + k, fits ? static_cast<char>('0' + value % 10) : '*');
      value /= 10;
    }
  }
  // A signed temperature: the sign digit (0 for a positive value, 1 for a negative one)
  // followed by the magnitude in `width` - 1 digits.
  void temperature(int col, int width, int value) {
    put(col, value < 0 ? '1' : '0');
    digits(col + 1, width - 1, std::abs(value));
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

void put_key(Columns& c, char type, int station, int year2, int month, int day, int hour,
             std::string_view block) {
  c.put(1, type);
  for (int k = 0; k < 2; ++k)
    c.put(2 + k, k < static_cast<int>(block.size()) ? block[static_cast<size_t>(k)] : ' ');
  c.digits(4, 3, station);
  c.digits(7, 2, year2);
  c.digits(9, 2, month);
  c.digits(11, 2, day);
  c.digits(13, 2, hour);
}

int two_digit_year(int year) { return ((year % 100) + 100) % 100; }

// Column 14 is the units digit of the hour. The precipitation indicator in column 15 is "1"
// (amount in group 6) or "3" (dry, group left out) at the main hours and "4" (no amount
// scheduled) in between.
std::string format(int station, std::string_view block, const Day& d, size_t slot) {
  const Observation& o = d.hours[slot];
  Columns c;
  put_key(c, '2', station, two_digit_year(d.year), d.month, d.day, o.hour, block);
  const bool main_hour = slot % 2 == 0;
  if (!main_hour) {
    c.put(15, '4');
  } else if (o.rain > 0) {
    c.put(15, '1');
    c.put(55, '6');
    c.digits(56, 3, o.rain);
  } else {
    c.put(15, '3');
  }
  c.digits(18, 2, o.vv);
  c.digits(20, 1, o.n);
  c.digits(21, 2, o.dir10);
  c.digits(23, 2, o.speed);
  c.put(30, '1');
  if (o.tt != kBlankValue) c.temperature(31, 4, o.tt);
  c.put(35, '2');
  if (o.td != kBlankValue) c.temperature(36, 4, o.td);
  // Pressures in tenths of hPa without the thousands digit.
  c.put(40, '3');
  c.digits(41, 4, o.qfe % 10000);
  c.put(45, '4');
  if (o.qff != kBlankValue) c.digits(46, 4, o.qff % 10000);
  c.digits(61, 2, o.ww);
  c.digits(63, 1, o.w1);
  c.digits(64, 1, o.w2);
  if (o.cl != kBlankValue) c.digits(67, 1, o.cl);
  if (o.cm != kBlankValue) c.digits(68, 1, o.cm);
  if (o.ch != kBlankValue) c.digits(69, 1, o.ch);
  c.put(143, '9');
  c.temperature(144, 4, o.tw);
  if (o.u != kBlankValue) c.digits(148, 3, o.u);
  const Daily& y = d.daily;
  switch (slot) {
    case 1:  // 03 UTC: night minimum
      c.put(83, '2');
      if (y.tntn != kBlankValue) c.temperature(84, 4, y.tntn);
      break;
    case 2:  // 06 UTC: grass minimum and evaporation
      c.put(88, '3');
      c.temperature(90, 3, y.tgtg);
      c.put(103, '5');
      c.digits(104, 3, y.evap);
      break;
    case 5:  // 15 UTC: day maximum
      c.put(78, '1');
      if (y.txtx != kBlankValue) c.temperature(79, 4, y.txtx);
      break;
    case 6:  // 18 UTC: sunshine of the day
      c.put(108, '5');
      c.put(109, '5');
      c.digits(110, 3, y.sun);
      break;
    case 7:  // 21 UTC: daily wind
      c.digits(151, 3, y.daily_dir);
      c.digits(154, 2, y.daily_speed);
      break;
    default:
      break;
  }
  // Soil temperatures at 03, 09 and 15 UTC, each behind its indicator "1".
  if (slot == 1 || slot == 3 || slot == 5) {
    for (int k = 0; k < 6; ++k) {
      c.put(164 + 5 * k, '1');
      c.temperature(165 + 5 * k, 4, o.soil[static_cast<size_t>(k)]);
    }
  }
  return c.take();
}

bool valid_hour(int hour) { return hour >= 0 && hour <= 21 && hour % 3 == 0; }

}  // namespace

std::vector<std::string> format_days(int station, std::string_view block,
                                     const std::vector<Day>& days) {
  std::vector<std::string> out;
  out.reserve(days.size() * kSlots);
  for (const Day& d : days) {
    for (size_t slot = 0; slot < kSlots; ++slot) out.push_back(format(station, block, d, slot));
  }
  return out;
}

Model model_of(const MonthOptions& opt) {
  return model_of(opt.station, opt.site ? *opt.site : default_site(opt.station), opt.seed);
}

std::string three_digits(int v) {
  char buf[16];  // an int takes at most 11 characters
  (void)std::snprintf(buf, sizeof buf, "%03d", v);
  return buf;
}

}  // namespace detail

using namespace detail;  // NOLINT(google-build-using-namespace): the generator's own parts

// Single months.

Site default_site(int station) {
  const uint64_t h = splitmix64(static_cast<uint64_t>(station) * uint64_t{0x100000001B3} + 17);
  Site s;
  s.elevation = 10.0 + static_cast<double>(h % 300);
  s.latitude = 46.0 + static_cast<double>((h >> 32) % 60) / 10.0;
  s.longitude = 28.0 + static_cast<double>((h >> 40) % 100) / 10.0;
  return s;
}

std::vector<std::string> month_records(const MonthOptions& opt) {
  if (MONLEN(opt.month, opt.year) == 0) return {};
  return format_days(opt.station, opt.block, code_month(model_of(opt), opt.year, opt.month));
}

std::string key_record(char type, int station, int year2, int month, int day, int hour,
                       std::string_view block) {
  Columns c;
  put_key(c, type, station, year2, month, day, hour, block);
  return c.take();
}

std::string observation_record(const MonthOptions& opt, int day, int hour) {
  const int days = MONLEN(opt.month, opt.year);
  if (day < 1 || day > days || !valid_hour(hour)) {
    return key_record('2', opt.station, two_digit_year(opt.year), opt.month, day, hour, opt.block);
  }
  const std::vector<Day> d = code_days(model_of(opt), day_number(opt.year, opt.month, day), 1);
  return format(opt.station, opt.block, d.front(), static_cast<size_t>(hour / 3));
}

std::string empty_month_record(const MonthOptions& opt) {
  return key_record('8', opt.station, two_digit_year(opt.year), opt.month,
                    MONLEN(opt.month, opt.year), 21, opt.block);
}

std::string join_records(const std::vector<std::string>& records, std::string_view eol) {
  std::string out;
  size_t size = 0;
  for (const std::string& r : records) size += r.size() + eol.size();
  out.reserve(size);
  for (const std::string& r : records) {
    out += r;
    out += eol;
  }
  return out;
}

std::string month_file(int station, int year, int month, uint32_t seed) {
  MonthOptions o;
  o.station = station;
  o.year = year;
  o.month = month;
  o.seed = seed;
  return join_records(month_records(o));
}

std::string month_file_name(int station, int year, int month) {
  if (station < 0 || station > 999 || month < 1 || month > 12) return {};
  Columns c;
  c.digits(1, 3, station);
  c.digits(4, 2, two_digit_year(year));
  c.digits(6, 2, month);
  std::string name = "S";
  name += c.take().substr(0, 7);
  name += ".DAT";
  return name;
}

}  // namespace convrt::gen
