// Tests of the synthetic month generator: record order and key columns, element fields that the
// field decoder reads as valid in their own hours, blank columns elsewhere, reproducible output;
// archives written by the built monthgen (folders, stations file, the old flat form, usage
// errors), the physical rules of the weather checked over whole archives by decoding the
// records, the planted faults against their manifest, and conversion with convrt-batch.
#include "month_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/calendar.h"
#include "common/record.h"
#include "decode/fld200.h"
#include "e2e.h"
#include "psychro/humidity.h"

namespace convrt::gen {
namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

// Counts the lines of the diagnostic listing; a generated record must not produce any.
class CountingSink : public LineSink {
 public:
  int lines = 0;
  void write_line(const LineBuilder&) override { ++lines; }
};

// Hours whose records carry a field, as a set of slots (slot k is 3k UTC).
using Hours = unsigned;
constexpr Hours at(std::initializer_list<int> hours) {
  Hours h = 0;
  for (int hour : hours) h |= 1u << (hour / 3);
  return h;
}
constexpr Hours kEveryHour = at({0, 3, 6, 9, 12, 15, 18, 21});

// A column in front of or near a field that must hold one character when the field is filled.
struct Indicator {
  int col;
  char c;
};

// The element fields of the 200-column record with the hours that read them and their group
// indicator columns. The precipitation group (55-58) is handled apart: it is there only when
// an amount is reported.
struct Field {
  const char* name;
  int ic1;
  int ic2;
  Hours hours;
  std::vector<Indicator> indicators;
};

const std::vector<Field>& fields() {
  static const std::vector<Field> kFields = {
      {"VV", 18, 19, kEveryHour, {}},
      {"N", 20, 20, kEveryHour, {}},
      {"wind", 21, 24, kEveryHour, {}},
      {"TT", 31, 34, kEveryHour, {{30, '1'}}},
      {"TD", 36, 39, kEveryHour, {{35, '2'}}},
      {"QFE", 41, 44, kEveryHour, {{40, '3'}}},
      {"QFF", 46, 49, kEveryHour, {{45, '4'}}},
      {"WW", 61, 62, kEveryHour, {}},
      {"W1", 63, 63, kEveryHour, {}},
      {"W2", 64, 64, kEveryHour, {}},
      {"CL", 67, 67, kEveryHour, {}},
      {"CM", 68, 68, kEveryHour, {}},
      {"CH", 69, 69, kEveryHour, {}},
      {"TW", 144, 147, kEveryHour, {{143, '9'}}},
      {"U", 148, 150, kEveryHour, {}},
      {"TS_05", 165, 168, at({3, 9, 15}), {{164, '1'}}},
      {"TS_10", 170, 173, at({3, 9, 15}), {{169, '1'}}},
      {"TS_20", 175, 178, at({3, 9, 15}), {{174, '1'}}},
      {"TS_30", 180, 183, at({3, 9, 15}), {{179, '1'}}},
      {"TS_50", 185, 188, at({3, 9, 15}), {{184, '1'}}},
      {"TS100", 190, 193, at({3, 9, 15}), {{189, '1'}}},
      {"RAIN", 56, 58, at({0, 6, 12, 18}), {}},
      {"TGTG", 90, 92, at({6}), {{88, '3'}}},
      {"EVAP", 104, 106, at({6}), {{103, '5'}}},
      {"SUN", 110, 112, at({18}), {{108, '5'}, {109, '5'}}},
      {"TNTN", 84, 87, at({3}), {{83, '2'}}},
      {"TXTX", 79, 82, at({15}), {{78, '1'}}},
      {"daily wind", 151, 155, at({21}), {}},
  };
  return kFields;
}

bool carries(const Field& f, int hour) { return (f.hours >> (hour / 3)) & 1u; }

// Months that differ in season, calendar, station and seed.
const std::vector<MonthOptions>& sample_months() {
  static const std::vector<MonthOptions> kMonths = {
      {745, "48", 2000, 1, 1},     {3, "48", 2013, 7, 7},   {128, "31", 1997, 2, 99},
      {999, "48", 2050, 10, 4242}, {745, "48", 1992, 4, 0}, {510, "48", 2024, 12, 77},
  };
  return kMonths;
}

std::string two_digits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

TEST(MonthGenLayout, RecordsFollowTheMonthInDayAndHourOrder) {
  struct Case {
    int station;
    int year;
    int month;
    size_t records;
    const char* key_prefix;  // columns 1-10
  };
  const Case cases[] = {
      {745, 2000, 1, 248, "2487450001"},
      {12, 1997, 2, 224, "2480129702"},
      {745, 2000, 2, 232, "2487450002"},
      {301, 2001, 11, 240, "2483010111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_prefix);
    const std::vector<std::string> recs = month_records({c.station, "48", c.year, c.month, 5});
    ASSERT_EQ(recs.size(), c.records);
    for (size_t i = 0; i < recs.size(); ++i) {
      const int day = static_cast<int>(i / 8) + 1;
      const int hour = 3 * static_cast<int>(i % 8);
      ASSERT_EQ(recs[i].size(), 200u) << "record " << i;
      EXPECT_EQ(recs[i].substr(0, 14), c.key_prefix + two_digits(day) + two_digits(hour))
          << "record " << i;
    }
  }
}

TEST(MonthGenLayout, MonthOutsideTheYearGivesNoRecords) {
  EXPECT_TRUE(month_records({745, "48", 2000, 0, 1}).empty());
  EXPECT_TRUE(month_records({745, "48", 2000, 13, 1}).empty());
}

TEST(MonthGenFields, EveryFieldOfItsHourDecodesValid) {
  for (const MonthOptions& opt : sample_months()) {
    SCOPED_TRACE(testing::Message()
                 << "station " << opt.station << " " << opt.year << "-" << opt.month);
    CountingSink listing;
    for (const std::string& rec : month_records(opt)) {
      const Line line(rec);
      const int hour = std::stoi(rec.substr(12, 2));
      for (const Field& f : fields()) {
        if (!carries(f, hour)) continue;
        const FldResult r = FLD200(line, f.ic1, f.ic2, listing);
        EXPECT_EQ(r.IST, IST_VALID)
            << f.name << " in " << rec.substr(0, 14) << ": \""
            << rec.substr(static_cast<size_t>(f.ic1 - 1), static_cast<size_t>(f.ic2 - f.ic1 + 1))
            << "\"";
      }
    }
    EXPECT_EQ(listing.lines, 0);
  }
}

TEST(MonthGenFields, ColumnsOutsideTheFieldsOfTheHourAreBlank) {
  int dry = 0;
  int wet = 0;
  for (const MonthOptions& opt : sample_months()) {
    for (const std::string& rec : month_records(opt)) {
      const int hour = std::stoi(rec.substr(12, 2));
      // 0: must be blank; 1: part of a field; otherwise the indicator character required.
      std::string expect(201, '\0');
      for (const Field& f : fields()) {
        if (!carries(f, hour)) continue;
        for (int c = f.ic1; c <= f.ic2; ++c) expect[static_cast<size_t>(c)] = 1;
        for (const Indicator& ind : f.indicators) expect[static_cast<size_t>(ind.col)] = ind.c;
      }
      // The precipitation indicator: "1" with group 6 and an amount, or "3" (dry) with the
      // group blank at 00, 06, 12 and 18 UTC; "4" (not scheduled) at the other hours.
      const char indicator = rec[14];
      if (hour % 6 != 0) {
        EXPECT_EQ(indicator, '4') << rec.substr(0, 14);
      } else if (indicator == '1') {
        ++wet;
        EXPECT_EQ(rec[54], '6') << rec.substr(0, 14);
      } else {
        ++dry;
        EXPECT_EQ(indicator, '3') << rec.substr(0, 14);
        EXPECT_EQ(rec.substr(54, 4), "    ") << rec.substr(0, 14);
      }
      expect[15] = 1;
      expect[55] = 1;
      for (int c = 15; c <= 200; ++c) {
        const char want = expect[static_cast<size_t>(c)];
        const char got = rec[static_cast<size_t>(c - 1)];
        if (want == 1) continue;
        if (want != 0) {
          EXPECT_EQ(got, want) << "column " << c << " of " << rec.substr(0, 14);
        } else {
          EXPECT_EQ(got, ' ') << "column " << c << " of " << rec.substr(0, 14);
        }
      }
    }
  }
  EXPECT_GT(dry, 0);
  EXPECT_GT(wet, 0);
}

TEST(MonthGenDeterminism, EqualOptionsGiveEqualRecordsAndSeedsDiffer) {
  const MonthOptions a{745, "48", 2000, 1, 1};
  MonthOptions b = a;
  b.seed = 2;
  const std::vector<std::string> recs = month_records(a);
  EXPECT_EQ(month_records(a), recs);
  const std::vector<std::string> other = month_records(b);
  ASSERT_EQ(other.size(), recs.size());
  size_t differing = 0;
  for (size_t i = 0; i < recs.size(); ++i) differing += recs[i] != other[i];
  EXPECT_GT(differing, recs.size() / 2);
}

TEST(MonthGenDeterminism, SingleObservationMatchesTheMonth) {
  const MonthOptions opt{745, "48", 2000, 1, 3};
  const std::vector<std::string> recs = month_records(opt);
  for (auto [day, hour] : {std::pair{1, 0}, {1, 3}, {15, 6}, {20, 18}, {31, 21}}) {
    EXPECT_EQ(observation_record(opt, day, hour),
              recs[static_cast<size_t>(8 * (day - 1) + hour / 3)])
        << day << " " << hour;
  }
}

TEST(MonthGenDeterminism, ObservationOutsideTheMonthHasOnlyItsKey) {
  const MonthOptions opt{745, "48", 1997, 2, 3};
  EXPECT_EQ(observation_record(opt, 29, 0),
            "2487459702"
            "2900" +
                std::string(186, ' '));
  EXPECT_EQ(observation_record(opt, 1, 4),
            "2487459702"
            "0104" +
                std::string(186, ' '));
}

TEST(MonthGenKeyRecord, PlacesTheKeyFieldsAtTheirColumns) {
  struct Case {
    std::string got;
    std::string key;  // columns 1-14
  };
  const Case cases[] = {
      {key_record('8', 745, 0, 1, 31, 21), "84874500013121"},
      {key_record('2', 7, 99, 12, 5, 3, "12"), "21200799120503"},
      {key_record(' ', 0, 50, 2, 29, 0, "4"),
       " 4 000500229"
       "00"},
      {key_record('2', 1000, 100, -1, 1, 21),
       "248*****"
       "**0121"},
      {empty_month_record({745, "48", 2000, 2, 1}), "84874500022921"},
      {empty_month_record({745, "48", 1997, 2, 1}), "84874597022821"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.got.size(), 200u);
    EXPECT_EQ(c.got.substr(0, 14), c.key);
    EXPECT_EQ(c.got.find_first_not_of(' ', 14), std::string::npos) << c.key;
  }
}

TEST(MonthGenFiles, JoinAndNames) {
  EXPECT_EQ(join_records({"ab", "cd"}), "ab\r\ncd\r\n");
  EXPECT_EQ(join_records({"ab", "cd"}, "\n"), "ab\ncd\n");
  EXPECT_EQ(join_records({}), "");
  EXPECT_EQ(month_file_name(745, 2000, 1), "S7450001.DAT");
  EXPECT_EQ(month_file_name(5, 1992, 12), "S0059212.DAT");
  EXPECT_EQ(month_file_name(1000, 2000, 1), "");
  EXPECT_EQ(month_file_name(745, 2000, 13), "");
}

// ---------------------------------------------------------------------------------------------
// Decoded records and the rules of consistent weather.

struct Value {
  bool ok = false;
  float v = 0.0f;
  int i = 0;
};

Value read(const Line& line, int ic1, int ic2) {
  CountingSink sink;
  const FldResult r = FLD200(line, ic1, ic2, sink);
  return {r.IST == IST_VALID, r.VAL, r.IVAL};
}

bool digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

long day_count(int y, int m, int d) {
  using namespace std::chrono;
  return sys_days(year_month_day(year(y), month(static_cast<unsigned>(m)),
                                 day(static_cast<unsigned>(d))))
      .time_since_epoch()
      .count();
}

// One observation record as the converter decodes it.
struct Obs {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  long step = 0;  // three-hour steps since 1970-01-01 00 UTC
  Value tt, td, tw, qfe, qff, u, ww, wind, rain, txtx, tntn, tgtg, sun;
  std::array<Value, 6> soil{};
};

// Decodes a type-2 record with a readable key; nothing for any other.
std::optional<Obs> decode(const std::string& rec) {
  if (rec.size() < 14 || rec[0] != '2') return std::nullopt;
  const std::string key = rec.substr(6, 8);
  if (!digits(key)) return std::nullopt;
  Obs o;
  const int yy = std::stoi(key.substr(0, 2));
  o.year = yy >= 51 ? 1900 + yy : 2000 + yy;
  o.month = std::stoi(key.substr(2, 2));
  o.day = std::stoi(key.substr(4, 2));
  o.hour = std::stoi(key.substr(6, 2));
  o.step = day_count(o.year, o.month, o.day) * 8 + o.hour / 3;
  const Line line(rec);
  o.tt = read(line, 31, 34);
  o.td = read(line, 36, 39);
  o.tw = read(line, 144, 147);
  o.qfe = read(line, 41, 44);
  o.qff = read(line, 46, 49);
  o.u = read(line, 148, 150);
  o.ww = read(line, 61, 62);
  o.wind = read(line, 21, 24);
  if (o.hour % 6 == 0) o.rain = read(line, 56, 58);
  if (o.hour == 15) o.txtx = read(line, 79, 82);
  if (o.hour == 3) o.tntn = read(line, 84, 87);
  if (o.hour == 6) o.tgtg = read(line, 90, 92);
  if (o.hour == 18) o.sun = read(line, 110, 112);
  if (o.hour == 3 || o.hour == 9 || o.hour == 15) {
    for (int d = 0; d < 6; ++d)
      o.soil[static_cast<size_t>(d)] = read(line, 165 + 5 * d, 168 + 5 * d);
  }
  return o;
}

struct StationData {
  int index = 0;
  double latitude = 0.0;
  double elevation = 0.0;
  bool knots = false;
  std::map<std::string, std::vector<std::string>> files;  // name -> records
  std::map<long, Obs> obs;                                // by step
};

// Astronomical day length in hours from sunrise to sunset (upper limb with refraction), by the
// CBM model of Forsythe and others (1995).
double daylength(double latitude, int year, int month, int day) {
  const double j = static_cast<double>(day_count(year, month, day) - day_count(year, 1, 1) + 1);
  const double theta = 0.2163108 + 2.0 * std::atan(0.9671396 * std::tan(0.00860 * (j - 186.0)));
  const double phi = std::asin(0.39795 * std::cos(theta));
  const double rad = std::numbers::pi / 180.0;
  const double x = (std::sin(0.8333 * rad) + std::sin(latitude * rad) * std::sin(phi)) /
                   (std::cos(latitude * rad) * std::cos(phi));
  return 24.0 - 24.0 / std::numbers::pi * std::acos(std::clamp(x, -1.0, 1.0));
}

// Saturation vapour pressure over water by the Magnus formula, hPa.
double magnus(double t) { return 6.112 * std::exp(17.62 * t / (243.12 + t)); }

struct Problem {
  long step;  // the observation, or 00 UTC of the day for a daily rule
  std::string rule;
};

std::string when(long step) {
  using namespace std::chrono;
  const year_month_day d{sys_days(days(step / 8))};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld UTC", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), 3 * (step % 8));
  return buf;
}

// Every rule of consistent weather that the decoded observations of a station break. Changes
// are checked between valid values three hours apart, so missing records and fields break the
// series; daily rules need the eight records of the day.
std::vector<Problem> problems(const StationData& s) {
  std::vector<Problem> out;
  struct Series {
    const char* name;
    Value Obs::*field;
    float limit;
    long last_step = -1000;
    float last = 0.0f;
    int run = 0;
  };
  std::array<Series, 3> series = {Series{"tt", &Obs::tt, 8.0f}, Series{"qff", &Obs::qff, 6.0f},
                                  Series{"qfe", &Obs::qfe, 6.0f}};
  std::map<long, std::vector<const Obs*>> by_day;
  for (const auto& [step, o] : s.obs) {
    by_day[step / 8].push_back(&o);
    auto add = [&out, at = step](const std::string& rule) { out.push_back({at, rule}); };
    if (o.tt.ok && o.td.ok && o.tw.ok) {
      if (o.td.v > o.tt.v) add("td>tt");
      if (o.tw.v > o.tt.v) add("tw>tt");
      if (o.td.v > o.tw.v) add("td>tw");
      const double u = 100.0 * magnus(o.td.v) / magnus(o.tt.v);
      if (!o.u.ok || std::abs(u - o.u.i) > 5.0) add("u");
      const HumResult h = HUMCAL(o.qfe.v, o.tt.v, o.tw.v);
      if (!o.qfe.ok || h.ISTAT != 1 || !(h.E > 0.0f)) add("e");
    }
    if (o.qfe.ok && o.qff.ok && o.tt.ok) {
      if (o.qfe.v >= o.qff.v) add("qfe>=qff");
      const double expected =
          o.qff.v * std::exp(-s.elevation / (29.27 * (o.tt.v + 273.15 + 0.00325 * s.elevation)));
      if (std::abs(o.qfe.v - expected) > 8.0) add("qfe-elevation");
    }
    for (Series& x : series) {
      const Value& v = o.*(x.field);
      if (!v.ok) continue;
      const bool next = x.last_step == step - 1;
      if (next && std::abs(v.v - x.last) >= x.limit) add(std::string(x.name) + " step");
      x.run = next && v.v == x.last ? x.run + 1 : 1;
      if (x.run == 13) add(std::string(x.name) + " flat");
      x.last_step = step;
      x.last = v.v;
    }
    const int speed = o.wind.i % 100;
    if (!o.wind.ok || speed > (s.knots ? 60 : 30)) add("wind");
  }
  for (const auto& [day, hours] : by_day) {
    if (hours.size() != 8) continue;
    auto add = [&out, at = day * 8](const std::string& rule) { out.push_back({at, rule}); };
    float lowest = 1e9f;
    float highest = -1e9f;
    bool wet_weather = false;
    bool any_weather = false;  // present weather 20-99: recent or present precipitation, fog
    float amount = 0.0f;
    bool reported = true;
    for (const Obs* o : hours) {
      lowest = std::min(lowest, o->tt.v);
      highest = std::max(highest, o->tt.v);
      wet_weather = wet_weather || (o->ww.i >= 50 && o->ww.i <= 99);
      any_weather = any_weather || o->ww.i >= 20;
      if (o->hour % 6 == 0) {
        reported = reported && o->rain.ok;
        amount += o->rain.ok ? o->rain.v : 0.0f;
      }
    }
    const Obs& h03 = *hours[1];
    const Obs& h06 = *hours[2];
    const Obs& h15 = *hours[5];
    const Obs& h18 = *hours[6];
    if (h15.txtx.v < highest - 0.5f) add("txtx");
    if (h03.tntn.v > lowest + 0.5f) add("tntn");
    if (h03.tntn.v > h15.txtx.v) add("tn>tx");
    if (h06.tgtg.v > h03.tntn.v + 2.0f) add("tgtg");
    if (!reported) add("rain missing");
    if (amount > 0.0f && !wet_weather) add("rain without ww");
    if (amount > 0.0f && !any_weather) add("rain on a day without weather");
    if (amount == 0.0f && wet_weather) add("ww without rain");
    if (!h18.sun.ok || h18.sun.v > daylength(s.latitude, h18.year, h18.month, h18.day)) add("sun");
  }
  return out;
}

std::string describe(const std::vector<Problem>& ps) {
  std::string s;
  for (const Problem& p : ps) s += when(p.step) + " " + p.rule + "\n";
  return s;
}

std::vector<std::string> split_lines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

std::vector<std::vector<std::string>> csv_rows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : split_lines(csv)) {
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        row.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// The decoded observations of a station from month records (a single month, in the library).
StationData station_of(const MonthOptions& opt) {
  StationData s;
  const Site site = opt.site ? *opt.site : default_site(opt.station);
  s.index = opt.station;
  s.latitude = site.latitude;
  s.elevation = site.elevation;
  s.knots = site.knots;
  for (const std::string& rec : month_records(opt)) {
    if (std::optional<Obs> o = decode(rec)) s.obs[o->step] = *o;
  }
  return s;
}

// An archive as monthgen wrote it: the stations file, every month file of every station
// folder, decoded.
struct Archive {
  std::vector<std::vector<std::string>> stations_rows;
  std::vector<std::vector<std::string>> fault_rows;
  std::vector<StationData> stations;
};

std::string slurp(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return {};
  std::string s;
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

Archive read_archive(const fs::path& dir) {
  Archive a;
  a.stations_rows = csv_rows(slurp(dir / "stations.csv"));
  a.fault_rows = csv_rows(slurp(dir / "faults.csv"));
  for (size_t r = 1; r < a.stations_rows.size(); ++r) {
    const std::vector<std::string>& row = a.stations_rows[r];
    if (row.size() != 6) continue;
    StationData s;
    s.index = std::stoi(row[0]);
    s.latitude = std::stod(row[2]);
    s.elevation = std::stod(row[4]);
    s.knots = row[5] == "kn";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir / row[0])) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
      std::vector<std::string> recs = split_lines(slurp(p));
      for (const std::string& rec : recs) {
        if (std::optional<Obs> o = decode(rec)) s.obs[o->step] = *o;
      }
      s.files[p.filename().string()] = std::move(recs);
    }
    a.stations.push_back(std::move(s));
  }
  return a;
}

e2e::Run monthgen(const TempDir& dir, const std::vector<std::string>& args) {
  return e2e::run(MONTHGEN_BIN, dir, "", args);
}

TEST(MonthGenWeather, SampleMonthsKeepEveryRule) {
  // And a July at a southern mountain station reporting knots: midwinter there.
  std::vector<MonthOptions> months = sample_months();
  months.push_back({104, "48", 2001, 7, 5, Site{-35.1, 23.3, 1500.0, true}});
  for (const MonthOptions& opt : months) {
    SCOPED_TRACE(testing::Message() << opt.station << " " << opt.year << "-" << opt.month);
    const std::vector<Problem> ps = problems(station_of(opt));
    EXPECT_TRUE(ps.empty()) << describe(ps);
  }
}

TEST(MonthGenWeather, MonthsOfAStationContinueOneAnother) {
  // The weather is that of the absolute time: December 2009 and January 2010 of one station
  // and seed form one series, the day at the turn of the year included.
  const MonthOptions dec{745, "48", 2009, 12, 11};
  const MonthOptions jan{745, "48", 2010, 1, 11};
  StationData s = station_of(dec);
  for (const auto& [step, o] : station_of(jan).obs) s.obs[step] = o;
  ASSERT_EQ(s.obs.size(), 2u * 248);
  const std::vector<Problem> ps = problems(s);
  EXPECT_TRUE(ps.empty()) << describe(ps);
}

// ---------------------------------------------------------------------------------------------
// Archives through the built monthgen.

TEST(MonthGenArchive, WritesAFolderPerStationAndTheStationsFile) {
  TempDir dir;
  const e2e::Run r =
      monthgen(dir, {"--archive", "arch", "--stations", "5", "--years", "2019-2019", "--lf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "") << "no progress in a pipe";
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(dir.file("arch"))) {
    top.insert(e.path().filename().string());
  }
  EXPECT_EQ(top, (std::set<std::string>{"101", "102", "103", "104", "105", "faults.csv",
                                        "stations.csv"}));
  for (int st = 101; st <= 105; ++st) {
    for (int m = 1; m <= 12; ++m) {
      const std::string name = "S" + std::to_string(st) + "19" + two_digits(m) + ".DAT";
      const std::string bytes = dir.read("arch/" + std::to_string(st) + "/" + name);
      const int days = m == 2 ? 28 : (m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31);
      ASSERT_EQ(bytes.size(), static_cast<size_t>(days) * 8 * 201) << name;
      EXPECT_EQ(bytes.find('\r'), std::string::npos) << name;
      EXPECT_EQ(bytes.substr(0, 12), "248" + std::to_string(st) + "19" + two_digits(m) + "01")
          << name;
    }
  }
  EXPECT_EQ(dir.read("arch/faults.csv"), "station,time,element,kind\r\n");

  const std::string stations = dir.read("arch/stations.csv");
  ASSERT_EQ(stations.substr(0, 63),
            "station,name,latitude,longitude,elevation_m,wind_speed_unit\r\n10");
  const std::vector<std::vector<std::string>> rows = csv_rows(stations);
  ASSERT_EQ(rows.size(), 6u);
  std::set<std::string> names;
  int high = 0;
  int knots = 0;
  int south = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), 6u) << i;
    EXPECT_EQ(row[0], std::to_string(100 + i));
    EXPECT_TRUE(std::all_of(row[1].begin(), row[1].end(), [](char c) { return std::isalpha(c); }))
        << row[1];
    names.insert(row[1]);
    const double lat = std::stod(row[2]);
    EXPECT_GE(std::abs(lat), 30.0);
    EXPECT_LE(std::abs(lat), 60.0);
    const double elevation = std::stod(row[4]);
    EXPECT_GE(elevation, 0.0);
    high += elevation >= 1000.0;
    EXPECT_TRUE(row[5] == "m/s" || row[5] == "kn") << row[5];
    knots += row[5] == "kn";
    south += lat < 0.0;
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_GE(high, 1);
  EXPECT_GE(knots, 1);
  EXPECT_GE(south, 1);
}

TEST(MonthGenArchive, CountFormWritesCountDistinctMonthsIntoTheFolder) {
  TempDir dir;
  const e2e::Run r = monthgen(dir, {"--archive", "flat", "30", "--seed", "9"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> keys;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.file("flat"))) {
    ++files;
    const std::string name = e.path().filename().string();
    ASSERT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(8), ".DAT");
    const std::string bytes = slurp(e.path());
    EXPECT_EQ(bytes.substr(3, 7), name.substr(1, 7)) << "the key of the first record";
    EXPECT_EQ(bytes.size() % 202, 0u);
    keys.insert(name);
  }
  EXPECT_EQ(files, 30);
  EXPECT_EQ(keys.size(), 30u);
}

TEST(MonthGenArchive, UsageErrorsWriteNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--archive", "a"},
      {"--archive", "a", "--stations", "3"},
      {"--archive", "a", "--stations", "0", "--years", "2019-2020"},
      {"--archive", "a", "--stations", "900", "--years", "2019-2020"},
      {"--archive", "a", "--stations", "3", "--years", "2020-2019"},
      {"--archive", "a", "--stations", "3", "--years", "1950-2019"},
      {"--archive", "a", "--stations", "3", "--years", "2019"},
      {"--archive", "a", "--stations", "3", "--years", "2019-2020", "out.dat"},
      {"--archive", "a", "--stations", "3", "--years", "2019-2020", "--station", "5"},
      {"--archive", "a", "5", "--faults"},
      {"--archive", "a", "0"},
      {"--archive", "a", "x"},
      {"--stations", "3", "--years", "2019-2020"},
      {"--faults", "out.dat"},
      {},
      {"--bogus", "out.dat"},
  };
  for (const std::vector<std::string>& args : cases) {
    TempDir dir;
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    const e2e::Run r = monthgen(dir, args);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.err.rfind("monthgen: ", 0), 0u) << shown << r.err;
    EXPECT_FALSE(dir.exists("a")) << shown;
    EXPECT_FALSE(dir.exists("out.dat")) << shown;
  }
}

TEST(MonthGenArchive, AFolderThatCannotBeMadeFailsNamingIt) {
  TempDir dir;
  dir.write("plain", "a file, not a folder");
  const e2e::Run r =
      monthgen(dir, {"--archive", "plain/arch", "--stations", "1", "--years", "2000-2000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("plain/arch"), std::string::npos) << r.err;
}

// The files under `root`, by relative path.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> t;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) t[fs::relative(e.path(), root).string()] = slurp(e.path());
  }
  return t;
}

TEST(MonthGenArchive, EqualOptionsGiveEqualBytesAndSeedsDiffer) {
  TempDir dir;
  const std::vector<std::string> base = {"--stations", "3", "--years", "2019-2020", "--faults"};
  auto with = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  ASSERT_EQ(monthgen(dir, with({"--archive", "one"}, base)).status, 0);
  ASSERT_EQ(monthgen(dir, with({"--archive", "two"}, base)).status, 0);
  ASSERT_EQ(monthgen(dir, with({"--archive", "seed", "--seed", "2"}, base)).status, 0);
  const auto one = tree(dir.file("one"));
  EXPECT_EQ(one.size(), 3u * 24 + 2);
  EXPECT_EQ(one, tree(dir.file("two")));
  const auto seed = tree(dir.file("seed"));
  ASSERT_EQ(seed.size(), one.size());
  int differing = 0;
  for (const auto& [name, bytes] : one) differing += seed.at(name) != bytes;
  EXPECT_GE(differing, 72) << "every month file differs";
}

// A clean archive of four stations (a lowland one, a mountain station, one in knots and one in
// the southern hemisphere) over three years that cross the turn of the century.
class CleanArchive : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    const e2e::Run r =
        monthgen(*dir_, {"--archive", "arch", "--stations", "4", "--years", "1999-2001"});
    ASSERT_EQ(r.status, 0) << r.err;
    archive_ = std::make_unique<Archive>(read_archive(dir_->file("arch")));
  }
  static void TearDownTestSuite() {
    archive_.reset();
    dir_.reset();
  }
  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<Archive> archive_;
};
std::unique_ptr<TempDir> CleanArchive::dir_;
std::unique_ptr<Archive> CleanArchive::archive_;

TEST_F(CleanArchive, EveryStationKeepsEveryRuleAcrossMonthsAndYears) {
  ASSERT_EQ(archive_->stations.size(), 4u);
  for (const StationData& s : archive_->stations) {
    SCOPED_TRACE(s.index);
    EXPECT_EQ(s.files.size(), 36u);
    EXPECT_EQ(s.obs.size(), static_cast<size_t>(3 * 365 + 1) * 8) << "every record decoded";
    const std::vector<Problem> ps = problems(s);
    EXPECT_TRUE(ps.empty()) << describe(ps);
  }
}

TEST_F(CleanArchive, SeasonsFollowTheHemisphereAndTheSoilIsDamped) {
  for (const StationData& s : archive_->stations) {
    SCOPED_TRACE(s.index);
    std::array<double, 13> sum{};
    std::array<int, 13> n{};
    double change05 = 0.0;
    double change100 = 0.0;
    int changes = 0;
    const Obs* before = nullptr;
    int calm = 0;
    int wet_reports = 0;
    for (const auto& [step, o] : s.obs) {
      sum[static_cast<size_t>(o.month)] += o.tt.v;
      ++n[static_cast<size_t>(o.month)];
      calm += o.wind.ok && o.wind.i == 0;
      wet_reports += o.rain.ok && o.rain.v > 0.0f;
      if (!o.soil[0].ok) continue;
      if (before && before->step == step - 2) {
        change05 += std::abs(o.soil[0].v - before->soil[0].v);
        change100 += std::abs(o.soil[5].v - before->soil[5].v);
        ++changes;
        EXPECT_LT(std::abs(o.soil[0].v - before->soil[0].v), 5.0f) << when(step);
      }
      before = &o;
    }
    const double january = sum[1] / n[1];
    const double july = sum[7] / n[7];
    if (s.latitude > 0.0) {
      EXPECT_GT(july, january + 10.0);
    } else {
      EXPECT_GT(january, july + 10.0);
    }
    ASSERT_GT(changes, 1000);
    EXPECT_LT(change100, change05 / 5.0) << "the deep soil hardly follows the day";
    EXPECT_GT(calm, 0);
    EXPECT_GT(wet_reports, 50);
  }
  // The mountain station's pressure is clearly lower.
  const StationData& high = archive_->stations[1];
  EXPECT_GE(high.elevation, 1000.0);
  for (const auto& [step, o] : high.obs) ASSERT_LT(o.qfe.v, 900.0f) << when(step);
}

TEST_F(CleanArchive, NoTwoStationMonthsAreAlike) {
  std::set<std::string> seen;
  size_t months = 0;
  for (const StationData& s : archive_->stations) {
    for (const auto& [name, recs] : s.files) {
      // The dry bulbs of the month, which every other station-month must differ from.
      std::string tts;
      for (const std::string& rec : recs) tts += rec.substr(30, 4);
      seen.insert(tts);
      ++months;
    }
  }
  EXPECT_EQ(seen.size(), months);
}

TEST_F(CleanArchive, ConvertsWithoutCancellation) {
  const e2e::Run r =
      e2e::run(CONVRT_BATCH_BIN, *dir_, "", {"--out", "tables", "--report", "report.csv", "arch"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("converted: 144"), std::string::npos) << r.out;
  const std::vector<std::vector<std::string>> rows = csv_rows(dir_->read("report.csv"));
  ASSERT_EQ(rows.size(), 145u);
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 5u);
    EXPECT_EQ(rows[i][1], "converted") << rows[i][0] << " " << rows[i][2];
    EXPECT_GE(std::stoi(rows[i][3]), 28) << rows[i][0];
    EXPECT_EQ(rows[i][4], "0") << rows[i][0];
  }
}

// ---------------------------------------------------------------------------------------------
// Planted faults.

class FaultedArchive : public testing::Test {
 protected:
  static ArchiveOptions options() {
    ArchiveOptions o;
    o.stations = 3;
    o.first_year = 2019;
    o.last_year = 2020;
    o.seed = 1;
    o.faults = true;
    return o;
  }
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    const e2e::Run r = monthgen(
        *dir_, {"--archive", "arch", "--stations", "3", "--years", "2019-2020", "--faults"});
    ASSERT_EQ(r.status, 0) << r.err;
    archive_ = std::make_unique<Archive>(read_archive(dir_->file("arch")));
    plan_ = std::make_unique<ArchivePlan>(plan_archive(options()));
  }
  static void TearDownTestSuite() {
    archive_.reset();
    plan_.reset();
    dir_.reset();
  }
  static const StationData& station(int index) {
    for (const StationData& s : archive_->stations) {
      if (s.index == index) return s;
    }
    static const StationData kNone;
    return kNone;
  }
  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<Archive> archive_;
  static std::unique_ptr<ArchivePlan> plan_;
};
std::unique_ptr<TempDir> FaultedArchive::dir_;
std::unique_ptr<Archive> FaultedArchive::archive_;
std::unique_ptr<ArchivePlan> FaultedArchive::plan_;

TEST_F(FaultedArchive, ManifestListsEveryKindOnceSpreadAndApart) {
  EXPECT_EQ(dir_->read("arch/faults.csv"), faults_csv(plan_->faults));
  const std::vector<std::vector<std::string>>& rows = archive_->fault_rows;
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"station", "time", "element", "kind"}));
  std::map<std::string, int> kinds;
  std::map<std::string, int> per_station;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 4u);
    ++kinds[rows[i][3]];
    ++per_station[rows[i][0]];
  }
  ASSERT_EQ(kinds.size(), kFaultKinds.size());
  for (FaultKind k : kFaultKinds) EXPECT_EQ(kinds[std::string(fault_name(k))], 1) << fault_name(k);
  EXPECT_EQ(per_station.size(), 3u);
  for (const auto& [st, n] : per_station) EXPECT_GE(n, 4) << st;

  // Rows in the form of their kind.
  for (size_t i = 1; i < rows.size(); ++i) {
    const Fault& f = plan_->faults[i - 1];
    const std::vector<std::string>& row = rows[i];
    EXPECT_EQ(row[3], fault_name(f.kind));
    EXPECT_EQ(row[2], fault_element(f.kind));
    char expected[40] = "";
    switch (fault_time(f.kind)) {
      case FaultTime::kObservation:
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:00:00Z", f.year, f.month,
                      f.day, f.hour);
        break;
      case FaultTime::kDate:
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02d", f.year, f.month, f.day);
        break;
      case FaultTime::kMonth:
        std::snprintf(expected, sizeof expected, "%04d-%02d", f.year, f.month);
        break;
    }
    EXPECT_EQ(row[1], expected) << row[3];
  }

  // Each fault has its month to itself, with no other fault in the month before or after;
  // the station copied by a duplicate month holds no fault in that month.
  for (const Fault& a : plan_->faults) {
    for (const Fault& b : plan_->faults) {
      if (&a == &b || a.station != b.station) continue;
      const int apart = std::abs((a.year * 12 + a.month) - (b.year * 12 + b.month));
      EXPECT_GE(apart, 2) << fault_name(a.kind) << " and " << fault_name(b.kind);
    }
    if (a.kind == FaultKind::kDuplicateMonth) {
      for (const Fault& b : plan_->faults) {
        EXPECT_FALSE(b.station == a.source && b.year == a.year && b.month == a.month);
      }
    }
  }
}

// The observation of a station at a step; fails the test when it is not there.
const Obs& obs_at(const StationData& s, long step) {
  static const Obs kNone;
  const auto it = s.obs.find(step);
  EXPECT_NE(it, s.obs.end()) << s.index << " " << when(step);
  return it == s.obs.end() ? kNone : it->second;
}

TEST_F(FaultedArchive, EachFaultHoldsWhatTheManifestSays) {
  for (const Fault& f : plan_->faults) {
    SCOPED_TRACE(testing::Message() << fault_name(f.kind) << " at " << f.station << " " << f.year
                                    << "-" << f.month << "-" << f.day << " " << f.hour);
    const StationData& s = station(f.station);
    const long day = f.day > 0 ? day_count(f.year, f.month, f.day) * 8 : 0;
    const long step = day + (f.hour > 0 ? f.hour / 3 : 0);
    const long last_step = s.obs.empty() ? 0 : s.obs.rbegin()->first;
    auto tt = [&](long k) { return obs_at(s, k).tt.v; };
    const std::string file = month_file_name(f.station, f.year, f.month);
    switch (f.kind) {
      case FaultKind::kTdAboveTt:
        EXPECT_NEAR(obs_at(s, step).td.v - tt(step), 3.0f, 0.01f);
        break;
      case FaultKind::kTwAboveTt:
        EXPECT_NEAR(obs_at(s, step).tw.v - tt(step), 2.0f, 0.01f);
        break;
      case FaultKind::kTnAboveTx:
        EXPECT_NEAR(obs_at(s, day + 1).tntn.v - obs_at(s, day + 5).txtx.v, 1.0f, 0.01f);
        break;
      case FaultKind::kTxBelowHourly: {
        float highest = -100.0f;
        for (long k = day; k < day + 8; ++k) highest = std::max(highest, tt(k));
        EXPECT_NEAR(obs_at(s, day + 5).txtx.v, highest - 3.0f, 0.01f);
        break;
      }
      case FaultKind::kTtJump:
        EXPECT_GE(tt(step) - tt(step - 1), 11.0f);
        EXPECT_EQ(last_step, day + 7) << "the end of the station's data";
        for (long k = step + 1; k <= last_step; ++k) EXPECT_LT(std::abs(tt(k) - tt(k - 1)), 8.0f);
        break;
      case FaultKind::kTtSpike:
        EXPECT_NEAR(tt(step) - std::max(tt(step - 1), tt(step + 1)), 12.0f, 0.01f);
        break;
      case FaultKind::kQffJump:
        EXPECT_GE(obs_at(s, step).qff.v - obs_at(s, step - 1).qff.v, 11.0f);
        EXPECT_EQ(last_step / 8, day_count(f.year, 12, 31)) << "the last month of the data";
        for (long k = step + 1; k <= last_step; ++k) {
          EXPECT_LT(std::abs(obs_at(s, k).qff.v - obs_at(s, k - 1).qff.v), 6.0f) << when(k);
        }
        break;
      case FaultKind::kFlatLine:
        for (long k = step; k < step + 40; ++k) EXPECT_EQ(tt(k), tt(step)) << when(k);
        EXPECT_NE(tt(step + 40), tt(step));
        break;
      case FaultKind::kQfeAboveQff:
        EXPECT_GE(s.elevation, 1000.0);
        EXPECT_GT(obs_at(s, step).qfe.v, obs_at(s, step).qff.v);
        break;
      case FaultKind::kRainWithoutWeather: {
        float amount = 0.0f;
        for (long k = day; k < day + 8; ++k) {
          EXPECT_LE(obs_at(s, k).ww.i, 19) << when(k);
          amount += obs_at(s, k).rain.v;
        }
        EXPECT_GT(amount, 0.0f);
        break;
      }
      case FaultKind::kWeatherWithoutRain: {
        int rain_codes = 0;
        for (long k = day; k < day + 8; ++k) {
          const Obs& o = obs_at(s, k);
          rain_codes += o.ww.i >= 61 && o.ww.i <= 65;
          if (o.hour % 6 == 0) {
            EXPECT_TRUE(o.rain.ok && o.rain.v == 0.0f) << "reports 0.0 at " << when(k);
          }
        }
        EXPECT_GE(rain_codes, 2);
        break;
      }
      case FaultKind::kSunAboveDaylength:
        EXPECT_GT(obs_at(s, day + 6).sun.v, daylength(s.latitude, f.year, f.month, f.day));
        break;
      case FaultKind::kTgAboveTn:
        EXPECT_GE(obs_at(s, day + 2).tgtg.v - obs_at(s, day + 1).tntn.v, 8.0f);
        break;
      case FaultKind::kDuplicateMonth: {
        const std::vector<std::string>& copy = s.files.at(file);
        const std::vector<std::string>& source =
            station(f.source).files.at(month_file_name(f.source, f.year, f.month));
        ASSERT_EQ(copy.size(), source.size());
        for (size_t i = 0; i < copy.size(); ++i) {
          EXPECT_EQ(copy[i].substr(3, 3), std::to_string(f.station));
          EXPECT_EQ(copy[i].substr(0, 3) + copy[i].substr(6),
                    source[i].substr(0, 3) + source[i].substr(6));
        }
        break;
      }
      case FaultKind::kRepeatedMonth: {
        const int py = f.month == 1 ? f.year - 1 : f.year;
        const int pm = f.month == 1 ? 12 : f.month - 1;
        const std::vector<std::string>& now = s.files.at(file);
        const std::vector<std::string>& before = s.files.at(month_file_name(f.station, py, pm));
        for (size_t i = 0; i < 10 * 8; ++i) {
          EXPECT_EQ(now[i].substr(0, 6) + now[i].substr(10),
                    before[i].substr(0, 6) + before[i].substr(10));
        }
        EXPECT_NE(now[80].substr(14), before[80].substr(14)) << "the 11th is the month's own";
        break;
      }
      case FaultKind::kEmptyMonth: {
        const std::vector<std::string>& recs = s.files.at(file);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0][0], '8');
        break;
      }
      case FaultKind::kCancelledMonth:
        EXPECT_EQ(s.files.at(file).size(), 8u * static_cast<size_t>(MONLEN(f.month, f.year)) - 1);
        break;
      case FaultKind::kFogVisibility: {
        EXPECT_EQ(obs_at(s, step).ww.i, 45);
        // Visibility code (columns 18-19) 60 or more: 10 km and more.
        const std::string& rec = s.files.at(file)[record_index(f.day, f.hour)];
        EXPECT_GE(std::stoi(rec.substr(17, 2)), 60);
        break;
      }
      case FaultKind::kRainExtraDigit:
        EXPECT_GE(obs_at(s, day).rain.v, 101.0f);
        EXPECT_LE(obs_at(s, day).rain.v, 189.0f);
        break;
      case FaultKind::kDamagedFields:
      case FaultKind::kKeyError:
        break;  // through the converter, below
      case FaultKind::kDigitTransposition:
      case FaultKind::kSignSlip:
      case FaultKind::kDecimalShiftX10:
      case FaultKind::kDecimalShiftDiv10:
      case FaultKind::kFahrenheitDay:
      case FaultKind::kWindOtherUnit:
      case FaultKind::kHumidityWrongColumn:
      case FaultKind::kBarometerBias:
        ADD_FAILURE() << fault_name(f.kind) << " is planted only when asked for";
        break;
    }
  }
}

TEST_F(FaultedArchive, RulesBreakOnlyWhereAFaultIsListed) {
  // The rule each value fault must be found by, at its observation or day.
  const std::map<FaultKind, std::string> rule = {
      {FaultKind::kTdAboveTt, "td>tt"},
      {FaultKind::kTwAboveTt, "tw>tt"},
      {FaultKind::kTnAboveTx, "tn>tx"},
      {FaultKind::kTxBelowHourly, "txtx"},
      {FaultKind::kTtJump, "tt step"},
      {FaultKind::kTtSpike, "tt step"},
      {FaultKind::kQffJump, "qff step"},
      {FaultKind::kFlatLine, "tt flat"},
      {FaultKind::kQfeAboveQff, "qfe>=qff"},
      {FaultKind::kRainWithoutWeather, "rain without ww"},
      {FaultKind::kWeatherWithoutRain, "ww without rain"},
      {FaultKind::kSunAboveDaylength, "sun"},
      {FaultKind::kTgAboveTn, "tgtg"},
  };
  std::set<std::pair<int, int>> fault_months;  // station, year * 12 + month
  for (const Fault& f : plan_->faults) fault_months.insert({f.station, f.year * 12 + f.month});
  for (const StationData& s : archive_->stations) {
    const std::vector<Problem> ps = problems(s);
    for (const Problem& p : ps) {
      const Obs& o = obs_at(s, p.step);
      EXPECT_TRUE(fault_months.count({s.index, o.year * 12 + o.month}))
          << s.index << " " << when(p.step) << " " << p.rule << " outside the faults' months";
    }
    for (const Fault& f : plan_->faults) {
      if (f.station != s.index || !rule.count(f.kind)) continue;
      const long day = day_count(f.year, f.month, f.day) * 8;
      const long step = fault_time(f.kind) == FaultTime::kDate ? day : day + f.hour / 3;
      const long until = f.kind == FaultKind::kFlatLine ? step + 40 : step;
      const bool found = std::any_of(ps.begin(), ps.end(), [&](const Problem& p) {
        return p.rule == rule.at(f.kind) && p.step >= step && p.step <= until;
      });
      EXPECT_TRUE(found) << fault_name(f.kind) << " not found at " << when(step);
    }
  }
}

TEST_F(FaultedArchive, ConvertsWithTheArchiveLevelFaultsShowing) {
  const e2e::Run r =
      e2e::run(CONVRT_BATCH_BIN, *dir_, "", {"--out", "tables", "--report", "report.csv", "arch"});
  EXPECT_EQ(r.status, 1) << "a cancelled month and a key error";
  std::map<std::string, std::vector<std::string>> by_file;
  for (const std::vector<std::string>& row : csv_rows(dir_->read("report.csv"))) {
    if (row.size() == 5 && row[0] != "path") by_file[fs::path(row[0]).filename().string()] = row;
  }
  ASSERT_EQ(by_file.size(), 72u);
  std::set<std::string> special;
  for (const Fault& f : plan_->faults) {
    const std::string file = month_file_name(f.station, f.year, f.month);
    const std::vector<std::string>& row = by_file[file];
    ASSERT_EQ(row.size(), 5u) << file;
    switch (f.kind) {
      case FaultKind::kEmptyMonth:
        EXPECT_EQ(row[1], "empty");
        EXPECT_TRUE(dir_->exists("tables/" + file.substr(0, 8) + ".EMP")) << file;
        break;
      case FaultKind::kCancelledMonth:
        EXPECT_EQ(row[1], "cancelled");
        EXPECT_EQ(row[2], "114 PROGRAM CANCELED");
        EXPECT_EQ(row[3], "14");
        break;
      case FaultKind::kDamagedFields:
        EXPECT_EQ(row[1], "converted");
        EXPECT_EQ(row[4], "3");
        break;
      case FaultKind::kKeyError:
        EXPECT_EQ(row[1], "error");
        EXPECT_NE(row[2].find("O6"), std::string::npos) << row[2];
        EXPECT_EQ(row[3], "11");
        break;
      case FaultKind::kTdAboveTt:
      case FaultKind::kTwAboveTt:
      case FaultKind::kTnAboveTx:
      case FaultKind::kTxBelowHourly:
      case FaultKind::kTtJump:
      case FaultKind::kTtSpike:
      case FaultKind::kQffJump:
      case FaultKind::kFlatLine:
      case FaultKind::kQfeAboveQff:
      case FaultKind::kRainWithoutWeather:
      case FaultKind::kWeatherWithoutRain:
      case FaultKind::kSunAboveDaylength:
      case FaultKind::kTgAboveTn:
      case FaultKind::kDuplicateMonth:
      case FaultKind::kRepeatedMonth:
      case FaultKind::kFogVisibility:
      case FaultKind::kRainExtraDigit:
      case FaultKind::kDigitTransposition:
      case FaultKind::kSignSlip:
      case FaultKind::kDecimalShiftX10:
      case FaultKind::kDecimalShiftDiv10:
      case FaultKind::kFahrenheitDay:
      case FaultKind::kWindOtherUnit:
      case FaultKind::kHumidityWrongColumn:
      case FaultKind::kBarometerBias:
        continue;
    }
    special.insert(file);
  }
  EXPECT_EQ(special.size(), 4u);
  for (const auto& [file, row] : by_file) {
    if (special.count(file)) continue;
    EXPECT_EQ(row[1], "converted") << file << " " << row[2];
    EXPECT_EQ(row[4], "0") << file;
  }
}

// ---------------------------------------------------------------------------------------------
// The realistic archive and the keying and instrument errors, through the library.

// The columns in which two records of the same station and time differ.
std::vector<int> differing_columns(const std::string& a, const std::string& b) {
  std::vector<int> out;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) out.push_back(static_cast<int>(i) + 1);
  }
  return out;
}

// The columns that realism may change: visibility, cloud cover and wind, dry bulb, dew point,
// sea-level pressure, the precipitation group and its indicator, weather, cloud types,
// humidity, the extremes and the daily wind.
bool realism_column(int col) {
  return col == 15 || (col >= 18 && col <= 24) || (col >= 31 && col <= 34) ||
         (col >= 36 && col <= 39) || (col >= 46 && col <= 49) || (col >= 55 && col <= 58) ||
         (col >= 61 && col <= 63) || (col >= 67 && col <= 69) || (col >= 148 && col <= 150) ||
         (col >= 79 && col <= 82) || (col >= 84 && col <= 87) || (col >= 151 && col <= 155);
}

TEST(MonthGenRealism, GapsTracesCalmsObscuredSkyAndPersistentWeatherInConsistentRecords) {
  ArchiveOptions o;
  o.stations = 3;  // m/s, a mountain station, knots
  o.first_year = 2001;
  o.last_year = 2002;
  const ArchivePlan clean = plan_archive(o);
  o.realistic = true;
  const ArchivePlan real = plan_archive(o);
  long obs = 0, blank_tt = 0, blank_td = 0, blank_u = 0, blank_qff = 0, days = 0, blank_tx = 0;
  long traces = 0, calms = 0, clean_calms = 0, obscured = 0, kept = 0, clean_kept = 0;
  for (size_t si = 0; si < 3; ++si) {
    for (int y = 2001; y <= 2002; ++y) {
      for (int m = 1; m <= 12; ++m) {
        const std::vector<std::string> a = archive_month_records(clean, si, y, m);
        const std::vector<std::string> b = archive_month_records(real, si, y, m);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < b.size(); ++k) {
          SCOPED_TRACE(b[k].substr(0, 14));
          ASSERT_EQ(a[k].substr(0, 14), b[k].substr(0, 14));
          for (int col : differing_columns(a[k], b[k])) EXPECT_TRUE(realism_column(col)) << col;
          const Line line(b[k]);
          ++obs;
          // Every field is valid or blank, never unreadable; the diagnostic listing stays empty.
          for (const Field& f : fields()) {
            if (!carries(f, static_cast<int>(k % 8) * 3) || f.ic1 == 56) continue;
            CountingSink sink;
            const FldResult r = FLD200(line, f.ic1, f.ic2, sink);
            EXPECT_NE(r.IST, IST_MISSING) << f.name;
            EXPECT_EQ(sink.lines, 0) << f.name;
          }
          const std::optional<Obs> d = decode(b[k]);
          ASSERT_TRUE(d);
          if (d->tt.ok && d->td.ok) {
            EXPECT_LE(d->td.v, d->tt.v);
          }
          if (d->tt.ok) {
            EXPECT_LE(d->tw.v, d->tt.v);
          }
          blank_tt += b[k].substr(30, 4) == "    ";
          blank_td += b[k].substr(35, 4) == "    ";
          blank_qff += b[k].substr(45, 4) == "    ";
          blank_u += b[k].substr(147, 3) == "   ";
          traces += d->rain.ok && d->rain.v < 0.02f;
          calms += b[k].substr(20, 4) == "0000";
          clean_calms += a[k].substr(20, 4) == "0000";
          if (b[k][19] == '9') {
            ++obscured;
            EXPECT_TRUE(d->ww.i == 43 || d->ww.i == 45 || d->ww.i == 47) << d->ww.i;
            EXPECT_EQ(b[k].substr(66, 3), "   ");
          }
          if (d->hour == 15) {
            ++days;
            blank_tx += b[k].substr(78, 4) == "    ";
          }
          if (k % 8 != 0) {
            const auto same = [](const std::string& now, const std::string& before) {
              const std::string w = now.substr(60, 2);
              return w >= "01" && w <= "03" && w == before.substr(60, 2);
            };
            kept += same(b[k], b[k - 1]);
            clean_kept += same(a[k], a[k - 1]);
          }
        }
      }
    }
  }
  for (long blanks : {blank_tt, blank_td, blank_qff, blank_u}) {
    EXPECT_GT(blanks, obs / 300);
    EXPECT_LT(blanks, obs / 50);
  }
  EXPECT_GT(blank_tx, 0);
  EXPECT_LT(blank_tx, days / 30);
  EXPECT_GT(traces, days / 100) << "traces on some dry days";
  EXPECT_GT(calms, clean_calms + obs / 200) << "calms at light winds";
  EXPECT_GT(obscured, 0);
  EXPECT_GT(kept, clean_kept + clean_kept / 4) << "the sky's code kept from one hour to the next";
}

// One station-month's records with and without the faults of `plan`.
struct MonthPair {
  std::vector<std::string> clean, keyed;
};

TEST(MonthGenFaults, KeyingAndInstrumentErrorsChangeOnlyTheKeyedValue) {
  ArchiveOptions o;
  o.stations = 4;
  o.first_year = 2001;
  o.last_year = 2005;
  const ArchivePlan clean = plan_archive(o);
  o.faults = true;
  o.kinds.assign(kKeyingFaultKinds.begin(), kKeyingFaultKinds.end());
  o.fault_count = 2;
  const ArchivePlan plan = plan_archive(o);
  std::map<FaultKind, int> planted;
  for (const Fault& f : plan.faults) ++planted[f.kind];
  for (FaultKind k : kKeyingFaultKinds) EXPECT_EQ(planted[k], 2) << fault_name(k);
  EXPECT_EQ(fault_kind_named("barometer_bias"), FaultKind::kBarometerBias);
  EXPECT_EQ(fault_kind_named("calm_with_speed"), std::nullopt);
  const std::string csv = faults_csv(plan.faults);
  EXPECT_NE(csv.find(",ff,wind_other_unit\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",u,humidity_wrong_column\r\n"), std::string::npos) << csv;

  const auto month = [&](const Fault& f, int add) {
    const size_t si = static_cast<size_t>(f.station - 101);
    const int mi = f.year * 12 + f.month - 1 + add;
    return MonthPair{archive_month_records(clean, si, mi / 12, mi % 12 + 1),
                     archive_month_records(plan, si, mi / 12, mi % 12 + 1)};
  };
  const auto value = [](const std::string& rec, int ic1, int ic2) {
    return read(Line(rec), ic1, ic2);
  };
  for (const Fault& f : plan.faults) {
    SCOPED_TRACE(std::string(fault_name(f.kind)) + " " + std::to_string(f.station) + " " +
                 std::to_string(f.year) + "-" + std::to_string(f.month));
    const MonthPair p = month(f, 0);
    ASSERT_EQ(p.clean.size(), p.keyed.size());
    // The records and columns that differ.
    std::map<size_t, std::vector<int>> changed;
    for (size_t k = 0; k < p.clean.size(); ++k) {
      const std::vector<int> cols = differing_columns(p.clean[k], p.keyed[k]);
      if (!cols.empty()) changed[k] = cols;
    }
    const size_t at = f.day > 0 ? record_index(f.day, f.hour < 0 ? 15 : f.hour) : 0;
    const auto only = [&](int ic1, int ic2) {
      ASSERT_EQ(changed.size(), 1u);
      ASSERT_EQ(changed.begin()->first, at);
      for (int col : changed.begin()->second) {
        EXPECT_TRUE(col >= ic1 && col <= ic2) << col;
      }
    };
    const Value before_tt = value(p.clean[at], 31, 34), after_tt = value(p.keyed[at], 31, 34);
    const Value before_tx = value(p.clean[at], 79, 82), after_tx = value(p.keyed[at], 79, 82);
    switch (f.kind) {
      case FaultKind::kDigitTransposition: {
        only(31, 34);
        const int a = std::abs(before_tt.i), swapped = a - a % 100 + a % 10 * 10 + a / 10 % 10;
        EXPECT_EQ(std::abs(after_tt.i), swapped);
        EXPECT_EQ(after_tt.i < 0, before_tt.i < 0);
        EXPECT_GE(std::abs(after_tt.i - before_tt.i), 18);
        break;
      }
      case FaultKind::kSignSlip:
        only(31, 34);
        EXPECT_EQ(after_tt.i, -before_tt.i);
        break;
      case FaultKind::kDecimalShiftX10:
        only(31, 34);
        EXPECT_EQ(after_tt.i, 10 * before_tt.i);
        break;
      case FaultKind::kDecimalShiftDiv10:
        only(79, 82);
        EXPECT_EQ(after_tx.i, static_cast<int>(std::lround(before_tx.i / 10.0)));
        break;
      case FaultKind::kFahrenheitDay:
        only(79, 82);
        EXPECT_EQ(after_tx.i, static_cast<int>(std::lround(18.0 * before_tx.i / 10.0 + 320.0)));
        break;
      case FaultKind::kHumidityWrongColumn: {
        only(148, 150);
        const int keyed = std::max(1, static_cast<int>(std::lround(std::abs(before_tt.v))));
        EXPECT_EQ(value(p.keyed[at], 148, 150).i, keyed);
        EXPECT_GT(std::abs(value(p.clean[at], 148, 150).i - keyed), 15);
        break;
      }
      case FaultKind::kWindOtherUnit: {
        const bool knots = plan.stations[static_cast<size_t>(f.station - 101)].site.knots;
        for (size_t k = 0; k < p.clean.size(); ++k) {
          const int s0 = value(p.clean[k], 21, 24).i % 100, s1 = value(p.keyed[k], 21, 24).i % 100;
          const int want = s0 == 0 ? 0
                           : knots ? std::max(1, static_cast<int>(std::lround(s0 / 1.944)))
                                   : static_cast<int>(std::lround(s0 * 1.944));
          EXPECT_EQ(s1, want) << k;
          for (int col : differing_columns(p.clean[k], p.keyed[k])) {
            // The speeds, and the daily wind: its speed and, where two speeds now round alike,
            // the direction of the first of them.
            EXPECT_TRUE((col >= 23 && col <= 24) || (col >= 151 && col <= 155)) << col;
          }
        }
        break;
      }
      case FaultKind::kBarometerBias:
        for (int add = 0; add <= kBarometerBiasMonths; ++add) {
          const MonthPair q = month(f, add);
          for (size_t k = 0; k < q.clean.size(); ++k) {
            const float shift = add < kBarometerBiasMonths ? 6.0f : 0.0f;
            EXPECT_NEAR(value(q.keyed[k], 46, 49).v - value(q.clean[k], 46, 49).v, shift, 0.01f);
            EXPECT_NEAR(value(q.keyed[k], 41, 44).v - value(q.clean[k], 41, 44).v, shift, 0.01f);
          }
        }
        break;
      case FaultKind::kTdAboveTt:
      case FaultKind::kTwAboveTt:
      case FaultKind::kTnAboveTx:
      case FaultKind::kTxBelowHourly:
      case FaultKind::kTtJump:
      case FaultKind::kTtSpike:
      case FaultKind::kQffJump:
      case FaultKind::kFlatLine:
      case FaultKind::kQfeAboveQff:
      case FaultKind::kRainWithoutWeather:
      case FaultKind::kWeatherWithoutRain:
      case FaultKind::kSunAboveDaylength:
      case FaultKind::kTgAboveTn:
      case FaultKind::kDuplicateMonth:
      case FaultKind::kRepeatedMonth:
      case FaultKind::kEmptyMonth:
      case FaultKind::kCancelledMonth:
      case FaultKind::kDamagedFields:
      case FaultKind::kKeyError:
      case FaultKind::kFogVisibility:
      case FaultKind::kRainExtraDigit:
        ADD_FAILURE() << "not asked for";
        break;
    }
  }
}

TEST(MonthGenArchive, FaultKindsAndCountFromTheCommandLine) {
  TempDir dir;
  e2e::Run r =
      monthgen(dir, {"--archive", "a", "--stations", "2", "--years", "2001-2002", "--realistic",
                     "--faults", "--fault-kinds", "sign_slip,flat_line", "--fault-count", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::vector<std::string>> rows = csv_rows(dir.read("a/faults.csv"));
  std::map<std::string, int> kinds;
  for (size_t i = 1; i < rows.size(); ++i) ++kinds[rows[i].back()];
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"flat_line", 3}, {"sign_slip", 3}}));
  r = monthgen(dir, {"--archive", "b", "--stations", "2", "--years", "2001-2002", "--faults",
                     "--fault-kinds", "sign_slip,calm_with_speed"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no fault kind \"calm_with_speed\""), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("b"));
  r = monthgen(dir, {"--archive", "c", "5", "--realistic"});
  EXPECT_EQ(r.status, 2) << "the flat form has no realism";
}

}  // namespace
}  // namespace convrt::gen
