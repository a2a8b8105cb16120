#include "coupler/design/minimax.hpp"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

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
  const ShortfallsOfEach& together;
  double sharpness = 1.0;
  int evaluations = 0;
  int budget = 0;
  std::vector<double> best_unit;
  double best = std::numeric_limits<double>::infinity();
  std::vector<double> x;
  // With an evaluator of many candidates at once: the shortfalls of every candidate evaluated so
  // far, by its dimensions (exact keys: the optimisers propose the very same doubles again).
  std::map<std::vector<double>, std::vector<double>> seen;

  void dimensions(const double* unit, std::vector<double>& out) const {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = lower[i] + std::clamp(unit[i], 0.0, 1.0) * (upper[i] - lower[i]);
  }

  std::vector<double> shortfalls_of_x() {
    if (!together) return shortfalls(x);
    if (const auto it = seen.find(x); it != seen.end()) return it->second;
    std::vector<double> v = shortfalls(x);
    seen.emplace(x, v);
    return v;
  }

  // The candidates in units not seen yet, evaluated together.
  void evaluate_ahead(const std::vector<std::vector<double>>& units) {
    if (!together) return;
    std::vector<std::vector<double>> xs;
    std::vector<double> y(x.size());
    for (const std::vector<double>& u : units) {
      dimensions(u.data(), y);
      if (!seen.contains(y) && std::find(xs.begin(), xs.end(), y) == xs.end()) xs.push_back(y);
    }
    if (xs.size() < 2) return;  // nothing to share out
    std::vector<std::vector<double>> v = together(xs);
    for (std::size_t i = 0; i < xs.size() && i < v.size(); ++i) seen.emplace(std::move(xs[i]), std::move(v[i]));
  }

  double evaluate(const std::vector<double>& unit) {
    dimensions(unit.data(), x);
    const std::vector<double> v = shortfalls_of_x();
    ++evaluations;
    const double worst = largest(v);
    if (worst < best) {
      best = worst;
      best_unit = unit;
    }
    return soft_maximum(v, sharpness);
  }
};

// Stands in for the objective while the first candidates of a round are collected: they do not
// depend on the values (only the epigraph's objective, its last variable, is given as it is).
struct Recorder {
  std::size_t dimensions = 0;  // of the candidates kept (the epigraph's z left off)
  std::size_t wanted = 0;
  bool last_is_objective = false;
  std::vector<std::vector<double>> candidates;
};

double record(const std::vector<double>& y, std::vector<double>& gradient, void* data) {
  (void)gradient;
  Recorder& r = *static_cast<Recorder*>(data);
  if (r.candidates.size() >= r.wanted) throw nlopt::forced_stop();
  r.candidates.emplace_back(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(r.dimensions));
  return r.last_is_objective ? y.back() : 0.0;
}

void met_constraints(unsigned m, double* result, unsigned n, const double* y, double* gradient, void* data) {
  (void)n;
  (void)y;
  (void)gradient;
  (void)data;
  std::fill(result, result + m, 0.0);
}

// The first `wanted` candidates the optimiser that `make` configures would propose.
template <class Make>
std::vector<std::vector<double>> first_candidates(const Make& make, std::vector<double> start, std::size_t dimensions,
                                                  std::size_t wanted, bool last_is_objective) {
  Recorder r{dimensions, wanted, last_is_objective, {}};
  nlopt::opt opt = make(&r);
  double value = 0.0;
  try {
    opt.optimize(start, value);
  } catch (const std::exception&) {
    // stopped once the candidates wanted were seen
  }
  return std::move(r.candidates);
}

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
      problem.dimensions(y, problem.x);
      last_v = problem.shortfalls_of_x();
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
  Problem problem{shortfalls, lower, upper, options.together, 1.0, 0, 0, {}, std::numeric_limits<double>::infinity(), {}, {}};
  problem.x.resize(n);
  problem.budget = options.max_evaluations;
  std::vector<double> unit(n);
  for (std::size_t i = 0; i < n; ++i) unit[i] = std::clamp((start[i] - lower[i]) / (upper[i] - lower[i]), 0.0, 1.0);
  problem.evaluate(unit);

  if (options.epigraph) {
    const std::size_t constraints = problem.shortfalls_of_x().size();
    ++problem.evaluations;
    Epigraph e{problem, {}, {}};
    const auto cobyla = [&](nlopt::vfunc objective, void* objective_data, nlopt::mfunc constraint, void* constraint_data) {
      nlopt::opt opt(nlopt::LN_COBYLA, static_cast<unsigned>(n + 1));
      std::vector<double> lo(n + 1, 0.0), hi(n + 1, 1.0);
      lo[n] = -1e3;
      hi[n] = 1e3;
      opt.set_lower_bounds(lo);
      opt.set_upper_bounds(hi);
      opt.set_min_objective(objective, objective_data);
      opt.add_inequality_mconstraint(constraint, constraint_data, std::vector<double>(constraints, 1e-9));
      opt.set_maxeval(options.max_evaluations / 2);
      opt.set_xtol_abs(options.x_tolerance);
      std::vector<double> step(n + 1, options.initial_step);
      opt.set_initial_step(step);
      return opt;
    };
    std::vector<double> y = problem.best_unit;
    y.push_back(problem.best);
    if (options.together) {
      // the first simplex: the start and a step along each variable
      const std::size_t wanted = std::min<std::size_t>(n + 2, static_cast<std::size_t>(std::max(0, options.max_evaluations / 2)));
      problem.evaluate_ahead(first_candidates(
          [&](Recorder* r) { return cobyla(record, r, met_constraints, nullptr); }, y, n, wanted, true));
    }
    nlopt::opt opt = cobyla(epigraph_objective, nullptr, epigraph_constraints, &e);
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
    const auto round = [&](nlopt::vfunc objective, void* data) {
      nlopt::opt opt(n >= 2 ? nlopt::LN_BOBYQA : nlopt::LN_SBPLX, static_cast<unsigned>(n));
      opt.set_lower_bounds(std::vector<double>(n, 0.0));
      opt.set_upper_bounds(std::vector<double>(n, 1.0));
      opt.set_min_objective(objective, data);
      opt.set_maxeval(left);
      opt.set_xtol_abs(options.x_tolerance);
      opt.set_initial_step(options.initial_step);
      return opt;
    };
    unit = problem.best_unit;
    if (options.together) {
      // the first interpolation set (the start and a step either way along each variable), or
      // the first simplex
      const std::size_t wanted = std::min<std::size_t>(n >= 2 ? 2 * n + 1 : n + 1, static_cast<std::size_t>(left));
      problem.evaluate_ahead(first_candidates([&](Recorder* r) { return round(record, r); }, unit, n, wanted, false));
    }
    nlopt::opt opt = round(objective, &problem);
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
