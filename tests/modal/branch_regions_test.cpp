#include "coupler/modal/branch_regions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/modal/fp_traps.hpp"

namespace velmor {
namespace {

constexpr double PI = std::numbers::pi;
constexpr float UNWRITTEN = 7.25f;

double sq(double x) { return x * x; }

enum class Wall { electric, magnetic };

// Height order of branch-region mode m.
double order(int m, Wall w) { return w == Wall::electric ? m - 1.0 : m - 0.5; }

// Mode of height order nu of a region of height t and length h, from the field model: the
// modal admittance Y = (X Y_TE + K Y_TM) / (X + K) with X = 1/a^2, K = (nu/t)^2 times cot and
// csc of beta h, continued to beta = j alpha below cut-off.
struct ExpectedEntries {
  double cot, csc;
  double cot_tolerance, csc_tolerance;
};

ExpectedEntries expected_entries(const FieldModel& fm, double t, double h, double f, double nu) {
  const double a = fm.a, c = fm.c, mu0 = fm.mu0, eps0 = fm.eps0;
  const double D = sq(f / c) - sq(1.0 / (2.0 * a)) - sq(nu / (2.0 * t));
  const double omega = 2.0 * PI * f;
  const double X = 1.0 / (a * a), K = sq(nu / t);
  // Relative accuracy of the electrical length: D is formed by cancellation from (f/c)^2,
  // which carries the rounding of f^2; the rest is a few roundings to single precision.
  const double accuracy = 2e-6 + 0x1p-22 * sq(f / c) / std::fabs(D);
  if (D > 0.0) {
    const double beta = 2.0 * PI * std::sqrt(D);
    const double Y = (X * beta / (omega * mu0) + K * omega * eps0 / beta) / (X + K);
    const double theta = beta * h;
    const double cot = 1.0 / std::tan(theta), csc = 1.0 / std::sin(theta);
    // d cot = -csc^2 d theta, d csc = -csc cot d theta, with d theta = accuracy * theta.
    return {Y * cot, Y * csc, accuracy * std::fabs(Y) * (std::fabs(cot) + theta * csc * csc),
            accuracy * std::fabs(Y) * std::fabs(csc) * (1.0 + theta * std::fabs(cot))};
  }
  const double alpha = 2.0 * PI * std::sqrt(-D);
  const double G = (X * alpha / (omega * mu0) - K * omega * eps0 / alpha) / (X + K);
  const double theta = alpha * h;
  const double coth = 1.0 / std::tanh(theta), csch = 1.0 / std::sinh(theta);
  return {G * coth, G * csch, accuracy * std::fabs(G) * (coth + theta * csch * csch),
          accuracy * std::fabs(G) * csch * (1.0 + theta * coth)};
}

class BranchRegions : public testing::TrappingTest {
 protected:
  void compute(Wall w, float t, float h, int branch_modes, float f) {
    region_cot.fill(UNWRITTEN);
    region_csc.fill(UNWRITTEN);
    if (w == Wall::electric) {
      branch_region_electric(fm, t, h, branch_modes, f, region);
    } else {
      branch_region_magnetic(fm, t, h, branch_modes, f, region);
    }
  }
  void expect_modes(Wall w, float t, float h, int branch_modes, float f) {
    compute(w, t, h, branch_modes, f);
    for (int m = 1; m <= branch_modes; ++m) {
      const ExpectedEntries e = expected_entries(fm, t, h, f, order(m, w));
      EXPECT_NEAR(region_cot[m - 1], e.cot, e.cot_tolerance) << "t = " << t << ", h = " << h << ", f = " << f
                                                             << ", mode " << m;
      EXPECT_NEAR(region_csc[m - 1], e.csc, e.csc_tolerance) << "t = " << t << ", h = " << h << ", f = " << f
                                                             << ", mode " << m;
    }
    for (int m = branch_modes + 1; m <= MAX_MODES; ++m) {
      EXPECT_EQ(region_cot[m - 1], UNWRITTEN);
      EXPECT_EQ(region_csc[m - 1], UNWRITTEN);
    }
  }
  double singular_frequency() const {
    return double(fm.c) * std::sqrt(sq(1.0 / (2.0 * double(fm.a))) + sq(1.0 / (4.0 * double(t_))));
  }

  FieldModel fm = make_field_model(0.02286f);
  float t_ = 0.0142f;
  BranchRegionData region;
  ModeValues& region_cot = region.cot;
  ModeValues& region_csc = region.csc;
};

TEST_F(BranchRegions, ElectricWallFirstModeIsALengthOfTEGuide) {
  const float h = 0.006f, f = 10e9f;
  compute(Wall::electric, t_, h, 1, f);
  const double beta = 2.0 * PI * std::sqrt(sq(f / double(fm.c)) - sq(1.0 / (2.0 * double(fm.a))));
  const double y_te = beta / (2.0 * PI * f * double(fm.mu0));
  EXPECT_NEAR(region_cot[0], y_te / std::tan(beta * h), 1e-5 * y_te);
  EXPECT_NEAR(region_csc[0], y_te / std::sin(beta * h), 1e-5 * y_te);
  EXPECT_EQ(region_cot[1], UNWRITTEN);
}

TEST_F(BranchRegions, EveryModeFollowsTheFieldModel) {
  // A low region with every higher mode evanescent, a tall one with propagating higher modes
  // (electric wall: orders 1 and 2 propagate in 40 mm at 11 GHz; magnetic wall: 1/2 and 3/2),
  // and a frequency below the cut-off of the guide width.
  struct Case {
    float t, h, f;
    int modes;
  };
  for (const Case& c : {Case{0.0142f, 0.006f, 10e9f, 15}, Case{0.04f, 0.0031f, 11e9f, 8},
                        Case{0.0142f, 0.0025f, 8.2e9f, 7}, Case{0.01f, 0.008f, 6e9f, 4}}) {
    expect_modes(Wall::electric, c.t, c.h, c.modes, c.f);
    expect_modes(Wall::magnetic, c.t, c.h, c.modes, c.f);
  }
}

TEST_F(BranchRegions, StronglyEvanescentModesTendToTheirAdmittanceAlone) {
  // Mode 15 of a 10 mm region is attenuated by about 45 nepers over 10 mm: coth -> 1, csch -> 0.
  const float t = 0.01f, h = 0.01f, f = 10e9f;
  for (Wall w : {Wall::electric, Wall::magnetic}) {
    compute(w, t, h, MAX_MODES, f);
    const double nu = order(MAX_MODES, w);
    const double alpha = 2.0 * PI * std::sqrt(sq(nu / (2.0 * t)) + sq(1.0 / (2.0 * double(fm.a))) - sq(f / double(fm.c)));
    const double omega = 2.0 * PI * f, X = 1.0 / sq(fm.a), K = sq(nu / t);
    const double limit = (X * alpha / (omega * double(fm.mu0)) - K * omega * double(fm.eps0) / alpha) / (X + K);
    EXPECT_NEAR(region_cot[MAX_MODES - 1], limit, 2e-6 * std::fabs(limit));
    EXPECT_LT(std::fabs(region_csc[MAX_MODES - 1]), 1e-15 * std::fabs(limit));
  }
  // Far beyond the range of sinh the entries stay finite.
  for (Wall w : {Wall::electric, Wall::magnetic}) {
    compute(w, t, 0.5f, MAX_MODES, f);
    EXPECT_TRUE(std::isfinite(region_cot[MAX_MODES - 1]));
    EXPECT_EQ(region_csc[MAX_MODES - 1], 0.0f);
  }
}

TEST_F(BranchRegions, LowestMagneticWallModeChangesSignAcrossTheSingularFrequency) {
  const float h = 0.006f;
  const double fs = singular_frequency();
  double below_before = 0.0, above_before = 0.0;
  for (double offset : {1e-2, 1e-3, 1e-4}) {
    compute(Wall::magnetic, t_, h, 1, static_cast<float>(fs * (1.0 - offset)));
    EXPECT_LT(region_cot[0], 0.0f) << offset;
    EXPECT_LT(region_csc[0], 0.0f) << offset;
    EXPECT_LT(below_before, std::fabs(region_cot[0])) << offset;
    below_before = std::fabs(region_cot[0]);

    compute(Wall::magnetic, t_, h, 1, static_cast<float>(fs * (1.0 + offset)));
    EXPECT_GT(region_cot[0], 0.0f) << offset;
    EXPECT_GT(region_csc[0], 0.0f) << offset;
    EXPECT_LT(above_before, region_cot[0]) << offset;
    above_before = region_cot[0];
  }
  // Close below the singular frequency theta is small and both entries are dominated by the
  // TM term -K omega eps0 / (alpha^2 h) / (X + K).
  const float f = static_cast<float>(fs * (1.0 - 1e-3));
  compute(Wall::magnetic, t_, h, 1, f);
  const ExpectedEntries e = expected_entries(fm, t_, h, f, 0.5);
  EXPECT_NEAR(region_cot[0], e.cot, e.cot_tolerance);
  EXPECT_NEAR(region_csc[0], e.csc, e.csc_tolerance);
}

TEST_F(BranchRegions, WithoutBranchModesOnlyTheElectricWallFirstModeIsWritten) {
  for (int branch_modes : {0, -2}) {
    compute(Wall::electric, t_, 0.006f, branch_modes, 10e9f);
    const ExpectedEntries e = expected_entries(fm, t_, 0.006f, 10e9f, 0.0);
    EXPECT_NEAR(region_cot[0], e.cot, e.cot_tolerance);
    EXPECT_NEAR(region_csc[0], e.csc, e.csc_tolerance);
    for (int m = 2; m <= MAX_MODES; ++m) EXPECT_EQ(region_cot[m - 1], UNWRITTEN);

    compute(Wall::magnetic, t_, 0.006f, branch_modes, 10e9f);
    for (int m = 1; m <= MAX_MODES; ++m) {
      EXPECT_EQ(region_cot[m - 1], UNWRITTEN);
      EXPECT_EQ(region_csc[m - 1], UNWRITTEN);
    }
  }
}

}  // namespace
}  // namespace velmor
