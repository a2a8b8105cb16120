#pragma once
// Couplers for the tests of the converged engine: the example descriptions in SI units, and
// helpers that read the six S-parameters of a point.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "coupler/core/geometry.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/point_result.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace velmor::converged::testing {

// The couplers the program came with.
inline core::Geometry four_branch() { return velmor::testing::singular_band_4_branch(); }
inline core::Geometry three_branch() { return velmor::testing::x_band_3_branch(); }
inline core::Geometry eleven_branch() { return velmor::testing::x_band_11_branch(); }

// A published WR-10 five-branch 3 dB design (band 80 ... 116 GHz): a port guide of half the
// width, branch regions 1.5725 mm high.
inline core::Geometry wr10_five_branch() {
  return {5, 2.54e-3, 1.5725e-3, {1.27e-3, 1.27e-3, 1.27e-3}, {2e-3, 0.542e-3, 0.424e-3}, {0.332e-3, 0.544e-3, 0.598e-3}};
}

// Two of the bundled designs whose aperture fields converge unevenly from rung to rung: the
// 3 dB eight-branch coupler (8.35 ... 11.65 GHz) and the 20 dB four-branch one, whose 0.5 mm
// branches are narrow beside the 15 mm branch regions.
inline core::Geometry eight_branch_3db() {
  return {8, 0.02286, 0.0113203, {0.01016, 0.0074619, 0.005467, 0.0065839, 0.0084665},
          {0.04051, 0.0076966, 0.0099361, 0.0062906, 0.0093185}, {0.0009182, 0.0007589, 0.000744, 0.0026829}};
}
inline core::Geometry four_branch_20db() {
  return {4, 0.02286, 0.015116, {0.01016, 0.0106831, 0.0115231}, {0.04036, 0.0076764, 0.0084451}, {0.0005, 0.0005}};
}

// A line that is not symmetric about S2: the three-branch example with every section and
// branch of the second half changed.
inline core::LineGeometry uneven_line() {
  core::LineGeometry line = core::unfold(three_branch());
  line.b = {0.01016, 0.0080, 0.0072, 0.0090};
  line.l = {0.0100, 0.0065, 0.0071, 0.0050};
  line.h = {0.0030, 0.0052, 0.0036};
  return line;
}

// The line read from port 3 to port 1.
inline core::LineGeometry reversed(core::LineGeometry line) {
  std::reverse(line.b.begin(), line.b.end());
  std::reverse(line.l.begin(), line.l.end());
  std::reverse(line.h.begin(), line.h.end());
  return line;
}

inline double power_from_port1(const core::PointResult& p) {
  double s = 0.0;
  for (const auto& v : p.s1) s += std::norm(v);
  return s;
}

// Sum of |S3j|^2 over the four ports, by the symmetry about S1: S31 = S13, S32 = S14.
inline double power_from_port3(const core::PointResult& p) {
  return std::norm(p.s1[2]) + std::norm(p.s1[3]) + std::norm(p.s3[0]) + std::norm(p.s3[1]);
}

// The six values of a point, S11, S12, S13, S14, S33, S34.
inline std::array<std::complex<double>, 6> six(const core::PointResult& p) {
  return {p.s1[0], p.s1[1], p.s1[2], p.s1[3], p.s3[0], p.s3[1]};
}

inline double largest_difference(const core::PointResult& x, const core::PointResult& y) {
  double d = 0.0;
  const auto a = six(x), b = six(y);
  for (int k = 0; k < 6; ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}

}  // namespace velmor::converged::testing
