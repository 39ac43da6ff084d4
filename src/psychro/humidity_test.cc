// Tests of the Goff-Gratch saturation pressures and the psychrometric humidity computation.
#include "psychro/humidity.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace convrt {
namespace {

// A published value and the precision to which it is quoted (half a unit in its last digit).
struct Near {
  double value;
  double tol;
};

struct SaturationCase {
  const char* name;
  double (*fn)(double);
  double t_kelvin;
  Near expected;
};

TEST(SaturationPressure, MatchesReferenceValues) {
  const SaturationCase cases[] = {
      {"water at 0 C", ESWAT, 273.15, {6.1034, 0.00005}},
      {"water at triple point", ESWAT, 273.16, {6.1078, 0.00005}},
      {"water at 20 C", ESWAT, 293.15, {23.358, 0.0005}},
      {"water at 100 C", ESWAT, 373.15, {1012.88, 0.005}},
      {"water at steam point", ESWAT, 373.16, {1013.246, 0.0005}},
      {"water at 25 C", ESWAT, 298.15, {31.652, 0.0005}},
      {"water at 18 C", ESWAT, 291.15, {20.617, 0.0005}},
      {"water at -5 C", ESWAT, 268.15, {4.2117, 0.00005}},
      {"ice at -10 C", ESICE, 263.15, {2.5947, 0.00005}},
      {"ice at triple point", ESICE, 273.16, {6.1071, 0.00005}},
      {"ice at -6 C", ESICE, 267.15, {3.6814, 0.00005}},
  };
  for (const SaturationCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.fn(c.t_kelvin), c.expected.value, c.expected.tol);
  }
}

TEST(SaturationPressure, IceBelowWaterBelowFreezing) {
  // Supercooled water holds more vapour at saturation than ice at the same temperature.
  for (double t : {263.15, 268.15, 273.0}) {
    SCOPED_TRACE(t);
    EXPECT_LT(ESICE(t), ESWAT(t));
  }
}

struct HumCase {
  const char* name;
  float pres;
  float tt;
  float tw;
  std::optional<Near> e;
  std::optional<Near> td;
  std::optional<Near> rmix;
  std::optional<Near> sdef;
  int32_t u;
};

void ExpectQuoted(const char* what, float actual, const std::optional<Near>& expected) {
  if (!expected) return;
  SCOPED_TRACE(what);
  EXPECT_NEAR(actual, expected->value, expected->tol);
}

TEST(Humcal, ComputesHumidityOfConsistentReadings) {
  const HumCase cases[] = {
      {"wet bulb over water", 880.0f, 25.0f, 18.0f, Near{15.695, 0.0005}, Near{13.72, 0.005},
       Near{11.29, 0.005}, Near{15.957, 0.0005}, 50},
      {"wet bulb iced", 850.0f, -5.0f, -6.0f, Near{3.069, 0.0005}, {}, {}, {}, 73},
      // Equal bulbs below freezing: ice on the wet bulb, water for the dry bulb, so not 100 %.
      {"equal bulbs below freezing", 850.0f, -5.0f, -5.0f, Near{4.011, 0.0005}, {}, {}, {}, 95},
      // Equal bulbs above freezing: saturated air, no deficit.
      {"equal bulbs above freezing", 1000.0f, 20.0f, 20.0f, Near{23.358, 0.0005},
       Near{19.99, 0.005}, Near{14.88, 0.005}, Near{0.0, 0.0}, 100},
      {"wet bulb just below freezing", 1013.2f, 0.5f, -0.1f, Near{5.614, 0.0005}, {}, {}, {}, 89},
  };
  for (const HumCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HumResult r = HUMCAL(c.pres, c.tt, c.tw);
    EXPECT_EQ(r.ISTAT, 1);
    EXPECT_EQ(r.U, c.u);
    ExpectQuoted("E", r.E, c.e);
    ExpectQuoted("TD", r.TD, c.td);
    ExpectQuoted("RMIX", r.RMIX, c.rmix);
    ExpectQuoted("SDEF", r.SDEF, c.sdef);
  }
}

TEST(Humcal, InconsistentReadingsGiveFailureValues) {
  struct Case {
    const char* name;
    float pres, tt, tw;
  };
  const Case cases[] = {
      {"depression too large: vapour pressure negative", 900.0f, 30.0f, 10.0f},
      {"wet bulb above dry bulb: supersaturated", 880.0f, 18.0f, 25.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HumResult r = HUMCAL(c.pres, c.tt, c.tw);
    EXPECT_EQ(r.ISTAT, 2);
    EXPECT_EQ(r.U, 9999);
    EXPECT_EQ(r.TD, 1.0E20f);
    EXPECT_EQ(r.RMIX, 1.0E20f);
    EXPECT_EQ(r.E, 1.0E20f);
    EXPECT_EQ(r.SDEF, 1.0E20f);
  }
}

// The wet bulb counts as iced only strictly below 0 °C; exactly 0 °C is still water.
TEST(Humcal, WetBulbSurfaceSwitchesBelowZero) {
  // With equal bulbs the vapour pressure is the saturation pressure of the wet bulb's surface.
  const HumResult at_zero = HUMCAL(1013.2f, 0.0f, 0.0f);
  EXPECT_NEAR(at_zero.E, 6.1034, 0.00005);  // over water at 273.15 K
  EXPECT_EQ(at_zero.U, 100);
  EXPECT_EQ(at_zero.SDEF, 0.0f);

  const HumResult below_zero = HUMCAL(1013.2f, -0.1f, -0.1f);
  const double t = static_cast<double>(-0.1f) + 273.15;
  EXPECT_FLOAT_EQ(below_zero.E, static_cast<float>(ESICE(t)));
  EXPECT_GT(below_zero.SDEF, 0.0f);  // the dry bulb is still taken over water

  // With a depression the coefficient switches too: water coefficient 0.000799 at TW = 0.0
  // gives 6.1034 - 0.5 * 1013.2 * 0.000799; an iced bulb would read about 0.04 hPa higher.
  const HumResult depressed = HUMCAL(1013.2f, 0.5f, 0.0f);
  EXPECT_EQ(depressed.ISTAT, 1);
  EXPECT_NEAR(depressed.E, 6.1034 - 0.5 * 1013.2 * 0.000799, 0.0005);
  EXPECT_EQ(depressed.U, 90);
}

// The table the humidity takes its saturation pressures from gives ESWAT's and ESICE's own
// values: at every tenth a record can hold, at the floats just beside them (computed, not
// taken from a neighbour's entry), at -0, outside the table and at NaN.
TEST(SaturationPressure, TableGivesTheComputedValuesBitForBit) {
  std::vector<float> temperatures = {-0.0f, 60.1f, -60.1f, 99.9f, -99.9f, 1.0e6f};
  for (int m = -600; m <= 600; ++m) {
    const float t = static_cast<float>(m) / 10.0f;
    temperatures.insert(temperatures.end(),
                        {t, std::nextafter(t, -1.0e9f), std::nextafter(t, 1.0e9f)});
  }
  for (const float t : temperatures) {
    SCOPED_TRACE(t);
    const double kelvin = static_cast<double>(t) + 273.15;
    EXPECT_EQ(std::bit_cast<uint64_t>(saturation_over_water(t)),
              std::bit_cast<uint64_t>(ESWAT(kelvin)));
    EXPECT_EQ(std::bit_cast<uint64_t>(saturation_over_ice(t)),
              std::bit_cast<uint64_t>(ESICE(kelvin)));
  }
  EXPECT_TRUE(std::isnan(saturation_over_water(std::nanf(""))));
  EXPECT_TRUE(std::isnan(saturation_over_ice(std::nanf(""))));
}

// A humidity at a tenth from the table and one just beside it (computed) agree with the
// saturation pressures they stand on: equal bulbs give the wet bulb surface's pressure.
TEST(Humcal, EqualBulbsGiveTheSurfacesSaturationPressure) {
  for (const float t :
       {-12.3f, std::nextafter(-12.3f, 0.0f), 0.0f, 21.7f, std::nextafter(21.7f, 0.0f)}) {
    SCOPED_TRACE(t);
    const double kelvin = static_cast<double>(t) + 273.15;
    const double surface = t < 0.0f ? ESICE(kelvin) : ESWAT(kelvin);
    const HumResult r = HUMCAL(1000.0f, t, t);
    EXPECT_EQ(r.E, static_cast<float>(surface));
    EXPECT_EQ(r.SDEF, static_cast<float>(ESWAT(kelvin) - surface));
  }
}

}  // namespace
}  // namespace convrt
