// The evaluators of daily values over days and months: runs of one value, too many equal values
// in a month, rounding habits, and days repeating the same days of the month before.
#include <algorithm>
#include <cmath>

#include "qc/evaluator.h"

namespace convrt::qc {

namespace cat = convrt::catalogue;

namespace {

// 0 of sunshine and precipitation (and a trace) are what a dull or dry spell repeats.
bool repeats_by_nature(std::string_view element, double value) {
  // The 0.005 of slack keeps an amount equal to the limit on the measurable side even when its
  // binary form lies slightly below it: if the limit were 0.1, a value under 0.095 would count as
  // dull or dry and 0.1 would not. Other elements are not excused, so a temperature of 0 can form
  // a run.
  return (element == "sun" || element == "rain") && value < kMeasurablePrecipitationMm - 0.005;
}

// One daily value of an element on at least threshold consecutive days.
class FlatDays : public OneCheck {
 public:
  FlatDays(CheckContext& context, size_t check) : OneCheck(kAfterDay | kEndRuns, context, check) {}

  // A day without daily values returns at once and leaves the runs open. The gap shows at the next
  // day with values, whose number is then no longer last + 1.
  void after_day(const DayData& day) override {
    if (!day.has_daily) return;
    const auto daily_list = cat::daily();
    const int64_t n = day_number(day.date);
    for (size_t k = 0; k < 5; ++k) {
      const auto col = daily(k);
      if (!col) continue;
      const std::optional<double>& v = day.daily[*col];
      Run& r = runs_[k];
      // A missing value breaks a run just as a dull or dry day does; close reports what had built
      // up until then.
      if (!v || repeats_by_nature(daily_list[*col].name, *v)) {
        close(k);
        continue;
      }
      // Both the day and the value must follow on, and the value is compared without tolerance.
      // With 12.4 on days 100, 101 and 103, the last starts a new run of length 1.
      if (r.open && r.last + 1 == n && r.value == *v) {
        r.last = n;
        ++r.length;
      } else {
        // The old run must be closed before the next line overwrites it, or a long one would be
        // lost unreported.
        close(k);
        r = Run{true, n, n, *v, 1};
      }
    }
  }

  // Reports the runs that no later day has broken. A second call finds nothing, since close clears
  // the open flag.
  void end_runs() override {
    for (size_t k = 0; k < 5; ++k) close(k);
  }

 private:
  // A run of equal daily values of one element.
  struct Run {
    bool open = false;
    int64_t first = 0, last = 0;  // day numbers
    double value = 0;
    int length = 0;
  };

  // Ends the run of element k and reports it if it is long enough. The flag is cleared before the
  // length test, so short runs are dropped as well.
  void close(size_t k) {
    Run& r = runs_[k];
    if (!r.open) return;
    r.open = false;
    if (r.length < check_.threshold) return;
    // The element can be dereferenced untested because after_day opens a run only for one it
    // found.
    const cat::Element& e = cat::daily()[*daily(k)];
    std::vector<Involved> involved;
    // A run has no gaps, so each day number in the range holds the value: 100 to 104 gives five
    // entries, equal to the length.
    for (int64_t d = r.first; d <= r.last; ++d)
      involved.push_back({time_text(civil_date(d)), e.name, r.value});
    ctx_.emit_each(c_, involved,
                   std::string(e.name) + " " + number(r.value, e.decimals) + " on " +
                       std::to_string(r.length) + " consecutive days, " +
                       time_text(civil_date(r.first)) + " to " + time_text(civil_date(r.last)));
  }

  std::array<Run, 5> runs_;
};

// One daily value of an element on at least threshold days of a month.
class TooMany : public OneCheck {
 public:
  TooMany(CheckContext& context, size_t check) : OneCheck(kAfterDay | kMonthEnd, context, check) {}

  void after_day(const DayData& day) override {
    if (!day.has_daily) return;
    const auto daily_list = cat::daily();
    for (size_t k = 0; k < 5; ++k) {
      const auto col = daily(k);
      if (!col || !day.daily[*col] || repeats_by_nature(daily_list[*col].name, *day.daily[*col])) {
        continue;
      }
      // Whole hundredths make equal readings compare as integers: 12.3 becomes 1230 whatever the
      // tail of its binary form.
      const long key = std::lround(*day.daily[*col] * 100);
      auto& tally = tally_[k];
      auto it =
          std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return e.first == key; });
      if (it == tally.end()) {
        // The date is stored only when the value is new, so it stays that of the first day in the
        // month.
        tally.push_back({key, {1, day.date}});
      } else {
        ++it->second.first;
      }
    }
  }

  // Reports each value that reaches the threshold, dated at its first day. The days need not be
  // consecutive.
  void month_end(const MonthDays& month) override {
    const std::string text = month_text(month.year, month.month);
    for (size_t k = 0; k < 5; ++k) {
      const auto col = daily(k);
      auto& tally = tally_[k];
      if (col) {
        const cat::Element& e = cat::daily()[*col];
        for (const auto& [key, seen] : tally) {
          if (seen.first < check_.threshold) continue;
          const double value = static_cast<double>(key) / 100.0;
          ctx_.emit(c_, time_text(seen.second), e.name, value,
                    std::string(e.name) + " " + number(value, e.decimals) + " on " +
                        std::to_string(seen.first) + " days of " + text);
        }
      }
      // Without this the next month would start from this month's counts.
      tally.clear();
    }
  }

 private:
  // The month's tally of each value (in hundredths) of each element: days and first day.
  std::array<std::vector<std::pair<long, std::pair<int, Date>>>, 5> tally_;
};

// A month whose values of an element nearly all end in .0 or .5.
class Rounding : public OneCheck {
 public:
  Rounding(CheckContext& context, size_t check)
      : OneCheck(kObservation | kAfterDay | kMonthEnd, context, check) {}

  void observation(const DayData& day, int slot) override {
    const auto& v = day.obs[static_cast<size_t>(slot)];
    for (size_t k = 0; k < 5; ++k) {
      const auto col = hourly(k);
      if (col && v[*col]) count(k, *v[*col]);
    }
  }

  // Daily values go into the same counters as the hourly ones of that index.
  void after_day(const DayData& day) override {
    if (!day.has_daily) return;
    for (size_t k = 0; k < 5; ++k) {
      const auto col = daily(k);
      if (col && day.daily[*col]) count(k, *day.daily[*col]);
    }
  }

  void month_end(const MonthDays& month) override {
    const std::string text = month_text(month.year, month.month);
    for (size_t k = 0; k < 5; ++k) {
      const auto [values, halves] = counts_[k];
      // The line above took a copy, so the counters can be reset before the tests; a month that is
      // skipped must not leak into the next.
      counts_[k] = {0, 0};
      // The threshold is a share here: at 0.9, 200 values need 180 that end in .0 or .5. The
      // epsilon keeps rounding of the product from dropping a month exactly at the share.
      if (values < kRoundingMinValues || halves < check_.threshold * values - kEpsilon) continue;
      const std::string_view name =
          hourly(k) ? cat::hourly()[*hourly(k)].name : cat::daily()[*daily(k)].name;
      ctx_.emit(c_, time_text(Date{month.year, month.month, 1}), name, std::nullopt,
                std::string(name) + ": " + std::to_string(halves) + " of the " +
                    std::to_string(values) + " values of " + text + " end in .0 or .5");
    }
  }

 private:
  void count(size_t k, double value) {
    ++counts_[k][0];
    // Counted in tenths, endings .0 and .5 are multiples of 5: 12.5 gives 125 and counts, 12.3
    // gives 123 and does not. The remainder is 0 for negative multiples too, so -7.5 counts.
    if (std::llround(value * 10) % 5 == 0) ++counts_[k][1];
  }

  // The month's count of values and of values ending in .0 or .5, per element.
  std::array<std::array<int, 2>, 5> counts_{};
};

// Days of a month identical to the same days of the month before.
class RepeatedDays : public OneCheck {
 public:
  RepeatedDays(CheckContext& context, size_t check) : OneCheck(kMonthsCompared, context, check) {}

  void months_compared(const MonthDays& current) override {
    // Only directly adjoining months are compared: December 2001 with January 2002 passes by the
    // second arm, November 2001 with January 2002 by neither.
    const bool consecutive =
        previous_.open &&
        ((previous_.year == current.year && previous_.month + 1 == current.month) ||
         (previous_.year + 1 == current.year && previous_.month == 12 && current.month == 1));
    if (consecutive) compare(current);
    // Stored after the comparison, which still needs the older month, and also after a gap, so
    // that the next month has this one to compare with.
    previous_ = current;
  }

 private:
  void compare(const MonthDays& current) {
    const double min_values = check_.threshold;
    int first = 0, last = 0, count = 0;
    for (size_t d = 1; d < 32; ++d) {
      if (!current.present[d] || !previous_.present[d]) continue;
      // The threshold is the least number of values a day must hold in both months; sparser days
      // could agree by chance.
      if (current.values[d] < min_values || previous_.values[d] < min_values) continue;
      if (current.hash[d] != previous_.hash[d] || current.values[d] != previous_.values[d]) {
        continue;
      }
      // Matching days need not adjoin: matches on the 3rd, 4th and 9th are reported as 3 days from
      // the 3rd to the 9th, in a single finding for the month.
      if (count == 0) first = static_cast<int>(d);
      last = static_cast<int>(d);
      ++count;
    }
    if (count == 0) return;
    const Date first_date{current.year, current.month, first};
    ctx_.emit(c_, time_text(first_date), "", std::nullopt,
              std::to_string(count) + (count == 1 ? " day" : " days") + " from " +
                  time_text(first_date) + " to " +
                  time_text(Date{current.year, current.month, last}) +
                  " with the same values as the same days of " +
                  month_text(previous_.year, previous_.month));
  }

  MonthDays previous_;
};

}  // namespace

std::unique_ptr<Evaluator> make_flat_days(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<FlatDays>(context, check);
}
std::unique_ptr<Evaluator> make_too_many(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<TooMany>(context, check);
}
std::unique_ptr<Evaluator> make_rounding(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<Rounding>(context, check);
}
std::unique_ptr<Evaluator> make_repeated_days(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<RepeatedDays>(context, check);
}

}  // namespace convrt::qc
