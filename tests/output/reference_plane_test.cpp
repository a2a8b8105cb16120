// The reference-plane shift against the closed form of a plain matched guide: a wave that
// travels a stretch d of guide is turned by exp(-j 2 pi d / lambda_g) with
// lambda_g = lambda0 / sqrt(1 - (lambda0 / 2a)^2).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "coupler/output/reference_plane.hpp"

namespace velmor::output {
namespace {

constexpr double C = 299792458.0;
constexpr double A = 22.86e-3;  // WR-90

// Holds only above cut-off, c / 2A = 6.56 GHz for this guide; below it the root is of a negative
// number and gives NaN, so the tests that use it stay at 7 GHz and up.
double guide_wavelength(double f_hz) {
  const double lambda0 = C / f_hz;
  return lambda0 / std::sqrt(1.0 - std::pow(lambda0 / (2.0 * A), 2.0));
}

// A plain guide of length L between ports 1 and 3 at the junction plane: S13 = exp(-j beta L),
// no reflection, nothing coupled to ports 2 and 4.
core::PointResult plain_guide(double f_hz, double length_m) {
  core::PointResult p;
  p.f_hz = f_hz;
  p.s1[2] = std::polar(1.0, -2.0 * std::numbers::pi * length_m / guide_wavelength(f_hz));
  p.s3 = {0.0, 0.0};
  return p;
}

// The quotient is taken before the angle so that the difference wraps: 3.14 against -3.14 rad
// counts as 0.003, not 6.28. Magnitude drops out and needs its own check.
double phase_error(std::complex<double> got, std::complex<double> want) { return std::abs(std::arg(got / want)); }

TEST(ReferencePlane, MovingOutwardLengthensAPlainGuideByTwiceTheDistance) {
  const PortGuide guide{A, C};
  for (double f : {7.0e9, 9.5e9, 12.4e9}) {
    for (double d : {0.0, 3e-3, 17.5e-3, -2e-3}) {
      const core::PointResult p = plain_guide(f, 40e-3);
      const Matrix4 m = referred_matrix(p, {ReferencePlane::Kind::distance, d}, guide);
      // Ports 1 and 3 both move out by d, so the through wave covers 2d more: 17.5 mm turns 40 mm
      // into 75 mm, and -2 mm cuts it to 36 mm.
      const std::complex<double> want = plain_guide(f, 40e-3 + 2.0 * d).s1[2];
      EXPECT_LT(phase_error(m[0][2], want), 1e-12) << f << " " << d;
      EXPECT_NEAR(std::abs(m[0][2]), 1.0, 1e-15);
      EXPECT_EQ(m[2][0], m[0][2]);  // reciprocity kept
    }
  }
}

TEST(ReferencePlane, PortsPlaneIsTheDistanceOfThePortSection) {
  const PortGuide guide{A, C};
  const double f = 10.0e9;
  const double l1 = 11e-3;
  core::PointResult p = plain_guide(f, 30e-3);
  p.s1[0] = std::polar(0.2, 0.7);
  p.s1[3] = std::polar(0.6, -1.1);
  // The point stores its port section as a count of guide wavelengths: 11 mm over the 39.7 mm of
  // lambda_g at 10 GHz is 0.277. The ports plane must turn that back into the same phase as a
  // distance of l1.
  p.port_wavelengths = l1 / guide_wavelength(f);
  const Matrix4 ports = referred_matrix(p, {ReferencePlane::Kind::ports, 0.0}, guide);
  const Matrix4 distance = referred_matrix(p, {ReferencePlane::Kind::distance, l1}, guide);
  const Matrix4 junctions = referred_matrix(p, {ReferencePlane::Kind::junctions, 0.0}, guide);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      EXPECT_LT(std::abs(ports[i][j] - distance[i][j]), 1e-12);
      // No shift applies at the junctions, so the match is exact, where the two computed phases
      // above get a tolerance.
      EXPECT_EQ(junctions[i][j], core::full_matrix(p)[i][j]);
    }
  }
}

TEST(ReferencePlane, BelowCutOffTheWaveDecaysOutward) {
  const PortGuide guide{A, C};
  const double f = 5e9;  // cut-off of WR-90 is 6.56 GHz
  const double alpha = std::sqrt(std::pow(std::numbers::pi / A, 2.0) - std::pow(2.0 * std::numbers::pi * f / C, 2.0));
  core::PointResult p;
  p.f_hz = f;
  p.s1[0] = 1.0;
  const Matrix4 m = referred_matrix(p, {ReferencePlane::Kind::distance, 1e-3}, guide);
  // S11 crosses the 1 mm twice, out and back, hence the factor 2: alpha is about 88.9 per metre,
  // so the magnitude falls from 1 to about 0.837.
  EXPECT_NEAR(std::abs(m[0][0]), std::exp(-2.0 * alpha * 1e-3), 1e-12);
}

TEST(ReferencePlane, Names) {
  struct Case {
    const char* text;
    bool ok;
    ReferencePlane::Kind kind;
    double distance_m;
  };
  const Case cases[] = {
      {"ports", true, ReferencePlane::Kind::ports, 0.0},
      {"junctions", true, ReferencePlane::Kind::junctions, 0.0},
      {"12.5mm", true, ReferencePlane::Kind::distance, 12.5e-3},
      {"-1e-3m", true, ReferencePlane::Kind::distance, -1e-3},
      {"250um", true, ReferencePlane::Kind::distance, 250e-6},
      {"10", false, {}, 0.0},       // a distance needs its unit
      {"nanmm", false, {}, 0.0},
      {"infm", false, {}, 0.0},
      {"Ports", false, {}, 0.0},
      {"", false, {}, 0.0},
      {"5 mm", false, {}, 0.0},
  };
  for (const Case& c : cases) {
    const auto plane = reference_plane_named(c.text, "--reference-plane");
    ASSERT_EQ(plane.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(plane.error().item, "--reference-plane");
      EXPECT_NE(plane.error().message.find("ports, junctions or a finite distance"), std::string::npos);
      // An error result holds no plane, so the reads of kind and distance below must not be
      // reached.
      continue;
    }
    EXPECT_EQ(plane->kind, c.kind) << c.text;
    EXPECT_DOUBLE_EQ(plane->distance_m, c.distance_m) << c.text;
  }
}

}  // namespace
}  // namespace velmor::output
