#pragma once
// The whole tolerance analysis of a described coupler: its quarter unfolded to the whole line,
// the band's grid, the nominal design's verdict, the samples on several threads, and the report,
// table and histograms. This is the header a caller above the tolerance layer includes.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "coupler/core/band.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/tolerance/tolerance_report.hpp"
#include "coupler/tolerance/tolerance_run.hpp"

namespace velmor::tolerance {

struct ToleranceRequest {
  core::Geometry quarter;  // the nominal design as its description gives it
  core::Band band;
  design::Requirements requirements;
  std::string requirements_source;  // where the requirements came from, for the report
  Spread spread;
  std::uint64_t samples = default_sample_count;
  std::uint64_t seed = default_seed;
  int threads = 1;
  std::string description;  // where the coupler came from, for the report
  std::string engine;       // how the samples are swept, for the report
};

struct ToleranceAnalysis {
  ToleranceProblem problem;
  SampleRecord nominal;
  SampleTable table;
  ToleranceSummary summary;
  std::string report;  // tolerance.txt
  std::string csv;     // tolerance.csv
  std::string svg;     // tolerance.svg
};

// The problem of a request: the quarter unfolded (core::unfold), the band's grid (core::band_grid).
ToleranceProblem problem_of(const ToleranceRequest& request);

// Evaluates the nominal design and samples 0 ... samples - 1 with `evaluate` on request.threads
// threads, calling on_sample_done once per finished sample, and forms the three outputs. Nothing
// is written; write_tolerance_files puts them beside the description.
ToleranceAnalysis analyse_tolerance(const ToleranceRequest& request, const SweepEvaluator& evaluate,
                                    const std::function<void()>& on_sample_done = {});

// For a cluster: samples [first, last) of the request's run on request.threads threads, in the
// lossless text form of table_codec.hpp. Any split of [0, samples) into chunks, evaluated
// anywhere, gives the rows of one run.
std::string evaluate_chunk(const ToleranceRequest& request, const SweepEvaluator& evaluate, std::uint64_t first,
                           std::uint64_t last);

// The analysis of a run from its encoded chunks, in any order: the same bytes of report, table
// and histograms as analyse_tolerance gives for the same request. The nominal design is
// evaluated here. Refused (invalid_argument): text that does not decode, chunks of another
// coupler, a sample twice, and chunks that do not hold exactly samples 0 ... samples - 1.
core::Expected<ToleranceAnalysis> analyse_chunks(const ToleranceRequest& request, const SweepEvaluator& evaluate,
                               std::span<const std::string> encoded_chunks);

}  // namespace velmor::tolerance
