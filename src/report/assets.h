// The site's style sheet and scripts, compiled into the program (the site is written by the
// program alone and loads nothing). Each page carries them inline, allowed by their hashes.
#pragma once

#include <string>
#include <string_view>

namespace convrt::report {

// The style sheet of every page: layout, tables, the inventory grid with one colour per
// outcome class (from kOutcomeStyles) and its cell widths, and the chart styles.
const std::string& site_style();

// The inventory's script: builds the grid from the JSON block with id "inventory-data" (one
// element per station-month with data-station, data-month, data-outcome, a tooltip and a link
// to the station page), fits the cell width to the window, and marks the body with
// data-grid="ready" when done.
const std::string& inventory_script();

// The station page's script: records on every chart (svg.chart) the rendered size in CSS pixels
// of its data marks as data-drawn="WxH" ("0x0" without any), and the number of charts as
// data-charts on the body.
extern const std::string_view kStationScript;

// Cell widths the inventory script chooses from: pixels per month, cell and gap.
inline constexpr int kMinMonthPx = 4;
inline constexpr int kMaxMonthPx = 14;

}  // namespace convrt::report
