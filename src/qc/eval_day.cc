// The evaluators of the checks of one day against its observations: the extremes against the
// dry bulbs, sunshine against the day length, precipitation against the weather reported, and
// sunshine against the cloud cover.
#include <cmath>
#include <utility>

#include "qc/evaluator.h"

namespace convrt::qc {

namespace cat = convrt::catalogue;

namespace {

// The daily elements[0] against the highest or lowest of the day's hourly elements[1]: not
// below the highest, not above the lowest, or (on days of all eight readings) not far above
// the highest or far below the lowest.
class ExtremeVsHourly : public OneCheck {
 public:
  ExtremeVsHourly(CheckContext& context, size_t check) : OneCheck(kDay, context, check) {}

  void day(const DayData& day) override {
    const auto& d = day.daily;
    const auto hourly_list = cat::hourly();
    const auto daily_list = cat::daily();
    const auto a = daily(0), b = hourly(1);
    if (!day.has_daily || !a || !b || !d[*a]) return;
    const bool highest = check_.kind == kNotBelowHighest || check_.kind == kFarAboveHighest;
    const bool far = check_.kind == kFarAboveHighest || check_.kind == kFarBelowLowest;
    std::optional<double> extreme;
    int at = 0, readings = 0;
    for (int slot = 0; slot < 8; ++slot) {
      const auto& o = day.obs[static_cast<size_t>(slot)];
      if (!day.has_obs[static_cast<size_t>(slot)] || !o[*b]) continue;
      ++readings;
      if (!extreme || (highest ? *o[*b] > *extreme : *o[*b] < *extreme)) {
        extreme = o[*b];
        at = slot;
      }
    }
    if (!extreme || (far && readings < 8)) return;
    const double below = highest ? *extreme - *d[*a] : *d[*a] - *extreme;
    const double excess = far ? -below : below;
    if (!exceeds(excess, check_.threshold)) return;
    const cat::Element& ea = daily_list[*a];
    ctx_.emit_each(c_,
                   {{time_text(day.date), ea.name, d[*a]},
                    {time_text(day.date, 3 * at), hourly_list[*b].name, extreme}},
                   std::string(ea.name) + " " + number(*d[*a], ea.decimals) +
                       (highest != far ? " below " : " above ") +
                       std::string(hourly_list[*b].name) + " " +
                       number(*extreme, hourly_list[*b].decimals) + " of " + slot_hour(at) +
                       " UTC" + beyond(check_.threshold, check_.unit));
  }
};

// Sunshine not above the astronomical day length at the station's latitude.
class DayLength : public OneCheck {
 public:
  DayLength(CheckContext& context, size_t check) : OneCheck(kDay, context, check) {}

  void day(const DayData& day) override {
    const auto& d = day.daily;
    const auto daily_list = cat::daily();
    const auto a = daily(0);
    const std::optional<double>& latitude = ctx_.station().latitude;
    if (!day.has_daily || !a || !d[*a] || !latitude) return;
    const double length = day_length_hours(*latitude, day_of_year(day.date));
    if (!exceeds(*d[*a] - length, check_.threshold)) return;
    ctx_.emit(c_, time_text(day.date), daily_list[*a].name, d[*a],
              std::string(daily_list[*a].name) + " " + number(*d[*a], daily_list[*a].decimals) +
                  " h above the day length " + number(length, 1) + " h at latitude " +
                  number(*latitude, 2) + beyond(check_.threshold, check_.unit));
  }
};

// Precipitation without any weather that gives it, or precipitation falling on a day of none.
class RainWeather : public OneCheck {
 public:
  RainWeather(CheckContext& context, size_t check) : OneCheck(kDay, context, check) {}

  void day(const DayData& day) override {
    const auto& d = day.daily;
    const auto hourly_list = cat::hourly();
    const auto daily_list = cat::daily();
    // The day's precipitation sums the reports of 00, 06, 12 and 18 UTC, each over the six
    // hours before it: from 18 UTC of the day before to 18 UTC. The observations of 21 UTC
    // the day before to 18 UTC of the day describe that period's weather.
    const bool rain_first = check_.kind == kRainWithoutWeather;
    const auto rain = daily(rain_first ? 0 : 1);
    const auto ww = hourly(rain_first ? 1 : 0);
    if (!day.has_daily || !rain || !ww || !d[*rain]) return;
    // The observations of the period, in time order; -1 stands for 21 UTC the day before.
    std::vector<std::pair<int, const std::vector<std::optional<double>>*>> period;
    if (const auto* before = ctx_.previous_21(day.date)) period.emplace_back(-1, before);
    for (int slot = 0; slot < 7; ++slot) {
      if (day.has_obs[static_cast<size_t>(slot)]) {
        period.emplace_back(slot, &day.obs[static_cast<size_t>(slot)]);
      }
    }
    if (rain_first) {
      if (*d[*rain] < check_.threshold - 0.005) return;
      const auto w1 = hourly(2), w2 = hourly(3);
      int reported = 0;
      bool precipitation = false;
      for (const auto& [slot, o] : period) {
        if ((*o)[*ww]) {
          ++reported;
          const std::optional<int> code = code_figure(hourly_list[*ww], *(*o)[*ww]);
          precipitation |= code && ww_may_precipitate(*code);
        }
        for (const auto& w : {w1, w2}) {
          if (!w || !(*o)[*w]) continue;
          const std::optional<int> code = code_figure(hourly_list[*w], *(*o)[*w]);
          precipitation |= code && past_weather_may_precipitate(*code);
        }
      }
      if (reported == 0 || precipitation) return;
      ctx_.emit(c_, time_text(day.date), daily_list[*rain].name, d[*rain],
                std::string(daily_list[*rain].name) + " " +
                    number(*d[*rain], daily_list[*rain].decimals) + " mm, but none of the " +
                    std::to_string(reported) +
                    " present-weather reports from 21 UTC the day before to 18 UTC, nor the "
                    "past weather, shows precipitation");
      return;
    }
    if (std::abs(*d[*rain]) > 0.005) return;
    for (const auto& [slot, o] : period) {
      if (!(*o)[*ww]) continue;
      const std::optional<int> code = code_figure(hourly_list[*ww], *(*o)[*ww]);
      if (!code || !ww_precipitating(*code)) continue;
      ctx_.emit_each(
          c_,
          {{time_text(day.date), hourly_list[*ww].name, (*o)[*ww]},
           {time_text(day.date), daily_list[*rain].name, d[*rain]}},
          std::string(hourly_list[*ww].name) + " " + number(*(*o)[*ww], 0) + " at " +
              (slot < 0 ? std::string("21 UTC the day before") : slot_hour(slot) + " UTC") +
              ", but the day reports " + std::string(daily_list[*rain].name) + " " +
              number(*d[*rain], daily_list[*rain].decimals) + " mm");
      return;
    }
  }
};

// Long sunshine under 8 oktas at every observation, or none under at most 1 okta on a long day.
class CloudSunshine : public OneCheck {
 public:
  CloudSunshine(CheckContext& context, size_t check) : OneCheck(kDay, context, check) {}

  void day(const DayData& day) override {
    const auto& d = day.daily;
    const auto hourly_list = cat::hourly();
    const auto daily_list = cat::daily();
    const auto sun = daily(0), n = hourly(1);
    if (!day.has_daily || !sun || !n || !d[*sun]) return;
    const bool overcast = check_.kind == kOvercastSunshine;
    int reports = 0;
    bool all = true;
    for (int slot = 0; slot < 8; ++slot) {
      const auto& o = day.obs[static_cast<size_t>(slot)];
      if (!day.has_obs[static_cast<size_t>(slot)] || !o[*n]) continue;
      ++reports;
      all &= overcast ? *o[*n] == 8 : *o[*n] <= 1;
    }
    if (reports < 8 || !all) return;
    if (overcast) {
      if (!exceeds(*d[*sun], check_.threshold)) return;
    } else {
      const std::optional<double>& latitude = ctx_.station().latitude;
      if (!latitude || *d[*sun] != 0) return;
      if (day_length_hours(*latitude, day_of_year(day.date)) < check_.threshold) return;
    }
    std::vector<Involved> involved = {{time_text(day.date), daily_list[*sun].name, d[*sun]}};
    for (int slot = 0; slot < 8; ++slot) {
      involved.push_back({time_text(day.date, 3 * slot), hourly_list[*n].name,
                          day.obs[static_cast<size_t>(slot)][*n]});
    }
    ctx_.emit_each(c_, involved,
                   "sun " + number(*d[*sun], 1) + " h with " +
                       (overcast ? std::string("8 oktas") : std::string("at most 1 okta")) +
                       " at every observation of the day");
  }
};

}  // namespace

std::unique_ptr<Evaluator> make_extreme_vs_hourly(CheckContext& context, size_t check,
                                                  Evaluators&) {
  return std::make_unique<ExtremeVsHourly>(context, check);
}
std::unique_ptr<Evaluator> make_day_length(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<DayLength>(context, check);
}
std::unique_ptr<Evaluator> make_rain_weather(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<RainWeather>(context, check);
}
std::unique_ptr<Evaluator> make_cloud_sunshine(CheckContext& context, size_t check, Evaluators&) {
  return std::make_unique<CloudSunshine>(context, check);
}

}  // namespace convrt::qc
