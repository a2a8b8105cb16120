// Convergence under mesh refinement at the order the grading promises: with the field like
// r^(2/3) at the re-entrant corner of a step, a uniform biquadratic mesh converges like h^(4/3)
// only; the graded mesh recovers h^4. The observed order is log2 of the ratio of the changes
// between densities d, 2d and 4d.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "coupler/fem/fem_solver.hpp"
#include "coupler/fem/quarter_model.hpp"

namespace {

using namespace velmor::fem;
using Complex = std::complex<double>;

double observed_order(double exponent, double density) {
  // port guide 5 mm, branch-like region 15 mm tall closed by a magnetic S1, a section 7 mm tall,
  // an open end: two steps, four re-entrant corners.
  const QuarterProfile profile{0.005, {{0.004, 0.015, true}, {0.006, 0.007, false}}};
  const double kc2 = cutoff_wavenumber_squared(10e9, 0.02286);
  Complex r[3];
  for (int i = 0; i < 3; ++i) {
    MeshOptions mesh;
    mesh.density = density * (1 << i);
    mesh.grading_exponent = exponent;
    r[i] = quarter_reflection(quarter_model(profile, mesh), kc2, Wall::magnetic, Wall::magnetic).value;
  }
  return std::log2(std::abs(r[1] - r[0]) / std::abs(r[2] - r[1]));
}

TEST(MeshConvergence, GradedMeshConvergesAtTheOrderOfASmoothField) {
  EXPECT_GT(observed_order(3.0, 2.0), 3.4);
}

TEST(MeshConvergence, UniformMeshIsHeldBackByTheCornerSingularity) {
  const double order = observed_order(1.0, 2.0);
  EXPECT_GT(order, 1.0);
  EXPECT_LT(order, 1.8);
}

}  // namespace
