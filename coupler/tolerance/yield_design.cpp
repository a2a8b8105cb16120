#include "coupler/tolerance/yield_design.hpp"

#include <cstdio>

#include "coupler/tolerance/tolerance_analysis.hpp"

namespace velmor::tolerance {
namespace {

// The yield of a written design over its band, in the step of its written sweep.
design::YieldCheck estimate_yield(const design::DesignRequest& request, const design::DesignOutcome& outcome,
                                  const YieldRequest& y, const EvaluatorFactory& make_evaluator) {
  design::YieldCheck check;
  check.sigma_m = y.sigma_m;
  check.target = y.target_yield;
  const core::Expected<SampleEvaluator> engine = make_evaluator(outcome.geometry);
  if (!engine) {
    check.yield_line = "yield: not estimated (" + engine.error().message + ")";
    return check;
  }
  ToleranceRequest t;
  t.quarter = outcome.geometry;
  // The written sweep puts both band edges on its grid; the slack keeps the upper one there
  // against the rounding of f1 + n step.
  t.band = {request.frame.f1_hz, request.frame.f2_hz + 1e-3 * outcome.sweep.step_hz, outcome.sweep.step_hz};
  t.requirements = request.targets;
  t.spread = {SpreadShape::normal, y.sigma_m};
  t.samples = y.samples;
  t.seed = y.seed;
  t.threads = y.threads;
  const ToleranceAnalysis a = analyse_tolerance(t, engine->evaluate);
  check.estimate = a.summary.yield_fraction;
  check.yield_line = yield_line(a.summary);
  return check;
}

}  // namespace

YieldDesign design_for_yield(const design::DesignRequest& request, const core::Engine& engine,
                             const YieldRequest& y, const EvaluatorFactory& make_evaluator) {
  const double step = request.targets.balance_db / margin_steps_per_balance;
  std::string tried;
  YieldDesign best;
  bool have_best = false;
  for (double margin = request.margin_db; margin < request.targets.balance_db - 1e-9 * step; margin += step) {
    design::DesignRequest r = request;
    r.margin_db = margin;
    design::DesignOutcome outcome = design::design_coupler(r, engine, y.threads);
    design::YieldCheck check = estimate_yield(r, outcome, y, make_evaluator);
    char text[64];
    std::snprintf(text, sizeof text, "%s%.2f dB: %.1f %%", tried.empty() ? "" : ", ", margin, 100.0 * check.estimate);
    tried += text;
    // A design that no longer meets the requirements themselves: larger margins only go further.
    const bool still_meets = outcome.performance.worst_margin_db >= 0.0 && outcome.checked.reached;
    if (!have_best || check.estimate > best.outcome.yield->estimate) {
      outcome.yield = check;
      best = {r, std::move(outcome)};
      have_best = true;
    }
    if (best.outcome.yield->reached() || !still_meets) break;
  }
  best.outcome.yield->margins_tried = tried;
  return best;
}

}  // namespace velmor::tolerance
