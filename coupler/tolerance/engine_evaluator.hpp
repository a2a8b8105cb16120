#pragma once
// The samples of a tolerance run swept by any engine (core::Engine).

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "coupler/core/engine.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/tolerance/tolerance_run.hpp"

namespace velmor::tolerance {

struct SampleEvaluator {
  SweepEvaluator evaluate;
  std::string label;  // how the report names the engine
};

// Without accuracy: every sample at the settings the engine holds for the nominal line swept at
// f_hz (core::Engine::held_near: for the converged engine, mode counts frozen so that a perturbed
// height never changes a count, whose jump would move |S| more than a few micrometres do). With
// accuracy (> 0, on |S|, absolute): every sample's sweep to that accuracy; a sample that does not
// get there keeps its best sweep and carries a warning. Each sample sweeps on one thread (the
// run is parallel over the samples). A nominal line the engine refuses fails with the engine's
// error; so does the sweep of a sample's line, or of a frequency not above the port guides'
// cut-off c / 2a (invalid_argument, item "frequency"). The label is the method of the engine's sweep of the nominal line (f_hz may be empty:
// the settings are held for the port guides' single-mode range).
core::Expected<SampleEvaluator> engine_evaluator(std::shared_ptr<const core::Engine> engine,
                                                 const core::LineGeometry& nominal, std::span<const double> f_hz,
                                                 std::optional<double> accuracy);

}  // namespace velmor::tolerance
