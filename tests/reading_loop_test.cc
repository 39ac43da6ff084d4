// The reading loop through a whole in-memory run: record checks, cancellations, the empty
// month, the end checks and the ways a file's bytes become records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/memory_platform.h"
#include "driver/convrt.h"
#include "e2e.h"
#include "month_gen.h"
#include "test_support.h"

namespace convrt {
namespace {

using Records = std::vector<std::string>;

struct Outcome {
  int status;
  std::string screen;  // after the banner
  std::string errors;
  std::vector<std::string> table;  // lines of the table file, without CR LF
  std::string empty_file;          // the empty-month file named by the first argument
};

Outcome convert(const std::string& name, const std::string& bytes,
                const std::vector<std::string>& args = {"listing.out"}) {
  MemoryFileSystem fs;
  fs.files[name] = bytes;
  MemoryConsole console(name + "\n");
  RecordingShell shell;
  Outcome o;
  o.status = run_convrt(console, fs, shell, args);
  const std::string banner = e2e::banner();
  o.screen = console.screen.substr(0, banner.size()) == banner
                 ? console.screen.substr(banner.size())
                 : console.screen;
  o.errors = console.errors;
  o.table = e2e::crlf_lines(fs.files[name.substr(0, 8) + ".EXL"]);
  if (!args.empty()) o.empty_file = fs.files[args[0]];
  return o;
}

Records january(int station = 745, int year = 2000, int month = 1) {
  gen::MonthOptions o;
  o.station = station;
  o.year = year;
  o.month = month;
  return gen::month_records(o);
}

constexpr char kBad1[] = "  Invalid Record In Input File Column 1-14";
constexpr char kBad2[] = "  Please Quality Control This File with Program Brelvane";

// The table holds the header, `days` day lines and then the three message lines.
void expect_cancelled(const Outcome& o, size_t days, const std::string& third,
                      const std::string& message) {
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.screen, message + "\n");
  ASSERT_EQ(o.table.size(), 2 + days + 3);
  for (size_t i = 0; i < days; ++i) EXPECT_EQ(o.table[2 + i].size(), 823u) << i;
  EXPECT_EQ(o.table[2 + days], kBad1);
  EXPECT_EQ(o.table[3 + days], kBad2);
  EXPECT_EQ(o.table[4 + days], third);
}

void expect_success(const Outcome& o, size_t days) {
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(o.screen, "End Of Program With Successful \n");
  ASSERT_EQ(o.table.size(), 2 + days);
  for (size_t i = 0; i < days; ++i) EXPECT_EQ(o.table[2 + i].size(), 823u) << i;
}

TEST(ReadingLoop, CompleteMonthsOfEveryLength) {
  expect_success(convert("S7450001.DAT", gen::join_records(january())), 31);
  struct Case {
    const char* name;
    int year, month, days;
  };
  const Case cases[] = {{"S7459702.DAT", 1997, 2, 28}, {"S7459202.DAT", 1992, 2, 29},
                        {"S7450002.DAT", 2000, 2, 29}, {"S7450402.DAT", 2004, 2, 29},
                        {"S7450102.DAT", 2001, 2, 28}, {"S7450004.DAT", 2000, 4, 30}};
  for (const Case& c : cases) {
    const Records r = january(745, c.year, c.month);
    ASSERT_EQ(r.size(), static_cast<size_t>(c.days) * 8) << c.name;
    expect_success(convert(c.name, gen::join_records(r)), static_cast<size_t>(c.days));
  }
  // A February 2000 file holding only 28 days is incomplete.
  const Records feb = january(745, 2000, 2);
  expect_cancelled(convert("S7450002.DAT", gen::join_records(first_n(feb, 224))), 28, "",
                   " PROGRAM CANCELED");
}

TEST(ReadingLoop, RecordsAfterTheLastDayAreNeverRead) {
  Records r = january();
  r.push_back(gen::key_record('2', 745, 0, 2, 1, 0));
  r.push_back("2XX74500AB0100");  // would be an input-conversion error if it were read
  expect_success(convert("S7450001.DAT", gen::join_records(r)), 31);
}

TEST(ReadingLoop, InputEndingEarly) {
  const Records r = january();
  expect_cancelled(
      convert("S7450001.DAT", gen::join_records(first_n(r, gen::record_index(20, 21) + 1))), 20, "",
      " PROGRAM CANCELED");
  expect_cancelled(
      convert("S7450001.DAT", gen::join_records(first_n(r, gen::record_index(31, 12) + 1))), 30, "",
      " PROGRAM CANCELED");
}

// Each case spoils January's records; the run is cancelled with 114 after the complete days
// before the day of the record out of place, which the third message line names.
TEST(ReadingLoop, RecordsOutOfPlace) {
  const Records full = january();
  const struct {
    const char* what;
    std::function<void(Records&)> spoil;
    size_t days;
    const char* third;
  } cases[] = {
      {"a missing 06 UTC record on day 5: the 09 UTC record arrives in its slot",
       [](Records& r) { r.erase(r.begin() + static_cast<long>(gen::record_index(5, 6))); }, 4,
       "   2000    1    5"},
      {"a duplicated record",
       [&full](Records& r) {
         r.insert(r.begin() + static_cast<long>(gen::record_index(3, 3)),
                  full[gen::record_index(3, 3)]);
       },
       2, "   2000    1    3"},
      {"two records swapped",
       [](Records& r) { std::swap(r[gen::record_index(7, 6)], r[gen::record_index(7, 9)]); }, 6,
       "   2000    1    7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Records r = full;
    c.spoil(r);
    expect_cancelled(convert("S7450001.DAT", gen::join_records(r)), c.days, c.third,
                     "114 PROGRAM CANCELED");
  }
}

TEST(ReadingLoop, RecordOfAnotherStation) {
  Records r = january(745, 2005, 1);
  r[gen::record_index(10, 0)] = january(746, 2005, 1)[gen::record_index(10, 0)];
  expect_cancelled(convert("S7450501.DAT", gen::join_records(r)), 9, "   745 2005    1",
                   "110 PROGRAM CANCELED");
}

TEST(ReadingLoop, FirstRecordOfAnotherMonthIsTheOnlyOneRead) {
  Records r = january(745, 2000, 2);
  r[1] = "2XX74500AB0103";  // never read
  expect_cancelled(convert("S7450001.DAT", gen::join_records(r)), 0, "   745 2000    1",
                   "410 PROGRAM CANCELED");
}

// A record of the wrong type cancels the run with 1 after the complete days before its day.
TEST(ReadingLoop, RecordTypes) {
  const struct {
    const char* what;
    size_t record;  // index of the record whose type column is changed
    char type;
    size_t days;
    const char* third;
  } cases[] = {
      {"a blank type column reads as type 0", gen::record_index(2, 9), ' ', 1, "   2000    1    2"},
      {"type 8 anywhere but first", gen::record_index(1, 3), '8', 0, "   2000    1    1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Records r = january();
    r[c.record][0] = c.type;
    expect_cancelled(convert("S7450001.DAT", gen::join_records(r)), c.days, c.third,
                     "1 PROGRAM CANCELED");
  }
}

TEST(ReadingLoop, EmptyMonth) {
  gen::MonthOptions o;
  o.month = 4;
  const std::string rec = gen::empty_month_record(o);
  ASSERT_EQ(rec.substr(0, 14), "84874500043021");
  {  // right day and hour: the header only, success, and nothing after the record read
    const Outcome out =
        convert("S7450004.DAT", gen::join_records({rec, "2XX74500AB0100"}), {"empty.out"});
    expect_success(out, 0);
    EXPECT_EQ(e2e::crlf_lines(out.empty_file).size(), 30u);
  }
  for (const char* keys : {"84874500042921", "84874500043018"}) {  // another day or hour
    const Outcome out = convert("S7450004.DAT", std::string(keys) + "\r\n", {"empty.out"});
    expect_cancelled(out, 0, "", " PROGRAM CANCELED");
    EXPECT_EQ(e2e::crlf_lines(out.empty_file).size(), 30u);
  }
}

TEST(ReadingLoop, LineEndsAndLineLengthsGiveTheSameTable) {
  const Records r = january();
  const Outcome crlf = convert("S7450001.DAT", gen::join_records(r, "\r\n"));
  expect_success(crlf, 31);
  Records longer = r;
  for (std::string& s : longer) s += std::string(300, '#');  // beyond column 200
  Records shorter = r;
  for (std::string& s : shorter) {  // trailing blanks left out
    s.erase(s.find_last_not_of(' ') + 1);
  }
  std::string no_final_eol = gen::join_records(r, "\n");
  no_final_eol.pop_back();
  const std::string variants[] = {gen::join_records(r, "\n"),
                                  gen::join_records(longer),
                                  gen::join_records(shorter, "\n"),
                                  no_final_eol,
                                  gen::join_records(r) + "\x1a",
                                  gen::join_records(r) + std::string(5, '\0'),
                                  gen::join_records(r) + "\x1a\x1a" + std::string(3, '\0')};
  for (const std::string& v : variants) {
    const Outcome o = convert("S7450001.DAT", v);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.screen, crlf.screen);
    EXPECT_EQ(o.table, crlf.table);
  }
}

TEST(ReadingLoop, EndOfFileCharactersOnlyAtTheVeryEndAreNotData) {
  // The 21 UTC record of the last day without its line end, then end-of-file characters.
  Records r = january();
  std::string bytes = gen::join_records(r);
  bytes.resize(bytes.size() - 2);
  const Outcome o = convert("S7450001.DAT", bytes + "\x1a");
  expect_success(o, 31);
}

TEST(ReadingLoop, FilesWithoutRecordsAreErrors) {
  for (const std::string& bytes : {std::string(), std::string("\x1a"), std::string(4, '\0')}) {
    const Outcome o = convert("S7450001.DAT", bytes);
    EXPECT_EQ(o.status, kExitError);
    EXPECT_NE(o.errors.find("end of file"), std::string::npos) << o.errors;
    EXPECT_EQ(o.screen, "");
    EXPECT_EQ(o.table.size(), 2u);  // the header stays
  }
}

TEST(ReadingLoop, KeyFieldThatIsNotANumberEndsTheRun) {
  // Only digits, blanks and a sign may stand in a key field: a tab is no blank there. The
  // field is quoted with the bytes outside printable ASCII escaped.
  struct Case {
    size_t record;  // index of the spoiled record
    size_t column;  // first column spoiled
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {gen::record_index(3, 6), 13, "O6",
       "convrt: input conversion error in record 19, columns 13-14 (hour): \"O6\" is not a "
       "number\n"},
      {gen::record_index(3, 6), 13, "\t6",
       "convrt: input conversion error in record 19, columns 13-14 (hour): \"\\x096\" is not "
       "a number\n"},
      {gen::record_index(2, 0), 1, "\t",
       "convrt: input conversion error in record 9, columns 1-1 (record type): \"\\x09\" is "
       "not a number\n"},
      {gen::record_index(2, 3), 11, "0\t",
       "convrt: input conversion error in record 10, columns 11-12 (day): \"0\\x09\" is not a "
       "number\n"},
      {gen::record_index(4, 0), 9, "\xC3\xA9",
       "convrt: input conversion error in record 25, columns 9-10 (month): \"\\xC3\\xA9\" is "
       "not a number\n"},
      // The first record is checked for its station, year and month before the loop.
      {0, 4, "7\t5",
       "convrt: input conversion error in record 1, columns 4-6 (station): \"7\\x095\" is not "
       "a number\n"},
      {0, 4, "7a5",
       "convrt: input conversion error in record 1, columns 4-6 (station): \"7a5\" is not a "
       "number\n"},
  };
  for (const Case& c : cases) {
    Records r = january();
    r[c.record].replace(c.column - 1, c.text.size(), c.text);
    const Outcome o = convert("S7450001.DAT", gen::join_records(r));
    EXPECT_EQ(o.status, kExitError) << c.error;
    EXPECT_EQ(o.errors, c.error);
    EXPECT_EQ(o.screen, "") << c.error;
    // The header and the complete days before the record stay.
    EXPECT_EQ(o.table.size(), 2 + c.record / 8) << c.error;
  }
}

}  // namespace
}  // namespace convrt
