// The evaluators of the checks: for each kind of check of the table in checks.h the code that
// judges a station's data, and the table of kinds that tells the station checker which
// evaluator each check gets. A new kind of check is its row in kChecks, its evaluator and its
// row in the table of kinds (evaluator.cc).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalogue.h"
#include "qc/checks.h"
#include "qc/station_checker.h"

namespace convrt::qc {

// A value that a flag names: its time (observation time or date), element and value.
struct Involved {
  std::string time;
  std::string_view element;
  std::optional<double> value;
};

// What the evaluators of one station share: the station, the places of each check's elements,
// the flags' way out, the reasons of checks that cannot run and the 21 UTC observation of the
// day before the day at hand.
class CheckContext {
 public:
  CheckContext(const StationInfo& info, StationChecker::FlagSink flags);

  const StationInfo& station() const { return info_; }

  // The place of element `k` (0..4) of check `check` in catalogue::hourly() or
  // catalogue::daily(); nullopt when the element is not of that scope (or the place is empty).
  std::optional<size_t> hourly_column(size_t check, size_t k) const { return hourly_[check][k]; }
  std::optional<size_t> daily_column(size_t check, size_t k) const { return daily_[check][k]; }

  // A flag of check `check` (index in kChecks) on `element` at `time`.
  void emit(size_t check, std::string time, std::string_view element, std::optional<double> value,
            std::string detail);
  // One flag for each value in `values`, all with the same detail.
  void emit_each(size_t check, const std::vector<Involved>& values, const std::string& detail);

  // Says why check `check` cannot run at the station; the last reason given stands.
  void not_run(size_t check, std::string reason) { not_run_[check] = std::move(reason); }
  const std::array<std::string, kChecks.size()>& not_run() const { return not_run_; }

  // The 21 UTC observation of the day before `date`, in the order of catalogue::hourly(), when
  // the station checker was given it; null otherwise.
  const std::vector<std::optional<double>>* previous_21(const Date& date) const;
  // Keeps the 21 UTC observation of `day` (or its absence) for the day after it.
  void keep_21(const DayData& day);

 private:
  StationInfo info_;
  StationChecker::FlagSink flags_;
  std::array<std::array<std::optional<size_t>, 5>, kChecks.size()> hourly_, daily_;
  std::array<std::string, kChecks.size()> not_run_;
  bool prev21_present_ = false;
  std::optional<Date> prev21_date_;
  std::vector<std::optional<double>> prev21_;
};

// The points of a station's data at which the station checker calls its evaluators. Each
// point is called for every evaluator that uses it, in the order of kChecks; the points of one
// day follow each other in the order declared here, and at the end of the data end_runs, the
// last month's month_end and months_compared, and finish.
enum Hook : unsigned {
  kObservation = 1u << 0,       // observation(): one observation, in slot order
  kAfterObservation = 1u << 1,  // after_observation(): the same observation, after every
                                // evaluator's observation()
  kDay = 1u << 2,               // day(): the day with its daily values and its observations
  kAfterDay = 1u << 3,          // after_day(): the same day, after every evaluator's day()
  kSoil = 1u << 4,              // soil(): the soil temperatures of the day
  kMonthEnd = 1u << 5,          // month_end(): a month is complete (before the next month's
                                // first day, or at the end of the data)
  kMonthsCompared = 1u << 6,    // months_compared(): the same month, after every month_end()
  kEndRuns = 1u << 7,           // end_runs(): the end of the data, before the last month ends
  kFinish = 1u << 8,            // finish(): the end of the data, after the last month
};

// The evaluator of a check, or of several checks that are judged together. It keeps what its
// checks need of the station's data and reports flags through the context.
class Evaluator {
 public:
  // `hooks`: the points (Hook values or-ed) this evaluator is called at.
  explicit Evaluator(unsigned hooks) : hooks_(hooks) {}
  virtual ~Evaluator() = default;
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  unsigned hooks() const { return hooks_; }

  // The observation of `day` at `slot` (3 * slot UTC); day.has_obs[slot] is true.
  virtual void observation(const DayData&, int /*slot*/) {}
  virtual void after_observation(const DayData&, int /*slot*/) {}
  // `day` after its observations; day.has_daily may be false.
  virtual void day(const DayData&) {}
  virtual void after_day(const DayData&) {}
  virtual void soil(const DayData&) {}
  // `month` holds the fingerprints of the days of the month that is complete.
  virtual void month_end(const MonthDays& /*month*/) {}
  virtual void months_compared(const MonthDays& /*month*/) {}
  virtual void end_runs() {}
  virtual void finish() {}

 private:
  unsigned hooks_;
};

// The base of an evaluator of one check: its context, its index in kChecks and its row.
class OneCheck : public Evaluator {
 public:
  OneCheck(unsigned hooks, CheckContext& context, size_t check)
      : Evaluator(hooks), ctx_(context), c_(check), check_(kChecks[check]) {}

 protected:
  std::optional<size_t> hourly(size_t k) const { return ctx_.hourly_column(c_, k); }
  std::optional<size_t> daily(size_t k) const { return ctx_.daily_column(c_, k); }

  CheckContext& ctx_;
  size_t c_;
  const Check& check_;
};

// What an evaluator of a kind is made from: the context of the station, the index in kChecks of
// the check, and what the evaluators of the station made so far (so that checks judged together
// join one evaluator).
struct Evaluators;
using MakeEvaluator = std::unique_ptr<Evaluator> (*)(CheckContext& context, size_t check,
                                                     Evaluators& made);

// What a kind needs of the station to run; without it the check is not run there.
enum class Need : uint8_t { kNothing, kLatitude, kElevation };

// The row of a kind in the table of kinds. `scopes` says which elements the check names: one
// letter per element in table order, 'h' an hourly element, 'd' a daily one, '*' either;
// "h+" / "d+" / "*+" one or more of that scope, "==" two of one scope; "" none.
struct KindEntry {
  Kind kind;
  MakeEvaluator make;
  std::string_view scopes;
  Need need;
};

// The table of kinds, one row per Kind.
std::span<const KindEntry> kinds();

// The row of `kind`; null when the table has none (the tests make sure every kind has one).
const KindEntry* kind_entry(Kind kind);

// The evaluators made for a station, in the order of kChecks (a check judged together with an
// earlier one has none of its own).
struct Evaluators {
  std::vector<std::unique_ptr<Evaluator>> list;
  // The evaluator of the hourly series (steps, spikes and flat lines), once made.
  Evaluator* series = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The evaluators, by family (eval_*.cc). Each makes the evaluator of `check`.

// One observation (eval_observation.cc).
std::unique_ptr<Evaluator> make_gross_limit(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_not_above(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_station_pressure(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_calm(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_psychrometer(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_humidity(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_fog_mist(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_low_visibility(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_clear_sky(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_band_limit(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_station_pressure_range(CheckContext&, size_t, Evaluators&);
// A day and its observations (eval_day.cc).
std::unique_ptr<Evaluator> make_extreme_vs_hourly(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_day_length(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_rain_weather(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_cloud_sunshine(CheckContext&, size_t, Evaluators&);
// Hourly series: steps, spikes and flat lines, judged together (eval_series.cc).
std::unique_ptr<Evaluator> make_series(CheckContext&, size_t, Evaluators&);
// Days of a month and months (eval_month.cc).
std::unique_ptr<Evaluator> make_flat_days(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_too_many(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_rounding(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_repeated_days(CheckContext&, size_t, Evaluators&);
// The whole record (eval_record.cc).
std::unique_ptr<Evaluator> make_climate_outlier(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_climate_rain(CheckContext&, size_t, Evaluators&);
std::unique_ptr<Evaluator> make_wind_unit(CheckContext&, size_t, Evaluators&);
// Checks across stations, judged by the check run over all stations (duplicate months in
// check_results.cc, the neighbour checks in neighbours.cc): no evaluator at the station.
std::unique_ptr<Evaluator> make_across_stations(CheckContext&, size_t, Evaluators&);

// ---------------------------------------------------------------------------------------------
// Helpers of the evaluators.

// Values are held to at most two decimals; a difference within this of a threshold is at the
// threshold (10.1 and 19.1 differ by 9.000000000000002, which is 9.0 as printed).
inline constexpr double kEpsilon = 1e-6;

inline bool exceeds(double amount, double threshold) { return amount > threshold + kEpsilon; }

// `value` with `decimals` decimals.
std::string number(double value, int decimals);

// " by more than 0.5 degC", or nothing for a threshold of 0.
std::string beyond(double threshold, std::string_view unit);

// The two-digit hour of an observation slot: "06".
std::string slot_hour(int slot);

// The figure `value` of a code element, when it is one of its table (a whole number within
// the element's limits); nullopt otherwise, so that no figure outside the table is taken for
// one inside it (the gross limits flag such values).
std::optional<int> code_figure(const catalogue::Element& e, double value);

// The day of the year (1..366) of `d`.
int day_of_year(const Date& d);

// The time text of `hour` hours since the epoch: "2000-01-05T12:00:00Z".
std::string hour_text(int64_t hour);

// "2000-01", the month of the year `year`.
std::string month_text(int year, int month);

}  // namespace convrt::qc
