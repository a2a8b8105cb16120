// The synthesis start: the classical closed forms, and N-branch prototypes that keep the
// centre-frequency facts and widen the band with the branch count.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "coupler/design/ideal_line.hpp"
#include "coupler/design/synthesis.hpp"

namespace velmor::design {
namespace {

constexpr double pi = std::numbers::pi;

double db(std::complex<double> s) { return -20.0 * std::log10(std::abs(s)); }

TEST(TwoBranchPrototype, ClassicalQuarterWaveValues) {
  const Prototype p3 = two_branch_prototype(10.0 * std::log10(2.0));  // exactly 3.0103 dB
  EXPECT_NEAR(p3.branch_z[0], 1.0, 1e-12);
  EXPECT_NEAR(p3.section_z[0], std::sqrt(2.0), 1e-12);
  // 10 dB: k^2 = 0.1, branch sqrt(0.1 / 0.9) = 1/3, main line sqrt(1 / 0.9)
  const Prototype p10 = two_branch_prototype(10.0);
  EXPECT_NEAR(p10.branch_z[0], 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(p10.section_z[0], std::sqrt(1.0 / 0.9), 1e-12);
}

TEST(TwoBranchPrototype, MatchedIsolatedAndCoupledAtTheCentre) {
  for (const double c : {3.0, 6.0, 10.0, 20.0}) {
    const core::PointResult r = prototype_point(two_branch_prototype(c), pi / 2.0);
    EXPECT_LT(std::abs(r.s1[0]), 1e-12) << c;
    EXPECT_LT(std::abs(r.s1[1]), 1e-12) << c;
    EXPECT_NEAR(db(r.s1[3]), c, 1e-9) << c;
  }
}

TEST(Synthesis, NarrowBandTwoBranchRecoversTheClassicalCoupler) {
  const Requirements targets{10.0 * std::log10(2.0), 0.5, 20.0, 20.0};
  const Prototype p = synthesise_prototype(targets, 2, 0.005);
  // a flat optimum: any design within the band meets the targets by a wide margin; the
  // classical one is the centre of that plateau only to a few per cent
  EXPECT_NEAR(p.branch_z[0], 1.0, 0.05);
  EXPECT_NEAR(p.section_z[0], std::sqrt(2.0), 0.07);
}

struct BandCase {
  int branches;
  double coupling_db;
  double w;  // half electrical bandwidth the prototype must hold
};

class SynthesisBand : public ::testing::TestWithParam<BandCase> {};

// Broadband prototypes that meet 20 dB return loss and isolation and +-0.5 dB of coupling over
// their band; the bands are those the classical tables give for these branch counts, with room.
TEST_P(SynthesisBand, MeetsTheSpecificationOverTheBand) {
  const BandCase c = GetParam();
  const Requirements targets{c.coupling_db, 0.5, 20.0, 20.0};
  const Prototype p = synthesise_prototype(targets, c.branches, c.w);
  ASSERT_EQ(static_cast<int>(p.branch_z.size()), (c.branches + 1) / 2);
  ASSERT_EQ(static_cast<int>(p.section_z.size()), c.branches / 2);
  for (int i = 0; i <= 40; ++i) {
    const double theta = pi / 2.0 * (1.0 - c.w + 2.0 * c.w * i / 40.0);
    const core::PointResult r = prototype_point(p, theta);
    EXPECT_GT(db(r.s1[0]), 19.5) << "theta " << theta;
    EXPECT_GT(db(r.s1[1]), 19.5) << "theta " << theta;
    EXPECT_NEAR(db(r.s1[3]), c.coupling_db, 0.55) << "theta " << theta;
  }
}

INSTANTIATE_TEST_SUITE_P(Prototypes, SynthesisBand,
                         ::testing::Values(BandCase{3, 3.0, 0.10}, BandCase{4, 3.0, 0.15}, BandCase{5, 3.0, 0.18},
                                           BandCase{4, 10.0, 0.15}, BandCase{3, 20.0, 0.10}));

TEST(PrototypeGeometry, HeightsWidthsAndQuarterWaveSpacing) {
  const DesignFrame frame{0.02286, 0.01016, 9e9, 11e9, 0.0005};
  const Prototype p{3, {0.4, 0.7}, {0.9}};
  const core::Geometry g = prototype_geometry(p, frame);
  ASSERT_EQ(g.section_count(), 2);
  EXPECT_DOUBLE_EQ(g.b[0], frame.b1);
  EXPECT_NEAR(g.b[1], 0.9 * frame.b1, 1e-15);
  EXPECT_NEAR(g.h[0], 0.4 * frame.b1, 1e-15);
  EXPECT_NEAR(g.h[1], 0.7 * frame.b1, 1e-15);
  const double quarter = pi / 2.0 / centre_phase_constant(frame);
  EXPECT_NEAR(g.l[1] + (g.h[0] + g.h[1]) / 2.0, quarter, 1e-15);
  EXPECT_NEAR(g.l[0], 4.0 * quarter, 1e-15);
  EXPECT_GE(2.0 * (g.t - g.b[0]), frame.min_feature - 1e-15);
  // the electrical band is symmetric about a quarter wave
  const double w = electrical_half_bandwidth(frame);
  EXPECT_NEAR(te10_phase_constant(frame.a, frame.f1_hz) * quarter, pi / 2.0 * (1.0 - w), 1e-12);
  EXPECT_NEAR(te10_phase_constant(frame.a, frame.f2_hz) * quarter, pi / 2.0 * (1.0 + w), 1e-12);
}

}  // namespace
}  // namespace velmor::design
