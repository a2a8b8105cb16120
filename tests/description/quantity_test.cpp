#include "coupler/description/quantity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "coupler/description/legacy_text.hpp"

namespace velmor::description {
namespace {

// Up to nine significant digits a length is read as a legacy read reads it, as the float nearest
// its decimal in metres; with more, as the double nearest it. The expected values are C++
// literals, each the float or double nearest its decimal.
TEST(Quantity, LengthsAreTheFloatOrTheDoubleNearestTheirDecimalInMetres) {
  const struct {
    const char* text;
    double metres;
  } cases[] = {
      {"22.86 mm", 22.86e-3f},     {"22.86mm", 22.86e-3f},      {"0.02286 m", 0.02286f},
      {"2.286 cm", 2.286e-2f},     {"22860 um", 22860e-6f},     {"22860 \xC2\xB5m", 22860e-6f},
      {"22860 \xCE\xBCm", 22860e-6f}, {"  9.925\tmm ", 9.925e-3f}, {"+5 mm", 5e-3f},
      {"-1.5 mm", -1.5e-3f},       {".5 mm", 0.5e-3f},          {"5. mm", 5e-3f},
      {"2.286E1 mm", 22.86e-3f},   {"2286e-2 mm", 22.86e-3f},   {"0 mm", 0.0},
      {"123456789 um", 123456789e-6f},                           // nine digits: a float
      {"22.86000000 mm", 22.86e-3},                              // ten digits, zeros too: a double
      {"0.02286000000 m", 0.02286},
      {"1234567891 um", 1234567891e-6},
      {"0.000000000000000000000000000000000000000000000000001 m", 0.0},  // below the float range
  };
  for (const auto& c : cases) {
    const auto v = parse_length(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(*v, c.metres) << c.text;
  }
}

// The Hz float of a legacy read of the same GHz decimal: its float, times 1e9, rounded.
double legacy_read_hz(float ghz) { return static_cast<float>(static_cast<double>(ghz) * 1e9); }

TEST(Quantity, FrequenciesAreTheHertzFloatsOfALegacyRead) {
  const struct {
    const char* text;
    float ghz;
  } cases[] = {
      {"8.2 GHz", 8.2f}, {"8200 MHz", 8.2f}, {"10 MHz", 0.01f},   {"1e1 MHz", 0.01f},
      {"0.1 GHz", 0.1f}, {"12.4GHz", 12.4f}, {"250 kHz", 2.5e-4f}, {"1000 Hz", 1e-6f},
      {"12.3456789 GHz", 12.3456789f},
  };
  for (const auto& c : cases) {
    const auto v = parse_frequency(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(*v, legacy_read_hz(c.ghz)) << c.text;
    EXPECT_EQ(legacy_ghz(*v), c.ghz) << c.text;  // and back to the GHz float of the decimal
  }
  // Round decimals come out as round numbers of Hz.
  EXPECT_EQ(*parse_frequency("8.2 GHz"), 8.2e9);
  EXPECT_EQ(*parse_frequency("10 MHz"), 1e7);
  EXPECT_EQ(*parse_frequency("12.3456789 GHz"), 12345678848.0);
}

// The legacy engine must hold the float a legacy description with the same decimal gives,
// also for a decimal whose double lies on the midpoint between two floats.
TEST(Quantity, ThirtyTwoBitRoundingIsThatOfTheDecimal) {
  // 1 + 2^-24 is the midpoint between the floats 1 and 1 + 2^-23; the decimal is just above it,
  // closer to the midpoint than half a double's step, so its nearest double is the midpoint,
  // which a float conversion rounds down to 1 (ties to even), while the decimal's nearest float
  // is 1 + 2^-23.
  const char* above_midpoint = "1.0000000596046447753906250000001";
  const float nearest = std::strtof(above_midpoint, nullptr);
  ASSERT_EQ(nearest, 1.0f + 0x1p-23f);
  ASSERT_EQ(static_cast<float>(std::strtod(above_midpoint, nullptr)), 1.0f);

  const auto metres = parse_length(std::string(above_midpoint) + " m");
  ASSERT_TRUE(metres);
  EXPECT_EQ(static_cast<float>(*metres), nearest);
  EXPECT_LE(std::fabs(*metres - (1.0 + 0x1p-24)), 0x1p-52);  // moved by one step of a double

  const auto hz = parse_frequency(std::string(above_midpoint) + " GHz");
  ASSERT_TRUE(hz);
  EXPECT_EQ(*hz, legacy_read_hz(nearest));

  // Random decimals of up to nine digits in every unit: the float is the decimal's.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<long> mantissa(1, 999999999);
  std::uniform_int_distribution<int> exponent(-12, 2);
  for (int k = 0; k < 5000; ++k) {
    const std::string number = std::to_string(mantissa(random)) + "e" + std::to_string(exponent(random));
    const float in_metres = std::strtof(number.c_str(), nullptr);
    const auto v = parse_length(number + " m");
    ASSERT_TRUE(v);
    ASSERT_EQ(static_cast<float>(*v), in_metres) << number;
    const auto f = parse_frequency(number + " GHz");
    ASSERT_TRUE(f);
    ASSERT_EQ(*f, legacy_read_hz(in_metres)) << number;
  }
}

TEST(Quantity, RefusalsSayWhatIsWrongAndShowACorrectValue) {
  const struct {
    const char* text;
    bool length;
    const char* says;
  } cases[] = {
      {"22.86", true, "has no unit; write it as \"22.86 mm\""},
      {"mm", true, "does not begin with a number"},
      {"", true, "does not begin with a number"},
      {"22.86 MM", true, "unknown unit \"MM\""},
      {"22.86 mm mm", true, "unknown unit \"mm mm\""},
      {"22,86 mm", true, "unknown unit \",86 mm\""},
      {"8.2 GHz", true, "is a frequency where a length belongs"},
      {"12 mm", false, "is a length where a frequency belongs; write it as \"8.2 GHz\""},
      {"1e39 m", true, "beyond the range of a 32-bit float"},
      {"1e400 m", true, "beyond the range of a 32-bit float"},
      {"4e38 GHz", false, "beyond the range of a 32-bit float"},
      {"8.2 ghz", false, "unknown unit"},
  };
  for (const auto& c : cases) {
    const auto v = c.length ? parse_length(c.text) : parse_frequency(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_NE(v.error().message.find(c.says), std::string::npos) << c.text << ": " << v.error().message;
  }
}

TEST(Quantity, TextsReadBackToTheSameDouble) {
  EXPECT_EQ(length_text(0.02286f), "22.86 mm");      // a float: its shortest decimal
  EXPECT_EQ(length_text(0.02286), "22.86000000 mm");  // a double: ten digits
  EXPECT_EQ(length_text(0.01f), "10 mm");
  EXPECT_EQ(length_text(0.01), "10.00000000 mm");
  EXPECT_EQ(length_text(7e-9), "7.000000000e-6 mm");
  // A float of nine digits whose positional form would run to ten.
  const float nine_digits = 1.23456789e6f;  // 1234567.88 m
  EXPECT_EQ(*parse_length(length_text(nine_digits)), nine_digits) << length_text(nine_digits);
  EXPECT_EQ(frequency_text(8.2e9), "8.2 GHz");
  EXPECT_EQ(frequency_text(static_cast<double>(8.2f) * 1e9), "8.2 GHz");
  EXPECT_EQ(frequency_text(12345678848.0), "12.345679 GHz");
  EXPECT_EQ(frequency_text(1e7), "10 MHz");
  EXPECT_EQ(frequency_text(0.0), "0 GHz");

  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> exponent(-7.0, 1.0);
  std::uniform_real_distribution<double> frequency_exponent(5.0, 11.0);
  for (int k = 0; k < 5000; ++k) {
    const double metres = std::pow(10.0, exponent(random));
    const auto l = parse_length(length_text(metres));
    ASSERT_TRUE(l);
    ASSERT_EQ(*l, metres) << length_text(metres);
    const double widened = static_cast<float>(metres);
    const auto w = parse_length(length_text(widened));
    ASSERT_TRUE(w);
    ASSERT_EQ(*w, widened) << length_text(widened);
    // Every frequency a reader gives comes back as itself.
    const double hz = legacy_read_hz(static_cast<float>(std::pow(10.0, frequency_exponent(random) - 9.0)));
    const auto f = parse_frequency(frequency_text(hz));
    ASSERT_TRUE(f);
    ASSERT_EQ(*f, hz) << frequency_text(hz);
  }
  // A double on a float midpoint: its shortest decimal would round to the other float, so the
  // text is its exact expansion.
  const double midpoint = 1.0 + 0x1p-24;
  const auto back = parse_length(length_text(midpoint));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, midpoint) << length_text(midpoint);
}

}  // namespace
}  // namespace velmor::description
