/*
 * Turns sample numbers into pass or fail rows and joins the tables of separate ranges. Drawn
 * samples and the nominal line go through the same build check, sweep and assessment, so their
 * verdicts compare directly. A part that cannot be built or a sweep that fails ends as text in its
 * own row, while a merge that cannot be done returns an error. Workers share the problem and the
 * dimension list for reading, and each row is written by one of them.
 */
#include "coupler/tolerance/tolerance_run.hpp"

#include "coupler/core/parallel.hpp"

#include <algorithm>
#include <exception>

#include "coupler/core/parallel.hpp"

namespace velmor::tolerance {
namespace {

// Sweeps and assesses one line whose dimensions are already in place.
void sweep_and_assess(const ToleranceProblem& problem, const SweepEvaluator& evaluate, const core::LineGeometry& line,
                      SampleRecord& row) {
  // Returning here keeps the status non_physical; the last line of the function would turn any row
  // with a failure text into sweep_failed.
  if (const core::Status built = buildable(line); !built) {
    row.status = SampleStatus::non_physical;
    row.failure = "non-physical: " + built.error().message;
    return;
  }
  try {
    core::Expected<SweepOutcome> sweep = evaluate(line, problem.frequencies_hz);
    if (!sweep) {
      // The failure text is also the flag tested after the try block, so a failing branch must
      // leave it non-empty.
      row.failure = "sweep failed: " + sweep.error().message;
    } else if (sweep->points.size() != problem.frequencies_hz.size()) {
      // A sweep of 40 points for 41 frequencies fails here, before a verdict could rest on part of
      // the band.
      row.failure = "sweep failed: it returned " + std::to_string(sweep->points.size()) + " points for " +
                    std::to_string(problem.frequencies_hz.size()) + " frequencies";
    } else {
      row.warning = std::move(sweep->warning);
      row.performance = design::assess(problem.requirements, sweep->points);
      row.pass = row.performance.meets();
    }
  } catch (const std::exception& e) {
    row.failure = std::string("sweep failed: ") + e.what();
  }
  if (!row.failure.empty()) row.status = SampleStatus::sweep_failed;
}

SampleRecord evaluate_one(const ToleranceProblem& problem, const SweepEvaluator& evaluate,
                          const std::vector<Dimension>& dims, std::uint64_t sample) {
  SampleRecord row;
  row.sample = sample;
  const std::vector<double> errors = dimension_errors(problem.spread, problem.seed, sample, dims.size());
  row.dimensions_m.resize(dims.size());
  for (std::size_t d = 0; d < dims.size(); ++d) row.dimensions_m[d] = dims[d].nominal_m + errors[d];
  sweep_and_assess(problem, evaluate, with_dimensions(problem.nominal, dims, row.dimensions_m), row);
  return row;
}

}  // namespace

SampleTable evaluate_samples(const ToleranceProblem& problem, const SweepEvaluator& evaluate, std::uint64_t first,
                             std::uint64_t last, const RunControl& control) {
  SampleTable table;
  table.dimensions = perturbed_dimensions(problem.nominal);
  // Tested before the subtraction, which is unsigned: 3 - 5 would wrap to a huge count. The
  // dimensions are already set, so an empty range still merges with its run's other tables.
  if (last <= first) return table;
  const std::uint64_t count = last - first;
  // Sized before the workers start, so no row moves while they write without a lock.
  table.rows.resize(static_cast<std::size_t>(count));

  // Each sample is filed at its own row, so the table is the same for any count of workers.
  core::parallel_for(static_cast<std::size_t>(count), std::max(1, control.threads), [&](std::size_t i, int) {
    // The errors follow first + i, not i: row 0 of the range [200, 300) is sample 200.
    table.rows[i] = evaluate_one(problem, evaluate, table.dimensions, first + i);
    if (control.on_sample_done) control.on_sample_done();
  });
  return table;
}

SampleRecord evaluate_nominal(const ToleranceProblem& problem, const SweepEvaluator& evaluate) {
  SampleRecord row;
  for (const Dimension& d : perturbed_dimensions(problem.nominal)) row.dimensions_m.push_back(d.nominal_m);
  sweep_and_assess(problem, evaluate, problem.nominal, row);
  return row;
}

core::Expected<SampleTable> merge_tables(std::span<const SampleTable> chunks) {
  const auto refuse = [](std::string message) {
    return core::Expected<SampleTable>(core::Error{core::ErrorCode::invalid_argument, std::move(message), "", 0});
  };
  SampleTable merged;
  if (chunks.empty()) return merged;
  auto same_dimensions = [](const std::vector<Dimension>& x, const std::vector<Dimension>& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Dimension& p, const Dimension& q) {
      // Nominals are compared exactly, so a value rounded in storage makes its chunk refused.
      return p.name == q.name && p.nominal_m == q.nominal_m;
    });
  };
  merged.dimensions = chunks.front().dimensions;
  for (const SampleTable& chunk : chunks) {
    if (!same_dimensions(chunk.dimensions, merged.dimensions))
      return refuse("the chunks perturb different dimensions: they come from different runs");
    merged.rows.insert(merged.rows.end(), chunk.rows.begin(), chunk.rows.end());
  }
  // Sorting puts equal numbers side by side for the search below: [0, 3) and [2, 5) give 0 1 2 2 3
  // 4, refused for sample 2.
  std::sort(merged.rows.begin(), merged.rows.end(),
            [](const SampleRecord& x, const SampleRecord& y) { return x.sample < y.sample; });
  const auto duplicate = std::adjacent_find(merged.rows.begin(), merged.rows.end(),
                                            [](const SampleRecord& x, const SampleRecord& y) { return x.sample == y.sample; });
  if (duplicate != merged.rows.end())
    return refuse("sample " + std::to_string(duplicate->sample) + " appears in more than one chunk");
  return merged;
}

}  // namespace velmor::tolerance
