// The inventory page.
#include "report/inventory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/catalogue.h"
#include "report/assets.h"
#include "report/html.h"

namespace convrt::report {

namespace {

// The catalogue element of a main element's code.
catalogue::Element element(std::string_view code) {
  const std::optional<catalogue::Element> e = catalogue::find(code);
  return e ? *e : catalogue::Element{};
}

std::string_view main_code(size_t i) {
  return i < kMainHourly.size() ? kMainHourly[i].code : kMainDaily[i - kMainHourly.size()].code;
}

std::string plural(long n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string swatch(Outcome o) {
  return "<span class=\"sw o-" + std::string(style_of(o).key) + "\"></span>";
}

std::string optional_fixed(const std::optional<double>& v, int decimals) {
  return v ? fixed(*v, decimals) : std::string();
}

constexpr std::array<YearClass, 7> kYearClasses = {
    YearClass::kFull, YearClass::kHigh,    YearClass::kMedium, YearClass::kLow,
    YearClass::kPoor, YearClass::kNothing, YearClass::kAbsent};

// Main values due in a month: eight observations a day of each hourly element, a value a day of
// each daily one.
int64_t values_due(const YearMonth& ym) {
  return static_cast<int64_t>(days_in_month(ym)) *
         (catalogue::kHourSlots * static_cast<int64_t>(kMainHourly.size()) +
          static_cast<int64_t>(kMainDaily.size()));
}

// Main values present in a month, at most the values due of each element.
int64_t values_present(const MonthStats& ms, const YearMonth& ym) {
  const int days = days_in_month(ym);
  int64_t n = 0;
  for (const int p : ms.hourly_present) n += std::min(p, catalogue::kHourSlots * days);
  for (const int p : ms.daily_present) n += std::min(p, days);
  return n;
}

// The years of the archive's period, each with the values due of its months in the period.
std::vector<InventoryYear> empty_years(const Inventory& inv) {
  std::vector<InventoryYear> years;
  if (!inv.first) return years;
  for (YearMonth ym = *inv.first; !(*inv.last < ym); ym = next_month(ym)) {
    if (years.empty() || years.back().year != ym.year) {
      InventoryYear y;
      y.year = ym.year;
      years.push_back(y);
    }
    years.back().due += values_due(ym);
  }
  return years;
}

// The JSON block of the grid.
std::string grid_data(const Inventory& inv) {
  std::string j = "{\"first\":[";
  j += std::to_string(inv.first->year) + "," + std::to_string(inv.first->month) + "],\"months\":";
  j += std::to_string(months_between(*inv.first, *inv.last)) + ",\"outcomes\":{";
  bool first = true;
  for (const OutcomeStyle& o : kOutcomeStyles) {
    if (!first) j += ',';
    first = false;
    j += '"';
    j += o.code;
    j += "\":[" + json_string(o.key) + "," + json_string(o.label) + "]";
  }
  j += "},\"stations\":[\n";
  first = true;
  for (const InventoryStation& s : inv.stations) {
    if (!first) j += ",\n";
    first = false;
    j += "{\"id\":" + json_string(station_id(s.info.station));
    j += ",\"name\":" + json_string(s.info.name.value_or(""));
    j += ",\"page\":" + json_string(station_page_name(s.info.station)) + ",\"cells\":\"";
    for (const InventoryCell& c : s.cells) j += style_of(c.outcome).code;
    j += "\",\"notes\":[";
    bool first_note = true;
    for (size_t i = 0; i < s.cells.size(); ++i) {
      const InventoryCell& c = s.cells[i];
      const bool plain =
          (c.outcome == Outcome::kConverted || c.outcome == Outcome::kAbsent) && c.flags == 0;
      if (plain) continue;
      if (!first_note) j += ',';
      first_note = false;
      j += "[" + std::to_string(i) + "," + std::to_string(c.missing_days) + "," +
           std::to_string(c.missing_values) + "," + std::to_string(c.diagnostics) + "," +
           std::to_string(c.flags) + "," + json_string(c.message) + "," +
           std::to_string(c.open_flags) + "]";
    }
    j += "],\"years\":[";
    for (size_t i = 0; i < s.years.size(); ++i) {
      const InventoryYear& y = s.years[i];
      if (i > 0) j += ',';
      // Completeness in tenths of a percent, rounded down: only a complete year says 100.
      const int64_t permille = y.due > 0 ? 1000 * y.present / y.due : 0;
      j += "[\"" + std::string(year_class_key(year_class(y))) + "\"," + std::to_string(permille) +
           "," + std::to_string(y.loaded) + "," + std::to_string(y.problems) + "," +
           std::to_string(y.flags) + "]";
    }
    j += "]}";
  }
  j += "\n]}";
  return j;
}

void outcome_summary(std::string& b, const Inventory& inv) {
  std::array<long, kOutcomeStyles.size()> counts{};
  for (const InventoryStation& s : inv.stations) {
    for (const InventoryCell& c : s.cells) ++counts[static_cast<size_t>(c.outcome)];
  }
  b += "<ul class=\"legend\" id=\"outcomes\">\n";
  for (const OutcomeStyle& o : kOutcomeStyles) {
    b += "<li data-outcome=\"" + std::string(o.key) + "\" data-count=\"" +
         std::to_string(counts[static_cast<size_t>(o.outcome)]) + "\" title=\"" +
         std::string(o.meaning) + "\">" + swatch(o.outcome) + std::string(o.label) + ": " +
         std::to_string(counts[static_cast<size_t>(o.outcome)]) + "</li>\n";
  }
  b += "<li><span class=\"sw q-key\"></span>dark bar: open quality flags in the month</li>\n"
       "<li><span class=\"sw qr-key\"></span>grey bar: quality flags, all reviewed</li>\n</ul>\n";
}

void year_legend(std::string& b) {
  b += "<ul class=\"legend\" id=\"year-classes\"><li>A year's cell: main values present of "
       "those due</li>\n";
  for (const YearClass c : kYearClasses) {
    b += "<li data-class=\"" + std::string(year_class_key(c)) + "\"><span class=\"sw k-" +
         std::string(year_class_key(c)) + "\"></span>" + std::string(year_class_label(c)) +
         "</li>\n";
  }
  b += "<li><span class=\"sw k-full p-key\"></span>red corner: a cancelled or failed month</li>"
       "\n<li><span class=\"sw q-key\"></span>dark bar: quality flags in the year</li>\n</ul>\n";
}

void problem_table(std::string& b, const Inventory& inv) {
  b += "<h2 id=\"problems\">Cancelled and failed months</h2>\n";
  if (inv.problems.empty()) {
    b += "<p>No month was cancelled or failed.</p>\n";
    return;
  }
  b += "<div class=\"scroll\"><table id=\"problem-months\">\n<tr><th class=\"t\">station</th>"
       "<th class=\"t\">month</th><th class=\"t\">outcome</th><th>days written</th>"
       "<th class=\"t\">message</th><th class=\"t\">source path</th></tr>\n";
  for (const ProblemMonth& p : inv.problems) {
    const std::string month = archive::year_month_text(p.ym);
    b += "<tr data-station=\"" + station_id(p.station) + "\" data-month=\"" + month +
         "\"><td class=\"t\"><a href=\"" + station_page_name(p.station) + "#m" + month + "\">" +
         station_id(p.station) + "</a></td><td class=\"t\">" + month + "</td><td class=\"t\">" +
         swatch(p.outcome) + std::string(style_of(p.outcome).label) + "</td><td>" +
         std::to_string(p.days_written) + "</td><td class=\"w\">" + html(p.message) +
         "</td><td class=\"path\">" + html(p.path) + "</td></tr>\n";
  }
  b += "</table></div>\n";
}

// "Checks not run": one line per check and reason with the stations where it did not run;
// nothing when every check ran.
void not_run_section(std::string& b, const Inventory& inv) {
  const std::vector<store::CheckNotRunRecord>& rows = inv.checks_not_run;
  if (rows.empty()) return;
  b += "<h2 id=\"checks-not-run\">Checks not run</h2>\n<ul id=\"checks-not-run-list\">\n";
  for (size_t i = 0; i < rows.size();) {
    size_t end = i;
    while (end < rows.size() && rows[end].check == rows[i].check &&
           rows[end].reason == rows[i].reason) {
      ++end;
    }
    b += "<li data-check=\"" + html(rows[i].check) + "\"><b>" + html(rows[i].check) +
         "</b>: " + html(rows[i].reason) + ": ";
    for (size_t k = i; k < end; ++k) {
      b += std::string(k == i ? "" : ", ") + "<a href=\"" + station_page_name(rows[k].station) +
           "\">" + station_id(rows[k].station) + "</a>";
    }
    b += "</li>\n";
    i = end;
  }
  b += "</ul>\n";
}

void station_table(std::string& b, const Inventory& inv) {
  b += "<h2 id=\"stations\">Stations</h2>\n";
  b += "<p class=\"note\">Completeness: values present out of the values due from the "
       "station's first to its last month (eight observations a day for the hourly elements, "
       "one value a day for the daily ones), every day of every month due, so empty, cancelled, "
       "failed and absent months count as missing.</p>\n";
  b += "<div class=\"scroll\"><table id=\"station-table\">\n<tr><th rowspan=\"2\">station"
       "</th><th class=\"t\" rowspan=\"2\">name</th><th rowspan=\"2\">latitude</th>"
       "<th rowspan=\"2\">longitude</th><th rowspan=\"2\">elevation m</th><th rowspan=\"2\">"
       "wind unit</th><th rowspan=\"2\">months loaded</th><th colspan=\"" +
       std::to_string(kMainCount) + "\">completeness %</th></tr>\n<tr>";
  for (size_t i = 0; i < kMainCount; ++i) {
    const catalogue::Element e = element(main_code(i));
    b += "<th title=\"" + html(e.meaning) + "\">" + html(e.label) + "</th>";
  }
  b += "</tr>\n";
  for (const InventoryStation& s : inv.stations) {
    const std::string id = station_id(s.info.station);
    b += "<tr data-station=\"" + id + "\"><td><a href=\"" + station_page_name(s.info.station) +
         "\">" + id + "</a></td><td class=\"t\">" + html(s.info.name.value_or("")) + "</td><td>" +
         optional_fixed(s.info.latitude, 2) + "</td><td>" + optional_fixed(s.info.longitude, 2) +
         "</td><td>" + optional_fixed(s.info.elevation_m, 0) + "</td><td>" +
         html(s.info.wind_speed_unit.value_or("unknown")) + "</td><td>" +
         std::to_string(s.months_loaded) + "</td>";
    for (size_t i = 0; i < kMainCount; ++i) {
      b += "<td data-element=\"" + std::string(element(main_code(i)).name) + "\">";
      // Rounded down, so that only a complete element shows 100.0.
      if (s.due[i] > 0)
        b += fixed(
            std::floor(1000.0 * static_cast<double>(s.present[i]) / static_cast<double>(s.due[i])) /
                10.0,
            1);
      b += "</td>";
    }
    b += "</tr>\n";
  }
  b += "</table></div>\n";
}

void flag_table(std::string& b, const Inventory& inv) {
  std::set<std::string> checks;
  for (const InventoryStation& s : inv.stations) {
    for (const auto& [check, n] : s.flags_by_check) checks.insert(check);
  }
  b += "<h2 id=\"flags\">Quality flags by check</h2>\n";
  if (checks.empty()) {
    b += "<p>There are no quality flags (the table qc_flag is empty: <code>convrt-archive "
         "check</code> fills it).</p>\n";
    return;
  }
  b += "<div class=\"scroll\"><table id=\"flag-table\">\n<tr><th>station</th>";
  for (const std::string& check : checks) b += "<th>" + html(check) + "</th>";
  b += "<th>all</th></tr>\n";
  for (const InventoryStation& s : inv.stations) {
    const std::string id = station_id(s.info.station);
    b += "<tr data-station=\"" + id + "\"><td><a href=\"" + station_page_name(s.info.station) +
         "#flags\">" + id + "</a></td>";
    long total = 0;
    for (const std::string& check : checks) {
      const auto it = s.flags_by_check.find(check);
      const int n = it == s.flags_by_check.end() ? 0 : it->second;
      total += n;
      b += "<td data-check=\"" + html(check) + "\">" + std::to_string(n) + "</td>";
    }
    b += "<td>" + std::to_string(total) + "</td></tr>\n";
  }
  b += "</table></div>\n";
}

}  // namespace

std::string station_id(int station) {
  char buf[16];
  (void)std::snprintf(buf, sizeof buf, "%03d", station);
  return buf;
}

std::string station_page_name(int station) { return "station-" + station_id(station) + ".html"; }

std::optional<int> station_of_page_name(std::string_view name) {
  constexpr std::string_view kStart = "station-", kEnd = ".html";
  if (name.size() <= kStart.size() + kEnd.size() || !name.starts_with(kStart) ||
      !name.ends_with(kEnd)) {
    return std::nullopt;
  }
  const std::string_view digits =
      name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  int station = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), station);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // Only the spelling this program writes: "station-0745.html" is someone else's file.
  if (station_page_name(station) != name) return std::nullopt;
  return station;
}

YearClass year_class(const InventoryYear& y) {
  if (y.loaded == 0) return YearClass::kAbsent;
  if (y.present <= 0 || y.due <= 0) return YearClass::kNothing;
  if (y.present >= y.due) return YearClass::kFull;
  // Exact in integers: present / due >= p / 100.
  if (100 * y.present >= 95 * y.due) return YearClass::kHigh;
  if (100 * y.present >= 80 * y.due) return YearClass::kMedium;
  if (100 * y.present >= 50 * y.due) return YearClass::kLow;
  return YearClass::kPoor;
}

std::string_view year_class_key(YearClass c) {
  switch (c) {
    case YearClass::kFull:
      return "full";
    case YearClass::kHigh:
      return "high";
    case YearClass::kMedium:
      return "medium";
    case YearClass::kLow:
      return "low";
    case YearClass::kPoor:
      return "poor";
    case YearClass::kNothing:
      return "nothing";
    case YearClass::kAbsent:
      return "absent";
  }
  return "absent";
}

std::string_view year_class_label(YearClass c) {
  switch (c) {
    case YearClass::kFull:
      return "100 %";
    case YearClass::kHigh:
      return "95 to 99.9 %";
    case YearClass::kMedium:
      return "80 to 94.9 %";
    case YearClass::kLow:
      return "50 to 79.9 %";
    case YearClass::kPoor:
      return "under 50 %";
    case YearClass::kNothing:
      return "months loaded, no main value";
    case YearClass::kAbsent:
      return "no month loaded";
  }
  return "";
}

void add_station(Inventory& inv, const StationSummary& s) {
  InventoryStation st;
  st.info = s.info;
  st.present = s.present;
  st.due = s.due;
  st.flags_by_check = s.flags_by_check;
  st.years = empty_years(inv);
  const int n = inv.first ? months_between(*inv.first, *inv.last) : 0;
  st.cells.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const YearMonth ym = add_months(*inv.first, i);
    if (ym < s.first || s.last < ym) continue;
    const size_t k = static_cast<size_t>(months_between(s.first, ym) - 1);
    const MonthRow* row = s.rows[k] ? &*s.rows[k] : nullptr;
    const MonthStats& ms = s.months[k];
    InventoryCell& c = st.cells[static_cast<size_t>(i)];
    c.outcome = classify(row, ms, ym);
    c.flags = ms.flags;
    c.open_flags = ms.open_flags;
    c.diagnostics = ms.diagnostics;
    InventoryYear& year = st.years[static_cast<size_t>(ym.year - inv.first->year)];
    year.present += values_present(ms, ym);
    year.flags += ms.flags;
    if (row == nullptr) continue;
    ++year.loaded;
    if (c.outcome == Outcome::kCancelled || c.outcome == Outcome::kError) ++year.problems;
    ++st.months_loaded;
    c.missing_days = missing_days(row, ym);
    c.missing_values = missing_values(row, ms, ym);
    if (c.outcome == Outcome::kCancelled || c.outcome == Outcome::kError) {
      c.message = row->message;
      inv.problems.push_back(
          {s.info.station, ym, c.outcome, row->message, row->path, row->days_written});
    }
  }
  inv.stations.push_back(std::move(st));
}

void add_station_without_months(Inventory& inv, const StationInfo& info) {
  InventoryStation st;
  st.info = info;
  st.cells.resize(inv.first ? static_cast<size_t>(months_between(*inv.first, *inv.last)) : 0);
  st.years = empty_years(inv);
  inv.stations.push_back(std::move(st));
}

std::string inventory_page(const Inventory& inv) {
  std::string b;
  long loaded = 0;
  for (const InventoryStation& s : inv.stations) loaded += s.months_loaded;
  b += "<header><h1>Archive inventory</h1>\n<p class=\"meta\">" +
       plural(static_cast<long>(inv.stations.size()), "station", "stations") + ", " +
       plural(loaded, "station-month", "station-months") + " loaded";
  if (inv.first) {
    b += ", " + archive::year_month_text(*inv.first) + " to " + archive::year_month_text(*inv.last);
  }
  b += ".</p></header>\n";
  outcome_summary(b, inv);
  b += "<p class=\"note\">A converted month has gaps when the diagnostic listing has entries "
       "for it (fields that could not be read), when fewer days were written than the month "
       "has, or when any value of the main elements is missing: ";
  for (size_t i = 0; i < kMainCount; ++i) {
    const catalogue::Element e = element(main_code(i));
    b += std::string(i == 0                ? ""
                     : i + 1 == kMainCount ? " and "
                                           : ", ") +
         html(e.label) + " (" + html(e.meaning) + ")";
  }
  b += ". A station's row has a cell per year, coloured by the share of its main values "
       "present; open the row (click it) for its months, each linking to the month on the "
       "station's page. Hover a cell for the details.</p>\n";

  b += "<h2 id=\"grid-title\">Station-months</h2>\n";
  if (!inv.first) {
    b += "<p id=\"no-months\">The archive holds no station-months.</p>\n";
  } else {
    year_legend(b);
    b += "<div id=\"grid\"></div>\n<noscript><p>The grid is drawn by a script in this page; "
         "with scripts off, see the tables below and the station pages.</p></noscript>\n";
    b +=
        "<script type=\"application/json\" id=\"inventory-data\">" + grid_data(inv) + "</script>\n";
  }
  problem_table(b, inv);
  not_run_section(b, inv);
  station_table(b, inv);
  flag_table(b, inv);

  Page page;
  page.title = "Archive inventory";
  page.body = std::move(b);
  page.style = site_style();
  if (inv.first) page.script = inventory_script();
  return render_page(page);
}

}  // namespace convrt::report
