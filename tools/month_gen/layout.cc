// The layout of an archive: its stations, the months each planted fault takes (the plan), the
// records of each station-month with its faults, and the station-months of a flat archive.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <tuple>
#include <utility>

#include "common/calendar.h"
#include "month_gen.h"
#include "month_gen/faults.h"
#include "month_gen/records.h"

namespace convrt::gen {

namespace detail {

namespace {

// Days of a repeated month copied from the month before.
constexpr size_t kRepeatedDays = 10;

// Places the planted faults of an archive: for each kind, the station-months (and days and hours)
// it takes, with the months around each kept free of other faults; run() gives the plan.
class Planner {
 public:
  explicit Planner(const ArchiveOptions& o)
      : o_(o),
        stations_(archive_stations(o.stations)),
        months_(12 * (o.last_year - o.first_year + 1)) {
    for (const Station& s : stations_) models_.push_back(model_of(s.index, s.site, o.seed));
    used_.assign(stations_.size(), std::vector<bool>(static_cast<size_t>(months_), false));
    count_.assign(stations_.size(), 0);
  }

  ArchivePlan run() {
    ArchivePlan plan;
    plan.options = o_;
    plan.stations = stations_;
    if (!o_.faults) return plan;
    // The kinds with the narrowest choice first.
    // The kinds added last are placed last, so that they leave the places of the others alone.
    constexpr std::array<FaultKind, 21> kOrder = {
        FaultKind::kQfeAboveQff,
        FaultKind::kTtJump,
        FaultKind::kQffJump,
        FaultKind::kSunAboveDaylength,
        FaultKind::kDuplicateMonth,
        FaultKind::kRepeatedMonth,
        FaultKind::kFlatLine,
        FaultKind::kTtSpike,
        FaultKind::kTdAboveTt,
        FaultKind::kTwAboveTt,
        FaultKind::kTnAboveTx,
        FaultKind::kTxBelowHourly,
        FaultKind::kRainWithoutWeather,
        FaultKind::kWeatherWithoutRain,
        FaultKind::kTgAboveTn,
        FaultKind::kEmptyMonth,
        FaultKind::kCancelledMonth,
        FaultKind::kDamagedFields,
        FaultKind::kKeyError,
        FaultKind::kFogVisibility,
        FaultKind::kRainExtraDigit,
    };
    // The same kinds as kFaultKinds, in the order of placing.
    static_assert(
        std::is_permutation(kOrder.begin(), kOrder.end(), kFaultKinds.begin(), kFaultKinds.end()));
    if (o_.kinds.empty()) {
      for (FaultKind kind : kOrder) place(kind, 0);
    } else {
      // The barometer biases first, which need two years clear of other faults, then round by
      // round, so that every kind gets its share where the archive runs short.
      const auto wide = [](FaultKind k) { return k == FaultKind::kBarometerBias; };
      for (int n = 0; n < o_.fault_count; ++n) {
        for (FaultKind kind : o_.kinds) {
          if (wide(kind)) place(kind, n);
        }
      }
      for (int n = 0; n < o_.fault_count; ++n) {
        for (FaultKind kind : o_.kinds) {
          if (!wide(kind)) place(kind, n);
        }
      }
    }
    std::sort(faults_.begin(), faults_.end(), [](const Fault& a, const Fault& b) {
      return std::tie(a.station, a.year, a.month, a.day, a.hour) <
             std::tie(b.station, b.year, b.month, b.day, b.hour);
    });
    plan.faults = faults_;
    return plan;
  }

 private:
  int year_of(int mi) const { return o_.first_year + mi / 12; }
  int month_of(int mi) const { return mi % 12 + 1; }

  // No fault yet in the month, the month before or the month after; converted months only.
  bool is_free(size_t si, int mi) const {
    if (year_of(mi) < 1992) return false;
    for (int k = mi - 1; k <= mi + 1; ++k) {
      if (k >= 0 && k < months_ && used_[si][static_cast<size_t>(k)]) return false;
    }
    return true;
  }

  // The days of month mi of a station with the day before and the day after when the archive
  // has them; `first` receives the index of the month's first day.
  std::vector<Day> window(size_t si, int mi, size_t& first) const {
    const int64_t start = day_number(year_of(mi), month_of(mi), 1);
    const int len = MONLEN(month_of(mi), year_of(mi));
    first = mi > 0 ? 1 : 0;
    const int after = mi + 1 < months_ ? 1 : 0;
    return code_days(models_[si], start - static_cast<int64_t>(first),
                     len + static_cast<int>(first) + after);
  }

  // Stations in the order to try: fewest faults first, ties in an order turning with the kind.
  std::vector<size_t> station_order(FaultKind kind) const {
    std::vector<size_t> order(stations_.size());
    for (size_t k = 0; k < order.size(); ++k) {
      order[k] = (k + static_cast<size_t>(kind)) % order.size();
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return count_[a] < count_[b]; });
    return order;
  }

  // The n-th fault of a kind starts from a month of its own at each station, so that repeated
  // faults of a kind do not fall into the same months at every station.
  std::vector<int> month_order(FaultKind kind, int n, size_t si) const {
    std::vector<int> order;
    order.reserve(static_cast<size_t>(months_));
    uint64_t key = mix(splitmix64(o_.seed) ^ 0xFA017ULL, static_cast<uint64_t>(kind));
    if (n > 0) key = mix(key, static_cast<uint64_t>(n) * 1000 + si);
    const int start = static_cast<int>(key % static_cast<uint64_t>(months_));
    for (int k = 0; k < months_; ++k) order.push_back((start + k) % months_);
    return order;
  }

  void take(FaultKind kind, size_t si, int mi, int day, int hour, int source = 0) {
    used_[si][static_cast<size_t>(mi)] = true;
    ++count_[si];
    faults_.push_back({kind, stations_[si].index, year_of(mi), month_of(mi), day, hour, source});
  }

  bool mountain(size_t si) const { return stations_[si].site.elevation >= 1000.0; }

  void place(FaultKind kind, int n) {
    for (size_t si : station_order(kind)) {
      if (kind == FaultKind::kQfeAboveQff && !mountain(si)) continue;
      for (int mi : month_order(kind, n, si)) {
        if (!is_free(si, mi)) continue;
        if (try_place(kind, si, mi)) return;
      }
    }
  }

  // A barometer bias takes its months, with six months of record before it and six months
  // either side free of other faults at its station, so that its start is a step between two
  // half-years of its own.
  bool try_bias(size_t si, int mi) {
    constexpr int kClear = 6;
    if (mi < kClear || mi + kBarometerBiasMonths > months_) return false;
    for (int k = mi - kClear; k < mi + kBarometerBiasMonths + kClear; ++k) {
      if (k < months_ && used_[si][static_cast<size_t>(k)]) return false;
    }
    for (int k = mi; k < mi + kBarometerBiasMonths; ++k) {
      if (!is_free(si, k)) return false;
    }
    for (int k = mi + 1; k < mi + kBarometerBiasMonths; ++k)
      used_[si][static_cast<size_t>(k)] = true;
    take(FaultKind::kBarometerBias, si, mi, 0, -1);
    return true;
  }

  bool try_place(FaultKind kind, size_t si, int mi) {
    switch (kind) {
      case FaultKind::kDuplicateMonth:
        return try_duplicate(si, mi);
      case FaultKind::kRepeatedMonth:
        return try_repeated(si, mi);
      case FaultKind::kEmptyMonth:
      case FaultKind::kCancelledMonth:
      case FaultKind::kDamagedFields:
      case FaultKind::kKeyError:
      case FaultKind::kWindOtherUnit:
        take(kind, si, mi, 0, -1);
        return true;
      case FaultKind::kBarometerBias:
        return try_bias(si, mi);
      case FaultKind::kTdAboveTt:
      case FaultKind::kTwAboveTt:
      case FaultKind::kTnAboveTx:
      case FaultKind::kTxBelowHourly:
      case FaultKind::kTtJump:
      case FaultKind::kTtSpike:
      case FaultKind::kQffJump:
      case FaultKind::kFlatLine:
      case FaultKind::kQfeAboveQff:
      case FaultKind::kRainWithoutWeather:
      case FaultKind::kWeatherWithoutRain:
      case FaultKind::kSunAboveDaylength:
      case FaultKind::kTgAboveTn:
      case FaultKind::kFogVisibility:
      case FaultKind::kRainExtraDigit:
      case FaultKind::kDigitTransposition:
      case FaultKind::kSignSlip:
      case FaultKind::kDecimalShiftX10:
      case FaultKind::kDecimalShiftDiv10:
      case FaultKind::kFahrenheitDay:
      case FaultKind::kHumidityWrongColumn:
        break;
    }
    const bool last = mi + 1 == months_;
    if ((kind == FaultKind::kTtJump || kind == FaultKind::kQffJump) && !last) return false;
    size_t first = 0;
    const std::vector<Day> clean = window(si, mi, first);
    const size_t len = static_cast<size_t>(MONLEN(month_of(mi), year_of(mi)));
    const Model& m = models_[si];
    const uint64_t key =
        mix(m.local, static_cast<uint64_t>(kind) * 1000 + static_cast<uint64_t>(mi));
    std::vector<Rule> expected;
    // A keying error breaks what it breaks; the month around it must be clean.
    const bool keying = std::find(kKeyingFaultKinds.begin(), kKeyingFaultKinds.end(), kind) !=
                        kKeyingFaultKinds.end();
    if (keying && !violations(clean, m.site.latitude).empty()) return false;
    for (const Spot& at : spots_for(kind, len, last, key)) {
      std::vector<Day> days = clean;
      if (!plant(kind, days, first, len, at, m, expected)) continue;
      if (!keying && violations(days, m.site.latitude) != expected) continue;
      const bool daily = fault_time(kind) == FaultTime::kDate;
      take(kind, si, mi, static_cast<int>(at.day) + 1, daily ? -1 : 3 * static_cast<int>(at.slot));
      return true;
    }
    return false;
  }

  // The month of another station of the same hemisphere, not a mountain station and itself
  // free, whose copy continues this station's months before and after.
  bool try_duplicate(size_t si, int mi) {
    if (mountain(si)) return false;
    const bool south = stations_[si].site.latitude < 0.0;
    std::vector<size_t> sources;
    for (size_t sj = 0; sj < stations_.size(); ++sj) {
      if (sj == si || mountain(sj) || (stations_[sj].site.latitude < 0.0) != south) continue;
      if (!is_free(sj, mi)) continue;
      sources.push_back(sj);
    }
    std::stable_sort(sources.begin(), sources.end(), [&](size_t a, size_t b) {
      const auto da = a > si ? a - si : si - a;
      const auto db = b > si ? b - si : si - b;
      return da < db;
    });
    for (size_t sj : sources) {
      size_t first = 0;
      std::vector<Day> days = window(si, mi, first);
      const std::vector<Day> copy = code_month(models_[sj], year_of(mi), month_of(mi));
      std::copy(copy.begin(), copy.end(), days.begin() + static_cast<std::ptrdiff_t>(first));
      if (!violations(days, stations_[si].site.latitude).empty()) continue;
      used_[sj][static_cast<size_t>(mi)] = true;  // the source stays clean
      take(FaultKind::kDuplicateMonth, si, mi, 0, -1, stations_[sj].index);
      return true;
    }
    return false;
  }

  bool try_repeated(size_t si, int mi) {
    if (mi == 0) return false;
    size_t first = 0;
    std::vector<Day> days = window(si, mi, first);
    const std::vector<Day> before = code_month(models_[si], year_of(mi - 1), month_of(mi - 1));
    for (size_t k = 0; k < kRepeatedDays; ++k) {
      Day& d = days[first + k];
      const Day copy = before[k];
      d.hours = copy.hours;
      d.daily = copy.daily;
    }
    if (!violations(days, stations_[si].site.latitude).empty()) return false;
    take(FaultKind::kRepeatedMonth, si, mi, 0, -1);
    return true;
  }

  ArchiveOptions o_;
  std::vector<Station> stations_;
  std::vector<Model> models_;
  int months_;
  std::vector<std::vector<bool>> used_;
  std::vector<int> count_;
  std::vector<Fault> faults_;
};

// Record-level faults.
void damage_field(std::string& rec, int col) { rec[static_cast<size_t>(col)] = 'O'; }

}  // namespace

}  // namespace detail

using namespace detail;  // NOLINT(google-build-using-namespace): the generator's own parts

// Archives.

std::vector<Station> archive_stations(int count) {
  if (count < 1 || count > 899) return {};
  static constexpr std::array<std::string_view, 30> kStart = {
      "Arn", "Bel", "Cor", "Dal", "Eld",   "Fal",  "Gar",  "Hal",  "Ister", "Jor",
      "Kel", "Lun", "Mar", "Nor", "Oster", "Pell", "Quen", "Ros",  "Sel",   "Tor",
      "Ulm", "Val", "Wes", "Yar", "Zel",   "Brun", "Drav", "Fenn", "Grim",  "Lind"};
  static constexpr std::array<std::string_view, 30> kEnd = {
      "holm",  "berg",  "vik",   "dale",  "ford",  "moor",   "stad", "wick",  "mark",  "heim",
      "brook", "field", "haven", "ridge", "wood",  "gate",   "fell", "by",    "thorp", "mere",
      "ness",  "ton",   "crest", "well",  "stone", "bridge", "lund", "hurst", "mouth", "combe"};
  std::vector<Station> out;
  for (int i = 0; i < count; ++i) {
    const size_t a = static_cast<size_t>(i % 30);
    const size_t b = static_cast<size_t>((i / 30 + i) % 30);  // (a, b) differ for every i < 900
    Station s;
    s.index = 101 + i;
    s.name = std::string(kStart[a]) + std::string(kEnd[b]);
    Site& site = s.site;
    const int kind = i % 4;
    if (kind == 3) {
      site.latitude = -(33.0 + (i * 7 % 60) / 10.0);
      site.longitude = 20.0 + (i * 11 % 100) / 10.0;
    } else {
      site.latitude = 47.0 + (i * 7 % 50) / 10.0;
      site.longitude = 24.0 + (i * 13 % 140) / 10.0;
    }
    site.elevation = kind == 1 ? 1500.0 + 10.0 * (i / 4 % 10) : 100.0 + (i * 3 % 20);
    site.knots = kind == 2 || (kind == 3 && i % 8 == 7);
    out.push_back(std::move(s));
  }
  return out;
}

std::string stations_csv(const std::vector<Station>& stations) {
  std::string out = "station,name,latitude,longitude,elevation_m,wind_speed_unit\r\n";
  for (const Station& s : stations) {
    // The name apart from the numbers, so that no name is cut.
    char numbers[96];
    (void)std::snprintf(numbers, sizeof numbers, ",%.2f,%.2f,%.0f,%s\r\n", s.site.latitude,
                        s.site.longitude, s.site.elevation, s.site.knots ? "kn" : "m/s");
    out += three_digits(s.index);
    out += ',';
    out += s.name;
    out += numbers;
  }
  return out;
}

std::string check_options(const ArchiveOptions& o) {
  if (o.stations < 1 || o.stations > 899) {
    return "--stations takes 1 to 899, not " + std::to_string(o.stations);
  }
  for (int y : {o.first_year, o.last_year}) {
    if (y < 1951 || y > 2050)
      return "--years takes years from 1951 to 2050, not " + std::to_string(y);
  }
  if (o.fault_count < 1 || o.fault_count > 1000) {
    return "--fault-count takes 1 to 1000, not " + std::to_string(o.fault_count);
  }
  if (o.first_year > o.last_year) {
    return "--years " + std::to_string(o.first_year) + "-" + std::to_string(o.last_year) +
           " ends before it starts";
  }
  return {};
}

ArchivePlan plan_archive(const ArchiveOptions& o) {
  if (!check_options(o).empty()) return {};
  return Planner(o).run();
}

std::vector<std::string> archive_month_records(const ArchivePlan& plan, size_t station, int year,
                                               int month) {
  const ArchiveOptions& o = plan.options;
  if (station >= plan.stations.size() || year < o.first_year || year > o.last_year ||
      MONLEN(month, year) == 0) {
    return {};
  }
  const Station& st = plan.stations[station];
  const Model m = model_of(st.index, st.site, o.seed);
  const Fault* fault = nullptr;
  const Fault* bias = nullptr;  // a barometer bias that began in this month or before
  const int here = 12 * year + month;
  for (const Fault& f : plan.faults) {
    if (f.station != st.index) continue;
    if (f.year == year && f.month == month) fault = &f;
    const int since = here - (12 * f.year + f.month);
    if (f.kind == FaultKind::kBarometerBias && since >= 0 && since < kBarometerBiasMonths) {
      bias = &f;
    }
  }
  std::vector<Day> days = code_month(m, year, month);
  if (bias) {
    constexpr int kBiasTenths = 60;
    for (Day& d : days) {
      for (Observation& h : d.hours) {
        h.qfe += kBiasTenths;
        h.qff += kBiasTenths;
      }
    }
    return format_days(st.index, "48", days);
  }
  if (!fault) {
    if (o.realistic) add_realism(days, m);
    return format_days(st.index, "48", days);
  }

  const size_t len = days.size();
  switch (fault->kind) {
    case FaultKind::kDuplicateMonth: {
      for (const Station& src : plan.stations) {
        if (src.index != fault->source) continue;
        days = code_month(model_of(src.index, src.site, o.seed), year, month);
      }
      return format_days(st.index, "48", days);
    }
    case FaultKind::kRepeatedMonth: {
      const int py = month == 1 ? year - 1 : year;
      const int pm = month == 1 ? 12 : month - 1;
      std::vector<Day> before = code_month(m, py, pm);
      if (o.realistic) add_realism(before, m);  // the month before as the archive holds it
      for (size_t k = 0; k < kRepeatedDays; ++k) {
        days[k].hours = before[k].hours;
        days[k].daily = before[k].daily;
      }
      return format_days(st.index, "48", days);
    }
    case FaultKind::kEmptyMonth: {
      MonthOptions mo;
      mo.station = st.index;
      mo.year = year;
      mo.month = month;
      return {empty_month_record(mo)};
    }
    case FaultKind::kCancelledMonth: {
      std::vector<std::string> r = format_days(st.index, "48", days);
      r.erase(r.begin() + static_cast<std::ptrdiff_t>(record_index(15, 6)));
      return r;
    }
    case FaultKind::kDamagedFields: {
      std::vector<std::string> r = format_days(st.index, "48", days);
      damage_field(r[record_index(8, 9)], 31);    // dry bulb, columns 31-34
      damage_field(r[record_index(16, 12)], 46);  // sea-level pressure, columns 46-49
      damage_field(r[record_index(23, 0)], 21);   // wind, columns 21-24
      return r;
    }
    case FaultKind::kKeyError: {
      std::vector<std::string> r = format_days(st.index, "48", days);
      r[record_index(12, 6)][12] = 'O';  // the hour "06" becomes "O6"
      return r;
    }
    case FaultKind::kWindOtherUnit: {
      constexpr double kKnotsPerMs = 1.944;
      for (Day& d : days) {
        for (Observation& h : d.hours) {
          if (h.speed == 0) continue;
          h.speed = st.site.knots
                        ? std::max(1, static_cast<int>(std::lround(h.speed / kKnotsPerMs)))
                        : std::min(99, static_cast<int>(std::lround(h.speed * kKnotsPerMs)));
        }
        settle_day(d, m);
      }
      return format_days(st.index, "48", days);
    }
    case FaultKind::kBarometerBias:
      return format_days(st.index, "48", days);
    case FaultKind::kTdAboveTt:
    case FaultKind::kTwAboveTt:
    case FaultKind::kTnAboveTx:
    case FaultKind::kTxBelowHourly:
    case FaultKind::kTtJump:
    case FaultKind::kTtSpike:
    case FaultKind::kQffJump:
    case FaultKind::kFlatLine:
    case FaultKind::kQfeAboveQff:
    case FaultKind::kRainWithoutWeather:
    case FaultKind::kWeatherWithoutRain:
    case FaultKind::kSunAboveDaylength:
    case FaultKind::kTgAboveTn:
    case FaultKind::kFogVisibility:
    case FaultKind::kRainExtraDigit:
    case FaultKind::kDigitTransposition:
    case FaultKind::kSignSlip:
    case FaultKind::kDecimalShiftX10:
    case FaultKind::kDecimalShiftDiv10:
    case FaultKind::kFahrenheitDay:
    case FaultKind::kHumidityWrongColumn: {
      const Spot at{static_cast<size_t>(fault->day - 1),
                    fault->hour < 0 ? 0 : static_cast<size_t>(fault->hour / 3)};
      std::vector<Rule> expected;
      plant(fault->kind, days, 0, len, at, m, expected);
      return format_days(st.index, "48", days);
    }
  }
  return format_days(st.index, "48", days);
}

namespace {

// Flat archives cycle through every month of 1992 to 2050 for one station after another.
constexpr int kFlatMonths = 12 * (2050 - 1992 + 1);

}  // namespace

long flat_archive_max() { return static_cast<long>(kFlatMonths) * 999; }

MonthOptions flat_archive_month(const MonthOptions& base, long i) {
  MonthOptions m = base;
  const long within = i % kFlatMonths;  // which month of 1992..2050
  const long round = i / kFlatMonths;   // how often that month came round before
  m.month = static_cast<int>(within % 12) + 1;
  m.year = 1992 + static_cast<int>(within / 12);
  m.station = static_cast<int>((round + 31 * within) % 999) + 1;
  m.seed = base.seed + static_cast<uint32_t>(i);
  return m;
}

}  // namespace convrt::gen
