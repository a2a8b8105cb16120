#pragma once
// Couplers and evaluators shared by the tolerance tests.

#include <cmath>
#include <vector>

#include "coupler/core/line_geometry.hpp"
#include "coupler/tolerance/ideal_line_model.hpp"
#include "coupler/tolerance/tolerance_run.hpp"

namespace velmor::tolerance::testing {

// An X-band four-branch coupler (the quarter: b 10.16, 8.0, 7.5 mm; l 10, 11, 11.5 mm; h 3.0,
// 4.5 mm; t 15 mm), unfolded to its whole line.
inline core::LineGeometry four_branch_line() {
  core::Geometry quarter;
  quarter.branch_count = 4;
  quarter.a = 22.86e-3;
  quarter.t = 15e-3;
  quarter.b = {10.16e-3, 8.0e-3, 7.5e-3};
  quarter.l = {10e-3, 11e-3, 11.5e-3};
  quarter.h = {3.0e-3, 4.5e-3};
  return core::unfold(quarter);
}

inline SweepOutcome ideal_evaluator(const core::LineGeometry& line, std::span<const double> f) {
  LineSweep s = ideal_line_sweep(line, f);
  return {std::move(s.points), std::move(s.failure)};
}

}  // namespace velmor::tolerance::testing
