#pragma once
// The tolerance run: a Monte Carlo over machined parts. Sample s perturbs every dimension of the
// nominal line with its own errors (perturbation.hpp), sweeps the band with an evaluator and
// measures the sweep against the requirements (design::assess). Samples are independent and
// drawn from (seed, s) alone, so any range of them can be evaluated on any number of threads or
// machines, and tables of ranges merged, with the same result as one run.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "coupler/core/error.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/design/requirements.hpp"
#include "coupler/tolerance/perturbation.hpp"

namespace velmor::tolerance {

inline constexpr std::uint64_t default_sample_count = 1000;
inline constexpr std::uint64_t default_seed = 1;

// What the run perturbs and what a sample must meet.
struct ToleranceProblem {
  core::LineGeometry nominal;          // the whole line, port 1 to port 3
  std::vector<double> frequencies_hz;  // the band's points, at least one
  design::Requirements requirements;
  Spread spread;
  std::uint64_t seed = default_seed;
};

// One sweep of a line: the points of the band in order.
struct SweepOutcome {
  std::vector<core::PointResult> points = {};
  std::string warning = {};  // a success with a reservation (e.g. an accuracy not reached); usually empty
};

// Sweeps a line over the given frequencies (Hz), or fails with the engine's error. Called from
// several threads at once: it must keep no state between calls that another call could see.
using SweepEvaluator = std::function<core::Expected<SweepOutcome>(const core::LineGeometry&, std::span<const double>)>;

enum class SampleStatus {
  swept,         // the band was swept and the performance assessed
  non_physical,  // the part cannot be built (buildable): not swept
  sweep_failed,  // the evaluator failed or threw
};

struct SampleRecord {
  std::uint64_t sample = 0;          // 0-based sample number
  std::vector<double> dimensions_m;  // the sample's dimension values, in perturbed_dimensions order
  SampleStatus status = SampleStatus::swept;
  std::string failure;                  // why the sample was not swept; empty when it was
  std::string warning;                  // the sweep's reservation, if any
  design::BandPerformance performance;  // meaningful only when swept
  bool pass = false;                    // swept and meets the requirements
};

// The rows of a range of samples, ascending by sample number.
struct SampleTable {
  std::vector<Dimension> dimensions;
  std::vector<SampleRecord> rows;
};

struct RunControl {
  int threads = 1;                            // worker threads; 0 or less means one
  std::function<void()> on_sample_done = {};  // called once per finished sample, from any worker
};

// Samples [first, last) of the run (an empty table when last <= first). Each worker takes the
// next unclaimed sample and files its row at the sample's own place, so the table is the same for
// every thread count. A non-physical sample or a failed sweep is a failing row with its reason;
// an exception thrown by the evaluator becomes such a row too.
SampleTable evaluate_samples(const ToleranceProblem& problem, const SweepEvaluator& evaluate, std::uint64_t first,
                             std::uint64_t last, const RunControl& control = {});

// The nominal design measured the same way (its sample number is 0, its errors none).
SampleRecord evaluate_nominal(const ToleranceProblem& problem, const SweepEvaluator& evaluate);

// Chunk tables of one run merged into one, rows ascending by sample number. Refused
// (invalid_argument): tables of different dimensions, a sample that appears twice. Gaps are
// allowed (a run may stop early).
core::Expected<SampleTable> merge_tables(std::span<const SampleTable> chunks);

}  // namespace velmor::tolerance
