#pragma once
// A design made for a yield: the design is made with a margin on every requirement, and the margin
// raised step by step until the Monte Carlo of the written design under normal errors of every
// machined dimension estimates at least the yield asked for.

#include <cstdint>
#include <functional>

#include "coupler/core/geometry.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/core/engine.hpp"
#include "coupler/tolerance/engine_evaluator.hpp"

namespace velmor::tolerance {

struct YieldRequest {
  double sigma_m = 0.0;        // standard deviation of every machined dimension's error, m (> 0)
  double target_yield = 0.0;   // fraction, (0, 1)
  std::uint64_t samples = 200;  // parts drawn for each estimate
  std::uint64_t seed = default_seed;
  int threads = 1;             // workers of the Monte Carlo
};

// The margins tried: steps of a tenth of the coupling's tolerance from the request's own margin,
// up to (not including) the tolerance itself.
inline constexpr int margin_steps_per_balance = 10;

// Makes the engine that sweeps the parts of a nominal design, or fails with why it cannot.
using EvaluatorFactory = std::function<core::Expected<SampleEvaluator>(const core::Geometry& nominal)>;

struct YieldDesign {
  design::DesignRequest request;   // the request as designed: its margin_db the one kept
  design::DesignOutcome outcome;   // outcome.yield holds the estimate of the design kept
};

// Designs request with engine at increasing margins until the estimated yield of the written
// design reaches y.target_yield, or a design no longer meets the requirements themselves, or the
// margins run out;
// keeps the first design that reaches the target, else the one of the highest yield. The
// estimate of each try is said in outcome.yield->margins_tried. Deterministic for a given seed.
YieldDesign design_for_yield(const design::DesignRequest& request, const core::Engine& engine,
                             const YieldRequest& y, const EvaluatorFactory& make_evaluator);

}  // namespace velmor::tolerance
