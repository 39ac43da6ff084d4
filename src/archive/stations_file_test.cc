// The stations file: quoting, empty values, and every kind of bad row with its line.
#include "archive/stations_file.h"

#include <gtest/gtest.h>

namespace convrt::archive {
namespace {

constexpr std::string_view kHeader = "station,name,latitude,longitude,elevation_m,wind_speed_unit";

TEST(StationsFile, ReadsQuotedNamesEmptyValuesAndBothLineEnds) {
  const std::string text = "\xEF\xBB\xBF" + std::string(kHeader) +
                           "\r\n"
                           "745,\"Keldo, \"\"North\"\"\",48.25,-32.5,150,m/s\r\n"
                           "\n"
                           "7,,,,,kn\n"
                           "12,\"Two\nlines\",-90,180,-3.5,kn";
  std::vector<StationRow> rows;
  std::string error;
  ASSERT_TRUE(parse_stations(text, rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].station, 745);
  EXPECT_EQ(rows[0].name, "Keldo, \"North\"");
  EXPECT_EQ(rows[0].latitude, 48.25);
  EXPECT_EQ(rows[0].longitude, -32.5);
  EXPECT_EQ(rows[0].elevation_m, 150.0);
  EXPECT_EQ(rows[0].wind_speed_unit, "m/s");
  EXPECT_EQ(rows[1].station, 7);
  EXPECT_FALSE(rows[1].name || rows[1].latitude || rows[1].longitude || rows[1].elevation_m);
  EXPECT_EQ(rows[1].wind_speed_unit, "kn");
  EXPECT_EQ(rows[2].name, "Two\nlines");
  EXPECT_EQ(rows[2].latitude, -90.0);
  EXPECT_EQ(rows[2].longitude, 180.0);
  EXPECT_EQ(rows[2].elevation_m, -3.5);
}

TEST(StationsFile, NameThatIsNotUtf8IsEscaped) {
  std::vector<StationRow> rows;
  std::string error;
  ASSERT_TRUE(parse_stations(std::string(kHeader) + "\n1,K\xF6ln,,,,m/s\n2,K\xC3\xB6ln,,,,m/s\n",
                             rows, error));
  EXPECT_EQ(rows[0].name, "K\\xF6ln");
  EXPECT_EQ(rows[1].name, "K\xC3\xB6ln");
}

struct BadCase {
  const char* body;      // the rows after the header (line 1)
  const char* expected;  // the start of the error
};

TEST(StationsFile, BadRowsNameTheirLine) {
  constexpr BadCase kCases[] = {
      {"1,A,1,2,3,m/s\n2,B,1,2,m/s\n", "line 3: 5 fields instead of 6"},
      {"1,A,1,2,3,m/s,x\n", "line 2: 7 fields instead of 6"},
      {"1000,A,1,2,3,m/s\n", "line 2: the station must be a whole number from 0 to 999"},
      {"-1,A,1,2,3,m/s\n", "line 2: the station must be"},
      {"7.5,A,1,2,3,m/s\n", "line 2: the station must be"},
      {",A,1,2,3,m/s\n", "line 2: the station must be"},
      {"1,A,90.5,2,3,m/s\n", "line 2: the latitude must be a number from -90 to 90"},
      {"1,A,north,2,3,m/s\n", "line 2: the latitude must be"},
      {"1,A,1,-180.01,3,m/s\n", "line 2: the longitude must be a number from -180 to 180"},
      {"1,A,1,2,high,m/s\n", "line 2: the elevation must be a number"},
      {"1,A,1,2,nan,m/s\n", "line 2: the elevation must be a number"},
      {"1,A,1,2,15100,m/s\n", "line 2: the elevation must be a number of metres from -450 to 8850"},
      {"1,A,1,2,-451,m/s\n", "line 2: the elevation must be a number of metres from -450"},
      {"1,A,1,2,3,m/s\n2,B,1,2,8850.5,kn\n", "line 3: the elevation must be"},
      {"1,A,1,2,3,mph\n", "line 2: the wind-speed unit must be m/s or kn"},
      {"1,A,1,2,3,\n", "line 2: the wind-speed unit must be"},
      {"1,A,1,2,3,kn\n1,B,1,2,3,kn\n", "line 3: station 1 is given again (first on line 2)"},
      {"1,\"A\nB\",1,2,3,kn\n2,\"open,1,2,3,kn\n", "line 4: a quoted field is not closed"},
      {"1,A\"B,1,2,3,kn\n", "line 2: a quote must enclose the whole field"},
  };
  for (const BadCase& c : kCases) {
    std::vector<StationRow> rows;
    std::string error;
    EXPECT_FALSE(parse_stations(std::string(kHeader) + "\n" + c.body, rows, error)) << c.body;
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.body << " gave: " << error;
  }
}

TEST(StationsFile, WrongOrMissingHeaderIsRefused) {
  std::vector<StationRow> rows;
  std::string error;
  EXPECT_FALSE(parse_stations("station,name,lat,lon,elevation_m,wind_speed_unit\n", rows, error));
  EXPECT_EQ(error.rfind("line 1: the header must be ", 0), 0u) << error;
  EXPECT_FALSE(parse_stations("", rows, error));
  EXPECT_EQ(error.rfind("line 1:", 0), 0u) << error;
}

// The optional columns of the station's first and last month: read when the header has them,
// each empty or YYYY-MM, refused by line when wrong.
TEST(StationsFile, OpenedAndClosedAreOptionalMonths) {
  const std::string header(kStationsHeaderWithPeriod);
  std::vector<StationRow> rows;
  std::string error;
  ASSERT_TRUE(parse_stations(header + "\n101,A,,,,m/s,1999-11,2001-02\n102,B,,,,kn,,2000-06\n"
                                      "103,C,,,,kn,,\n",
                             rows, error))
      << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].opened, "1999-11");
  EXPECT_EQ(rows[0].closed, "2001-02");
  EXPECT_FALSE(rows[1].opened);
  EXPECT_EQ(rows[1].closed, "2000-06");
  EXPECT_FALSE(rows[2].opened || rows[2].closed);
  struct Bad {
    const char* row;
    const char* error;
  };
  constexpr Bad kBad[] = {
      {"101,A,,,,m/s,1999-13,", "line 2: the opened month must be YYYY-MM, not \"1999-13\""},
      {"101,A,,,,m/s,,2001-2", "line 2: the closed month must be YYYY-MM, not \"2001-2\""},
      {"101,A,,,,m/s,2001-02,2000-12", "line 2: closed 2000-12 lies before opened 2001-02"},
      {"101,A,,,,m/s", "line 2: 6 fields instead of 8"},
  };
  for (const Bad& b : kBad) {
    EXPECT_FALSE(parse_stations(header + "\n" + b.row + "\n", rows, error)) << b.row;
    EXPECT_EQ(error, b.error);
  }
}

}  // namespace
}  // namespace convrt::archive
