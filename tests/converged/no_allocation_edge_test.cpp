// Edge-conditioned points after the first allocate nothing: the engine's sources built with
// Eigen's run-time allocation check, whose assertion this program keeps in every build type
// (tests/converged/CMakeLists.txt), so that a heap allocation while forbidden aborts.

#include <gtest/gtest.h>

#include <Eigen/Core>

#include "coupler/converged/converged.hpp"
#include "tests/converged/test_lines.hpp"

namespace velmor::converged::testing {
namespace {

// The edge-conditioned expansion as well: its guides differ in their numbers of modes, and its
// block elimination reuses every block.
TEST(Workspace, EdgeConditionedPointsAfterTheFirstAllocateNothingInEigen) {
  for (int functions : {2, 6}) {
    EngineOptions options;
    options.aperture_functions = functions;
    const LineAnalysis analysis(core::unfold(eleven_branch()), options);
    Workspace ws;
    analysis.compute(10.0e9, ws);
    Eigen::internal::set_is_malloc_allowed(false);
    const core::PointResult a = analysis.compute(10.3e9, ws);
    const core::PointResult b = analysis.compute(8.2439e9, ws);
    Eigen::internal::set_is_malloc_allowed(true);
    EXPECT_TRUE(a.computed && b.computed) << functions;
  }
}

}  // namespace
}  // namespace velmor::converged::testing
