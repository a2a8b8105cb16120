#include "coupler/tolerance/tolerance_run.hpp"

#include "coupler/core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace velmor::tolerance {
namespace {

// Sweeps and assesses one line whose dimensions are already in place.
void sweep_and_assess(const ToleranceProblem& problem, const SweepEvaluator& evaluate, const core::LineGeometry& line,
                      SampleRecord& row) {
  row.failure = non_physical_reason(line);
  if (!row.failure.empty()) {
    row.status = SampleStatus::non_physical;
    row.failure = "non-physical: " + row.failure;
    return;
  }
  try {
    SweepOutcome sweep = evaluate(line, problem.frequencies_hz);
    if (!sweep.failure.empty()) {
      row.failure = "sweep failed: " + sweep.failure;
    } else if (sweep.points.size() != problem.frequencies_hz.size()) {
      row.failure = "sweep failed: it returned " + std::to_string(sweep.points.size()) + " points for " +
                    std::to_string(problem.frequencies_hz.size()) + " frequencies";
    } else {
      row.warning = std::move(sweep.warning);
      row.performance = design::assess(problem.requirements, sweep.points);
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

int hardware_threads() { return core::default_thread_count(); }

SampleTable evaluate_samples(const ToleranceProblem& problem, const SweepEvaluator& evaluate, std::uint64_t first,
                             std::uint64_t last, const RunControl& control) {
  SampleTable table;
  table.dimensions = perturbed_dimensions(problem.nominal);
  if (last <= first) return table;
  const std::uint64_t count = last - first;
  table.rows.resize(static_cast<std::size_t>(count));

  std::atomic<std::uint64_t> next{0};
  auto work = [&] {
    for (std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      table.rows[static_cast<std::size_t>(i)] = evaluate_one(problem, evaluate, table.dimensions, first + i);
      if (control.on_sample_done) control.on_sample_done();
    }
  };
  const auto wanted = static_cast<std::uint64_t>(std::max(1, control.threads));
  const auto workers = static_cast<unsigned>(std::min(wanted, count));
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (unsigned w = 1; w < workers; ++w) {
    // Without another thread the workers already started, and this one, share the samples.
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();  // the calling thread is a worker too
  for (std::thread& t : pool) t.join();
  return table;
}

SampleRecord evaluate_nominal(const ToleranceProblem& problem, const SweepEvaluator& evaluate) {
  SampleRecord row;
  for (const Dimension& d : perturbed_dimensions(problem.nominal)) row.dimensions_m.push_back(d.nominal_m);
  sweep_and_assess(problem, evaluate, problem.nominal, row);
  return row;
}

MergedTable merge_tables(std::span<const SampleTable> chunks) {
  MergedTable merged;
  if (chunks.empty()) return merged;
  auto same_dimensions = [](const std::vector<Dimension>& x, const std::vector<Dimension>& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Dimension& p, const Dimension& q) {
      return p.name == q.name && p.nominal_m == q.nominal_m;
    });
  };
  merged.table.dimensions = chunks.front().dimensions;
  for (const SampleTable& chunk : chunks) {
    if (!same_dimensions(chunk.dimensions, merged.table.dimensions)) {
      merged.failure = "the chunks perturb different dimensions: they come from different runs";
      merged.table.rows.clear();
      return merged;
    }
    merged.table.rows.insert(merged.table.rows.end(), chunk.rows.begin(), chunk.rows.end());
  }
  std::sort(merged.table.rows.begin(), merged.table.rows.end(),
            [](const SampleRecord& x, const SampleRecord& y) { return x.sample < y.sample; });
  const auto duplicate =
      std::adjacent_find(merged.table.rows.begin(), merged.table.rows.end(),
                         [](const SampleRecord& x, const SampleRecord& y) { return x.sample == y.sample; });
  if (duplicate != merged.table.rows.end()) {
    merged.failure = "sample " + std::to_string(duplicate->sample) + " appears in more than one chunk";
    merged.table.rows.clear();
  }
  return merged;
}

}  // namespace velmor::tolerance
