#pragma once
// Minimax by a derivative-free optimiser: the largest of a set of shortfalls minimised over a box.

#include <functional>
#include <span>
#include <vector>

namespace velmor::design {

// The shortfalls of a candidate x (same length as the bounds); the optimiser minimises their
// largest value. Every call must return the same number of finite values.
using ShortfallFunction = std::function<std::vector<double>(std::span<const double> x)>;
// The shortfalls of several candidates at once, in order: the same values the ShortfallFunction
// gives for each, computed by an evaluator that can share them out over its workers.
using ShortfallsOfEach = std::function<std::vector<std::vector<double>>(const std::vector<std::vector<double>>& xs)>;

struct MinimaxOptions {
  int max_evaluations = 2000;  // over all rounds
  // The largest shortfall is approached through the smooth soft maximum
  // m + log(sum exp(s (v_i - m))) / s, with s raised round by round; each round starts where the
  // last one ended. The soft maximum exceeds the true one by at most log(count) / s.
  std::vector<double> sharpness = {4.0, 16.0, 64.0, 256.0, 1024.0};
  double initial_step = 0.1;   // first trust-region radius, as a fraction of each bound's range
  double x_tolerance = 1e-5;   // end of a round: steps below this fraction of the range
  // First minimise z subject to every shortfall <= z (COBYLA, half the evaluations), then go on
  // with the soft maximum.
  bool epigraph = false;
  // Optional. Each round of the optimisers begins with candidates fixed before any value is seen
  // (the first simplex, the first interpolation set): given this, they are evaluated together
  // ahead of the round, and a candidate seen before is not evaluated again. The result and the
  // count of evaluations are those of the plain run, as the function is deterministic.
  ShortfallsOfEach together;
};

struct MinimaxResult {
  std::vector<double> x;  // the best candidate seen (by the true largest shortfall)
  double worst = 0.0;     // its largest shortfall
  int evaluations = 0;
};

// Starts from start (clamped into [lower, upper]; lower < upper element by element, at least one
// variable). Deterministic for a deterministic function.
MinimaxResult minimise_worst(const ShortfallFunction& shortfalls, std::vector<double> start,
                             const std::vector<double>& lower, const std::vector<double>& upper,
                             const MinimaxOptions& options);

}  // namespace velmor::design
