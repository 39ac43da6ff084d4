// SVG charts of the station page.
#include "report/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "common/catalogue.h"
#include "common/value_text.h"
#include "report/html.h"

namespace convrt::report {

namespace {

// The frame of the time-series charts, in SVG user units.
constexpr int kWidth = 1000;
constexpr int kHeight = 336;
constexpr int kLeft = 52;
constexpr int kRight = 12;
constexpr int kTop = 30;
constexpr int kBottom = 36;
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr int kPlotHeight = kHeight - kTop - kBottom;
constexpr int kPlotBottom = kTop + kPlotHeight;

// Label spacing of the time axis: steps in months, and the room a label needs.
constexpr std::array<int, 9> kMonthSteps = {1, 2, 3, 6, 12, 24, 60, 120, 240};
constexpr double kMonthLabelPx = 64.0;  // "2000-01"
constexpr double kYearLabelPx = 40.0;   // "2000"

constexpr std::array<std::string_view, kWindSectors> kSectorNames = {
    "N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
    "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};

std::string g6(double v) {
  char buf[32];
  (void)std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string num(long v) { return std::to_string(v); }

std::string unit_of(std::string_view code) {
  const std::optional<catalogue::Element> e = catalogue::find(code);
  return e ? std::string(e->unit) : std::string();
}

std::string svg_open(std::string_view id, int width, int height, std::string_view title) {
  return "<svg class=\"chart\" id=\"" + std::string(id) + "\" viewBox=\"0 0 " +
         std::to_string(width) + " " + std::to_string(height) +
         "\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\"><title>" + std::string(title) +
         "</title>";
}

void no_data(std::string& out, int width, int height, std::string_view text) {
  out += "<text class=\"nodata\" x=\"" + num(width / 2) + "\" y=\"" + num(height / 2) + "\">" +
         std::string(text) + "</text>";
}

// Values the charts draw: no instrument reads beyond a million of the element's unit, so a
// larger value (or an infinite one, of an edited database) stays off the charts, which keep
// the scale of the readings; the station's tables still show it.
constexpr double kPlotLimit = 1e6;

std::optional<double> plottable(const std::optional<double>& v) {
  if (!v || !(std::fabs(*v) <= kPlotLimit)) return std::nullopt;
  return v;
}

// A nice step (1, 2 or 5 times a power of ten) so that `range` takes at most `ticks` steps.
double nice_step(double range, int ticks) {
  const double raw = range / ticks;
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= raw) return m * p;
  }
  return 10.0 * p;
}

// Vertical grid lines and labels at month starts; `x_of` gives the x of the start of month
// `i` of the `n` months from `first`.
template <typename XOf>
void time_axis(std::string& out, const YearMonth& first, int n, XOf x_of) {
  const double px = static_cast<double>(kPlotWidth) / std::max(1, n);
  int step = kMonthSteps.back();
  for (const int s : kMonthSteps) {
    if (s * px >= (s < 12 ? kMonthLabelPx : kYearLabelPx)) {
      step = s;
      break;
    }
  }
  out += "<g class=\"axis\">";
  for (int i = 0; i < n; ++i) {
    const YearMonth ym = add_months(first, i);
    const bool tick =
        step < 12 ? (ym.month - 1) % step == 0 : ym.month == 1 && ym.year % (step / 12) == 0;
    if (!tick) continue;
    const std::string x = fixed(x_of(i), 1);
    out += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + num(kTop) + "\" y2=\"" +
           num(kPlotBottom + 4) + "\"/>";
    const std::string label = step < 12 ? archive::year_month_text(ym) : std::to_string(ym.year);
    out += "<text class=\"tl\" x=\"" + x + "\" y=\"" + num(kPlotBottom + 18) + "\">" + label +
           "</text>";
  }
  out += "</g>";
}

// Horizontal grid lines and labels from `lo` to `hi` every `step`, with the value range mapped
// to the plot's height.
void value_axis(std::string& out, double lo, double hi, double step, int decimals,
                std::string_view unit) {
  out += "<g class=\"axis\">";
  for (double v = lo; v <= hi + step / 1000; v += step) {
    const std::string y = fixed(kPlotBottom - (v - lo) / (hi - lo) * kPlotHeight, 1);
    out += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kLeft + kPlotWidth) + "\" y1=\"" + y +
           "\" y2=\"" + y + "\"/>";
    out += "<text class=\"vl\" x=\"" + num(kLeft - 6) + "\" y=\"" + y + "\">" + fixed(v, decimals) +
           "</text>";
  }
  out += "<text class=\"ul\" x=\"" + num(kLeft - 6) + "\" y=\"" + num(kTop - 14) + "\">" +
         std::string(unit) + "</text></g>";
}

// The path of one series in tenths: "M x y" where a run of values starts, then steps of one
// "l1 dy"; a run of a single value is drawn as a dot ("l0 0" with round caps).
std::string series_path(const std::vector<std::optional<double>>& values) {
  std::string d;
  long prev = 0;
  int run = 0;
  for (size_t i = 0; i <= values.size(); ++i) {
    const std::optional<double> v = i < values.size() ? plottable(values[i]) : std::nullopt;
    if (!v) {
      if (run == 1) d += "l0 0";
      run = 0;
      continue;
    }
    const long y = std::lround(*v * 10.0);
    if (run == 0) {
      d += 'M' + std::to_string(i) + ' ' + std::to_string(y);
    } else {
      d += run == 1 ? "l1" : " 1";
      const long dy = y - prev;
      if (dy >= 0) d += ' ';
      d += std::to_string(dy);
    }
    prev = y;
    ++run;
  }
  return d;
}

struct Series {
  std::optional<double> DaySeries::*member;
  std::string_view cls;
  std::string_view label;
};
constexpr std::array<Series, 3> kTemperatureSeries = {{
    {&DaySeries::tx, "tx", "daily maximum"},
    {&DaySeries::tmean, "tm", "daily mean of the eight dry bulbs"},
    {&DaySeries::tn, "tn", "daily minimum"},
}};

void legend(std::string& out, int x, int y, std::string_view cls, std::string_view label,
            bool line) {
  if (line) {
    out += "<line class=\"" + std::string(cls) + "\" x1=\"" + num(x) + "\" x2=\"" + num(x + 18) +
           "\" y1=\"" + num(y - 4) + "\" y2=\"" + num(y - 4) + "\"/>";
  } else {
    out += "<rect class=\"" + std::string(cls) + "\" x=\"" + num(x) + "\" y=\"" + num(y - 10) +
           "\" width=\"12\" height=\"12\"/>";
  }
  out += "<text class=\"lg\" x=\"" + num(x + 24) + "\" y=\"" + num(y) + "\">" + std::string(label) +
         "</text>";
}

// A point of the wind rose at `radius` and `degrees` clockwise from north.
std::string polar(double cx, double cy, double radius, double degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  return fixed(cx + radius * std::sin(a), 1) + " " + fixed(cy - radius * std::cos(a), 1);
}

// A text of class `cls` centred at a point of polar().
std::string text_at(std::string_view cls, const std::string& point, std::string_view text) {
  const size_t space = point.find(' ');
  return "<text class=\"" + std::string(cls) + "\" x=\"" + point.substr(0, space) + "\" y=\"" +
         point.substr(space + 1) + "\">" + std::string(text) + "</text>";
}

}  // namespace

std::string temperature_chart(const std::vector<DaySeries>& days, const YearMonth& first) {
  std::string out = svg_open("chart-temperature", kWidth, kHeight,
                             "Daily maximum, mean and minimum dry-bulb temperature");
  double lo = 0, hi = 0;
  bool any = false;
  for (const DaySeries& d : days) {
    for (const Series& s : kTemperatureSeries) {
      const std::optional<double> v = plottable(d.*s.member);
      if (!v) continue;
      lo = any ? std::min(lo, *v) : *v;
      hi = any ? std::max(hi, *v) : *v;
      any = true;
    }
  }
  if (!any) {
    no_data(out, kWidth, kHeight, "No temperature values in this period");
    return out + "</svg>";
  }
  lo = std::floor(lo / 5.0) * 5.0;
  hi = std::max(std::ceil(hi / 5.0) * 5.0, lo + 5.0);
  double step = hi - lo <= 30 ? 5.0 : 10.0;
  if (hi - lo > 150) {
    // Readings far apart (a suspect value): a dozen grid lines at most.
    step = nice_step(hi - lo, 10);
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
  }
  value_axis(out, lo, hi, step, 0, unit_of("TT"));

  // The period is whole months: count them from its days, and note where each month starts.
  std::vector<size_t> month_start;
  for (size_t d = 0; d < days.size();) {
    month_start.push_back(d);
    d += static_cast<size_t>(
        days_in_month(add_months(first, static_cast<int>(month_start.size()) - 1)));
  }
  const int n_months = static_cast<int>(month_start.size());
  month_start.push_back(days.size());
  const YearMonth last = add_months(first, n_months - 1);

  // One view: the values of its series over its steps (days or months), from month `from` of
  // the period, `months` long; shown when `on`.
  const double sy = kPlotHeight / ((hi - lo) * 10.0);
  const auto view = [&](std::string_view key, const std::string& label, int from, int months,
                        bool by_month, bool on,
                        const std::array<std::vector<std::optional<double>>, 3>& series) {
    out += "<g class=\"tv" + std::string(on ? " on" : "") + "\" data-view=\"" + std::string(key) +
           "\" data-label=\"" + label + "\">";
    const size_t steps = series[0].size();
    const double sx =
        static_cast<double>(kPlotWidth) / static_cast<double>(std::max<size_t>(1, steps - 1));
    const YearMonth start = add_months(first, from);
    time_axis(out, start, months, [&](int i) {
      const double at = by_month ? i
                                 : static_cast<double>(month_start[static_cast<size_t>(from + i)] -
                                                       month_start[static_cast<size_t>(from)]);
      return kLeft + at * sx;
    });
    // Tenths of a degree in a group scaled onto the plot.
    out += "<g class=\"series\" transform=\"translate(" + num(kLeft) + " " + num(kPlotBottom) +
           ") scale(" + g6(sx) + " " + g6(-sy) + ") translate(0 " + g6(-lo * 10.0) + ")\">";
    bool drawn = false;
    for (size_t k = 0; k < kTemperatureSeries.size(); ++k) {
      const std::string d = series_path(series[k]);
      if (d.empty()) continue;
      drawn = true;
      out += "<path class=\"" + std::string(kTemperatureSeries[k].cls) +
             "\" vector-effect=\"non-scaling-stroke\" d=\"" + d + "\"/>";
    }
    out += "</g>";
    if (!drawn) no_data(out, kWidth, kHeight, "No temperature values in " + label);
    out += "</g>";
  };

  // The whole record as monthly means, when it spans more than one year: a month's mean where
  // at most kMaxMissingDaysForMean of its days lack the value.
  if (first.year != last.year) {
    std::array<std::vector<std::optional<double>>, 3> means;
    for (int m = 0; m < n_months; ++m) {
      const size_t from = month_start[static_cast<size_t>(m)],
                   to = month_start[static_cast<size_t>(m + 1)];
      for (size_t k = 0; k < kTemperatureSeries.size(); ++k) {
        Mean mean;
        for (size_t d = from; d < to; ++d) {
          if (const std::optional<double> v = plottable(days[d].*kTemperatureSeries[k].member)) {
            mean.add(*v);
          }
        }
        const bool enough = static_cast<int>(to - from) - mean.n <= kMaxMissingDaysForMean;
        means[k].push_back(enough ? mean.value() : std::nullopt);
      }
    }
    view("months", "monthly means " + std::to_string(first.year) + "-" + std::to_string(last.year),
         0, n_months, true, false, means);
  }
  // A view per calendar year, of its days in the period; the latest one shown.
  for (int year = first.year; year <= last.year; ++year) {
    const YearMonth a = year == first.year ? first : YearMonth{year, 1};
    const YearMonth b = year == last.year ? last : YearMonth{year, 12};
    const int from = months_between(first, a) - 1, months = months_between(a, b);
    std::array<std::vector<std::optional<double>>, 3> daily;
    for (size_t d = month_start[static_cast<size_t>(from)];
         d < month_start[static_cast<size_t>(from + months)]; ++d) {
      for (size_t k = 0; k < kTemperatureSeries.size(); ++k) {
        daily[k].push_back(days[d].*kTemperatureSeries[k].member);
      }
    }
    view(std::to_string(year), std::to_string(year), from, months, false, year == last.year, daily);
  }
  out += "<g class=\"legend\">";
  int x = kLeft + 10;
  for (const Series& s : kTemperatureSeries) {
    legend(out, x, kTop - 12, s.cls, s.label, true);
    x += 24 + 7 * static_cast<int>(s.label.size()) + 24;
  }
  return out + "</g></svg>";
}

std::string precipitation_chart(const std::vector<MonthStats>& months, const YearMonth& first) {
  const std::string unit = unit_of("RAIN");
  std::string out = svg_open("chart-precipitation", kWidth, kHeight,
                             "Monthly precipitation totals (" + unit + ")");
  double top = 0;
  bool any = false;
  // A month's bar: its total, when it has a reported day and the total is plottable.
  const auto bar = [](const MonthStats& m) {
    return m.rain_reported > 0 ? plottable(m.rain_total) : std::nullopt;
  };
  for (const MonthStats& m : months) {
    if (!bar(m)) continue;
    any = true;
    top = std::max(top, m.rain_total);
  }
  if (!any) {
    no_data(out, kWidth, kHeight, "No precipitation values in this period");
    return out + "</svg>";
  }
  const double step = nice_step(std::max(top, 1.0), 5);
  const double hi = std::max(step, std::ceil(top / step) * step);
  value_axis(out, 0.0, hi, step, step < 1.0 ? 1 : 0, unit);
  const int n = static_cast<int>(months.size());
  const double sx = static_cast<double>(kPlotWidth) / n;
  time_axis(out, first, n, [&](int i) { return kLeft + i * sx; });

  const double sy = kPlotHeight / (hi * 10.0);
  out += "<g class=\"series\" transform=\"translate(" + num(kLeft) + " " + num(kPlotBottom) +
         ") scale(" + g6(sx) + " " + g6(-sy) + ")\">";
  for (int i = 0; i < n; ++i) {
    const MonthStats& m = months[static_cast<size_t>(i)];
    if (!bar(m)) continue;
    const YearMonth ym = add_months(first, i);
    const int missing = days_in_month(ym) - m.rain_reported;
    out += "<rect class=\"" + std::string(missing > 0 ? "pr part" : "pr") + "\" x=\"" +
           fixed(i + 0.1, 1) + "\" width=\"0.8\" height=\"" +
           num(std::lround(m.rain_total * 10.0)) + "\"><title>" + archive::year_month_text(ym) +
           ": " + fixed(m.rain_total, 1) + " " + unit;
    if (missing > 0) {
      out += " (" + std::to_string(missing) + (missing == 1 ? " day" : " days") + " missing)";
    }
    out += "</title></rect>";
  }
  out += "</g><g class=\"legend\">";
  legend(out, kLeft + 10, kTop - 12, "pr", "month with every day reported", false);
  legend(out, kLeft + 270, kTop - 12, "pr part", "month with days missing", false);
  return out + "</g></svg>";
}

std::string speed_class_label(size_t i, std::string_view unit) {
  const bool knots = unit == "kn";
  const auto low = [&](size_t k) {
    return knots ? kSpeedClasses[k].low_kn : kSpeedClasses[k].low_ms;
  };
  std::string label = std::to_string(low(i));
  if (i + 1 < kSpeedClasses.size()) {
    label += "-" + std::to_string(low(i + 1) - 1);
  } else {
    label += " and more";
  }
  label += unit == "kn" || unit == "m/s" ? " " + std::string(unit) : std::string(" (m/s assumed)");
  return label + " (Beaufort " + std::string(kSpeedClasses[i].beaufort) + ")";
}

std::string wind_rose_chart(const WindRose& rose, std::string_view unit) {
  constexpr int kRoseWidth = 640;
  constexpr int kRoseHeight = 360;
  constexpr double kCx = 180, kCy = 180, kRadius = 150;
  constexpr double kHalfSector = 9.0;  // degrees drawn of the 11.25 either side of the centre
  std::string out = svg_open("chart-wind", kRoseWidth, kRoseHeight,
                             "Wind rose: direction sectors by speed class");
  if (rose.total == 0) {
    no_data(out, kRoseWidth, kRoseHeight, "No wind observations in this period");
    return out + "</svg>";
  }
  double top = 0;
  for (const auto& sector : rose.counts) {
    int sum = 0;
    for (const int c : sector) sum += c;
    top = std::max(top, 100.0 * sum / rose.total);
  }
  const double step = nice_step(std::max(top, 1.0), 4);
  const double outer = std::max(step, std::ceil(top / step) * step);
  const auto radius = [&](double pct) { return kRadius * pct / outer; };

  out += "<g class=\"axis\">";
  for (double p = step; p <= outer + step / 1000; p += step) {
    out += "<circle cx=\"" + fixed(kCx, 0) + "\" cy=\"" + fixed(kCy, 0) + "\" r=\"" +
           fixed(radius(p), 1) + "\"/>";
  }
  for (int k = 0; k < kWindSectors; k += 4) {
    out += text_at("cl", polar(kCx, kCy, kRadius + 14, 22.5 * k),
                   kSectorNames[static_cast<size_t>(k)]);
  }
  out += "</g><g class=\"rose\">";
  for (int k = 0; k < kWindSectors; ++k) {
    const double a0 = 22.5 * k - kHalfSector;
    const double a1 = 22.5 * k + kHalfSector;
    double inner = 0;
    for (size_t c = 0; c < kSpeedClasses.size(); ++c) {
      const int count = rose.counts[static_cast<size_t>(k)][c];
      if (count == 0) continue;
      const double pct = 100.0 * count / rose.total;
      const double r0 = radius(inner);
      const double r1 = radius(inner + pct);
      inner += pct;
      const std::string r1t = fixed(r1, 1);
      std::string d;
      if (r0 <= 0) {
        d = "M" + polar(kCx, kCy, 0, a0) + "L" + polar(kCx, kCy, r1, a0) + "A" + r1t + " " + r1t +
            " 0 0 1 " + polar(kCx, kCy, r1, a1) + "Z";
      } else {
        const std::string r0t = fixed(r0, 1);
        d = "M" + polar(kCx, kCy, r0, a0) + "L" + polar(kCx, kCy, r1, a0) + "A" + r1t + " " + r1t +
            " 0 0 1 " + polar(kCx, kCy, r1, a1) + "L" + polar(kCx, kCy, r0, a1) + "A" + r0t + " " +
            r0t + " 0 0 0 " + polar(kCx, kCy, r0, a0) + "Z";
      }
      out += "<path class=\"w" + std::to_string(c) + "\" d=\"" + d + "\"><title>" +
             std::string(kSectorNames[static_cast<size_t>(k)]) + ", " + speed_class_label(c, unit) +
             ": " + fixed(pct, 1) + " % (" + std::to_string(count) +
             " observations)</title></path>";
    }
  }
  // Ring labels over the wedges, in the gap between north and north-north-east.
  out += "</g><g class=\"rings\">";
  for (double p = step; p <= outer + step / 1000; p += step) {
    out += text_at("rl", polar(kCx, kCy, radius(p), 11.25), fixed(p, step < 1 ? 1 : 0) + " %");
  }
  out += "</g><g class=\"legend\">";
  int y = 40;
  for (size_t c = 0; c < kSpeedClasses.size(); ++c, y += 22) {
    legend(out, 360, y, "w" + std::to_string(c), speed_class_label(c, unit), false);
  }
  y += 12;
  out += "<text class=\"lg\" x=\"360\" y=\"" + num(y) +
         "\">calm: " + fixed(100.0 * rose.calm / rose.total, 1) + " %</text>";
  y += 20;
  out += "<text class=\"lg\" x=\"360\" y=\"" + num(y) +
         "\">no direction: " + fixed(100.0 * rose.no_direction / rose.total, 1) + " %</text>";
  y += 20;
  out += "<text class=\"lg\" x=\"360\" y=\"" + num(y) + "\">" + std::to_string(rose.total) +
         " observations with wind</text>";
  return out + "</g></svg>";
}

}  // namespace convrt::report
