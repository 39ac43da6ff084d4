// The site's style sheet and scripts, compiled into the program (the site is written by the
// program alone and loads nothing). Each page carries them inline, allowed by their hashes.
#pragma once

#include <string>
#include <string_view>

namespace convrt::report {

// The style sheet of every page: layout, tables, the inventory grid with one colour per
// outcome class (from kOutcomeStyles) and per completeness class of a year, its cell widths,
// and the chart styles.
const std::string& site_style();

// The inventory's script: builds the grid from the JSON block with id "inventory-data": a
// header of year labels, then per station a <details data-station> whose summary holds the
// station's link and a cell per year (data-year, data-class: its completeness class, a tooltip)
// and whose body holds the months, a line per calendar month with a cell per year (an element
// per station-month with data-station, data-month, data-outcome, a tooltip and a link to the
// station page), opened in a small archive (kOpenGridYears, kOpenGridStations). Fits the year
// width to the window and marks the body with data-grid="ready"
// when done.
const std::string& inventory_script();

// The station page's script: puts a choice of the temperature chart's views (select
// #temperature-view, before the chart) when it has more than one, showing the chosen one;
// records on every chart (svg.chart) the rendered size in CSS pixels of its data marks shown
// as data-drawn="WxH" ("0x0" without any), and the number of charts as data-charts on the body;
// opens the folded decade holding the page's target (#mYYYY-MM) on load and when it changes.
extern const std::string_view kStationScript;

// Cell widths the inventory script chooses from: pixels per year, cell and gap, beside the
// station labels' column; below kVerticalYearPx the year labels stand upright.
inline constexpr int kGridLabelPx = 180;
inline constexpr int kMinYearPx = 12;
inline constexpr int kMaxYearPx = 44;
inline constexpr int kVerticalYearPx = 34;
// An archive of at most so many years and stations shows every station's months opened.
inline constexpr int kOpenGridYears = 3;
inline constexpr int kOpenGridStations = 20;

}  // namespace convrt::report
