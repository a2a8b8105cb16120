// Convergence under mesh refinement at the order the grading promises. The field of a corner
// behaves like r^lambda: lambda = 2/3 at a re-entrant 270-degree corner of a step, 1/2 where the
// top of the section changes from metal to a magnetic S1 along one straight line (a branch of no
// height difference). The reflection, a quadratic functional of the field, then converges like
// h^(2 lambda) on a uniform mesh whatever the element order, and like h^(2 gamma lambda) on the
// mesh graded with exponent gamma (gamma = 4, the default, brings the change of wall to h^4). The observed order is log2 of the ratio of
// the changes between densities d, 2d and 4d.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "coupler/fem/fem_solver.hpp"
#include "coupler/fem/quarter_model.hpp"

namespace {

using namespace velmor::fem;
using Complex = std::complex<double>;

struct ConvergenceCase {
  const char* name;
  QuarterProfile profile;
  double grading_exponent;
  double min_order, max_order;
};

class MeshConvergence : public ::testing::TestWithParam<ConvergenceCase> {};

TEST_P(MeshConvergence, ObservedOrderIsThatOfTheCornerAndTheGrading) {
  const ConvergenceCase& c = GetParam();
  const double kc2 = cutoff_wavenumber_squared(10e9, 0.02286);
  Complex r[3];
  for (int i = 0; i < 3; ++i) {
    MeshOptions mesh;
    mesh.density = 2.0 * (1 << i);
    mesh.grading_exponent = c.grading_exponent;
    const velmor::core::Expected<Reflection> reflection = quarter_reflection(quarter_model(c.profile, mesh), kc2, Wall::magnetic, Wall::magnetic);
    ASSERT_TRUE(reflection) << reflection.error().message;
    r[i] = reflection->value;
  }
  const double order = std::log2(std::abs(r[1] - r[0]) / std::abs(r[2] - r[1]));
  EXPECT_GT(order, c.min_order);
  EXPECT_LT(order, c.max_order);
}

// Port guide 5 mm, a branch region 15 mm tall under a magnetic S1, a section 7 mm tall, an open
// end: two steps, four re-entrant corners.
const QuarterProfile two_steps{0.005, {{0.004, 0.015, true}, {0.006, 0.007, false}}};
// All 8 mm tall: the only singular points are the two ends of the magnetic top.
const QuarterProfile no_step{0.008, {{0.004, 0.008, true}, {0.006, 0.008, false}}};

INSTANTIATE_TEST_SUITE_P(Cases, MeshConvergence,
                         ::testing::Values(ConvergenceCase{"reentrant_graded", two_steps, 3.0, 3.4, 6.0},
                                           ConvergenceCase{"reentrant_uniform", two_steps, 1.0, 1.0, 1.8},
                                           ConvergenceCase{"wall_change_graded", no_step, 3.0, 2.7, 3.5},
                                           ConvergenceCase{"wall_change_graded_default", no_step, 4.0, 3.6, 4.6},
                                           ConvergenceCase{"wall_change_uniform", no_step, 1.0, 0.7, 1.3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
