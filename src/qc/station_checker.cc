// The per-station checks: the station's days handed to the evaluator of each check of the
// table, at the points of the data each evaluator uses, and the months' fingerprints.
#include "qc/station_checker.h"

#include <algorithm>
#include <bit>
#include <tuple>
#include <utility>

#include "common/catalogue.h"
#include "qc/checks.h"
#include "qc/evaluator.h"

namespace convrt::qc {

namespace cat = convrt::catalogue;

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  // splitmix64's finaliser over the running hash and the next word.
  uint64_t z = h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t value_word(const std::optional<double>& v) {
  if (!v) return 0x7FF8DEADBEEF0001ull;   // a NaN pattern no stored value has
  const double x = *v == 0.0 ? 0.0 : *v;  // -0.0 and 0.0 print alike
  return std::bit_cast<uint64_t>(x);
}

std::optional<int> digits(std::string_view text, size_t at, size_t n) {
  if (text.size() < at + n) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// The place of a hook in StationChecker::hooked_.
constexpr size_t slot_of(Hook h) { return static_cast<size_t>(std::countr_zero(unsigned{h})); }

}  // namespace

std::optional<int> parse_hour(std::string_view text) {
  if (text.size() < 13 || text[10] != 'T') return std::nullopt;
  const auto h = digits(text, 11, 2);
  if (!h || *h > 23) return std::nullopt;
  return h;
}

DayData::DayData() {
  for (auto& o : obs) o.resize(cat::hourly().size());
  daily.resize(cat::daily().size());
}

void DayData::clear(const Date& d) {
  date = d;
  has_obs.fill(false);
  for (auto& o : obs) std::fill(o.begin(), o.end(), std::nullopt);
  has_daily = false;
  std::fill(daily.begin(), daily.end(), std::nullopt);
  soil.clear();
}

// ---------------------------------------------------------------------------------------------

StationChecker::StationChecker(const StationInfo& info, FlagSink flags, PrintSink prints)
    : station_(info.station),
      prints_(std::move(prints)),
      context_(std::make_unique<CheckContext>(info, std::move(flags))),
      evaluators_(std::make_unique<Evaluators>()) {
  static_assert(std::tuple_size_v<decltype(hooked_)> == slot_of(kFinish) + 1, "a list per hook");
  for (size_t c = 0; c < kChecks.size(); ++c) {
    const KindEntry* entry = kind_entry(kChecks[c].kind);
    if (entry == nullptr) continue;  // the tests make sure every kind has its row
    if (entry->need == Need::kLatitude && !info.latitude) {
      context_->not_run(c, "latitude unknown");
    }
    if (entry->need == Need::kElevation && !info.elevation_m) {
      context_->not_run(c, "elevation unknown");
    }
    std::unique_ptr<Evaluator> e = entry->make(*context_, c, *evaluators_);
    if (!e) continue;  // judged by an evaluator made before, or across stations
    for (size_t h = 0; h < hooked_.size(); ++h) {
      if ((e->hooks() & (1u << h)) != 0) hooked_[h].push_back(e.get());
    }
    evaluators_->list.push_back(std::move(e));
  }
}

StationChecker::~StationChecker() = default;

const std::array<std::string, kChecks.size()>& StationChecker::not_run() const {
  return context_->not_run();
}

void StationChecker::add_day(const DayData& day) {
  if (last_date_ && day.date <= *last_date_) return;
  if (!current_.open || current_.year != day.date.year || current_.month != day.date.month) {
    close_month();
    current_ = MonthDays();
    current_.open = true;
    current_.year = day.date.year;
    current_.month = day.date.month;
  }
  for (int slot = 0; slot < 8; ++slot) {
    if (!day.has_obs[static_cast<size_t>(slot)]) continue;
    for (Evaluator* e : hooked_[slot_of(kObservation)]) e->observation(day, slot);
    for (Evaluator* e : hooked_[slot_of(kAfterObservation)]) e->after_observation(day, slot);
  }
  for (Evaluator* e : hooked_[slot_of(kDay)]) e->day(day);
  for (Evaluator* e : hooked_[slot_of(kAfterDay)]) e->after_day(day);
  for (Evaluator* e : hooked_[slot_of(kSoil)]) e->soil(day);
  fingerprint(day);

  last_date_ = day.date;
  context_->keep_21(day);
}

void StationChecker::finish() {
  for (Evaluator* e : hooked_[slot_of(kEndRuns)]) e->end_runs();
  close_month();
  current_ = MonthDays();
  for (Evaluator* e : hooked_[slot_of(kFinish)]) e->finish();
}

// ---------------------------------------------------------------------------------------------
// Duplicates: every day gets a fingerprint of its values with their places; a month's is made
// of its days'. A 64-bit hash makes two different months agree by chance with a probability of
// about 1 in 10^19 for each pair, far below anything an archive can show.

void StationChecker::fingerprint(const DayData& day) {
  const auto hourly = cat::hourly();
  const auto daily = cat::daily();
  uint64_t h = 0x243F6A8885A308D3ull;
  int values = 0;
  for (size_t slot = 0; slot < 8; ++slot) {
    h = mix(h, day.has_obs[slot] ? slot + 1 : 0);
    if (!day.has_obs[slot]) continue;
    for (size_t i = 0; i < hourly.size(); ++i) {
      h = mix(h, value_word(day.obs[slot][i]));
      if (day.obs[slot][i] && hourly[i].type == cat::Type::kReal) ++values;
    }
  }
  h = mix(h, day.has_daily ? 1 : 0);
  if (day.has_daily) {
    for (size_t i = 0; i < daily.size(); ++i) {
      h = mix(h, value_word(day.daily[i]));
      if (day.daily[i] && daily[i].type == cat::Type::kReal) ++values;
    }
  }
  for (const SoilValue& s : day.soil) {
    h = mix(h, static_cast<uint64_t>(s.hour) * 1000 + static_cast<uint64_t>(s.depth_cm));
    h = mix(h, value_word(s.ts));
    if (s.ts) ++values;
  }
  const auto d = static_cast<size_t>(day.date.day);
  current_.present[d] = true;
  current_.hash[d] = h;
  current_.values[d] = values;
}

void StationChecker::close_month() {
  if (!current_.open) return;
  for (Evaluator* e : hooked_[slot_of(kMonthEnd)]) e->month_end(current_);
  MonthPrint print;
  print.station = station_;
  print.year = current_.year;
  print.month = current_.month;
  print.hash = 0x13198A2E03707344ull;
  for (size_t d = 1; d < 32; ++d) {
    if (!current_.present[d]) continue;
    print.hash = mix(mix(print.hash, d), current_.hash[d]);
    print.values += current_.values[d];
  }
  prints_(print);
  for (Evaluator* e : hooked_[slot_of(kMonthsCompared)]) e->months_compared(current_);
  current_.open = false;
}

}  // namespace convrt::qc
