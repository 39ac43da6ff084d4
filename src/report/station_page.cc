// The station page.
#include "report/station_page.h"

#include "common/catalogue.h"
#include "report/assets.h"
#include "report/charts.h"
#include "report/html.h"
#include "report/inventory.h"

namespace convrt::report {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

catalogue::Element element(std::string_view code) {
  const std::optional<catalogue::Element> e = catalogue::find(code);
  return e ? *e : catalogue::Element{};
}

// "TT" with its meaning as a tooltip, for table headers.
std::string label(std::string_view code) {
  const catalogue::Element e = element(code);
  return "<abbr title=\"" + html(e.meaning) + "\">" + html(e.label) + "</abbr>";
}

// Decimals of a value of the element whose database name is `name` (2 when unknown).
int decimals_of_name(std::string_view name) {
  for (const catalogue::Element& e : catalogue::elements()) {
    if (e.name == name) return e.decimals;
  }
  return 2;
}

std::string unit(std::string_view code) { return html(element(code).unit); }

std::string value(const std::optional<double>& v, int decimals) {
  return v ? fixed(*v, decimals) : std::string();
}

std::string td(const std::string& text) { return "<td>" + text + "</td>"; }

std::string station_title(const StationInfo& info) {
  return "Station " + station_id(info.station) + (info.name ? " " + html(*info.name) : "");
}

std::string description(const StationInfo& info) {
  std::string d;
  const auto part = [&d](const std::string& text) {
    if (!d.empty()) d += ", ";
    d += text;
  };
  if (info.latitude) part("latitude " + fixed(*info.latitude, 2));
  if (info.longitude) part("longitude " + fixed(*info.longitude, 2));
  if (info.elevation_m) part(fixed(*info.elevation_m, 0) + " m above sea level");
  part("wind speed in " +
       (info.wind_speed_unit ? html(*info.wind_speed_unit) : std::string("an unknown unit")));
  return d;
}

std::string header(const StationInfo& info) {
  return "<nav><a href=\"index.html\">Inventory</a></nav>\n<header><h1>" + station_title(info) +
         "</h1>\n<p class=\"meta\">" + description(info) + ".</p></header>\n";
}

// The normals the monthly summary compares each month with: the mean maximum and minimum and
// the precipitation total of the station's normals period, when present.
struct MonthNormals {
  std::string period;
  const NormalLine* tx = nullptr;
  const NormalLine* tn = nullptr;
  const NormalLine* rain = nullptr;
  bool any() const { return tx != nullptr || tn != nullptr || rain != nullptr; }
};

MonthNormals month_normals(const StationProducts& p) {
  MonthNormals n;
  n.period = p.period;
  n.tx = p.normal("txtx", "mean");
  n.tn = p.normal("tntn", "mean");
  n.rain = p.normal("rain", "total");
  return n;
}

// A difference with its sign: "+1.2", "-0.4", "0.0".
std::string signed_fixed(double v, int decimals) {
  const std::string t = fixed(v, decimals);
  return v > 0 && t.find_first_not_of("0.") != std::string::npos ? "+" + t : t;
}

// A month's anomalies: its mean maximum and minimum less their normals, where at most
// kMaxMissingDaysForMean days lack the value, and its precipitation total in percent of the
// normal, where no day lacks it.
std::string anomaly_cells(const MonthNormals& n, const MonthStats& m, const YearMonth& ym,
                          bool data) {
  const size_t i = static_cast<size_t>(ym.month - 1);
  const auto mean = [&](const NormalLine* line, const Mean& v, size_t element) {
    if (line == nullptr) return std::string();
    const std::optional<double> normal = line->values[i];
    if (!data || !normal || v.n == 0 || missing_daily(m, element, ym) > kMaxMissingDaysForMean) {
      return std::string("<td class=\"an\"></td>");
    }
    return "<td class=\"an\">" + signed_fixed(*v.value() - *normal, 1) + "</td>";
  };
  std::string out = mean(n.tx, m.tx, kTx) + mean(n.tn, m.tn, kTn);
  if (n.rain != nullptr) {
    const std::optional<double> normal = n.rain->values[i];
    const bool complete = data && missing_daily(m, kRain, ym) == 0 && normal && *normal > 0;
    out +=
        "<td class=\"an\">" + (complete ? fixed(100.0 * m.rain_total / *normal, 0) : "") + "</td>";
  }
  return out;
}

void monthly_table(std::string& b, const StationSummary& s, const MonthNormals& normals) {
  b += "<h2 id=\"monthly\">Monthly summary</h2>\n<p class=\"note\">Means over the values present: "
       "the dry bulb over every observation of the month, the maximum and minimum over the "
       "days. Extremes with the first day they occurred. A precipitation trace counts as "
       "nothing. Missing: observations (" +
       label("TT") + ") or days without the value, every day of the month due.";
  int anomaly_columns = 0;
  std::string anomaly_head;
  if (normals.any()) {
    for (const auto& [line, code] :
         {std::pair{normals.tx, "TXTX"}, std::pair{normals.tn, "TNTN"}}) {
      if (line == nullptr) continue;
      ++anomaly_columns;
      anomaly_head += "<th>" + label(code) + " " + unit("TXTX") + "</th>";
    }
    if (normals.rain != nullptr) {
      ++anomaly_columns;
      anomaly_head += "<th>" + label("RAIN") + " %</th>";
    }
    b += " Against the normals " + html(normals.period) + ": the mean maximum and minimum less " +
         "their normal (when at most " + std::to_string(kMaxMissingDaysForMean) +
         " days lack the value), the precipitation in percent of its normal (when no day "
         "lacks it).";
  }
  b += " The months fold by decade.</p>\n";
  std::string head =
      "<tr><th class=\"t\" rowspan=\"2\">"
      "month</th><th class=\"t\" rowspan=\"2\">outcome</th><th rowspan=\"2\">days</th>"
      "<th colspan=\"3\">mean " +
      unit("TT") + "</th><th colspan=\"2\">extremes " + unit("TT") +
      " (day)</th><th colspan=\"2\">" + label("RAIN") + "</th><th rowspan=\"2\">" + label("SUN") +
      " " + unit("SUN") + "</th>";
  if (anomaly_columns > 0) {
    head += "<th colspan=\"" + std::to_string(anomaly_columns) + "\">against the normals " +
            html(normals.period) + "</th>";
  }
  head +=
      "<th colspan=\"5\">missing</th>"
      "<th rowspan=\"2\">diagnostic entries</th><th rowspan=\"2\">quality flags</th></tr>\n<tr>"
      "<th>" +
      label("TT") + "</th><th>" + label("TXTX") + "</th><th>" + label("TNTN") +
      "</th><th>highest " + label("TXTX") + "</th><th>lowest " + label("TNTN") + "</th><th>" +
      unit("RAIN") + "</th><th>days &ge; " + fixed(kWetDayMm, 0) + " " + unit("RAIN") + "</th>" +
      anomaly_head + "<th>" + label("TT") + "</th><th>" + label("TXTX") + "</th><th>" +
      label("TNTN") + "</th><th>" + label("RAIN") + "</th><th>" + label("SUN") + "</th></tr>\n";

  b += "<div id=\"monthly-table\">\n";
  const int last_decade = s.last.year / 10;
  for (size_t k = 0; k < s.months.size();) {
    // The decade's months: its rows, and the count of each outcome for its summary line.
    const int decade = add_months(s.first, static_cast<int>(k)).year / 10;
    std::array<int, kOutcomeStyles.size()> counts{};
    std::string rows;
    int n = 0;
    for (; k < s.months.size(); ++k, ++n) {
      const YearMonth ym = add_months(s.first, static_cast<int>(k));
      if (ym.year / 10 != decade) break;
      const MonthStats& m = s.months[k];
      const MonthRow* row = s.rows[k] ? &*s.rows[k] : nullptr;
      const Outcome o = classify(row, m, ym);
      ++counts[static_cast<size_t>(o)];
      const std::string month = archive::year_month_text(ym);
      // Failed and cancelled months keep the complete days before the failure.
      const bool data = row != nullptr && o != Outcome::kEmpty;
      rows += "<tr id=\"m" + month + "\" data-outcome=\"" + std::string(style_of(o).key) +
              "\"><td class=\"t\">" + month + "</td><td class=\"t\"";
      if (row != nullptr && !row->message.empty()) rows += " title=\"" + html(row->message) + "\"";
      rows += "><span class=\"sw o-" + std::string(style_of(o).key) + "\"></span>" +
              std::string(style_of(o).label) + "</td>";
      rows += td(row ? std::to_string(days_in_month(ym) - missing_days(row, ym)) : "");
      if (data) {
        const auto extreme = [](const Extreme& e) {
          return e.value ? fixed(*e.value, 1) + " (" + std::to_string(e.day) + ")" : std::string();
        };
        rows += td(value(m.tt.value(), 1)) + td(value(m.tx.value(), 1)) +
                td(value(m.tn.value(), 1)) + td(extreme(m.tx_max)) + td(extreme(m.tn_min));
        rows += td(m.rain_reported > 0 ? fixed(m.rain_total, 1) : "") +
                td(m.rain_reported > 0 ? std::to_string(m.wet_days) : "") +
                td(m.daily_present[kSun] > 0 ? fixed(m.sun_total, 1) : "");
      } else {
        rows += "<td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td>";
      }
      if (anomaly_columns > 0) rows += anomaly_cells(normals, m, ym, data);
      rows += td(std::to_string(missing_hourly(m, kTt, ym))) +
              td(std::to_string(missing_daily(m, kTx, ym))) +
              td(std::to_string(missing_daily(m, kTn, ym))) +
              td(std::to_string(missing_daily(m, kRain, ym))) +
              td(std::to_string(missing_daily(m, kSun, ym))) + td(std::to_string(m.diagnostics)) +
              td(std::to_string(m.flags)) + "</tr>\n";
    }
    // The latest decade open, the earlier ones folded.
    const std::string from = std::to_string(decade * 10), to = std::to_string(decade * 10 + 9);
    b += "<details class=\"decade\" data-decade=\"" + from + "\"" +
         (decade == last_decade ? " open" : "") + "><summary>" + from + "-" + to + ": " +
         std::to_string(n) + (n == 1 ? " month" : " months");
    std::string sep = " (";
    for (const OutcomeStyle& st : kOutcomeStyles) {
      const int c = counts[static_cast<size_t>(st.outcome)];
      if (c == 0) continue;
      b += sep + std::to_string(c) + " " + std::string(st.label);
      sep = ", ";
    }
    b += (sep == ", " ? ")" : "") + std::string("</summary>\n<div class=\"scroll\"><table>\n") +
         head + rows + "</table></div></details>\n";
  }
  b += "</div>\n";
}

void calendar_table(std::string& b, const StationSummary& s, const StationProducts& products) {
  // The normals period when the station has normals, else the whole record.
  const std::optional<std::pair<int, int>> period =
      products.normals.empty() ? std::nullopt : products.period_years();
  const std::array<CalendarRow, 13> rows = calendar_months(s.months, s.first, period);
  b += "<h2 id=\"calendar\">Climate by calendar month";
  if (period) b += " " + std::to_string(period->first) + "-" + std::to_string(period->second);
  b += "</h2>\n<p class=\"note\">";
  if (period) {
    b += "Over the years of the normals period " + std::to_string(period->first) + "-" +
         std::to_string(period->second) + " only, those of the record in it. ";
  }
  b += "Means over the "
       "years of the monthly values. A month's mean enters when at most " +
       std::to_string(kMaxMissingDaysForMean) +
       " days of the element are missing; its totals only when none is. The year: the twelve "
       "months' means averaged, their totals added, when all twelve have the value. Hover a "
       "value for the number of years behind it.</p>\n";
  b += "<div class=\"scroll\"><table id=\"calendar-table\">\n<tr><th class=\"t\" rowspan=\"2\">"
       "month</th><th colspan=\"3\">mean " +
       unit("TT") + "</th><th colspan=\"2\">extremes " + unit("TT") + "</th><th colspan=\"2\">" +
       label("RAIN") + "</th><th rowspan=\"2\">" + label("SUN") + " " + unit("SUN") +
       "</th></tr>\n<tr><th>" + label("TT") + "</th><th>" + label("TXTX") + "</th><th>" +
       label("TNTN") + "</th><th>highest " + label("TXTX") + "</th><th>lowest " + label("TNTN") +
       "</th><th>" + unit("RAIN") + "</th><th>days &ge; " + fixed(kWetDayMm, 0) + " " +
       unit("RAIN") + "</th></tr>\n";
  const auto cell = [](const CalendarValue& v, int decimals) {
    if (!v.value) return std::string("<td></td>");
    return "<td title=\"" + std::to_string(v.years) + (v.years == 1 ? " year" : " years") + "\">" +
           fixed(*v.value, decimals) + "</td>";
  };
  const auto extreme = [](const DatedExtreme& e) {
    if (!e.value) return std::string("<td></td>");
    char day[4];
    (void)std::snprintf(day, sizeof day, "%02d", e.day);
    return "<td>" + fixed(*e.value, 1) + " (" + archive::year_month_text(e.ym) + "-" + day +
           ")</td>";
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const CalendarRow& r = rows[i];
    b += "<tr><td class=\"t\">" + std::string(i < 12 ? kMonthNames[i] : "Year") + "</td>" +
         cell(r.tt, 1) + cell(r.tx, 1) + cell(r.tn, 1) + extreme(r.tx_max) + extreme(r.tn_min) +
         cell(r.rain, 1) + cell(r.wet_days, 1) + cell(r.sun, 1) + "</tr>\n";
  }
  b += "</table></div>\n";
}

void diagnostics_table(std::string& b, const StationSummary& s) {
  b += "<h2 id=\"diagnostics\">Diagnostic listing entries</h2>\n";
  if (s.diagnostics.empty()) {
    b += "<p>No field failed to read.</p>\n";
    return;
  }
  b += "<div class=\"scroll\"><table id=\"diagnostic-table\">\n<tr><th class=\"t\">month</th>"
       "<th>record</th><th>columns</th><th class=\"t\">field</th></tr>\n";
  for (const Diagnostic& d : s.diagnostics) {
    b += "<tr><td class=\"t\"><a href=\"#m" + archive::year_month_text(d.ym) + "\">" +
         archive::year_month_text(d.ym) + "</a></td>" + td(std::to_string(d.record)) +
         td(std::to_string(d.first_col) + "-" + std::to_string(d.last_col)) +
         "<td class=\"path\">" + html(d.field) + "</td></tr>\n";
  }
  b += "</table></div>\n";
}

void flags_table(std::string& b, const StationSummary& s) {
  b += "<h2 id=\"flags\">Quality flags</h2>\n";
  if (s.flags.empty()) {
    b += "<p>No quality flags for this station.</p>\n";
    return;
  }
  b += "<p class=\"meta\">";
  bool first = true;
  for (const auto& [check, n] : s.flags_by_check) {
    b += std::string(first ? "" : ", ") + html(check) + ": " + std::to_string(n);
    first = false;
  }
  b += ".</p>\n<p class=\"meta\" id=\"flag-status\">By status: ";
  first = true;
  for (const char* status : {"open", "accepted", "rejected"}) {
    const auto it = s.flags_by_status.find(status);
    b += std::string(first ? "" : ", ") + status + ": " +
         std::to_string(it == s.flags_by_status.end() ? 0 : it->second);
    first = false;
  }
  b += ".</p>\n";
  const auto time_link = [](const std::string& t) {
    const std::optional<YearMonth> ym =
        t.size() >= 7 ? archive::parse_year_month(t.substr(0, 7)) : std::nullopt;
    return ym ? "<a href=\"#m" + archive::year_month_text(*ym) + "\">" + html(t) + "</a>" : html(t);
  };
  if (s.flags_by_status.count("open") != 0) {
    b += "<h3 id=\"open-flags\">Open flags (not reviewed)</h3>\n<div class=\"scroll\"><table "
         "id=\"open-flag-table\">\n<tr><th class=\"t\">time</th><th class=\"t\">element</th>"
         "<th class=\"t\">check</th><th>value</th></tr>\n";
    for (const Flag& f : s.flags) {
      if (f.status != "open") continue;
      b += "<tr><td class=\"t\">" + time_link(f.time) + "</td><td class=\"t\">" + html(f.element) +
           "</td><td class=\"t\">" + html(f.check) + "</td><td>" +
           (f.value ? fixed(*f.value, decimals_of_name(f.element)) : std::string()) +
           "</td></tr>\n";
    }
    b += "</table></div>\n";
  }
  b += "<h3>Every flag</h3>\n<div class=\"scroll\"><table id=\"flag-table\">\n<tr><th "
       "class=\"t\">time</th>"
       "<th class=\"t\">element</th><th class=\"t\">check</th><th class=\"t\">severity</th>"
       "<th>value</th><th class=\"t\">detail</th><th class=\"t\">status</th></tr>\n";
  for (const Flag& f : s.flags) {
    const std::optional<YearMonth> ym =
        f.time.size() >= 7 ? archive::parse_year_month(f.time.substr(0, 7)) : std::nullopt;
    const std::string time =
        ym ? "<a href=\"#m" + archive::year_month_text(*ym) + "\">" + html(f.time) + "</a>"
           : html(f.time);
    b += "<tr><td class=\"t\">" + time + "</td><td class=\"t\">" + html(f.element) +
         "</td><td class=\"t\">" + html(f.check) + "</td><td class=\"t\">" + html(f.severity) +
         "</td><td>" + (f.value ? fixed(*f.value, decimals_of_name(f.element)) : std::string()) +
         "</td><td class=\"w\">" + html(f.detail) + "</td><td class=\"t\">" + html(f.status) +
         "</td></tr>\n";
  }
  b += "</table></div>\n";
}

void corrections_table(std::string& b, const StationSummary& s) {
  b += "<h2 id=\"corrections\">Corrections</h2>\n";
  if (s.corrections.empty()) {
    b += "<p>No value of this station is corrected.</p>\n";
    return;
  }
  const auto value_text = [](const Correction& c, const std::optional<double>& v) {
    return v ? fixed(*v, decimals_of_name(c.element)) : std::string("missing");
  };
  b += "<div class=\"scroll\"><table id=\"correction-table\">\n<tr><th class=\"t\">time</th>"
       "<th class=\"t\">element</th><th>loaded</th><th>corrected</th><th class=\"t\">by</th>"
       "<th class=\"t\">at</th><th class=\"t\">reason</th><th class=\"t\">state</th></tr>\n";
  for (const Correction& c : s.corrections) {
    b += "<tr><td class=\"t\">" + html(c.time) + "</td><td class=\"t\">" + html(c.element) +
         (c.depth_cm > 0 ? " " + std::to_string(c.depth_cm) + " cm" : std::string()) + "</td><td>" +
         value_text(c, c.original) + "</td><td>" + value_text(c, c.value) +
         "</td><td class=\"t\">" + html(c.by) + "</td><td class=\"t\">" + html(c.at) +
         "</td><td class=\"w\">" + html(c.reason) + "</td><td class=\"t\">" +
         (c.stale ? "stale: the loaded value changed since, review it" : "applied") +
         "</td></tr>\n";
  }
  b += "</table></div>\n";
}

std::string outcome_counts(const StationSummary& s) {
  std::array<int, kOutcomeStyles.size()> counts{};
  for (size_t k = 0; k < s.months.size(); ++k) {
    const YearMonth ym = add_months(s.first, static_cast<int>(k));
    const MonthRow* row = s.rows[k] ? &*s.rows[k] : nullptr;
    ++counts[static_cast<size_t>(classify(row, s.months[k], ym))];
  }
  std::string out = "<ul class=\"legend\">";
  for (const OutcomeStyle& o : kOutcomeStyles) {
    if (counts[static_cast<size_t>(o.outcome)] == 0) continue;
    out += "<li><span class=\"sw o-" + std::string(o.key) + "\"></span>" + std::string(o.label) +
           ": " + std::to_string(counts[static_cast<size_t>(o.outcome)]) + "</li>";
  }
  return out + "</ul>\n";
}

// "Checks not run at this station" with each check's reason; nothing when every check ran.
void not_run_table(std::string& b, const std::vector<store::CheckNotRunRecord>& not_run) {
  if (not_run.empty()) return;
  b += "<h2 id=\"checks-not-run\">Checks not run at this station</h2>\n<div class=\"scroll\">"
       "<table id=\"checks-not-run-table\">\n<tr><th class=\"t\">check</th><th "
       "class=\"t\">reason</th></tr>\n";
  for (const store::CheckNotRunRecord& r : not_run) {
    b += "<tr><td class=\"t\">" + html(r.check) + "</td><td class=\"w\">" + html(r.reason) +
         "</td></tr>\n";
  }
  b += "</table></div>\n";
}

}  // namespace

std::string station_page(const StationSummary& s) { return station_page(s, StationProducts{}); }

std::string station_page(const StationSummary& s, const StationProducts& products,
                         const std::vector<store::CheckNotRunRecord>& not_run) {
  std::string b = header(s.info);
  b += "<p>" + archive::year_month_text(s.first) + " to " + archive::year_month_text(s.last) +
       ":</p>\n" + outcome_counts(s);
  b +=
      "<h2 id=\"temperature\">Daily temperature</h2>\n" + temperature_chart(s.days, s.first) + "\n";
  b += "<h2 id=\"precipitation\">Monthly precipitation</h2>\n" +
       precipitation_chart(s.months, s.first) + "\n";
  b += "<h2 id=\"wind\">Wind</h2>\n" +
       wind_rose_chart(s.wind, s.info.wind_speed_unit.value_or("")) + "\n";
  monthly_table(b, s, month_normals(products));
  calendar_table(b, s, products);
  b += products_sections(products);
  diagnostics_table(b, s);
  flags_table(b, s);
  not_run_table(b, not_run);
  corrections_table(b, s);
  Page page;
  page.title = station_title(s.info);
  page.body = std::move(b);
  page.style = site_style();
  page.script = kStationScript;
  return render_page(page);
}

std::string station_page_without_months(const StationInfo& info,
                                        const std::vector<store::CheckNotRunRecord>& not_run) {
  Page page;
  page.title = station_title(info);
  page.body = header(info) + "<p>No month of this station is loaded.</p>\n";
  not_run_table(page.body, not_run);
  page.style = site_style();
  return render_page(page);
}

}  // namespace convrt::report
