// On lossy walls, points after the first at the same sizes allocate nothing: the engine's sources
// built with Eigen's run-time allocation check (an assertion, kept whatever the build type), which
// aborts on a heap allocation while it is forbidden.

#include <gtest/gtest.h>

#include <Eigen/Core>

#include "coupler/converged/converged.hpp"
#include "tests/converged/test_lines.hpp"

namespace velmor::converged::testing {
namespace {

TEST(Workspace, LossyPointsAfterTheFirstAllocateNothingInEigen) {
  struct Case {
    core::Geometry geometry;
    bool faces;
    double f_hz, singular_hz;  // at the singular frequency a region mode is bordered
  };
  // The faces across the line lossy too, on a line whose faces differ at every step and on one
  // with steps alike inside.
  const Case cases[] = {
      {eleven_branch(), false, 10.0e9, 8.2439e9},
      {eleven_branch(), true, 10.0e9, 8.2439e9},
      {four_branch(), true, 9.6e9, 10.013e9},
  };
  for (const Case& c : cases) {
    EngineOptions options;
    options.density = 4.0;
    core::WallLoss brass;
    brass.conductivity = 2.564e7;
    options.wall_loss = brass;
    options.lossy_faces = c.faces;
    const LineAnalysis analysis(core::unfold(c.geometry), options);
    Workspace ws;
    analysis.compute(c.f_hz, ws);
    analysis.compute(c.singular_hz, ws);
    Eigen::internal::set_is_malloc_allowed(false);
    const core::PointResult a = analysis.compute(c.f_hz, ws);
    const core::PointResult b = analysis.compute(c.singular_hz, ws);
    Eigen::internal::set_is_malloc_allowed(true);
    EXPECT_TRUE(a.computed && b.computed) << c.faces;
  }
}

}  // namespace
}  // namespace velmor::converged::testing
