// Synthetic station-months of 200-column synoptic records: realistic, fully valid weather made
// from a seed, for the sample file, the tests, the fuzzer's seed corpus and the benchmarks; and
// whole archives of stations and years with a stations file and, on request, planted faults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace convrt::gen {

// Where a station stands. The weather follows it: seasons by hemisphere, the day length by
// latitude, the station pressure by elevation, the wind speed in the station's unit.
struct Site {
  double latitude = 48.5;    // degrees, north positive (mid-latitudes: 30 to 60 either way)
  double longitude = 32.0;   // degrees east
  double elevation = 150.0;  // m above sea level
  bool knots = false;        // wind speeds in knots instead of m/s
};

// The site of a station index when nothing else is said: northern mid-latitudes (46.0 to
// 51.9 N, 28.0 to 37.9 E), 10 to 309 m, m/s; fixed per index. Any index is accepted.
Site default_site(int station);

struct MonthOptions {
  int station = 745;         // station index, columns 4-6
  std::string block = "48";  // columns 2-3, the rest of the five-character station identifier
  int year = 2000;           // four-digit year; columns 7-8 get year % 100
  int month = 1;
  uint32_t seed = 1;                        // the weather; equal options give equal records
  std::optional<Site> site = std::nullopt;  // default_site(station) when not given
};

// Every record of the month `opt.month` of `opt.year` at the site of `opt`: MONLEN days of
// eight observations (00, 03, ..., 21 UTC) in day and hour order, each exactly 200 characters with
// type "2" in column 1. Every element field that the converter reads in a record of that hour holds
// a valid code with its group indicator and hour context, so each decodes with status 1.
//
// The weather is a function of the station, the seed and the absolute time (not of the month
// asked for), so the months of one station and seed continue one another across month and
// year ends. It is physically consistent: dew point <= wet bulb <= dry bulb with a positive
// psychrometric vapour pressure and the humidity of the pair; dry bulbs change by less than
// 8 °C and pressures by less than 6 hPa in three hours; station pressure below sea-level
// pressure by the elevation; the day's maximum (15 UTC record) and minimum (03 UTC) bracket
// all eight dry bulbs of the day, the grass minimum (06 UTC, whole degrees) is below the
// minimum; sunshine (18 UTC) stays below the astronomical day length; a 00, 06, 12 or 18 UTC
// record reports the precipitation of the six hours before it with indicator "1" and group 6,
// or "3" with a blank group when it was dry, so a day with precipitation has a present
// weather 50-99 that day and a day without any present weather 20-99 has none; the 03, 09,
// 15 and 21 UTC records have indicator "4". Seasons follow the hemisphere of the site.
// Columns outside the key, the fields and their indicators are blank. A month outside 1..12
// gives no records.
std::vector<std::string> month_records(const MonthOptions& opt);

// Index in month_records() of the observation of `day` (from 1) at `hour` UTC (0, 3, ..., 21).
constexpr size_t record_index(int day, int hour) {
  return static_cast<size_t>(day - 1) * 8 + static_cast<size_t>(hour / 3);
}

// A 200-character record with only the key columns filled: `type` in column 1, the first two
// characters of `block` in 2-3 (blank-filled when shorter), then `station` (3 digits), `year2`,
// `month`, `day` and `hour` (2 digits each) with leading zeros. A number that is negative or too
// wide for its columns fills them with asterisks, which no key reading accepts.
std::string key_record(char type, int station, int year2, int month, int day, int hour,
                       std::string_view block = "48");

// The observation record of `day` and `hour` (UTC) of the month of `opt`, exactly as it stands
// in month_records(opt). When `day` is not a day of that month or `hour` is not one of the eight
// synoptic hours, only the key columns are filled (type "2"), as key_record does.
std::string observation_record(const MonthOptions& opt, int day, int hour);

// The single record of an empty month: type "8", the station, year and month of `opt`, the last
// day of the month and hour 21.
std::string empty_month_record(const MonthOptions& opt);

// The records joined, each followed by `eol`.
std::string join_records(const std::vector<std::string>& records, std::string_view eol = "\r\n");

// The bytes of a complete month file (CR LF line ends) of `station`, `year` and `month` with
// the weather of `seed`: month_records() joined. Bad options as for month_records().
std::string month_file(int station, int year, int month, uint32_t seed = 1);

// The converter's input name of a station-month, "SIIIYYMM.DAT" (station as three digits, year
// as its last two digits). Returns an empty string when the station is outside 0..999 or the
// month outside 1..12.
std::string month_file_name(int station, int year, int month);

// ---------------------------------------------------------------------------------------------
// Archives: every month of K stations over a span of years, one folder per station.

// A station of an archive with its site and a made-up name (ASCII letters only).
struct Station {
  int index = 0;
  std::string name;
  Site site;
};

// The K stations of an archive, K from 1 to 899. Station i (from 0) has the index 101 + i;
// its kind repeats every four stations:
//   i % 4 == 0: northern lowland (47.0-51.9 N), 100-119 m, m/s
//   i % 4 == 1: northern mountain station, 1500-1590 m, m/s (station pressure about 850 hPa)
//   i % 4 == 2: northern lowland, knots
//   i % 4 == 3: southern lowland (33.0-38.9 S, seasons reversed), knots when i % 8 == 7,
//               else m/s
// Northern longitudes 24.0-37.9 E, southern 20.0-29.9 E. Names are unique. Returns an empty
// list for K outside 1..899.
std::vector<Station> archive_stations(int count);

// The stations file: the header `station,name,latitude,longitude,elevation_m,wind_speed_unit`
// and one row per station (`101,Arnholm,47.00,24.00,100,m/s`: index, name, latitude and
// longitude in degrees with two decimals, south and west negative, elevation in whole metres,
// `m/s` or `kn`), CR LF line ends.
std::string stations_csv(const std::vector<Station>& stations);

// The faults that --faults plants. Each takes a station-month of its own, never the month
// before or after another fault's month at the same station, and lies between the 5th and the
// 6th-last day of its month unless said otherwise; so faults are never on top of or next to
// one another. The neighbourhood of each is checked before it is planted: apart from the
// effects listed here, the month keeps every rule of month_records() (a spot where planting
// would break another rule is not taken).
enum class FaultKind : uint8_t {
  // One observation: dew point := dry bulb + 3.0 °C (wet bulb and humidity unchanged, so the
  // dew point is also above the wet bulb and disagrees with the humidity).
  kTdAboveTt,
  // One observation: wet bulb := dry bulb + 2.0 °C (the converter's vapour pressure for that
  // hour is then missing).
  kTwAboveTt,
  // One day: minimum (03 UTC record) := maximum + 1.0 °C, so it is also above the day's
  // lowest dry bulb.
  kTnAboveTx,
  // One day whose dry bulbs span at least 5 °C: maximum (15 UTC record) := the day's highest
  // dry bulb - 3.0 °C.
  kTxBelowHourly,
  // The last day of the station's last month (the end of its data): from one hour on (12 UTC
  // first, else 06, 09, 15 or 18) to 21 UTC the dry bulb is 15.0 °C higher, so it steps once,
  // by at least 11 °C, and never steps back. Dew point kept (the wet bulb and humidity follow
  // the new dry bulb), the day's maximum brackets the new values.
  kTtJump,
  // One observation: dry bulb := the higher of its two neighbours + 12.0 °C, dew point kept
  // (wet bulb and humidity follow), the day's extremes bracket it. Two steps of at least 12 °C.
  kTtSpike,
  // The station's last month, from one observation on to the end of its data: sea-level
  // pressure 15.0 hPa higher (station pressure unchanged), so it steps once by at least 11 hPa.
  kQffJump,
  // 40 consecutive observations (five days) from one observation on: the dry bulb of all of
  // them equals that of the first (dew point kept, wet bulb and humidity follow, the extremes
  // of the days bracket it); the observations before and after continue within 7.5 °C.
  kFlatLine,
  // One observation of a mountain station: station pressure := sea-level pressure + 2.0 hPa,
  // about 170 hPa above its neighbours, so it also steps up and back down.
  kQfeAboveQff,
  // One day whose present weather is 00-19 at all hours and that was dry: the 12 UTC record
  // reports 4 mm (indicator "1", group 6004).
  kRainWithoutWeather,
  // One dry day whose present weather is 00-19 at all hours: present weather 61, 63 and 61 at
  // 06, 09 and 12 UTC, still reporting 0.0 mm (indicator "3", blank group).
  kWeatherWithoutRain,
  // One day at most 11 h long: sunshine 14.5 h.
  kSunAboveDaylength,
  // One day: grass minimum := the minimum + 8 °C rounded up to a whole degree (8.0-8.9 °C
  // above it).
  kTgAboveTn,
  // A station-month of a station that is not a mountain station whose records are those of
  // another such station's same month (of the same hemisphere, itself without a fault in that
  // month), with only the station index changed; the copy continues the months before and
  // after within the limits of month_records(). `Fault::source` names the station copied.
  kDuplicateMonth,
  // A month whose days 1 to 10 are those of the month before (the records of its days 1 to 10
  // with the year and month changed); the days around the copy continue within the limits.
  kRepeatedMonth,
  // A month file holding only the empty-month record.
  kEmptyMonth,
  // A month whose record of the 15th at 06 UTC is left out: the converter writes 14 days and
  // ends with "114 PROGRAM CANCELED".
  kCancelledMonth,
  // A month with the letter "O" as the second character of three element fields: the dry bulb
  // (columns 31-34) of the 8th at 09 UTC, the sea-level pressure (46-49) of the 16th at 12 UTC
  // and the wind (21-24) of the 23rd at 00 UTC: three diagnostic-listing entries.
  kDamagedFields,
  // A month whose record of the 12th at 06 UTC has the hour "O6" (letter O) in columns 13-14:
  // the converter writes 11 days and ends with an input conversion error.
  kKeyError,
  // One observation without weather (present weather 00-03) and a visibility of 10 km or more:
  // present weather 45 (fog, sky invisible), the visibility kept.
  kFogVisibility,
  // One 00, 06, 12 or 18 UTC report of 1 to 89 mm keyed with an extra leading 1 (12 mm as
  // 112 mm); the day's weather is wet as before.
  kRainExtraDigit,
  // The keying and instrument errors of kKeyingFaultKinds below, planted only when asked for.
  // Only the keyed value changes: the other elements of the observation or day stay as they
  // were (the converter derives its vapour pressure from the keyed dry bulb and wet bulb).
  // One observation with a dry bulb of 10.0 degC or more either way whose units and tenths
  // digits differ by at least 2: the two swapped (12.7 as 17.2, a change of 1.8 degC or more;
  // a swap of neighbouring digits, 0.9 degC, is within an hour's change and left out).
  kDigitTransposition,
  // One observation with a dry bulb of 5.0 degC or more either way: its sign turned.
  kSignSlip,
  // One observation with a dry bulb of 3.0 to 5.9 degC either way keyed ten times too large
  // (4.2 as 42.0; a larger value would not fit the field).
  kDecimalShiftX10,
  // One day with a maximum of 10.0 degC or more either way keyed ten times too small.
  kDecimalShiftDiv10,
  // One day whose maximum is -17.0 to 15.0 degC keyed in degrees Fahrenheit (F = 1.8 C + 32,
  // which the field holds up to 60).
  kFahrenheitDay,
  // A whole month of the station's wind speeds (hourly and the daily wind) keyed in the other
  // unit: times 1.944 at a station of m/s, divided by it (at least 1) at one of knots.
  kWindOtherUnit,
  // One observation whose humidity differs by more than 15 % from the dry bulb's whole degrees
  // (at least 1): the humidity keyed from the dry-bulb column.
  kHumidityWrongColumn,
  // A barometer reading 6.0 hPa high (station and sea-level pressure) for twelve months from
  // the first observation of its month; the archive must hold six months before it and the
  // eleven after, and the planner keeps six months either side free of other faults of the
  // station.
  kBarometerBias,
};

inline constexpr std::array<FaultKind, 21> kFaultKinds = {
    FaultKind::kTdAboveTt,
    FaultKind::kTwAboveTt,
    FaultKind::kTnAboveTx,
    FaultKind::kTxBelowHourly,
    FaultKind::kTtJump,
    FaultKind::kTtSpike,
    FaultKind::kQffJump,
    FaultKind::kFlatLine,
    FaultKind::kQfeAboveQff,
    FaultKind::kRainWithoutWeather,
    FaultKind::kWeatherWithoutRain,
    FaultKind::kSunAboveDaylength,
    FaultKind::kTgAboveTn,
    FaultKind::kDuplicateMonth,
    FaultKind::kRepeatedMonth,
    FaultKind::kEmptyMonth,
    FaultKind::kCancelledMonth,
    FaultKind::kDamagedFields,
    FaultKind::kKeyError,
    FaultKind::kFogVisibility,
    FaultKind::kRainExtraDigit,
};

// The keying and instrument errors that a data manager meets, planted with
// ArchiveOptions::kinds. Calm with a speed is not among them: the converter turns a direction
// 00 with a speed into a missing wind, so an archive loaded from month files cannot hold it.
inline constexpr std::array<FaultKind, 8> kKeyingFaultKinds = {
    FaultKind::kDigitTransposition,  FaultKind::kSignSlip,      FaultKind::kDecimalShiftX10,
    FaultKind::kDecimalShiftDiv10,   FaultKind::kFahrenheitDay, FaultKind::kWindOtherUnit,
    FaultKind::kHumidityWrongColumn, FaultKind::kBarometerBias,
};

// The months a barometer bias lasts.
inline constexpr int kBarometerBiasMonths = 12;

// The kind of a faults.csv name, nullopt for an unknown one.
std::optional<FaultKind> fault_kind_named(std::string_view name);

// The name of a kind in faults.csv: "td_above_tt", "tw_above_tt", "tn_above_tx",
// "tx_below_hourly", "tt_jump", "tt_spike", "qff_jump", "flat_line", "qfe_above_qff",
// "rain_without_weather", "weather_without_rain", "sun_above_daylength", "tg_above_tn",
// "duplicate_month", "repeated_month", "empty_month", "cancelled_month", "damaged_fields",
// "key_error", "fog_unchanged_visibility", "rain_extra_digit", "digit_transposition",
// "sign_slip", "decimal_shift_x10", "decimal_shift_div10", "fahrenheit_day",
// "wind_other_unit", "humidity_wrong_column", "barometer_bias".
std::string_view fault_name(FaultKind kind);

// The element column of a kind in faults.csv: "td", "tw", "tntn", "txtx", "tt", "qff", "qfe",
// "rain", "ww", "sun", "tgtg", "u", "ff", or "" for the month-level kinds (duplicate_month to
// key_error). The keying kinds name the keyed element: "tt", "txtx", "ff", "u", "qff".
std::string_view fault_element(FaultKind kind);

// What the time column of a kind names: the observation holding the faulty value (td, tw,
// tt, qff, qfe: the first observation of a jump or flat line), the day (tntn, txtx, rain, ww,
// sun, tgtg), or the month "YYYY-MM" (the month-level kinds, wind_other_unit and
// barometer_bias: the first month).
enum class FaultTime { kObservation, kDate, kMonth };
FaultTime fault_time(FaultKind kind);

// A planted fault. `day` is 0 and `hour` -1 for the month-level kinds, `hour` is -1 for the
// daily ones. `source` is the station index copied by a duplicate month, else 0.
struct Fault {
  FaultKind kind = FaultKind::kTdAboveTt;
  int station = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = -1;
  int source = 0;
};

// The faults file: the header `station,time,element,kind`, then one row per fault in the
// order given: `101,2019-03-14T06:00:00Z,td,td_above_tt`, `102,2019-05-20,txtx,tx_below_hourly`,
// `103,2019-02,,empty_month`. CR LF line ends.
std::string faults_csv(const std::vector<Fault>& faults);

struct ArchiveOptions {
  int stations = 3;       // 1..899
  int first_year = 2019;  // 1951..2050, not after last_year
  int last_year = 2020;
  uint32_t seed = 1;
  bool faults = false;
  // With faults: the kinds to plant, each `fault_count` times where the archive can hold it;
  // empty for every kind of kFaultKinds once.
  std::vector<FaultKind> kinds;
  int fault_count = 1;  // 1..1000
  // What real archives have and the clean weather lacks: missing values (1 % of the dry bulbs,
  // dew points, humidities and sea-level pressures, 1 % of the daily maxima and minima, their
  // fields blank), traces (code 990 at one report of 5 % of the dry days), calms (half the
  // observations of the lightest wind: up to 1 m/s or 3 kn), an obscured sky (cloud cover 9,
  // cloud types blank, ww 43, 45 or 47 at half the fog reports with the sky visible), and
  // weather that persists from one observation to the next (fog lingering into the morning, the
  // same fog or cloud-development code as three hours before). Months with a fault keep the
  // clean weather, so that the fault is what it says. Without it every record is as before.
  bool realistic = false;
};

// The reason why options cannot make an archive ("--stations takes 1 to 899, not 0"), or ""
// when they can.
std::string check_options(const ArchiveOptions& o);

// An archive before it is written: its stations and the faults to plant, sorted by station,
// then time (month-level faults at the start of their month).
struct ArchivePlan {
  ArchiveOptions options;
  std::vector<Station> stations;
  std::vector<Fault> faults;
};

// Plans the archive of `o`. Without o.faults there are no faults. With it, every kind is
// planted once where the archive can hold it, spread over the stations (the station with the
// fewest faults so far first) and over the months (a month order drawn from the seed); a kind
// for which no station-month fits (too few stations or months, no mountain station, no month
// with short days, no station to copy) is left out. Faults go only into months of 1992 and
// later, the years the converter accepts. Deterministic: equal options give equal
// plans. Options that check_options refuses give an empty plan.
ArchivePlan plan_archive(const ArchiveOptions& o);

// The records of station `station` (an index into plan.stations) for `year` and `month` as
// the archive holds them, faults included: a cancelled month has 8 x days - 1 records, an
// empty month one record. Empty when the station, year or month is outside the plan.
std::vector<std::string> archive_month_records(const ArchivePlan& plan, size_t station, int year,
                                               int month);

// Outcome of writing files: `error` names the file and the reason when `ok` is false.
struct WriteResult {
  bool ok = true;
  std::string error;
  long files = 0;  // month files written
};

// Called after each month file with the number written so far and the total.
using Progress = std::function<void(long done, long total)>;

// Writes the archive of `plan` under `dir` (created with its parents when missing):
// DIR/<III>/SIIIYYMM.DAT for every station-month (III the three-digit index), each record
// followed by `eol`; DIR/stations.csv; DIR/faults.csv (only its header when there are no
// faults). Every file is written under a temporary name and renamed when complete; files of an
// earlier run that this one does not write stay. Stops at the first file that cannot be
// written; a plan without stations (from refused options) writes nothing and fails.
WriteResult write_archive(const ArchivePlan& plan, const std::string& dir, std::string_view eol,
                          const Progress& progress = {});

// The largest COUNT of write_flat_archive: every month of 1992 to 2050 at 999 stations.
long flat_archive_max();

// The station-month `i` (0 to flat_archive_max() - 1) of a flat archive: month i % 708 of 1992 to
// 2050 and a station from 1 to 999 that makes every station-month of the archive distinct; seed
// base.seed + i, so consecutive files have unrelated weather. The block and site of `base`
// are kept.
MonthOptions flat_archive_month(const MonthOptions& base, long i);

// Writes `count` month files SIIIYYMM.DAT (flat_archive_month 0 .. count-1) straight into
// `dir`, each the month's records or, with `empty`, its empty-month record. `count` from 1 to
// flat_archive_max(); anything else writes nothing and fails.
WriteResult write_flat_archive(const std::string& dir, long count, const MonthOptions& base,
                               bool empty, std::string_view eol, const Progress& progress = {});

// Writes `bytes` to `path` through a temporary file in the same folder renamed into place;
// false with `error` (the file and the reason) when a write, the close or the rename fails.
bool write_file_atomic(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace convrt::gen
