#pragma once
// Couplers and evaluators shared by the tolerance tests.

#include <cmath>
#include <vector>

#include "coupler/core/line_geometry.hpp"
#include "coupler/tolerance/ideal_line_model.hpp"
#include "coupler/tolerance/tolerance_run.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace velmor::tolerance::testing {

// The X-band four-branch coupler the program came with, unfolded to its whole line.
inline core::LineGeometry four_branch_line() { return core::unfold(velmor::testing::x_band_4_branch()); }

inline SweepOutcome ideal_evaluator(const core::LineGeometry& line, std::span<const double> f) {
  LineSweep s = ideal_line_sweep(line, f);
  return {std::move(s.points), std::move(s.failure)};
}

}  // namespace velmor::tolerance::testing
