// A station's page: where it stands, its months by outcome, charts of the daily temperature,
// the monthly precipitation and the wind, the monthly climate summary, the climate by calendar
// month, the diagnostic-listing entries and the quality flags.
#pragma once

#include <string>
#include <vector>

#include "report/products_section.h"
#include "report/summary.h"
#include "store/store.h"

namespace convrt::report {

// The HTML of the page of `s`. Months of the summary table carry the id "mYYYY-MM" (the
// inventory's cells link to them). Every text from the archive is escaped.
std::string station_page(const StationSummary& s);
// The same with the station's climate indices and normals after the climate by calendar month
// (nothing more when `products` is empty), and the checks of `not_run` (those of this station)
// with their reasons after the quality flags (nothing when it is empty).
std::string station_page(const StationSummary& s, const StationProducts& products,
                         const std::vector<store::CheckNotRunRecord>& not_run = {});

// The page of a station that has no month row: its description, a note that nothing was
// loaded, and the checks of `not_run` with their reasons as above.
std::string station_page_without_months(const StationInfo& info,
                                        const std::vector<store::CheckNotRunRecord>& not_run = {});

}  // namespace convrt::report
