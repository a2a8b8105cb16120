// Rendering of integer and real fields, through whole write statements to a result file so
// that right-alignment and asterisks are covered too.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "coupler/records/field_render.hpp"
#include "coupler/records/records.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::records {
namespace {

using testing::capture_run;
using testing::read_file;
using testing::ScratchDir;

// The bytes one write statement puts into a fresh file.
std::string written(std::string_view format, FieldValue value) {
  ScratchDir dir;
  capture_run([&](records::RecordEngine& engine) {
    RecordUnit& out = engine.open_unit(2, "out.dat");
    write_formatted(out, format, {value});
    engine.close_unit(2);
  });
  return read_file("out.dat");
}

struct IntegerCase {
  const char* format;
  int value;
  const char* expected;
};

TEST(FieldRender, IntegerFields) {
  const IntegerCase cases[] = {
      {"(I2)", 5, " 5\r\n"},   {"(I2)", 0, " 0\r\n"},   {"(I2)", -3, "-3\r\n"},
      {"(I2)", 123, "**\r\n"}, {"(I1)", 10, "*\r\n"},   {"(I1)", 7, "7\r\n"},
      {"(I12)", -2147483647 - 1, " -2147483648\r\n"},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(written(c.format, c.value), c.expected) << c.format << " of " << c.value;
  }
}

struct RealCase {
  const char* format;
  float value;
  const char* expected;
};

TEST(FieldRender, RealFieldsRoundTwiceHalfUpWithNoDigitBeforeThePoint) {
  const float just_below_one = std::nextafter(1.0f, 0.0f);
  const RealCase cases[] = {
      {"(E12.6)", 1.5f, " .150000E+01\r\n"},
      {"(E12.6)", -1.5f, "-.150000E+01\r\n"},
      {"(E12.6)", 0.0f, " .000000E+00\r\n"},
      {"(E12.6)", -0.0f, " .000000E+00\r\n"},
      {"(E12.6)", 123456.7f, " .123457E+06\r\n"},
      {"(E12.6)", just_below_one, " .100000E+01\r\n"},
      {"(E12.6)", 1.015625f, " .101563E+01\r\n"},  // half up, not to even
      {"(E10.4)", -45.0f, "-.4500E+02\r\n"},
      {"(E10.4)", 1.0625f, " .1063E+01\r\n"},
      {"(E10.4)", 0.02286f, " .2286E-01\r\n"},
      {"(E12.6)", 0.02286f, " .228600E-01\r\n"},
      {"(E12.6)", 1.0e-40f, " .999995E-40\r\n"},   // a subnormal float: 9.99994610e-41
      {"(E12.6)", std::numeric_limits<float>::max(), " .340282E+39\r\n"},
      {"(E8.4)", -45.0f, "********\r\n"},          // d + 6 characters do not fit in 8 columns
      {"(E15.9)", 0.1f, " .100000000E+00\r\n"},    // beyond 7 digits the text is zeros
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(written(c.format, c.value), c.expected) << c.format << " of " << c.value;
  }
}

TEST(FieldRender, SecondRoundingLooksOnlyAtTheFirstDroppedDigit) {
  // The float nearest 0.1234565 is 0.123456500470638275146484375: the first digit dropped
  // after six is 5, so it rounds up.
  EXPECT_EQ(written("(E12.6)", 0.1234565f), " .123457E+00\r\n");
  // 1.2345649 has the float value 1.23456490039825439453125: the seventh digit is 4.
  EXPECT_EQ(written("(E12.6)", 1.2345649f), " .123456E+01\r\n");
}

TEST(FieldRender, FirstRoundingCanCarryIntoTheSecond) {
  // The float nearest 0.9999995 is 0.99999952316284179687500: 17 digits 99999952316284180,
  // then six digits 999999|5 round up through every nine to .100000E+01.
  EXPECT_EQ(written("(E12.6)", 0.9999995f), " .100000E+01\r\n");
}

TEST(FieldRender, ValuesOfTheWrongKindOrNotFiniteShowAsterisks) {
  EXPECT_EQ(written("(I3)", 1.5f), "***\r\n");
  EXPECT_EQ(written("(E12.6)", 7), "************\r\n");
  EXPECT_EQ(written("(E10.4)", std::numeric_limits<float>::infinity()), "**********\r\n");
}

}  // namespace
}  // namespace velmor::records

namespace velmor::records {
namespace {

// The two roundings applied to the exact expansion that the C library prints (a float's
// expansion has fewer than 120 significant digits), for comparison with the renderer's own
// exact digits.
std::string reference_e12_6(float value) {
  if (value == 0.0f) return ".000000E+00";
  char exact[160];
  std::snprintf(exact, sizeof exact, "%.120e", std::fabs(double(value)));
  std::string digits = std::string(1, exact[0]) + std::string(exact + 2, exact + 19);  // 18 digits
  int exponent = std::atoi(std::strchr(exact, 'e') + 1) + 1;
  auto round_up = [](std::string& d, std::size_t keep) {
    for (std::size_t i = keep; i-- > 0;) {
      if (d[i] != '9') {
        ++d[i];
        return false;
      }
      d[i] = '0';
    }
    d[0] = '1';
    return true;
  };
  std::string seventeen = digits.substr(0, 17);
  if (digits[17] >= '5' && round_up(seventeen, 17)) ++exponent;
  std::string six = seventeen.substr(0, 6);
  if (seventeen[6] >= '5' && round_up(six, 6)) ++exponent;
  char text[32];
  std::snprintf(text, sizeof text, "%s.%sE%c%02d", value < 0 ? "-" : "", six.c_str(), exponent < 0 ? '-' : '+',
                std::abs(exponent));
  return text;
}

TEST(FieldRender, ExactDigitsAgreeWithTheLibraryExpansionOverRandomFloats) {
  std::uint32_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1664525u + 1013904223u;
    float value;
    std::memcpy(&value, &state, sizeof value);
    if (!std::isfinite(value)) continue;
    char text[FIELD_TEXT_CAPACITY];
    const std::size_t n = render_real(value, 6, text);
    ASSERT_EQ(std::string(text, n), reference_e12_6(value)) << value;
  }
}

}  // namespace
}  // namespace velmor::records
