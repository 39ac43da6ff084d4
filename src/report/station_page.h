// A station's page: where it stands, its months by outcome, charts of the daily temperature,
// the monthly precipitation and the wind, the monthly climate summary, the climate by calendar
// month, the diagnostic-listing entries and the quality flags.
#pragma once

#include <string>

#include "report/products_section.h"
#include "report/summary.h"

namespace convrt::report {

// The HTML of the page of `s`. Months of the summary table carry the id "mYYYY-MM" (the
// inventory's cells link to them). Every text from the archive is escaped.
std::string station_page(const StationSummary& s);
// The same with the station's climate indices and normals after the climate by calendar month
// (nothing more when `products` is empty).
std::string station_page(const StationSummary& s, const StationProducts& products);

// The page of a station that has no month row: its description and a note that nothing was
// loaded.
std::string station_page_without_months(const StationInfo& info);

}  // namespace convrt::report
