#include "coupler/modal/mainline_sections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tests/modal/fp_traps.hpp"

namespace velmor {
namespace {

constexpr double PI = std::numbers::pi;
constexpr Complex UNWRITTEN{7.25f, -7.25f};
constexpr int UNWRITTEN_COUNT = -99;

double sq(double x) { return x * x; }

// Mode of height order n of a section of height b and length l at the frequency f, from the
// field model: D = (f/c)^2 - (1/(2a))^2 - (n/(2b))^2 = (beta / 2 pi)^2, the admittance
// (X Y_TE + K Y_TM) / (X + K) with X = 1/a^2, K = (n/b)^2, Y_TE = beta/(omega mu0) and
// Y_TM = omega eps0/beta, continued to beta = j alpha below cut-off.
struct ExpectedMode {
  double propagator_re, propagator_im;
  double admittance_re, admittance_im;  // of -Y
  double theta;                         // beta l, or alpha l below cut-off
  double accuracy;                      // relative accuracy of sqrt(D) in single precision
};

ExpectedMode expected_mode(const FieldModel& fm, double b, double l, double f, int n) {
  const double a = fm.a, c = fm.c, mu0 = fm.mu0, eps0 = fm.eps0;
  const double D = sq(f / c) - sq(1.0 / (2.0 * a)) - sq(n / (2.0 * b));
  const double omega = 2.0 * PI * f;
  const double X = 1.0 / (a * a), K = sq(n / b);
  // D is formed by cancellation from (f/c)^2, which carries the rounding of f^2 to a float.
  const double accuracy = 2e-6 + 0x1p-22 * sq(f / c) / std::fabs(D);
  if (D > 0.0) {
    const double beta = 2.0 * PI * std::sqrt(D);
    const double Y = (X * beta / (omega * mu0) + K * omega * eps0 / beta) / (X + K);
    return {std::cos(beta * l), std::sin(beta * l), -Y, 0.0, beta * l, accuracy};
  }
  const double alpha = 2.0 * PI * std::sqrt(-D);
  const double G = (X * alpha / (omega * mu0) - K * omega * eps0 / alpha) / (X + K);  // Y = jG
  return {std::exp(-alpha * l), 0.0, 0.0, -G, alpha * l, accuracy};
}

class MainlineSections : public testing::TrappingTest {
 protected:
  void set_section(int i, float height, float length, int modes) {
    b[i - 1] = height;
    lengths_and_widths[2 * i - 2] = length;
    section_modes[i - 1] = modes;
  }
  void compute(float f, int sections) {
    section_propagator.fill(UNWRITTEN);
    section_admittance.fill(UNWRITTEN);
    accessible_modes.fill(UNWRITTEN_COUNT);
    mainline_sections(fm, b, lengths_and_widths, section_modes, sections, f, tables);
  }
  void expect_mode(int i, int m, float f) const {
    const ExpectedMode e = expected_mode(fm, b[i - 1], lengths_and_widths[2 * i - 2], f, m - 1);
    const Complex p = at(section_propagator, i, m), y = at(section_admittance, i, m);
    const double phase_tolerance = e.accuracy * (1.0 + e.theta);
    if (e.propagator_im != 0.0 || e.admittance_re != 0.0) {  // above cut-off
      EXPECT_NEAR(p.re, e.propagator_re, phase_tolerance) << i << ", " << m;
      EXPECT_NEAR(p.im, e.propagator_im, phase_tolerance) << i << ", " << m;
      EXPECT_NEAR(y.re, e.admittance_re, e.accuracy * std::fabs(e.admittance_re)) << i << ", " << m;
      EXPECT_LT(y.re, 0.0f) << i << ", " << m;
      EXPECT_EQ(y.im, 0.0f) << i << ", " << m;
    } else {
      EXPECT_NEAR(p.re, e.propagator_re, phase_tolerance * e.propagator_re) << i << ", " << m;
      EXPECT_EQ(p.im, 0.0f) << i << ", " << m;
      EXPECT_EQ(y.re, 0.0f) << i << ", " << m;
      EXPECT_NEAR(y.im, e.admittance_im, e.accuracy * std::fabs(e.admittance_im)) << i << ", " << m;
    }
  }

  FieldModel fm = make_field_model(0.02286f);
  SectionHeights b{};
  LengthsAndWidths lengths_and_widths{};
  SectionCounts section_modes{};
  SectionTables tables;
  SectionCounts& accessible_modes = tables.accessible_modes;
  SectionModeTable& section_propagator = tables.propagator;
  SectionModeTable& section_admittance = tables.admittance;
};

TEST_F(MainlineSections, ModesAboveAndBelowCutOffFollowTheFieldModel) {
  // At 10 GHz in a guide 22.86 mm wide, section 3 (40 mm high) carries two propagating
  // higher-order modes, the third only just above its cut-off; the others are evanescent.
  set_section(1, 0.01016f, 0.01f, 4);
  set_section(2, 0.005f, 0.02f, 3);
  set_section(3, 0.04f, 0.015f, 8);
  const float f = 10e9f;
  compute(f, 3);
  for (int i = 1; i <= 3; ++i) {
    for (int m = 1; m <= section_modes[i - 1]; ++m) expect_mode(i, m, f);
  }
  EXPECT_GT(at(section_propagator, 3, 3).im, 0.1f) << "mode 3 of section 3 propagates";
  // Evanescent higher-order modes have a positive imaginary -Y above the port cut-off.
  EXPECT_GT(at(section_admittance, 2, 2).im, 0.0f);
  EXPECT_GT(at(section_admittance, 3, 4).im, 0.0f);
}

TEST_F(MainlineSections, BelowThePortCutOffEveryModeIsEvanescent) {
  set_section(1, 0.01016f, 0.01f, 3);
  set_section(2, 0.005f, 0.002f, 2);
  const float f = 5e9f;  // below c / (2a) = 6.56 GHz
  compute(f, 2);
  const double a = fm.a, c = fm.c, mu0 = fm.mu0;
  const double q = std::sqrt(sq(1.0 / (2.0 * a)) - sq(f / c));
  for (int i = 1; i <= 2; ++i) {
    const double l = lengths_and_widths[2 * i - 2];
    EXPECT_EQ(at(section_admittance, i, 1).re, 0.0f);
    EXPECT_NEAR(at(section_admittance, i, 1).im, -q / (f * mu0), 1e-6 * q / (f * mu0));
    EXPECT_NEAR(at(section_propagator, i, 1).re, std::exp(-2.0 * PI * l * q), 1e-6);
    EXPECT_EQ(at(section_propagator, i, 1).im, 0.0f);
    for (int m = 1; m <= section_modes[i - 1]; ++m) expect_mode(i, m, f);
  }
}

TEST_F(MainlineSections, AccessibleModesEndBeforeTheFirstModeAttenuatedBeyondFourNepers) {
  set_section(1, 0.01016f, 0.01f, 4);
  set_section(2, 0.04f, 0.01f, 8);     // modes 2 and 3 propagate; alpha l = 1.75, 2.71, 3.59, 4.44, ...
  set_section(3, 0.005f, 0.0005f, 5);  // all higher modes evanescent, none beyond 4 nepers
  const float f = 10e9f;
  compute(f, 3);
  for (int i = 2; i <= 3; ++i) {
    int expected = section_modes[i - 1];
    for (int n = 1; n < section_modes[i - 1]; ++n) {
      const ExpectedMode e = expected_mode(fm, b[i - 1], lengths_and_widths[2 * i - 2], f, n);
      if (e.propagator_im == 0.0 && e.theta > 4.0) {
        expected = n;
        break;
      }
    }
    EXPECT_EQ(accessible_modes[i - 1], expected) << "section " << i;
    // Modes beyond the limit are still described.
    for (int m = 1; m <= section_modes[i - 1]; ++m) expect_mode(i, m, f);
  }
  EXPECT_EQ(accessible_modes[1], 6);
  EXPECT_EQ(accessible_modes[2], 5);
  EXPECT_EQ(accessible_modes[0], 1) << "the port guide connects its first mode only";
}

TEST_F(MainlineSections, AttenuationOfExactlyFourNepersDoesNotEndTheAccessibleModes) {
  // a = 1/32 m, b = 1/64 m and f = c / a: mode 2 has D = 32^2 - 16^2 - 32^2 = -256, so
  // q = sqrt(-D) = 16 exactly; a length l with 2 pi l = 0.25 in single precision gives an
  // attenuation q 2 pi l of exactly 4 nepers. Mode 3 lies far beyond the limit.
  fm = make_field_model(0.03125f);
  const float f = 32.0f * fm.c;
  const float l_four_nepers = static_cast<float>(0.25 / (2.0 * double(fm.pi)));
  set_section(1, 0.02f, 0.01f, 1);
  set_section(2, 0.015625f, l_four_nepers, 3);
  compute(f, 2);
  ASSERT_EQ(at(section_propagator, 2, 2).re, static_cast<float>(std::exp(-4.0)));
  EXPECT_EQ(accessible_modes[1], 2);

  set_section(2, 0.015625f, std::nextafter(l_four_nepers, 1.0f), 3);
  compute(f, 2);
  EXPECT_LT(at(section_propagator, 2, 2).re, static_cast<float>(std::exp(-4.0)));
  EXPECT_EQ(accessible_modes[1], 1);
}

TEST_F(MainlineSections, ModeOneIsAlwaysWrittenAndOnlyModesWithinTheCountFollow) {
  set_section(1, 0.01016f, 0.01f, 0);
  set_section(2, 0.005f, 0.01f, 1);
  set_section(3, 0.04f, 0.02f, 0);
  set_section(4, 0.008f, 0.01f, 2);
  const float f = 10e9f;
  compute(f, 4);
  for (int i = 1; i <= MAX_SECTIONS; ++i) {
    for (int m = 1; m <= MAX_MODES; ++m) {
      const bool written = i <= 4 && m <= std::max(1, section_modes[i - 1]);
      EXPECT_EQ(at(section_propagator, i, m) != UNWRITTEN, written) << i << ", " << m;
      EXPECT_EQ(at(section_admittance, i, m) != UNWRITTEN, written) << i << ", " << m;
      if (written) expect_mode(i, m, f);
    }
  }
  EXPECT_EQ(accessible_modes[0], 1);
  EXPECT_EQ(accessible_modes[1], 1);
  EXPECT_EQ(accessible_modes[2], 0);
  EXPECT_EQ(accessible_modes[3], 2);
  for (int i = 5; i <= MAX_SECTIONS; ++i) EXPECT_EQ(accessible_modes[i - 1], UNWRITTEN_COUNT);
}

TEST_F(MainlineSections, WithoutSectionsOnlyThePortGuideCountIsSet) {
  set_section(1, 0.01016f, 0.01f, 4);
  compute(10e9f, 0);
  EXPECT_EQ(accessible_modes[0], 1);
  for (int i = 2; i <= MAX_SECTIONS; ++i) EXPECT_EQ(accessible_modes[i - 1], UNWRITTEN_COUNT);
  for (const Complex& v : section_propagator) EXPECT_EQ(v, UNWRITTEN);
  for (const Complex& v : section_admittance) EXPECT_EQ(v, UNWRITTEN);
}

TEST_F(MainlineSections, SectionsOfZeroLengthPassEveryModeUnchanged) {
  set_section(1, 0.01016f, 0.0f, 5);
  set_section(2, 0.04f, 0.0f, 6);
  set_section(3, 0.004f, 0.0f, 4);
  compute(10e9f, 3);
  for (int i = 1; i <= 3; ++i) {
    for (int m = 1; m <= section_modes[i - 1]; ++m) EXPECT_EQ(at(section_propagator, i, m), (Complex{1.0f, 0.0f}));
  }
  EXPECT_EQ(accessible_modes[0], 1);
  EXPECT_EQ(accessible_modes[1], 6);
  EXPECT_EQ(accessible_modes[2], 4);
}

}  // namespace
}  // namespace velmor
