// Rendering of integer and real fields, through whole write statements to a result file so
// that right-alignment and asterisks are covered too.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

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
  capture_run([&] {
    RecordUnit& out = open_unit(2, "out.dat");
    write_formatted(out, format, {value});
    close_unit(2);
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
