#include "coupler/tolerance/tolerance_analysis.hpp"

#include <cstdio>

#include "coupler/core/line_geometry.hpp"

namespace velmor::tolerance {

ToleranceProblem problem_of(const ToleranceRequest& request) {
  ToleranceProblem p;
  p.nominal = core::unfold(request.quarter);
  p.frequencies_hz = core::band_grid(request.band);
  p.specification = request.specification;
  p.spread = request.spread;
  p.seed = request.seed;
  return p;
}

ToleranceAnalysis analyse_tolerance(const ToleranceRequest& request, const SweepEvaluator& evaluate,
                                    const std::function<void()>& on_sample_done) {
  ToleranceAnalysis a;
  a.problem = problem_of(request);
  a.nominal = evaluate_nominal(a.problem, evaluate);
  a.table = evaluate_samples(a.problem, evaluate, 0, request.samples,
                             {.threads = request.threads, .on_sample_done = on_sample_done});
  a.summary = summarize(a.table);
  RunDescription run;
  run.description = request.description;
  run.frequencies_hz = a.problem.frequencies_hz;
  run.specification = request.specification;
  run.spread = request.spread;
  run.seed = request.seed;
  run.engine = request.engine;
  run.nominal = a.nominal;
  a.report = tolerance_report(run, a.table, a.summary);
  a.csv = sample_csv(a.table);
  std::string title =
      "tolerance of " + (request.description.empty() ? std::string("the coupler") : request.description);
  char seed_text[64];
  std::snprintf(seed_text, sizeof seed_text, ", seed %llu", static_cast<unsigned long long>(request.seed));
  a.svg = histogram_svg(a.table, request.specification, title + ": " + yield_line(a.summary) + seed_text);
  return a;
}

}  // namespace velmor::tolerance
