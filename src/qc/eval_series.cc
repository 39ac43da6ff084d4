// The evaluator of the hourly series: steps, spikes and flat lines. A change is judged only
// between observations 3 hours apart; a missing value or a missing observation ends the
// comparison. Whether the change into a point is a step or half of a spike is known only at the
// next point, so each point is settled when the next one arrives (or at the end); the step,
// spike and flat-line checks of an element are therefore judged together, on one series.
#include <cmath>

#include "qc/evaluator.h"

namespace convrt::qc {

namespace cat = convrt::catalogue;

namespace {

class HourlySeries : public Evaluator {
 public:
  explicit HourlySeries(CheckContext& context)
      : Evaluator(kAfterObservation | kEndRuns), ctx_(context) {}

  // Adds check `check` (a step, spike or flat-line check) to the series of its elements.
  void add(size_t check) {
    const Check& c = kChecks[check];
    const auto hourly = cat::hourly();
    for (size_t k = 0; k < c.elements.size(); ++k) {
      const std::optional<size_t> column = ctx_.hourly_column(check, k);
      if (!column) continue;  // the table's elements are checked by the tests
      Series* s = nullptr;
      for (Series& existing : series_) {
        if (existing.column == *column) s = &existing;
      }
      if (s == nullptr) {
        s = &series_.emplace_back();
        s->column = *column;
        s->name = hourly[*column].name;
        s->decimals = hourly[*column].decimals;
      }
      (c.kind == kStep ? s->step : c.kind == kSpike ? s->spike : s->flat) = check;
    }
  }

  void after_observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    const int64_t hour = day_number(day.date) * 24 + 3 * slot;
    for (Series& s : series_) {
      if (v[s.column]) feed(s, Point{hour, *v[s.column], false});
    }
  }

  void end_runs() override {
    for (Series& s : series_) {
      if (s.have1) settle(s, false, s.p1);
      s.have0 = s.have1 = false;
      if (s.flat) close_run(s);
    }
  }

 private:
  struct Point {
    int64_t hour = 0;  // hours since the epoch
    double value = 0;
    bool into_spike_consumed = false;  // the change into it belongs to a spike before it
  };
  // A time series of one hourly element.
  struct Series {
    size_t column = 0;  // in catalogue::hourly()
    std::string_view name;
    int decimals = 0;
    std::optional<size_t> step, spike, flat;  // indices in kChecks
    bool have0 = false, have1 = false;
    Point p0, p1;  // the two latest points, p1 the later
    bool run_open = false;
    Point run_first, run_last;
    int run_length = 0;
  };

  void feed(Series& s, const Point& p) {
    Point next = p;
    if (s.have1) {
      bool spike = false;
      if (s.spike && s.have0 && s.p1.hour - s.p0.hour == 3 && next.hour - s.p1.hour == 3) {
        const double in = s.p1.value - s.p0.value;
        const double out = s.p1.value - next.value;
        const double tol = kChecks[*s.spike].threshold;
        spike = exceeds(std::abs(in), tol) && exceeds(std::abs(out), tol) && (in > 0) == (out > 0);
      }
      settle(s, spike, next);
      if (spike) next.into_spike_consumed = true;
    }
    if (s.flat) {
      if (s.run_open && next.hour - s.run_last.hour == 3 && next.value == s.run_first.value) {
        ++s.run_length;
        s.run_last = next;
      } else {
        close_run(s);
        s.run_open = true;
        s.run_first = s.run_last = next;
        s.run_length = 1;
      }
    }
    s.p0 = s.p1;
    s.have0 = s.have1;
    s.p1 = next;
    s.have1 = true;
  }

  void settle(Series& s, bool spike, const Point& next) {
    const std::string name(s.name);
    if (spike) {
      const Check& check = kChecks[*s.spike];
      ctx_.emit(*s.spike, hour_text(s.p1.hour), s.name, s.p1.value,
                name + " " + number(s.p1.value, s.decimals) + " between " +
                    number(s.p0.value, s.decimals) + " and " + number(next.value, s.decimals) +
                    ": changes of more than " + number(check.threshold, 1) + " " +
                    std::string(check.unit) + " in 3 hours both ways");
      return;
    }
    if (!s.step || !s.have0 || s.p1.into_spike_consumed || s.p1.hour - s.p0.hour != 3) return;
    const Check& check = kChecks[*s.step];
    const double change = s.p1.value - s.p0.value;
    if (!exceeds(std::abs(change), check.threshold)) return;
    ctx_.emit(*s.step, hour_text(s.p1.hour), s.name, s.p1.value,
              name + " " + number(s.p1.value, s.decimals) + " three hours after " +
                  number(s.p0.value, s.decimals) + ": a change of " + number(change, s.decimals) +
                  ", more than " + number(check.threshold, 1) + " " + std::string(check.unit));
  }

  void close_run(Series& s) {
    if (!s.run_open) return;
    s.run_open = false;
    const Check& check = kChecks[*s.flat];
    if (s.run_length < check.threshold) return;
    ctx_.emit(*s.flat, hour_text(s.run_first.hour), s.name, s.run_first.value,
              std::string(s.name) + " " + number(s.run_first.value, s.decimals) + " in " +
                  std::to_string(s.run_length) + " consecutive observations, to " +
                  hour_text(s.run_last.hour));
  }

  CheckContext& ctx_;
  std::vector<Series> series_;
};

}  // namespace

std::unique_ptr<Evaluator> make_series(CheckContext& context, size_t check, Evaluators& made) {
  if (made.series != nullptr) {
    // The series evaluator is made once per station and only here.
    static_cast<HourlySeries*>(made.series)->add(check);
    return nullptr;
  }
  auto series = std::make_unique<HourlySeries>(context);
  series->add(check);
  made.series = series.get();
  return series;
}

}  // namespace convrt::qc
