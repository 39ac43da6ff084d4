// The climate indices and normals sections of a station page.
#include "report/products_section.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "products/indices.h"
#include "report/html.h"

namespace convrt::report {

namespace {

// Small multiples: panels of kPanelW x kPanelH in kColumns columns.
constexpr int kColumns = 4;
constexpr int kPanelW = 250;
constexpr int kPanelH = 120;
constexpr int kPadLeft = 34, kPadRight = 8, kPadTop = 22, kPadBottom = 18;

std::string g(double v) {
  char b[32];
  (void)std::snprintf(b, sizeof b, "%.4g", v);
  return b;
}

std::string px(double v) {
  char b[32];
  (void)std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

}  // namespace

const NormalLine* StationProducts::normal(std::string_view element,
                                          std::string_view statistic) const {
  for (const NormalLine& line : normals) {
    if (line.element == element && line.statistic == statistic) return &line;
  }
  return nullptr;
}

std::optional<std::pair<int, int>> StationProducts::period_years() const {
  // "YYYY-YYYY": two years of four digits.
  if (period.size() != 9 || period[4] != '-') return std::nullopt;
  int first = 0, last = 0;
  const char* text = period.data();
  const auto a = std::from_chars(text, text + 4, first);
  const auto b = std::from_chars(text + 5, text + 9, last);
  if (a.ec != std::errc() || a.ptr != text + 4 || b.ec != std::errc() || b.ptr != text + 9 ||
      first > last) {
    return std::nullopt;
  }
  return std::pair(first, last);
}

bool read_products(store::ReadSession& session, int station, StationProducts& out,
                   std::string& error) {
  out = StationProducts{};
  std::map<std::string, std::vector<IndexPoint>> by_name;
  store::Outcome o = session.annual_indices(station, [&](const store::IndexRecord& r) {
    if (std::isfinite(r.value)) by_name[r.index].push_back({r.year, r.value});
  });
  if (!o.ok()) {
    error = o.message;
    return false;
  }
  for (const std::string_view name : products::kAnnualIndices) {
    const auto it = by_name.find(std::string(name));
    if (it != by_name.end()) out.annual.emplace_back(it->first, std::move(it->second));
  }
  std::map<std::pair<std::string, std::string>, std::size_t> lines;  // in first-seen order
  o = session.latest_normals(station, out.period, [&](const store::NormalRecord& r) {
    const auto [it, fresh] = lines.try_emplace({r.element, r.statistic}, out.normals.size());
    if (fresh) out.normals.push_back({r.element, r.statistic, {}, {}, {}});
    NormalLine& line = out.normals[it->second];
    if (r.month < 1 || r.month > 13) return;
    const auto m = static_cast<std::size_t>(r.month - 1);
    line.cells[m] = r.number ? fixed(*r.number, 1) : r.text;
    if (r.number && std::isfinite(*r.number)) line.values[m] = r.number;
    line.years[m] = r.years;
  });
  if (!o.ok()) {
    error = o.message;
    return false;
  }
  return true;
}

std::optional<Trend> linear_trend(const std::vector<IndexPoint>& points) {
  if (points.size() < 2) return std::nullopt;
  double mx = 0, my = 0;
  for (const IndexPoint& p : points) {
    mx += p.year;
    my += p.value;
  }
  const double n = static_cast<double>(points.size());
  mx /= n;
  my /= n;
  double sxx = 0, sxy = 0;
  for (const IndexPoint& p : points) {
    sxx += (p.year - mx) * (p.year - mx);
    sxy += (p.year - mx) * (p.value - my);
  }
  if (sxx == 0) return std::nullopt;
  Trend t;
  t.slope = sxy / sxx;
  t.intercept = my - t.slope * mx;
  return t;
}

std::string products_sections(const StationProducts& p) {
  std::string b;
  if (!p.annual.empty()) {
    int first = p.annual.front().second.front().year, last = first;
    for (const auto& [name, points] : p.annual) {
      for (const IndexPoint& q : points) {
        first = std::min(first, q.year);
        last = std::max(last, q.year);
      }
    }
    const int rows = (static_cast<int>(p.annual.size()) + kColumns - 1) / kColumns;
    const int width = kColumns * kPanelW, height = rows * kPanelH;
    b += "<h2 id=\"indices\">Climate indices</h2>\n<p class=\"note\">The annual ETCCDI indices "
         "with their least-squares linear trend (red) and its slope per decade.</p>\n";
    b += "<svg class=\"chart\" id=\"chart-indices\" viewBox=\"0 0 " + std::to_string(width) + " " +
         std::to_string(height) +
         "\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\"><title>Annual climate indices "
         "and their trends</title><g class=\"series\">";
    for (std::size_t k = 0; k < p.annual.size(); ++k) {
      const auto& [name, points] = p.annual[k];
      const std::size_t row = k / kColumns, column = k % kColumns;
      const double x0 = static_cast<double>(column) * kPanelW + kPadLeft;
      const double y0 = static_cast<double>(row) * kPanelH + kPadTop;
      const double w = kPanelW - kPadLeft - kPadRight, h = kPanelH - kPadTop - kPadBottom;
      double lo = points.front().value, hi = lo;
      for (const IndexPoint& q : points) {
        lo = std::min(lo, q.value);
        hi = std::max(hi, q.value);
      }
      if (hi == lo) {
        lo -= 1;
        hi += 1;
      }
      const double span = std::max(1, last - first);
      const auto x = [&](double year) { return x0 + (year - first) / span * w; };
      const auto y = [&](double v) { return y0 + h - (v - lo) / (hi - lo) * h; };
      const std::optional<Trend> t = linear_trend(points);
      std::string title = html(name) + " (" + html(products::index_unit(name)) + ")";
      if (t) title += " " + std::string(t->slope >= 0 ? "+" : "") + g(t->slope * 10) + "/decade";
      b += "<text class=\"lg\" x=\"" + px(x0) + "\" y=\"" + px(y0 - 8) + "\">" + title + "</text>";
      b += "<text class=\"vl\" x=\"" + px(x0 - 4) + "\" y=\"" + px(y0) + "\">" + g(hi) +
           "</text><text class=\"vl\" x=\"" + px(x0 - 4) + "\" y=\"" + px(y0 + h) + "\">" + g(lo) +
           "</text>";
      b += "<text class=\"tl\" x=\"" + px(x0) + "\" y=\"" + px(y0 + h + 14) + "\">" +
           std::to_string(first) + "</text><text class=\"ul\" x=\"" + px(x0 + w) + "\" y=\"" +
           px(y0 + h + 14) + "\">" + std::to_string(last) + "</text>";
      // The series, broken where a year is missing.
      std::string d;
      int previous = 0;
      for (const IndexPoint& q : points) {
        d += (d.empty() || q.year != previous + 1 ? "M" : "L") + px(x(q.year)) + " " +
             px(y(q.value));
        previous = q.year;
      }
      b += "<path class=\"tm\" d=\"" + d + "\"><title>" + html(name) + "</title></path>";
      if (t) {
        b += "<line class=\"tx\" x1=\"" + px(x(first)) + "\" y1=\"" +
             px(y(t->intercept + t->slope * first)) + "\" x2=\"" + px(x(last)) + "\" y2=\"" +
             px(y(t->intercept + t->slope * last)) + "\"/>";
      }
    }
    b += "</g></svg>\n";
  }
  if (!p.normals.empty()) {
    static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    b += "<h2 id=\"normals\">Normals " + html(p.period) +
         "</h2>\n<p class=\"note\">WMO climate normals; the years that went into each value in "
         "small print.</p>\n<div class=\"scroll\"><table id=\"normals-table\">\n<tr><th "
         "class=\"t\">element</th><th class=\"t\">statistic</th>";
    for (const char* m : kMonths) b += std::string("<th>") + m + "</th>";
    b += "<th>year</th></tr>\n";
    for (const NormalLine& line : p.normals) {
      b += "<tr><td class=\"t\">" + html(line.element) + "</td><td class=\"t\">" +
           html(line.statistic) + "</td>";
      for (std::size_t m = 0; m < 13; ++m) {
        b += "<td>" + html(line.cells[m]) + " <small>" + std::to_string(line.years[m]) +
             "</small></td>";
      }
      b += "</tr>\n";
    }
    b += "</table></div>\n";
  }
  return b;
}

}  // namespace convrt::report
