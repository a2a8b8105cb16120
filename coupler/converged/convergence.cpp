// Sweeps: every point of a band at fixed counts, shared out over a worker pool, and the ladder of
// counts that converges a sweep to a tolerance on |S| with its error estimate.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/converged/lossless.hpp"
#include "coupler/core/parallel.hpp"

namespace velmor::converged {

namespace {

using cd = std::complex<double>;

int nint(double v) { return static_cast<int>(std::floor(v + 0.5)); }


// sweep, telling on_point (if set) of every point computed. Each point is computed alone with the
// workspace of the worker that claimed it, so the results do not depend on the number of workers.
std::vector<core::PointResult> sweep_told(const core::LineGeometry& line, std::span<const double> f_hz,
                                          const EngineOptions& options, int threads, core::WorkerPool* pool,
                                          const core::Cancellation* cancel, const std::function<void()>& on_point) {
  const LineAnalysis analysis(line, options);
  std::vector<core::PointResult> out(f_hz.size());
  for (std::size_t i = 0; i < f_hz.size(); ++i) {
    out[i].f_hz = f_hz[i];
    out[i].computed = false;  // until computed: a point skipped after a cancellation stays so
  }
  const int workers = pool ? pool->size() : std::max(1, std::min<int>(threads, static_cast<int>(f_hz.size())));
  std::vector<Workspace> workspaces(static_cast<std::size_t>(workers));
  auto body = [&](std::size_t i, int worker) {
    out[i] = analysis.compute(f_hz[i], workspaces[static_cast<std::size_t>(worker)]);
    if (on_point) on_point();
  };
  if (pool) {
    pool->run(f_hz.size(), body, cancel);
  } else {
    core::parallel_for(f_hz.size(), workers, body, cancel);
  }
  return out;
}

}  // namespace

std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                     const EngineOptions& options, int threads, core::WorkerPool* pool,
                                     const core::Cancellation* cancel) {
  std::vector<core::PointResult> out = sweep_told(line, f_hz, options, threads, pool, cancel, {});
  // At fixed counts there is no estimate of the error against infinite counts.
  for (core::PointResult& p : out) p.estimated_error = p.computed ? std::numeric_limits<double>::infinity() : 0.0;
  return out;
}

namespace {

using Six = std::array<cd, 6>;

Six six_of(const core::PointResult& p) { return {p.s1[0], p.s1[1], p.s1[2], p.s1[3], p.s3[0], p.s3[1]}; }

core::PointResult with_six(core::PointResult p, const Six& v) {
  for (int k = 0; k < 4; ++k) p.s1[k] = v[k];
  for (int k = 0; k < 2; ++k) p.s3[k] = v[4 + k];
  return p;
}

Six minus(const Six& x, const Six& y) {
  Six d;
  for (int k = 0; k < 6; ++k) d[k] = x[k] - y[k];
  return d;
}

double largest_entry(const Six& v) {
  double m = 0.0;
  for (const cd& x : v) m = std::max(m, std::abs(x));
  return m;
}

// Cosine of the angle between two changes of the six values, as real vectors of twelve entries.
double alignment(const Six& x, const Six& y) {
  double dot = 0.0, nx = 0.0, ny = 0.0;
  for (int k = 0; k < 6; ++k) {
    dot += x[k].real() * y[k].real() + x[k].imag() * y[k].imag();
    nx += std::norm(x[k]);
    ny += std::norm(y[k]);
  }
  return nx > 0.0 && ny > 0.0 ? dot / std::sqrt(nx * ny) : 0.0;
}

// Worst relative departure of a section's count from the branch-region count scaled by the
// height ratio, max over k of |N_k - Nb b_k / t| / (Nb b_k / t).
double ratio_mismatch(const core::LineGeometry& line, const ModeCounts& c) {
  double worst = 0.0;
  for (std::size_t k = 0; k < line.b.size(); ++k) {
    const double ideal = c.branch_modes * line.b[k] / line.t;
    worst = std::max(worst, std::abs(c.section_modes[k] - ideal) / ideal);
  }
  return worst;
}

ModeCounts nearest_ratio_counts(const core::LineGeometry& line, int branch_modes) {
  ModeCounts c;
  c.branch_modes = branch_modes;
  for (double b : line.b) c.section_modes.push_back(std::max(1, nint(branch_modes * b / line.t)));
  return c;
}

ModeCounts times(const ModeCounts& base, int m) {
  ModeCounts c = base;
  c.branch_modes *= m;
  for (int& n : c.section_modes) n *= m;
  return c;
}

// The base of the ladder of counts: every rung is an integer multiple of it, so the counts of all
// guides keep one fixed ratio and the results converge smoothly in the multiple. The ratio of a
// section's count to the branch regions' should be that of the heights, b_k / t (equal highest
// transverse wavenumbers on both sides of each step, as the edge condition wants): a ratio off by
// a fraction e leaves an error that falls only like e / N and that no extrapolation in 1/N^2
// removes. The base is the smallest branch-region count from the start density on (up to four
// times it, and small enough for three rungs under the cap) whose rounded section counts come
// within max(2 %, 1.5 times the best) of the ratios.
ModeCounts ladder_base(const core::LineGeometry& line, double start_density, int cap) {
  const int lowest = std::max(1, std::min(std::max(4, nint(10.0 * start_density * line.t / line.a)), cap / 3));
  const int highest = std::max(lowest, std::min(4 * lowest, cap / 3));
  double best = std::numeric_limits<double>::infinity();
  for (int nb = lowest; nb <= highest; ++nb) best = std::min(best, ratio_mismatch(line, nearest_ratio_counts(line, nb)));
  const double accepted = std::max(0.02, 1.5 * best);
  for (int nb = lowest; nb <= highest; ++nb) {
    const ModeCounts c = nearest_ratio_counts(line, nb);
    if (ratio_mismatch(line, c) <= accepted) return c;
  }
  return nearest_ratio_counts(line, lowest);
}

// Every point's estimate written into the point itself as well.
ConvergedSweep with_point_estimates(ConvergedSweep s) {
  for (std::size_t i = 0; i < s.points.size() && i < s.point_errors.size(); ++i) {
    s.points[i].estimated_error = s.points[i].computed ? s.point_errors[i] : 0.0;
  }
  return s;
}

// g(p) = (m0^-p - m1^-p) / (m1^-p - m2^-p): the ratio of successive changes of a sequence
// S_inf + C m^-p at the multiples m0 < m1 < m2. Increasing in p.
double change_ratio(double m0, double m1, double m2, double p) {
  return (std::pow(m0, -p) - std::pow(m1, -p)) / (std::pow(m1, -p) - std::pow(m2, -p));
}

// The order p in [low, high] with change_ratio(p) = observed, by bisection; clamped at the ends.
double observed_order(double m0, double m1, double m2, double observed, double low, double high) {
  if (!(observed > change_ratio(m0, m1, m2, low))) return low;
  if (!(observed < change_ratio(m0, m1, m2, high))) return high;
  for (int it = 0; it < 60; ++it) {
    const double mid = 0.5 * (low + high);
    (change_ratio(m0, m1, m2, mid) < observed ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

}  // namespace

ConvergedSweep sweep_to_accuracy(const core::LineGeometry& line, std::span<const double> f_hz,
                                 const AccuracyOptions& options, core::WorkerPool* pool,
                                 const core::Cancellation* cancel) {
  // The rungs are multiples m = 1, 2, 3, ... of one base set of counts. With the ratios fixed the
  // results of a point form a smooth sequence S_m = S_inf + C m^-p + ..., p about 2 (the edge
  // singularities of the field at the E-plane steps keep it algebraic), and Richardson
  // extrapolation from the last two rungs, E_m = S_m + (S_m - S_(m-1)) / ((m / (m-1))^p - 1),
  // removes the leading term. p is observed over the sweep from the last three rungs.
  //
  // A point is extrapolated only where the sweep's order is near two and the point's own
  // sequence follows that law: its last two changes point the same way in the twelve real
  // dimensions of the six S-parameters (cosine above 0.9) and its own order is within 0.3 of the
  // sweep's. What the law leaves is mostly of first order (the rounded count ratios leave a part
  // like e / m), and of first order its size is the difference between the last two extrapolants
  // over (m / (m-1) - 1), which is the estimate, never below a fifth of the last correction. Elsewhere
  // the point keeps the densest result, with the estimate of its own order (between one and the
  // sweep's), never below the previous change scaled by the same law: a sequence whose last step
  // happened to be small is judged by the step before.
  constexpr double min_order = 1.0, max_order = 3.0, default_order = 2.0;
  // Below this sweep order the first-order part left by the rounded count ratios is not small
  // beside the second-order law, and no point is extrapolated.
  constexpr double min_extrapolated_order = 1.7;
  ConvergedSweep result;
  EngineOptions engine;
  engine.constants = options.constants;
  const int cap = std::max(1, static_cast<int>(std::floor(10.0 * options.max_density * line.t / line.a + 1e-9)));
  const ModeCounts base = ladder_base(line, options.start_density, cap);
  const double density_per_mode = line.a / (10.0 * line.t);
  std::vector<std::vector<Six>> runs;  // the last three rungs
  std::vector<int> multiples;
  std::vector<core::PointResult> densest;
  const std::size_t n = f_hz.size();
  for (int m = 1; m * base.branch_modes <= cap || m == 1; ++m) {
    engine.fixed_counts = times(base, m);
    if (options.on_rung) options.on_rung(m, n);
    densest = sweep_told(line, f_hz, engine, options.threads, pool, cancel, options.on_point);
    if (cancel && cancel->requested()) {
      result.points = std::move(densest);
      result.point_errors.assign(n, std::numeric_limits<double>::infinity());
      result.estimated_error = std::numeric_limits<double>::infinity();
      result.reached = false;
      result.cancelled = true;
      return with_point_estimates(std::move(result));
    }
    std::vector<Six> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = six_of(densest[i]);
    runs.push_back(std::move(values));
    multiples.push_back(m);
    if (runs.size() > 3) {
      runs.erase(runs.begin());
      multiples.erase(multiples.begin());
    }
    result.density = m * base.branch_modes * density_per_mode;
    result.counts = *engine.fixed_counts;
    result.densities_tried.push_back(result.density);
    if (runs.size() < 3) continue;

    const double m0 = multiples[0], m1 = multiples[1], m2 = multiples[2];
    std::vector<Six> before(n), now(n);
    std::vector<double> orders;  // of the points whose values change
    for (std::size_t i = 0; i < n; ++i) {
      before[i] = minus(runs[1][i], runs[0][i]);
      now[i] = minus(runs[2][i], runs[1][i]);
      const double d_now = largest_entry(now[i]), d_before = largest_entry(before[i]);
      if (d_now > 0.0) orders.push_back(observed_order(m0, m1, m2, d_before / d_now, min_order, max_order));
    }
    // The order of the sweep: the median of the points' own, so that a few slow points (near a
    // cut-off) do not set the law for the rest.
    double order = default_order;
    if (!orders.empty()) {
      std::nth_element(orders.begin(), orders.begin() + orders.size() / 2, orders.end());
      order = orders[orders.size() / 2];
    }
    const double gain_now = 1.0 / (std::pow(m2 / m1, order) - 1.0);
    const double gain_before = 1.0 / (std::pow(m1 / m0, order) - 1.0);
    result.points.resize(n);
    result.point_errors.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double d_now = largest_entry(now[i]), d_before = largest_entry(before[i]);
      if (d_now == 0.0 && d_before == 0.0) {  // nothing changes (a point not computed)
        result.points[i] = densest[i];
        continue;
      }
      const double own_order = d_now > 0.0 ? observed_order(m0, m1, m2, d_before / d_now, min_order, max_order)
                                           : max_order;
      const bool regular = order >= min_extrapolated_order && alignment(now[i], before[i]) > 0.9 &&
                           std::abs(own_order - order) <= 0.3;
      if (regular) {
        Six latest, previous;
        for (int k = 0; k < 6; ++k) {
          latest[k] = runs[2][i][k] + gain_now * now[i][k];
          previous[k] = runs[1][i][k] + gain_before * before[i][k];
        }
        result.points[i] = with_six(densest[i], latest);
        lossless::make_lossless(result.points[i]);
        result.point_errors[i] =
            std::max(largest_entry(minus(latest, previous)) / (m2 / m1 - 1.0), 0.2 * gain_now * d_now);
      } else {
        // The densest values, judged by the point's own order where it is slower than the
        // sweep's, and by the previous change as well.
        const double q = std::clamp(own_order, min_order, order);
        result.points[i] = densest[i];
        result.point_errors[i] = std::max(d_now / (std::pow(m2 / m1, q) - 1.0), d_before * std::pow(m1 / m2, q));
      }
    }
    result.estimated_error = 0.0;
    for (double e : result.point_errors) result.estimated_error = std::max(result.estimated_error, e);
    if (result.estimated_error <= options.tolerance) {
      result.reached = true;
      return with_point_estimates(std::move(result));
    }
  }
  if (result.points.empty()) {
    // Fewer than three rungs under the cap: no estimate can be formed.
    result.points = densest;
    result.point_errors.assign(n, std::numeric_limits<double>::infinity());
    result.estimated_error = std::numeric_limits<double>::infinity();
  }
  result.reached = false;
  return with_point_estimates(std::move(result));
}

}  // namespace velmor::converged