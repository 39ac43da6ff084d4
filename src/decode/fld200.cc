// The field decoder: digit reading of a column range, blank and unreadable fields, and the
// element rules that turn the synoptic code figures of each field into physical values.
#include "decode/fld200.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "decode/listing.h"

namespace convrt {

namespace {

// How the digits of a field become its value.
enum class Rule : uint8_t {
  kVisibility,         // VV code figure to kilometres
  kWindTens,           // ddff: direction in tens of degrees, speed
  kWindDegrees,        // dddff: direction in degrees, speed
  kTemperatureTenths,  // sign digit and three digits in tenths of a degree
  kTemperatureWhole,   // sign digit and two digits in whole degrees
  kPressure,           // tenths of hPa without the thousands digit
  kPrecipitation,      // RRR code figure to millimetres
  kHumidity,           // per cent, 1 to 100
  kSunshine,           // tenths of an hour, below 15 hours
  kEvaporation,        // tenths of a millimetre, up to 50 mm
};

// The set of digits a context column may hold, one bit per digit.
constexpr uint16_t digits(std::string_view allowed) {
  uint16_t mask = 0;
  for (char c : allowed) mask = static_cast<uint16_t>(mask | (1u << (c - '0')));
  return mask;
}

// A context column of the record and the digits it may hold; column 0 marks an unused slot.
struct Context {
  int16_t col = 0;
  uint16_t allowed = 0;
  constexpr Context() = default;
  constexpr Context(int16_t c, std::string_view digit_set) : col(c), allowed(digits(digit_set)) {}
};

struct FieldRule {
  int16_t ic1;
  int16_t ic2;
  Rule rule;
  Context context[3];
};

// Column 14 is the units digit of the observation hour: "0" 00 UTC, "1" 21 UTC, "2" 12 UTC,
// "3" 03 UTC, "5" 15 UTC, "6" 06 UTC, "8" 18 UTC, "9" 09 UTC. Column 15 is the record's
// precipitation indicator; the other context columns hold the group indicator digit in front
// of the field.
constexpr int16_t kHourUnits = 14;
constexpr int16_t kRainIndicator = 15;

constexpr FieldRule kRules[] = {
    {18, 19, Rule::kVisibility, {}},
    {21, 24, Rule::kWindTens, {}},
    {31, 34, Rule::kTemperatureTenths, {{30, "1"}}},
    {36, 39, Rule::kTemperatureTenths, {{35, "2"}}},
    {41, 44, Rule::kPressure, {{40, "3"}}},
    {46, 49, Rule::kPressure, {{45, "4"}}},
    // Reported in the 00, 06, 12 and 18 UTC records, with indicator 1 (amount included).
    {56, 58, Rule::kPrecipitation, {{55, "6"}, {kRainIndicator, "1"}, {kHourUnits, "0268"}}},
    {79, 82, Rule::kTemperatureTenths, {{78, "1"}, {kHourUnits, "5"}}},  // maximum, 15 UTC
    {84, 87, Rule::kTemperatureTenths, {{83, "2"}, {kHourUnits, "3"}}},  // minimum, 03 UTC
    {90, 92, Rule::kTemperatureWhole, {{88, "3"}, {kHourUnits, "6"}}},   // grass min., 06 UTC
    {104, 106, Rule::kEvaporation, {{103, "5"}, {kHourUnits, "6"}}},
    {110, 112, Rule::kSunshine, {{108, "5"}, {109, "5"}, {kHourUnits, "8"}}},
    {144, 147, Rule::kTemperatureTenths, {{143, "9"}}},
    {148, 150, Rule::kHumidity, {}},
    {151, 155, Rule::kWindDegrees, {{kHourUnits, "1"}}},  // daily wind, 21 UTC record
    // Soil temperatures at 5, 10, 20, 30, 50 and 100 cm, read at 03, 09 and 15 UTC.
    {165, 168, Rule::kTemperatureTenths, {{164, "1"}, {kHourUnits, "359"}}},
    {170, 173, Rule::kTemperatureTenths, {{169, "1"}, {kHourUnits, "359"}}},
    {175, 178, Rule::kTemperatureTenths, {{174, "1"}, {kHourUnits, "359"}}},
    {180, 183, Rule::kTemperatureTenths, {{179, "1"}, {kHourUnits, "359"}}},
    {185, 188, Rule::kTemperatureTenths, {{184, "1"}, {kHourUnits, "359"}}},
    {190, 193, Rule::kTemperatureTenths, {{189, "1"}, {kHourUnits, "359"}}},
};
constexpr int kRuleCount = static_cast<int>(std::size(kRules));

constexpr bool rules_are_disjoint() {
  for (int i = 0; i < kRuleCount; ++i) {
    if (kRules[i].ic1 < 1 || kRules[i].ic2 > LRECL || kRules[i].ic2 < kRules[i].ic1) return false;
    for (int j = i + 1; j < kRuleCount; ++j) {
      if (kRules[i].ic1 <= kRules[j].ic2 && kRules[j].ic1 <= kRules[i].ic2) return false;
    }
  }
  return true;
}
static_assert(rules_are_disjoint(), "element fields must lie in the record and not overlap");

// Index of the rule whose field starts in a column, -1 where none does.
constexpr std::array<int16_t, LRECL + 1> kRuleStartingAt = [] {
  std::array<int16_t, LRECL + 1> at{};
  at.fill(-1);
  for (int i = 0; i < kRuleCount; ++i)
    at[static_cast<std::size_t>(kRules[i].ic1)] = static_cast<int16_t>(i);
  return at;
}();

// The rule selected by the exact column pair, or nullptr.
const FieldRule* find_rule(int32_t IC1, int32_t IC2) {
  if (IC1 < 1 || IC1 > LRECL) return nullptr;
  const int i = kRuleStartingAt[static_cast<size_t>(IC1)];
  if (i < 0 || kRules[i].ic2 != IC2) return nullptr;
  return &kRules[i];
}

// The used context slots of a rule come first, so the first unused one ends the list.
constexpr bool contexts_come_first() {
  for (const FieldRule& r : kRules) {
    for (int i = 1; i < 3; ++i) {
      if (r.context[i - 1].col == 0 && r.context[i].col != 0) return false;
    }
  }
  return true;
}
static_assert(contexts_come_first(), "unused context slots must follow the used ones");

bool context_holds(const FieldRule& r, const Line& LINE) {
  for (const Context& c : r.context) {
    if (c.col == 0) break;
    const unsigned d = static_cast<unsigned char>(LINE.at(c.col)) - unsigned{'0'};
    if (d > 9 || (c.allowed & (1u << d)) == 0) return false;
  }
  return true;
}

// Rounding parameters: every call starts with these; the precipitation rule uses its own.
constexpr float kStartAddend = 0.05f;
constexpr float kStartMultiplier = 10.0f;
constexpr float kRainAddend = 0.005f;
constexpr float kRainMultiplier = 100.0f;

constexpr FldResult kMissing{RMISS5, IMISS5, IST_MISSING};
constexpr FldResult kBlank{RMISS5, IMISS5, IST_BLANK};

// The value in units of 1/multiplier: truncation of (VAL + addend) x multiplier, formed in
// double from the stored single-precision VAL.
FldResult rounded(float val, float addend, float multiplier) {
  const double scaled =
      (static_cast<double>(val) + static_cast<double>(addend)) * static_cast<double>(multiplier);
  return {val, static_cast<int32_t>(scaled), IST_VALID};
}

// Visibility code figures 00-89: each band is a linear scale of the code; 51-55 are unused and
// the coarse scale 90-99 is not taken. The step is 0.100001 km, not 0.1.
struct VisibilityBand {
  int32_t first;
  int32_t last;
  int32_t offset;  // code at the start of the band
  int32_t factor;  // steps of the band per code unit
  int32_t base;    // steps at the start of the band
};
constexpr VisibilityBand kVisibilityBands[] = {
    {0, 50, 0, 1, 0},       // 0.1 km steps up to 5 km
    {56, 80, 50, 10, 0},    // 1 km steps from 6 to 30 km
    {81, 89, 80, 50, 300},  // 5 km steps from 35 to 75 km
};
constexpr float kVisibilityStep = 0.100001f;

FldResult visibility(int32_t code) {
  for (const VisibilityBand& band : kVisibilityBands) {
    if (code < band.first || code > band.last) continue;
    const int32_t steps = (code - band.offset) * band.factor + band.base;
    const float km = static_cast<float>(static_cast<double>(steps) * kVisibilityStep);
    return rounded(km, kStartAddend, kStartMultiplier);
  }
  return kMissing;
}

// Calm (0 and 0) or a direction of 1 to 360 degrees with a speed; the result packs both as
// 100 x direction + speed.
FldResult wind(int32_t direction, int32_t speed) {
  const bool calm = direction == 0 && speed == 0;
  const bool blowing = direction >= 1 && direction <= 360 && speed >= 1;
  if (!calm && !blowing) return kMissing;
  const int32_t packed = 100 * direction + speed;
  return {static_cast<float>(packed), packed, IST_VALID};
}

// A sign digit (0 positive, 1 negative) in front of the magnitude; `magnitude_scale` is 10 to
// the number of magnitude digits, `limit` the largest magnitude allowed and `unit` the number
// of magnitude units in one degree. A sign digit of 2 or more is not a temperature.
FldResult signed_temperature(int32_t number, int32_t magnitude_scale, int32_t limit, float unit) {
  const int32_t sign = number / magnitude_scale;
  int32_t m = number % magnitude_scale;
  if (sign >= 2) return kMissing;
  if (sign == 1) m = -m;
  if (m > limit || m < -limit) return kMissing;
  return {static_cast<float>(m) / unit, m, IST_VALID};
}

// The thousands digit is left out: after a first digit 0-5 (a four-digit number below 6000)
// it is 1 (1000 hPa and up), after 6-9 there is none (600-999.9 hPa). Below 650 hPa or from
// 1057 hPa on is not a station value.
FldResult pressure(int32_t number) {
  const int32_t p = number < 6000 ? number + 10000 : number;
  if (p < 6500 || p >= 10570) return kMissing;
  return rounded(static_cast<float>(p) / 10.0f, kStartAddend, kStartMultiplier);
}

// RRR: 1-989 whole millimetres, 990 a trace, 991-999 tenths of a millimetre; 000 is not used.
FldResult precipitation(int32_t r) {
  if (r == 0) return kMissing;
  if (r <= 989) return rounded(static_cast<float>(r), kRainAddend, kRainMultiplier);
  if (r == 990) return rounded(0.01f, kRainAddend, kRainMultiplier);
  return rounded(static_cast<float>(r - 990) / 10.0f, kRainAddend, kRainMultiplier);
}

// A blank amount: column 15 tells whether the group was left out on purpose.
FldResult blank_precipitation(const Line& LINE) {
  switch (LINE.at(kRainIndicator)) {
    case ' ':
    case '4':  // no precipitation data available
      return kBlank;
    case '3':  // no precipitation
      return rounded(0.0f, kStartAddend, kStartMultiplier);
  }
  return kMissing;
}

// The rule of `r` applied to the number read from its field of digits.
FldResult apply_rule(const FieldRule& r, const Line& LINE, int32_t number) {
  if (!context_holds(r, LINE)) return kMissing;
  const float tenths = static_cast<float>(number) / 10.0f;
  switch (r.rule) {
    case Rule::kVisibility:
      return visibility(number);
    case Rule::kWindTens:
      return wind(10 * (number / 100), number % 100);
    case Rule::kWindDegrees:
      return wind(number / 100, number % 100);
    case Rule::kTemperatureTenths:
      return signed_temperature(number, 1000, 600, 10.0f);
    case Rule::kTemperatureWhole:
      return signed_temperature(number, 100, 60, 1.0f);
    case Rule::kPressure:
      return pressure(number);
    case Rule::kPrecipitation:
      return precipitation(number);
    case Rule::kHumidity:
      if (number < 1 || number > 100) return kMissing;
      return {static_cast<float>(number), number, IST_VALID};
    case Rule::kSunshine:
      if (number >= 150) return kMissing;
      return rounded(tenths, kStartAddend, kStartMultiplier);
    case Rule::kEvaporation:
      if (tenths > 50.0f) return kMissing;
      return rounded(tenths, kStartAddend, kStartMultiplier);
  }
  return kMissing;
}

// A field without an element rule: any column range, also one reaching outside the record,
// whose digits are the value in tenths.
FldResult decode_plain(const Line& LINE, int32_t IC1, int32_t IC2, LineSink& listing) {
  if (IC2 < IC1) return kMissing;

  // Columns outside the record read as blanks, so only the part inside it is scanned.
  const int first = static_cast<int>(std::max<int32_t>(IC1, 1));
  const int last = static_cast<int>(std::min<int32_t>(IC2, LRECL));
  bool all_digits = IC1 >= 1 && IC2 <= LRECL;
  bool all_blank = true;
  uint32_t number = 0;  // wraps for fields wider than nine digits
  for (int c = first; c <= last; ++c) {
    const char ch = LINE.at(c);
    if (ch >= '0' && ch <= '9') {
      number = number * 10 + static_cast<uint32_t>(ch - '0');
      all_blank = false;
    } else {
      all_digits = false;
      if (ch != ' ') all_blank = false;
    }
  }

  if (!all_digits) {
    if (!all_blank) {
      write_listing_entry(listing, LINE, IC1, IC2);
      return kMissing;
    }
    return kBlank;
  }
  const int32_t IVAL = static_cast<int32_t>(number);
  return {static_cast<float>(IVAL) / 10.0f, IVAL, IST_VALID};
}

// The element fields are at most five columns wide and start early enough that eight bytes
// from their first column stay inside the record, so one 64-bit load holds a whole field.
constexpr bool fields_fit_one_word() {
  for (const FieldRule& r : kRules) {
    if (r.ic2 - r.ic1 + 1 > 8 || r.ic1 - 1 + 8 > LRECL) return false;
  }
  return true;
}
static_assert(fields_fit_one_word(), "an element field must fit one 64-bit load of the record");

constexpr uint64_t kEveryByte = 0x0101010101010101u;

// The field of an element rule, which lies inside the record (checked above). The field is
// read as one word and handled a byte per column without a loop: the test for columns that
// are not digits, the test for a field of blanks and the value of a field of digits.
FldResult decode_element(const FieldRule& r, const Line& LINE, LineSink& listing) {
  const int width = r.ic2 - r.ic1 + 1;
  // The field's first column in the lowest byte.
  const char* const p = LINE.all().data() + (r.ic1 - 1);
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    for (int i = 0; i < 8; ++i) word |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  const uint64_t field_bytes = ~uint64_t{0} >> (64 - 8 * width);
  // A byte x ^ '0' is a digit's value when it is at most 9: adding 0x76 to its low seven bits
  // sets the top bit from 10 on, and a set top bit in x itself is no digit either. The low
  // seven bits plus 0x76 stay below 0x100, so no carry reaches the next byte.
  const uint64_t x = word ^ (kEveryByte * '0');
  const uint64_t not_digit =
      (((x & (kEveryByte * 0x7F)) + kEveryByte * 0x76) | x) & (kEveryByte * 0x80) & field_bytes;

  if (not_digit != 0) {
    if ((word & field_bytes) != ((kEveryByte * ' ') & field_bytes)) {
      write_listing_entry(listing, LINE, r.ic1, r.ic2);
      return kMissing;
    }
    if (r.rule == Rule::kPrecipitation) return blank_precipitation(LINE);
    return kBlank;
  }

  // The digit values moved to the top of the word (the shift drops the bytes past the field),
  // the field's first column in byte 8 - width, with zero digits (leading zeros) below; then
  // pairs of digits, pairs of pairs and the two halves are combined by multiplication.
  uint64_t v = x << (8 * (8 - width));
  v = v * 10 + (v >> 8);  // byte 2k: digits 2k and 2k + 1 as a number 0..99
  v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
      32;
  const int32_t IVAL = static_cast<int32_t>(v);
  return apply_rule(r, LINE, IVAL);
}

// Returns `r` with VAL and IVAL packed into one 64-bit word. Left to itself the compiler
// assembles the returned pair through the stack, and the wide reload that cannot be forwarded
// from the two narrow stores costs about a third of a call.
FldResult packed(const FldResult& r) {
  static_assert(offsetof(FldResult, VAL) == 0 && offsetof(FldResult, IVAL) == 4);
  const uint64_t val_bits = std::bit_cast<uint32_t>(r.VAL);
  const uint64_t ival_bits = static_cast<uint32_t>(r.IVAL);
  const uint64_t word = std::endian::native == std::endian::little ? val_bits | ival_bits << 32
                                                                   : val_bits << 32 | ival_bits;
  FldResult out;
  std::memcpy(&out, &word, sizeof word);
  out.IST = r.IST;
  return out;
}

}  // namespace

FldResult FLD200(const Line& LINE, int32_t IC1, int32_t IC2, LineSink& listing) {
  // The element fields, the calls of every record, take their rule's own way.
  if (const FieldRule* rule = find_rule(IC1, IC2))
    return packed(decode_element(*rule, LINE, listing));
  return packed(decode_plain(LINE, IC1, IC2, listing));
}

}  // namespace convrt
