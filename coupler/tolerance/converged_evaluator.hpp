#pragma once
// The samples of a tolerance run swept by the converged (double-precision mode-matching) engine.

#include <optional>
#include <string>

#include "coupler/core/line_geometry.hpp"
#include "coupler/tolerance/tolerance_run.hpp"

namespace velmor::tolerance {

struct SampleEvaluator {
  SweepEvaluator evaluate;  // empty when failure is set
  std::string label;        // how the report names the engine
  std::string failure;      // empty when the engine can sweep the nominal line
};

// Without accuracy: every sample at the mode counts that the density rule (density 4) gives the
// nominal line, frozen, so that a perturbed height never changes a count: a count's jump moves
// |S| by more than a few micrometres do. With accuracy (> 0, on |S|, absolute): every sample's
// sweep raised in density until its estimated error is below it; a sample that does not get
// there keeps its best sweep and carries a warning. Each sample sweeps on one thread (the run is
// parallel over the samples). A nominal line that the engine refuses gives a failure; a sweep of
// a line the engine refuses, or of a frequency not above the port guides' cut-off c / 2a, fails.
SampleEvaluator converged_evaluator(const core::LineGeometry& nominal, std::optional<double> accuracy);

}  // namespace velmor::tolerance
