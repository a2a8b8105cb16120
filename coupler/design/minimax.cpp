#include "coupler/design/minimax.hpp"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::design {
namespace {

double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

double soft_maximum(const std::vector<double>& v, double sharpness) {
  const double m = largest(v);
  double sum = 0.0;
  for (const double x : v) sum += std::exp(sharpness * (x - m));
  return m + std::log(sum) / sharpness;
}

// The optimiser works on the unit box, so that one trust-region radius fits every dimension
// whatever its unit and range.
struct Problem {
  const ShortfallFunction& shortfalls;
  const std::vector<double>& lower;
  const std::vector<double>& upper;
  double sharpness = 1.0;
  int evaluations = 0;
  int budget = 0;
  std::vector<double> best_unit;
  double best = std::numeric_limits<double>::infinity();
  std::vector<double> x;

  double evaluate(const std::vector<double>& unit) {
    for (std::size_t i = 0; i < unit.size(); ++i)
      x[i] = lower[i] + std::clamp(unit[i], 0.0, 1.0) * (upper[i] - lower[i]);
    const std::vector<double> v = shortfalls(x);
    ++evaluations;
    const double worst = largest(v);
    if (worst < best) {
      best = worst;
      best_unit = unit;
    }
    return soft_maximum(v, sharpness);
  }
};

double objective(const std::vector<double>& unit, std::vector<double>& gradient, void* data) {
  (void)gradient;  // derivative-free algorithms only
  return static_cast<Problem*>(data)->evaluate(unit);
}

// The epigraph form: variables (unit x, z), minimise z subject to every shortfall <= z.
struct Epigraph {
  Problem& problem;
  std::vector<double> last_x;
  std::vector<double> last_v;

  const std::vector<double>& shortfalls(const double* y, std::size_t n) {
    if (last_x.size() != n || !std::equal(last_x.begin(), last_x.end(), y)) {
      last_x.assign(y, y + n);
      for (std::size_t i = 0; i < n; ++i)
        problem.x[i] = problem.lower[i] + std::clamp(y[i], 0.0, 1.0) * (problem.upper[i] - problem.lower[i]);
      last_v = problem.shortfalls(problem.x);
      ++problem.evaluations;
      const double worst = largest(last_v);
      if (worst < problem.best) {
        problem.best = worst;
        problem.best_unit = last_x;
      }
    }
    return last_v;
  }
};

double epigraph_objective(const std::vector<double>& y, std::vector<double>& gradient, void*) {
  (void)gradient;
  return y.back();
}

void epigraph_constraints(unsigned m, double* result, unsigned n, const double* y, double* gradient, void* data) {
  (void)gradient;
  Epigraph& e = *static_cast<Epigraph*>(data);
  const std::vector<double>& v = e.shortfalls(y, n - 1);
  for (unsigned i = 0; i < m; ++i) result[i] = v[i] - y[n - 1];
}

}  // namespace

MinimaxResult minimise_worst(const ShortfallFunction& shortfalls, std::vector<double> start,
                             const std::vector<double>& lower, const std::vector<double>& upper,
                             const MinimaxOptions& options) {
  const std::size_t n = start.size();
  Problem problem{shortfalls, lower, upper, 1.0, 0, 0, {}, std::numeric_limits<double>::infinity(), {}};
  problem.x.resize(n);
  problem.budget = options.max_evaluations;
  std::vector<double> unit(n);
  for (std::size_t i = 0; i < n; ++i) unit[i] = std::clamp((start[i] - lower[i]) / (upper[i] - lower[i]), 0.0, 1.0);
  problem.evaluate(unit);

  if (options.epigraph) {
    const std::size_t constraints = shortfalls(problem.x).size();
    ++problem.evaluations;
    Epigraph e{problem, {}, {}};
    nlopt::opt opt(nlopt::LN_COBYLA, static_cast<unsigned>(n + 1));
    std::vector<double> lo(n + 1, 0.0), hi(n + 1, 1.0);
    lo[n] = -1e3;
    hi[n] = 1e3;
    opt.set_lower_bounds(lo);
    opt.set_upper_bounds(hi);
    opt.set_min_objective(epigraph_objective, nullptr);
    opt.add_inequality_mconstraint(epigraph_constraints, &e, std::vector<double>(constraints, 1e-9));
    opt.set_maxeval(options.max_evaluations / 2);
    opt.set_xtol_abs(options.x_tolerance);
    std::vector<double> step(n + 1, options.initial_step);
    opt.set_initial_step(step);
    std::vector<double> y = problem.best_unit;
    y.push_back(problem.best);
    double value = 0.0;
    try {
      opt.optimize(y, value);
    } catch (const std::runtime_error&) {
    }
  }
  for (const double sharpness : options.sharpness) {
    const int left = options.max_evaluations - problem.evaluations;
    if (left <= 0) break;
    problem.sharpness = sharpness;
    // BOBYQA builds a quadratic model of the smooth soft maximum; it needs two variables or more.
    nlopt::opt opt(n >= 2 ? nlopt::LN_BOBYQA : nlopt::LN_SBPLX, static_cast<unsigned>(n));
    opt.set_lower_bounds(std::vector<double>(n, 0.0));
    opt.set_upper_bounds(std::vector<double>(n, 1.0));
    opt.set_min_objective(objective, &problem);
    opt.set_maxeval(left);
    opt.set_xtol_abs(options.x_tolerance);
    opt.set_initial_step(options.initial_step);
    unit = problem.best_unit;
    double value = 0.0;
    try {
      opt.optimize(unit, value);
    } catch (const nlopt::roundoff_limited&) {
      // the model can no longer improve: keep the best point seen
    } catch (const std::runtime_error&) {
      // a generic failure of the algorithm ends the round, not the design
    }
  }

  MinimaxResult result;
  result.x.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    result.x[i] = lower[i] + std::clamp(problem.best_unit[i], 0.0, 1.0) * (upper[i] - lower[i]);
  result.worst = problem.best;
  result.evaluations = problem.evaluations;
  return result;
}

}  // namespace velmor::design
