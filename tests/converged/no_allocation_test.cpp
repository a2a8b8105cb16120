// Points after the first allocate nothing: the program is built from the engine's sources with
// Eigen's run-time allocation check, which aborts on a heap allocation while it is forbidden.
// At these sizes Eigen's blocked kernels keep their scratch on the stack (at very large counts
// they take it from the heap, which is not the engine's doing).

#include <gtest/gtest.h>

#include <Eigen/Core>

#include "coupler/converged/converged.hpp"
#include "tests/converged/test_lines.hpp"

namespace velmor::converged::testing {
namespace {

TEST(Workspace, PointsAfterTheFirstAllocateNothingInEigen) {
  for (double density : {1.0, 4.0, 8.0}) {
    EngineOptions options;
    options.density = density;
    const LineAnalysis analysis(core::unfold(eleven_branch()), options);
    Workspace ws;
    // First visits: a point without terms in impedance form and one at the singular frequency
    // (8.244 GHz), where the first magnetic-wall region mode is bordered.
    analysis.compute(10.0e9, ws);
    analysis.compute(8.2439e9, ws);
    Eigen::internal::set_is_malloc_allowed(false);
    const core::PointResult a = analysis.compute(10.3e9, ws);
    const core::PointResult b = analysis.compute(8.2439e9, ws);
    Eigen::internal::set_is_malloc_allowed(true);
    EXPECT_TRUE(a.computed && b.computed) << density;
  }
}

}  // namespace
}  // namespace velmor::converged::testing
