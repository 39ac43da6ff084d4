// The records of the month file: coded days written into the fixed columns of the 200-column
// observation record, and the records and month files of single months.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "month_gen.h"
#include "month_gen/climate.h"
#include "month_gen/observations.h"

namespace convrt::gen::detail {

// The observation records of `days`, eight a day in the order of the hours, with the station
// and the block number (2 characters) in their keys.
std::vector<std::string> format_days(int station, std::string_view block,
                                     const std::vector<Day>& days);

// The weather of the station of `opt`: its site (the default site when none is given) and seed.
Model model_of(const MonthOptions& opt);

// The number as three digits with leading zeros: the folder of a station in an archive, the
// station of a row of faults.csv.
std::string three_digits(int v);

}  // namespace convrt::gen::detail
