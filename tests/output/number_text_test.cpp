// Frequencies of a 32-bit sweep print as the sweep meant them, and read back as the same float.

#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include "coupler/output/number_text.hpp"

namespace velmor::output {
namespace {

float read_float(const std::string& s) {
  float v = 0.0f;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

TEST(GridFrequency, PrintsTheDecimalTheSweepMeant) {
  struct Case {
    float f_hz;
    const char* ghz;
  };
  // f * 1e-9 rounded to float shows 8.369999 and 12.399989 for the first two.
  const Case cases[] = {{8.37e9f, "8.37"}, {12.4e9f, "12.4"}, {10e9f, "10"}, {1.5e8f, "0.15"},
                        {123456.0f, "0.000123456"}, {0.0f, "0"}, {-2.5e9f, "-2.5"}, {3e12f, "3000"}};
  for (const Case& c : cases) EXPECT_EQ(grid_ghz(c.f_hz), c.ghz) << c.f_hz;
}

TEST(GridFrequency, EveryPointOfALegacyGridReadsBackAsItsFloat) {
  // The legacy sweep forms f1 + i * df in single precision; the printed GHz times 1e9 must be
  // that float again, and no text may be longer than the float's own shortest form needs.
  const float f1 = 8.2e9f;
  const float df = 0.01e9f;
  for (int i = 0; i < 500; ++i) {
    const float f = f1 + static_cast<float>(i) * df;
    const std::string text = grid_ghz(f);
    EXPECT_EQ(read_float(text + "e9"), f) << text;
    EXPECT_LE(text.size(), shortest(f).size() + 2) << text;
  }
}

TEST(Shortest, ReadsBackAsTheSameValue) {
  for (double v : {0.1, 1.0 / 3.0, 1e-300, -2.5e17, 0.70710678118654757}) {
    const std::string s = shortest(v);
    double back = 0.0;
    std::from_chars(s.data(), s.data() + s.size(), back);
    EXPECT_EQ(back, v) << s;
  }
  EXPECT_EQ(shortest(0.1f), "0.1");
}

}  // namespace
}  // namespace velmor::output
