#pragma once
// Couplers and evaluators shared by the tolerance tests.

#include <cmath>
#include <vector>

#include "coupler/core/line_geometry.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "coupler/tolerance/tolerance_run.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace velmor::tolerance::testing {

// The X-band four-branch coupler the program came with, unfolded to its whole line.
inline core::LineGeometry four_branch_line() { return core::unfold(velmor::testing::x_band_4_branch()); }

// The ideal transmission-line engine as a sample evaluator; a point it cannot compute (at or
// below the port guides' cut-off) fails the sweep.
inline core::Expected<SweepOutcome> ideal_evaluator(const core::LineGeometry& line, std::span<const double> f) {
  const std::unique_ptr<core::Engine> engine = engines::make_ideal_line_engine();
  core::Expected<core::Sweep> s = engine->sweep(line, f, core::SweepSettings{});
  if (!s) return s.error();
  for (const core::PointResult& p : s->points)
    if (!p.computed) return core::Error{core::ErrorCode::invalid_argument, "not above the cut-off of the port guides", "", 0};
  return SweepOutcome{std::move(s->points), {}};
}

}  // namespace velmor::tolerance::testing
