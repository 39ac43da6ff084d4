// The inventory page (index.html): which station-months exist and how they converted, as a grid
// built in the browser from a compact embedded JSON block (a row per station with a cell per
// year coloured by completeness, opening to the station's months), with the table of cancelled
// and failed months and per station the completeness of the main elements and the quality flags
// by check.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/summary.h"
#include "store/store.h"

namespace convrt::report {

struct InventoryCell {
  Outcome outcome = Outcome::kAbsent;
  int missing_days = 0;
  int missing_values = 0;
  int diagnostics = 0;
  int flags = 0;
  int open_flags = 0;   // of the flags, those not reviewed yet
  std::string message;  // the month table's message (cancelled and failed months)
};

// One calendar year of a station, over the months of the year inside the archive's period.
struct InventoryYear {
  int year = 0;
  int64_t present = 0;  // main values present
  int64_t due = 0;      // main values due: every day of every month of the year
  int loaded = 0;       // months with a month row
  int problems = 0;     // cancelled and failed months
  int flags = 0;        // quality flags dated in the year
};

// The completeness class of a year: what its grid cell's colour says.
enum class YearClass {
  kFull,     // every main value present
  kHigh,     // at least 95 %
  kMedium,   // at least 80 %
  kLow,      // at least 50 %
  kPoor,     // some, less than 50 %
  kNothing,  // months loaded but no main value present
  kAbsent,   // no month loaded
};
YearClass year_class(const InventoryYear& y);
// The CSS class suffix of a year class ("full", ..., "absent") and its legend text.
std::string_view year_class_key(YearClass c);
std::string_view year_class_label(YearClass c);

struct InventoryStation {
  StationInfo info;
  std::vector<InventoryCell> cells;  // one per month of the archive's period
  std::vector<InventoryYear> years;  // one per calendar year of the archive's period
  int months_loaded = 0;
  std::array<int64_t, kMainCount> present{};
  std::array<int64_t, kMainCount> due{};
  std::map<std::string, int> flags_by_check;
};

// A cancelled or failed station-month.
struct ProblemMonth {
  int station = 0;
  YearMonth ym;
  Outcome outcome = Outcome::kError;
  std::string message;
  std::string path;
  int days_written = 0;
};

struct Inventory {
  std::optional<YearMonth> first, last;  // the archive's period; none without any month
  std::vector<InventoryStation> stations;
  std::vector<ProblemMonth> problems;
  // The checks that did not run at a station, in (check, reason, station) order.
  std::vector<store::CheckNotRunRecord> checks_not_run;
};

// The three-digit text of a station index ("007"; wider indexes as they are).
std::string station_id(int station);
// The file name of a station's page: "station-745.html".
std::string station_page_name(int station);
// The station whose page is named `name`: the station n with station_page_name(n) == name
// exactly, none for any other name ("station-0745.html", "station-12.html", "notes.html").
std::optional<int> station_of_page_name(std::string_view name);

// Adds a station with its summary: its cells over the archive's period (absent outside the
// station's own period), completeness, flags by check, and its cancelled and failed months.
void add_station(Inventory& inv, const StationSummary& s);
// Adds a station that has no month row: every cell absent.
void add_station_without_months(Inventory& inv, const StationInfo& info);

// The HTML of index.html. Every text from the archive is escaped; the grid's data are a JSON
// block inside <script type="application/json"> with "<" escaped.
std::string inventory_page(const Inventory& inv);

}  // namespace convrt::report
