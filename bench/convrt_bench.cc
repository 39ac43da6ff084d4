// Micro and in-memory benchmarks of the per-record path: the field decoder, the decoding of a
// record into the day table, the day line, the humidity computation and a whole month.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/memory_platform.h"
#include "common/output.h"
#include "common/record.h"
#include "decode/fld200.h"
#include "driver/conversion.h"
#include "driver/convrt.h"
#include "driver/record_reader.h"
#include "month_gen.h"
#include "psychro/humidity.h"
#include "table/day_table.h"
#include "table/day_writer.h"
#include "table/elements.h"

namespace {

using convrt::Line;

// The benchmark month: January 2000 at station 745, 31 days of eight observations, the same
// options the bundled sample is made with.
const convrt::gen::MonthOptions kMonth{};
constexpr int kDays = 31;
constexpr int kRecords = kDays * 8;
constexpr const char* kInputName = "S7450001.DAT";
constexpr const char* kTableName = "S7450001.EXL";

const std::vector<std::string>& month_records() {
  static const std::vector<std::string> records = convrt::gen::month_records(kMonth);
  return records;
}

const std::string& month_file() {
  static const std::string bytes = convrt::gen::join_records(month_records());
  return bytes;
}

const std::vector<Line>& month_lines() {
  static const std::vector<Line> lines = [] {
    std::vector<Line> v;
    for (const std::string& r : month_records()) v.emplace_back(r);
    return v;
  }();
  return lines;
}

// An output file that keeps nothing but the count of bytes it was given.
class DiscardFile : public convrt::OutFile {
 public:
  explicit DiscardFile(uint64_t& bytes) : bytes_(bytes) {}
  bool write(std::string_view b) override {
    bytes_ += b.size();
    return true;
  }
  bool close() override { return true; }

 private:
  uint64_t& bytes_;
};

// A diagnostic listing that counts its lines; the generated months never fill it.
class CountingListing : public convrt::LineSink {
 public:
  void write_line(const convrt::LineBuilder&) override { ++lines; }
  uint64_t lines = 0;
};

// The element fields of the record, each with the observation hour whose record carries it:
// fifteen of every hour (taken from the 00 UTC record here), the six soil depths, then the
// fields of the daily block.
struct Field {
  int32_t ic1, ic2;
  int hour;
};
constexpr std::array<Field, 28> kFields{{
    {18, 19, 0},    {20, 20, 0},   {21, 24, 0},   {31, 34, 0},    {36, 39, 0},   {41, 44, 0},
    {46, 49, 0},    {61, 62, 0},   {63, 63, 0},   {64, 64, 0},    {67, 67, 0},   {68, 68, 0},
    {69, 69, 0},    {144, 147, 0}, {148, 150, 0}, {165, 168, 3},  {170, 173, 3}, {175, 178, 3},
    {180, 183, 3},  {185, 188, 3}, {190, 193, 3}, {56, 58, 6},    {90, 92, 6},   {104, 106, 6},
    {110, 112, 18}, {84, 87, 3},   {79, 82, 15},  {151, 155, 21},
}};

const Line& record_of(int day, int hour) {
  return month_lines()[static_cast<size_t>((day - 1) * 8 + hour / 3)];
}

// FLD200 over the 28 element fields, each in the record of the hour that carries it; the
// A rate counter of `count` items and its inverse, the time per item.
void rate_and_time(benchmark::State& state, const char* rate, const char* time, double count) {
  state.counters[rate] = benchmark::Counter(count, benchmark::Counter::kIsRate);
  state.counters[time] =
      benchmark::Counter(count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// generator's records decode every one of them as valid.
void BM_FLD200_Fields(benchmark::State& state) {
  CountingListing listing;
  std::array<const Line*, 28> lines{};
  for (size_t i = 0; i < kFields.size(); ++i) lines[i] = &record_of(1, kFields[i].hour);
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (convrt::FLD200(*lines[i], kFields[i].ic1, kFields[i].ic2, listing).IST !=
        convrt::IST_VALID) {
      state.SkipWithError("a field of the generated month does not decode as valid");
      return;
    }
  }
  for (auto _ : state) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      const convrt::FldResult r =
          convrt::FLD200(*lines[i], kFields[i].ic1, kFields[i].ic2, listing);
      benchmark::DoNotOptimize(r);
    }
  }
  rate_and_time(state, "fields/s", "ns/field",
                static_cast<double>(static_cast<size_t>(state.iterations()) * kFields.size()));
}
BENCHMARK(BM_FLD200_Fields);

// GETELM and COMPHR for each record of the month in turn, with CLRDAY at the start of each day
// and ENDDAY after its last record as the reading loop does.
void BM_GETELM_COMPHR(benchmark::State& state) {
  CountingListing listing;
  convrt::DayTable t;
  convrt::HourFields f{};
  for (auto _ : state) {
    for (int32_t day = 1; day <= kDays; ++day) {
      convrt::CLRDAY(t);
      for (int32_t slot = 1; slot <= 8; ++slot) {
        const Line& line = record_of(day, 3 * (slot - 1));
        convrt::GETELM(line, slot, day, t, f, listing);
        convrt::COMPHR(slot, t, f);
      }
      convrt::ENDDAY(t);
      benchmark::DoNotOptimize(t);
    }
  }
  if (listing.lines != 0)
    state.SkipWithError("the generated month wrote diagnostic listing entries");
  rate_and_time(state, "records/s", "ns/record",
                static_cast<double>(state.iterations() * kRecords));
}
BENCHMARK(BM_GETELM_COMPHR);

// WRDAY of one complete day (day 1 of the month) into a buffered output, line after line.
void BM_WRDAY(benchmark::State& state) {
  uint64_t written = 0;
  convrt::TextOutput table("table", std::make_unique<DiscardFile>(written));
  convrt::DayTable t;
  convrt::HourFields f{};
  CountingListing listing;
  convrt::CLRDAY(t);
  for (int32_t slot = 1; slot <= 8; ++slot) {
    convrt::GETELM(record_of(1, 3 * (slot - 1)), slot, 1, t, f, listing);
    convrt::COMPHR(slot, t, f);
  }
  convrt::ENDDAY(t);
  if (listing.lines != 0) {
    state.SkipWithError("day 1 of the generated month wrote diagnostic listing entries");
    return;
  }
  const Line& last = record_of(1, 21);
  for (auto _ : state) convrt::WRDAY(t, last, kMonth.year, 1, table);
  table.close();
  state.SetBytesProcessed(static_cast<int64_t>(written));
  rate_and_time(state, "lines/s", "ns/line", static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WRDAY);

// HUMCAL over the psychrometer readings (station pressure, dry and wet bulb of every hour) of
// the benchmark month, a winter month whose wet bulb is mostly iced, and of July of the same
// station, whose wet bulb is not.
void BM_HUMCAL(benchmark::State& state) {
  struct Reading {
    float pres, tt, tw;
  };
  CountingListing listing;
  std::vector<Reading> readings;
  convrt::gen::MonthOptions july = kMonth;
  july.month = 7;
  for (const std::vector<std::string>& month :
       {month_records(), convrt::gen::month_records(july)}) {
    for (const std::string& record : month) {
      const Line line(record);
      const auto qfe = convrt::FLD200(line, 41, 44, listing);
      const auto tt = convrt::FLD200(line, 31, 34, listing);
      const auto tw = convrt::FLD200(line, 144, 147, listing);
      readings.push_back({qfe.VAL, tt.VAL, tw.VAL});
    }
  }
  size_t iced = 0;
  for (const Reading& r : readings) iced += r.tw < 0.0f ? 1 : 0;
  for (auto _ : state) {
    for (const Reading& r : readings) {
      const convrt::HumResult h = convrt::HUMCAL(r.pres, r.tt, r.tw);
      benchmark::DoNotOptimize(h);
    }
  }
  rate_and_time(state, "calls/s", "ns/call",
                static_cast<double>(static_cast<size_t>(state.iterations()) * readings.size()));
  state.counters["iced%"] =
      100.0 * static_cast<double>(iced) / static_cast<double>(readings.size());
}
BENCHMARK(BM_HUMCAL);

void month_counters(benchmark::State& state, uint64_t table_bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(month_file().size()));
  state.counters["records/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRecords), benchmark::Counter::kIsRate);
  state.counters["out_bytes/s"] =
      benchmark::Counter(static_cast<double>(table_bytes), benchmark::Counter::kIsRate);
}

// A whole 31-day month through convert_month: reading the records, every key check, the day
// processing and the day lines into a table file held in memory. The dialogue and the header
// are not part of it.
void BM_ConvertMonth(benchmark::State& state) {
  convrt::MemoryFileSystem fs;
  fs.files[kInputName] = month_file();
  convrt::MemoryConsole console;
  convrt::Screen screen(console);
  uint64_t table_bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<convrt::InFile> input = fs.open_read(kInputName);
    std::string why;
    convrt::TextOutput table(kTableName, fs.create(kTableName, why));
    convrt::FirstUseNames names({}, screen, fs);
    const convrt::ConversionReport report =
        convrt::convert_month(*input, kMonth.station, kMonth.year, kMonth.month, table, names);
    table.close();
    if (report.ending != convrt::LoopEnding::kSuccess || report.days_written != kDays ||
        report.listing_entries != 0) {
      state.SkipWithError("the generated month did not convert cleanly");
      break;
    }
    table_bytes += fs.files[kTableName].size();
  }
  month_counters(state, table_bytes);
}
BENCHMARK(BM_ConvertMonth);

// The whole program in memory: run_convrt with the typed name, the banner, the header, the
// month and the end message.
void BM_RunConvrtInMemory(benchmark::State& state) {
  convrt::MemoryFileSystem fs;
  fs.files[kInputName] = month_file();
  convrt::RecordingShell shell;
  const std::vector<std::string> args;
  uint64_t table_bytes = 0;
  for (auto _ : state) {
    convrt::MemoryConsole console(std::string(kInputName) + "\n");
    const int status = convrt::run_convrt(console, fs, shell, args);
    if (status != 0 || console.screen.find("End Of Program With Successful") == std::string::npos) {
      state.SkipWithError("the generated month did not convert cleanly");
      break;
    }
    table_bytes += fs.files[kTableName].size();
  }
  month_counters(state, table_bytes);
}
BENCHMARK(BM_RunConvrtInMemory);

// The floor of the in-memory month: the records read as the converter reads them and as many
// bytes written through the same buffered output as a converted month produces, with no
// decoding and no formatting.
void BM_MonthReadWriteOnly(benchmark::State& state) {
  convrt::MemoryFileSystem fs;
  fs.files[kInputName] = month_file();
  std::string day_line(static_cast<size_t>(convrt::catalogue::kDayLineLength), ' ');
  uint64_t table_bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<convrt::InFile> input = fs.open_read(kInputName);
    std::string why;
    convrt::TextOutput table(kTableName, fs.create(kTableName, why));
    convrt::RecordReader reader(*input);
    Line line;
    int records = 0;
    while (reader.next(line) == convrt::RecordReader::Status::kRecord) {
      if (++records % 8 == 0) {
        day_line.replace(0, 12, line.columns(1, 12));
        table.write_text(day_line);
        table.write_text("\r\n");
      }
    }
    table.close();
    if (records != kRecords) {
      state.SkipWithError("the generated month did not read as 248 records");
      break;
    }
    table_bytes += fs.files[kTableName].size();
  }
  month_counters(state, table_bytes);
}
BENCHMARK(BM_MonthReadWriteOnly);

}  // namespace
