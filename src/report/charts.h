// The station page's charts, drawn as inline SVG when the site is written: deterministic bytes,
// nothing to load, readable offline in any browser. Data lie in a scaled group, so a series of
// thousands of days is written as small relative steps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/summary.h"

namespace convrt::report {

// The daily maximum, minimum and mean dry-bulb temperature of the period starting with `first`
// (`days[0]` is its first day, the period whole months): one line each, broken where a day has
// no value, one calendar year at a time. Each view is a <g class="tv" data-view data-label>
// on a common value axis: one per year of the period (its months in the period), the latest
// with the class "on" (shown), and before them, when the period spans more than one year, the
// whole record as monthly means (data-view="months"; a month's mean where at most
// kMaxMissingDaysForMean days lack the value). With no value at all, the frame says so. An
// <svg class="chart" id="chart-temperature">.
std::string temperature_chart(const std::vector<DaySeries>& days, const YearMonth& first);

// The monthly precipitation totals, one bar per month from `first` (months[0]); months with
// days missing are drawn lighter, months without any reported day have no bar. An
// <svg class="chart" id="chart-precipitation">.
std::string precipitation_chart(const std::vector<MonthStats>& months, const YearMonth& first);

// The wind rose: per sector the share of all observations with wind, stacked by speed class,
// calm in the centre; `unit` is the station's wind-speed unit ("m/s", "kn" or empty when
// unknown). An <svg class="chart" id="chart-wind">.
std::string wind_rose_chart(const WindRose& rose, std::string_view unit);

// The speed class legend text of class `i` of kSpeedClasses in `unit`: "1-3 m/s (Bft 1-2)".
std::string speed_class_label(size_t i, std::string_view unit);

}  // namespace convrt::report
