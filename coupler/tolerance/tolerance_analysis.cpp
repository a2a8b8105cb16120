/*
 * Runs a tolerance analysis either in one go or as chunks that are evaluated separately and merged
 * afterwards. Both ways derive the problem from the request by the same function and end in the
 * same finishing step, so they differ only in how the table of samples comes about. The merging
 * way first has to prove that the chunks belong to this request and cover it completely.
 */
#include "coupler/tolerance/tolerance_analysis.hpp"

#include <algorithm>
#include <cstdio>

#include "coupler/core/line_geometry.hpp"
#include "coupler/tolerance/table_codec.hpp"

namespace velmor::tolerance {

ToleranceProblem problem_of(const ToleranceRequest& request) {
  ToleranceProblem p;
  p.nominal = core::unfold(request.quarter);
  p.frequencies_hz = core::band_grid(request.band);
  p.requirements = request.requirements;
  p.spread = request.spread;
  p.seed = request.seed;
  return p;
}

namespace {

// The statistics and the three outputs of a finished table.
void finish(const ToleranceRequest& request, ToleranceAnalysis& a) {
  // The problem, the nominal record and the table must be filled in before this call. The summary
  // comes first because the report and the histogram title are both made from it.
  a.summary = summarize(a.table);
  RunDescription run;
  run.description = request.description;
  run.frequencies_hz = a.problem.frequencies_hz;
  run.requirements = request.requirements;
  run.requirements_source = request.requirements_source;
  run.spread = request.spread;
  run.seed = request.seed;
  run.engine = request.engine;
  run.nominal = a.nominal;
  a.report = tolerance_report(run, a.table, a.summary);
  a.csv = sample_csv(a.table);
  std::string title = "tolerance of ";
  title += request.description.empty() ? std::string("the coupler") : request.description;
  char seed_text[64];
  std::snprintf(seed_text, sizeof seed_text, ", seed %llu", static_cast<unsigned long long>(request.seed));
  a.svg = histogram_svg(a.table, request.requirements, title + ": " + yield_line(a.summary) + seed_text);
}

}  // namespace

ToleranceAnalysis analyse_tolerance(const ToleranceRequest& request, const SweepEvaluator& evaluate,
                                    const std::function<void()>& on_sample_done) {
  ToleranceAnalysis a;
  a.problem = problem_of(request);
  a.nominal = evaluate_nominal(a.problem, evaluate);
  a.table = evaluate_samples(a.problem, evaluate, 0, request.samples,
                             {.threads = request.threads, .on_sample_done = on_sample_done});
  finish(request, a);
  return a;
}

// The range is half open, so chunks [0, 50) and [50, 100) share no sample. The nominal design is
// left to analyse_chunks.
std::string evaluate_chunk(const ToleranceRequest& request, const SweepEvaluator& evaluate, std::uint64_t first,
                           std::uint64_t last) {
  return encode_table(evaluate_samples(problem_of(request), evaluate, first, last, {.threads = request.threads}));
}

core::Expected<ToleranceAnalysis> analyse_chunks(const ToleranceRequest& request, const SweepEvaluator& evaluate,
                                                  std::span<const std::string> encoded_chunks) {
  const auto refuse = [](std::string message) {
    return core::Expected<ToleranceAnalysis>(core::Error{core::ErrorCode::invalid_argument, std::move(message), "", 0});
  };
  std::vector<SampleTable> chunks;
  for (const std::string& text : encoded_chunks) {
    core::Expected<SampleTable> decoded = decode_table(text);
    if (!decoded) return decoded.error();
    chunks.push_back(std::move(decoded).value());
  }
  core::Expected<SampleTable> merged = merge_tables(chunks);
  if (!merged) return merged.error();
  ToleranceAnalysis a;
  a.problem = problem_of(request);
  // The nominal sizes can be compared with == because the encoded text keeps every bit of them.
  const std::vector<Dimension> expected = perturbed_dimensions(a.problem.nominal);
  const bool same_coupler =
      merged->dimensions.size() == expected.size() &&
      std::equal(expected.begin(), expected.end(), merged->dimensions.begin(),
                 [](const Dimension& x, const Dimension& y) { return x.name == y.name && x.nominal_m == y.nominal_m; });
  // An empty chunk list has no dimensions to compare; the sample count below decides about it.
  if (!chunks.empty() && !same_coupler) return refuse("the chunks perturb another coupler than the request's");
  // Merged rows are ascending and unique: they are the run's samples exactly when the count and
  // the last number fit.
  const auto& rows = merged->rows;
  // For 100 samples this asks for 100 rows ending in sample 99, and 100 different numbers up to 99
  // can only be 0 to 99. Rows 0 to 98 and 100 have the right count but fail on the last number.
  if (rows.size() != request.samples || (!rows.empty() && rows.back().sample + 1 != request.samples)) {
    return refuse("the chunks hold " + std::to_string(rows.size()) + " samples, not the run's samples 0 to " +
                  std::to_string(request.samples) + " - 1");
  }
  a.table = std::move(merged).value();
  // The comparison covered name and nominal size only, so kind and index are taken from the
  // request.
  a.table.dimensions = expected;
  // Evaluated after all the checks, so a refusal costs no sweep.
  a.nominal = evaluate_nominal(a.problem, evaluate);
  finish(request, a);
  return a;
}

}  // namespace velmor::tolerance
