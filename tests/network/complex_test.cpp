#include "coupler/legacy/complex.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/network/network_test_support.hpp"

namespace velmor {
namespace {

// Each part of a product is one two-term expression rounded once. With
// x = (1 + 2^-20, 1) and y = (1 + 2^-20, 1 + 2^-19) the real part is exactly 2^-40, which is
// lost entirely if the two products are rounded to 32 bits before the difference.
TEST(ComplexArithmetic, ProductPartsAreRoundedOnceAfterTheTwoTermExpression) {
  const Complex x{1.0f + 0x1.0p-20f, 1.0f};
  const Complex y{1.0f + 0x1.0p-20f, 1.0f + 0x1.0p-19f};
  const Complex p = cmul(x, y);
  EXPECT_EQ(p.re, 0x1.0p-40f);
  EXPECT_EQ(p.im, 2.0f + 0x1.0p-18f);
}

TEST(ComplexArithmetic, SumsAndDifferencesArePartByPart) {
  const Complex x{1.5f, -2.0f};
  const Complex y{0.25f, 8.0f};
  EXPECT_EQ(cadd(x, y), (Complex{1.75f, 6.0f}));
  EXPECT_EQ(csub(x, y), (Complex{1.25f, -10.0f}));
  EXPECT_EQ(conj(x), (Complex{1.5f, 2.0f}));
}

TEST(ComplexArithmetic, QuotientsWithExactResults) {
  EXPECT_EQ(cdiv({1.0f, 0.0f}, {0.0f, 2.0f}), (Complex{0.0f, -0.5f}));
  EXPECT_EQ(cdiv({25.0f, 0.0f}, {3.0f, 4.0f}), (Complex{3.0f, -4.0f}));
  EXPECT_EQ(cdiv({7.0f, 24.0f}, {4.0f, 3.0f}), (Complex{4.0f, 3.0f}));
  EXPECT_EQ(cdiv({6.0f, 8.0f}, {3.0f, 4.0f}), (Complex{2.0f, 0.0f}));
}

// With the ratio and the denominator kept in double, each part of the quotient comes out as
// the exact quotient rounded once to 32 bits (barring values within about 2^-50 of a
// rounding boundary). A quotient formed in float misses this in a large share of cases.
TEST(ComplexArithmetic, QuotientPartsAreTheExactQuotientRoundedOnce) {
  testing::Random rng(20240611);
  int mismatches = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const auto scaled = [&] { return std::ldexp(rng.real(-1.0f, 1.0f), rng.integer(-30, 30)); };
    const Complex x{static_cast<float>(scaled()), static_cast<float>(scaled())};
    const Complex y{static_cast<float>(scaled()), static_cast<float>(scaled())};
    const long double xr = x.re, xi = x.im, yr = y.re, yi = y.im;
    const long double den = yr * yr + yi * yi;
    const float re = static_cast<float>((xr * yr + xi * yi) / den);
    const float im = static_cast<float>((xi * yr - xr * yi) / den);
    const Complex q = cdiv(x, y);
    if (q.re != re || q.im != im) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ComplexArithmetic, ModulusScalesOutTheLargerPart) {
  EXPECT_EQ(cabs({3.0f, 4.0f}), 5.0f);
  EXPECT_EQ(cabs({-4.0f, 3.0f}), 5.0f);
  EXPECT_EQ(cabs({0.0f, 0.0f}), 0.0f);
  EXPECT_EQ(cabs({0.0f, -2.5f}), 2.5f);
  EXPECT_NEAR(cabs_wide({1.0f, 2.0f}), std::sqrt(5.0), 1e-15);
  // Parts near the ends of the float range.
  EXPECT_FLOAT_EQ(cabs({3.0e37f, 4.0e37f}), 5.0e37f);
  EXPECT_NEAR(cabs_wide({3.0e-40f, 4.0e-40f}) / std::hypot(double(3.0e-40f), double(4.0e-40f)), 1.0, 1e-15);
}

}  // namespace
}  // namespace velmor
