// Sweeps: every point of a band at fixed counts, shared out over a worker pool, and the ladder of
// counts that converges a sweep to a tolerance on |S| with its error estimate.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/converged/engine_detail.hpp"
#include "coupler/converged/lossless.hpp"
#include "coupler/core/parallel.hpp"

namespace velmor::converged {

namespace {

using cd = std::complex<double>;

int nint(double v) { return static_cast<int>(std::floor(v + 0.5)); }


// The heap a workspace takes for a line at these counts, from the sizes of its stages: about
// 64 bytes per square of a branch cell's mode count (measured on the eleven-branch coupler, whose
// half cascade takes 52), taken for every cell of the line. On lossy walls every cell is complex
// and holds its bordered system (one per wall case where their sizes differ), the coupling
// matrices through the region's lossy modes, its two-port and its section's: 130 bytes per
// square and 2 MB (the eleven-branch coupler on copper at 1e-4: its last rung, 578,800 squares,
// takes 82 MB beside the program's 12 MB on one worker). The faces across the line add the
// region seen through them: its system of twice the region's modes, factorised in place, and
// its solution, 80 bytes per square more.
double workspace_bytes(const ModeCounts& counts, bool lossy, bool faces) {
  double squares = 0.0;
  for (std::size_t k = 0; k + 1 < counts.section_modes.size(); ++k) {
    const double n = counts.section_modes[k] + counts.section_modes[k + 1];
    squares += n * n;
  }
  if (!lossy) return 64.0 * squares;
  return (faces ? 210.0 : 130.0) * squares + 2e6;
}

// How many workspaces a sweep may hold at once: all its workers, unless together they would take
// more than 50 MB and 10 MB a worker (a run may take 100 MB and 10 MB a thread; the tables, the
// ladder's records and the program take 12 ... 25 MB of it, and what the allocator keeps of the
// rung before: the command line hands those pages back between rungs); at least one.
int workspace_limit(const ModeCounts& counts, bool lossy, bool faces, int workers) {
  constexpr double shared = 50e6, per_worker = 10e6;
  const double each = workspace_bytes(counts, lossy, faces);
  return std::clamp(static_cast<int>(std::floor((shared + per_worker * workers) / each)), 1, workers);
}

// Workspaces lent to the workers of a pool larger than the memory allows: a worker takes a free
// one for each point and gives it back, waiting while all are in use.
class WorkspaceLender {
 public:
  explicit WorkspaceLender(int count) : workspaces_(static_cast<std::size_t>(count)) {
    for (int i = count - 1; i >= 0; --i) free_.push_back(static_cast<std::size_t>(i));
  }
  std::size_t take() {
    std::unique_lock<std::mutex> lock(mutex_);
    returned_.wait(lock, [&] { return !free_.empty(); });
    const std::size_t i = free_.back();
    free_.pop_back();
    return i;
  }
  void give_back(std::size_t i) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(i);
    }
    returned_.notify_one();
  }
  Workspace& operator[](std::size_t i) { return workspaces_[i]; }

 private:
  std::vector<Workspace> workspaces_;
  std::vector<std::size_t> free_;
  std::mutex mutex_;
  std::condition_variable returned_;
};

// sweep, telling on_point (if set) of every point computed. Each point is computed alone with
// whichever workspace its worker holds, so the results do not depend on the number of workers.
// `kept` (if given) holds the workspaces from one sweep to the next (the rungs of a ladder), so
// that their buffers, and what a point's guides share, outlive the sweep.
std::vector<core::PointResult> sweep_analysis(const LineAnalysis& analysis, std::span<const double> f_hz, int threads,
                                              core::WorkerPool* pool, const core::Cancellation* cancel,
                                              const std::function<void()>& on_point,
                                              std::vector<Workspace>* kept = nullptr) {
  std::vector<core::PointResult> out(f_hz.size());
  for (std::size_t i = 0; i < f_hz.size(); ++i) {
    out[i].f_hz = f_hz[i];
    out[i].computed = false;  // until computed: a point skipped after a cancellation stays so
  }
  const int wanted = pool ? pool->size() : std::max(1, std::min<int>(threads, static_cast<int>(f_hz.size())));
  const EngineOptions& options = analysis.options();
  const bool lossy = options.wall_loss.has_value();
  const int limit = workspace_limit(analysis.counts(), lossy, lossy && options.lossy_faces, wanted);
  if (pool && limit < wanted) {
    WorkspaceLender lender(limit);
    pool->run(
        f_hz.size(),
        [&](std::size_t i, int) {
          // Given back however the point ends, so that no worker waits for a workspace forever.
          struct Loan {
            WorkspaceLender& lender;
            std::size_t index;
            ~Loan() { lender.give_back(index); }
          } loan{lender, lender.take()};
          out[i] = analysis.compute(f_hz[i], lender[loan.index]);
          if (on_point) on_point();
        },
        cancel);
    return out;
  }
  std::vector<Workspace> own;
  std::vector<Workspace>& workspaces = kept ? *kept : own;
  workspaces.resize(std::max(workspaces.size(), static_cast<std::size_t>(pool ? wanted : limit)));
  auto body = [&](std::size_t i, int worker) {
    out[i] = analysis.compute(f_hz[i], workspaces[static_cast<std::size_t>(worker)]);
    if (on_point) on_point();
  };
  if (pool) {
    pool->run(f_hz.size(), body, cancel);
  } else {
    core::parallel_for(f_hz.size(), limit, body, cancel);
  }
  return out;
}

std::vector<core::PointResult> sweep_told(const core::LineGeometry& line, std::span<const double> f_hz,
                                          const EngineOptions& options, int threads, core::WorkerPool* pool,
                                          const core::Cancellation* cancel, const std::function<void()>& on_point) {
  return sweep_analysis(LineAnalysis(line, options), f_hz, threads, pool, cancel, on_point);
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
// removes (measured on the WR-10 five-branch design: with the ratios 1 % off the extrapolants
// wander by 5e-5 however far the ladder climbs; with them 0.01 % off they settle to 1e-7 by the
// third rung). The base is the smallest branch-region count from the start density on, small
// enough for three rungs under the cap, whose rounded section counts come within
// exact_mismatch of the ratios; where there is none, the smallest up to four times the start
// whose counts come within max(2 %, 1.5 times the best there) of them.
constexpr double exact_mismatch = 0.002;

ModeCounts ladder_base(const core::LineGeometry& line, double start_density, int cap) {
  const int lowest = std::max(1, std::min(std::max(4, nint(10.0 * start_density * line.t / line.a)), cap / 3));
  for (int nb = lowest; nb <= cap / 3; ++nb) {
    const ModeCounts c = nearest_ratio_counts(line, nb);
    if (ratio_mismatch(line, c) <= exact_mismatch) return c;
  }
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

// The sweep's result from its points' tracks: each point keeps the values of its smallest
// estimate (its latest where it has none yet), and the sweep is reached where no point still
// climbs.
template <class Track>
ConvergedSweep from_tracks(ConvergedSweep result, const std::vector<Track>& tracks, bool cancelled) {
  const std::size_t n = tracks.size();
  result.points.resize(n);
  result.point_errors.resize(n);
  result.estimated_error = 0.0;
  result.reached = !cancelled;
  for (std::size_t i = 0; i < n; ++i) {
    const Track& t = tracks[i];
    result.points[i] = t.best_error < std::numeric_limits<double>::infinity() ? t.best : t.latest;
    result.point_errors[i] = t.best_error;
    result.estimated_error = std::max(result.estimated_error, t.best_error);
    if (t.climbing) result.reached = false;
  }
  result.cancelled = cancelled;
  return with_point_estimates(std::move(result));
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

// The ladder of the edge-conditioned expansion: rungs of 2, 4, 6, ... aperture functions per
// family. Its error falls geometrically with the functions (about twentyfold per rung on the
// bundled couplers and more on milder ones), so no extrapolation is needed: a point keeps the
// values of the rung it stops at, lossless as computed. The fall is not even from rung to rung,
// though: the fields of different apertures converge at their own rates, and where one
// component has settled and another not yet begun to move, a change can be small by chance and
// the next one larger (on the bundled 20 dB design at 11.2 GHz, 8.3e-8 from 10 to 12 functions,
// then 1.2e-7 from 12 to 14, so that 12 functions are 1.4 times further off than their change
// says). A rung's estimate is therefore the larger of its last two changes: the error of a rung
// is at most the change before it wherever the fall stalls for no more than one rung. (The
// second rung, four functions, has one change only: there the error of two functions is so
// large beside that of four that the change alone bounds it.) Against the medoid of 10 ... 16
// functions on the nine bundled designs (60 points each), the worst true error is 1.0 times
// this estimate at 1e-3 ... 1e-6 (1.8 times with the last change alone at 1e-5), and the
// median 0.005 times at 1e-4 and 0.2 times at 1e-6; it costs about 0.5 to 1.8 rungs more per
// point than the last change alone.
ConvergedSweep edge_ladder(const core::LineGeometry& line, std::span<const double> f_hz, const AccuracyOptions& options,
                           core::WorkerPool* pool, const core::Cancellation* cancel) {
  constexpr double infinite = std::numeric_limits<double>::infinity();
  const std::size_t n = f_hz.size();
  // Narrow branches (widths a tenth of the section heights) need up to fourteen functions per
  // family for 1e-6; beyond sixteen the two families grow nearly dependent and rounding takes
  // over (about 1e-7 on eleven branches).
  constexpr int highest_rung = max_aperture_functions;
  const int cap = std::clamp(static_cast<int>(std::floor(options.max_density + 1e-9)), 1, highest_rung);
  struct Track {
    core::PointResult latest, best;
    Six previous{};
    bool has_previous = false;
    double previous_change = 0.0;  // from the rung before the last; none at the second rung
    double best_error = infinite;
    bool climbing = true;
  };
  // At the tightest tolerances the change from two functions per family to four is larger than
  // the tolerance on every coupler measured, so on the full ladder a point does not stop before
  // eight (both its last changes count): there the ladder starts at four, if the cap leaves it
  // three rungs, and saves a rung's solves (a point that could have stopped at four or six climbs
  // to eight instead). The change below the first rung is then unknown, not small: no point stops
  // before it has two changes, as on the full ladder.
  const int first_rung = options.tolerance < 3e-6 && cap >= 8 ? 4 : 2;
  std::vector<Track> tracks(n);
  for (std::size_t i = 0; i < n; ++i) {
    tracks[i].latest.f_hz = f_hz[i];
    tracks[i].latest.computed = false;
    if (first_rung > 2) tracks[i].previous_change = infinite;
    if (!computable_frequency(line, f_hz[i], options.constants)) {
      tracks[i].best = tracks[i].latest;
      tracks[i].best_error = 0.0;
      tracks[i].climbing = false;
    }
  }
  ConvergedSweep result;
  result.counts = counts_for_density(line, 1.0);
  result.aperture_functions = first_rung;  // the first rung's, until a rung is swept
  result.density = first_rung;
  EngineOptions engine;
  engine.constants = options.constants;
  std::vector<std::size_t> active;
  std::vector<double> active_f;
  bool cancelled = false;
  int rung = 0;
  // The functions of a rung are those of the rung before and more, so the closed-form sums are
  // formed once for the whole ladder, only those with the new functions on each rung.
  detail::ApertureSums sums;
  // A point's guide susceptances do not depend on the rung: the workspaces that hold them are
  // kept from rung to rung (a band's points are spread over the workers anew on each rung, so
  // there mostly an isolated point gains).
  std::vector<Workspace> workspaces;
  for (int k = first_rung; k <= std::max(first_rung, cap); k += 2) {
    active.clear();
    active_f.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (tracks[i].climbing) {
        active.push_back(i);
        active_f.push_back(f_hz[i]);
      }
    }
    if (active.empty()) break;
    engine.aperture_functions = k;
    if (options.on_rung) options.on_rung(++rung, active.size());
    const std::vector<core::PointResult> values = sweep_analysis(
        LineAnalysis(detail::make_tables(line, engine, &sums)), active_f, options.threads, pool, cancel, options.on_point,
        &workspaces);
    if (cancel && cancel->requested()) {
      cancelled = true;
      break;
    }
    result.aperture_functions = k;
    result.density = k;
    result.densities_tried.push_back(k);
    for (std::size_t a = 0; a < active.size(); ++a) {
      Track& t = tracks[active[a]];
      t.latest = values[a];
      const Six now = six_of(values[a]);
      if (t.has_previous) {
        const double change = largest_entry(minus(now, t.previous));
        const double error = std::max(change, t.previous_change);
        t.previous_change = change;
        if (error < t.best_error) {
          t.best = values[a];
          t.best_error = error;
        }
        if (t.best_error <= options.tolerance) t.climbing = false;
      }
      t.previous = now;
      t.has_previous = true;
    }
  }
  return from_tracks(std::move(result), tracks, cancelled);
}


// Lossy walls on a line the edge-conditioned expansion applies to: the lossless S of the
// edge-conditioned ladder, accurate to 1e-6 and better at little cost, plus the walls' correction
// from the ladder of mode counts, D_m = S_lossy(m) - S_lossless(m) at the same counts m times
// the ladder's base,
//     S = S_edge + D_m.
// The modal ladder alone mixes two errors of opposite sense: its lossless part converges like
// m^-2 (the step edges' fields) and its loss like m^-1/3 (the wall current beside a 270-degree
// corner grows as r^-1/3, the power it dissipates as r^-2/3, and N modes resolve it to about
// N^-1/3). Their sum is not monotone in the counts (on the gold WR-10 5-branch design at 80 GHz
// S14 rose to 32 branch-region modes per family and fell after), so that its changes from rung
// to rung, partly cancelling, understated its error. In the difference the lossless part's
// error cancels, and what is left falls steadily: against finite elements converged to 2e-8 on
// that design at 80 ... 116 GHz the correction's error fell as m^-0.37, one rung after the other.
// A point's estimate is its edge estimate plus the correction's, by the order 1/3 of the wall
// currents from the correction's last change, never below its change before scaled by the same
// law; the values are those of the rung with the smallest estimate, not extrapolated (Richardson
// steps with order 1/3 did not settle: the correction mixes orders 1/3 to 1 and alternates
// slightly with the parity of the counts).
//
// Why the correction stops near 1e-4 on the gold WR-10 5-branch design at 80 GHz (faces
// perfect), measured by running each method at the gold conductivity and at 16 and 256 times
// it, with the correction scaled by sqrt(sigma / sigma_gold): a correction linear in Zs gives
// the same number three times. Re S14's correction, 1e-4, at 10 x (8, 16, 32, 48) region modes
// per family:
//     this ladder, gold:               -7.338  -7.425  -7.434  -7.278
//     this ladder, 256 x gold, scaled: -7.348  -7.448  -7.528  -7.565
//     finite elements (quartics, densities 8 and 12 within 5e-7 scaled):
//                   gold -7.963, 16 x -7.917, 256 x -7.893
// Three things, none of them the faces or the finite elements' port:
// - The part linear in Zs converges steadily, like m^-1/3 (its changes 1.0, 0.80, 0.37e-5 from
//   rung to rung), towards about -7.82 (extrapolated by m^-1/3; the finite elements continued
//   to Zs -> 0 give about -7.87), so at 48 modes it is still about 2.5e-5 short: slow
//   convergence, as the estimate assumes. At 116 GHz the two limits of Re S14 agree within
//   1e-6 (12.28e-4 extrapolated, 12.28e-4 from the finite elements).
// - At the gold conductivity the ladder also carries a part of second and third order in Zs
//   that grows with the counts (the gold row less the scaled one: 1e-6 at 8 modes, 2.9e-5 at 48;
//   at 48 modes gold less 16 x is 2.6e-5, 16 x less 256 x 2.3e-6) and turns the correction back
//   above 32 modes: the "stall". It has the marks of the lossy modes being first-order
//   perturbations of the perfect ones (guide_sections.cpp; not yet confirmed by an exact
//   solve): mode p's coupling to its neighbours is about z kx^2 p / h, a few per cent for the
//   hundreds of modes of the upper rungs, and z kx^2 goes with kx^2 / kc^2, which rises towards
//   the fundamental's cut-off at 59 GHz (1.19 at 80 GHz, 0.57 at 98, 0.36 at 116); at 48 modes
//   the same part is 1.8e-6 at 98 GHz and 4e-7 at 116. That, rather than the region modes'
//   cut-off at 75.9 GHz, would make 80 GHz the worst point. An exact solution of each guide's
//   lossy pencil would remove it.
// - The finite elements solve the impedance condition exactly, and their correction is not
//   linear in Zs either: its changes from gold to 16 x and from 16 x to 256 x shrink by 1.6 in
//   Im S14 (1.47e-5, 0.91e-5), the 4^(1/3) of a term in Zs^(4/3), and from gold / 16 to gold
//   it is 2.78e-5, 1.9 times that from gold to 16 x (Re S14: 2.1, 1.9): no ratio 4 of a Zs^2. Beside a 270-degree corner
//   the impedance condition smooths the r^-1/3 wall current within about |Zs| / (omega mu0) of
//   the edge (0.2 um here), which changes the loss by a relative (0.2 um / 1 mm)^(1/3) of the
//   corners' share. No first-order model has that term: summed to Zs -> 0 it is about 4e-5 in
//   Im S14 and 1e-5 in Re S14 at 80 GHz, 1e-5 in Re S14 at 98 GHz, a difference of model
//   between the two methods that no mode count removes (and one that the impedance condition
//   itself gives only roughly, at a distance from the edge where it no longer holds; whether
//   the graded meshes resolve that distance is not settled, their densities agree all the same).
// So to a few 1e-5 on this design the two methods are not expected to agree, whatever the
// counts, and the estimate here covers only this ladder's own convergence.
ConvergedSweep corrected_lossy_ladder(const core::LineGeometry& line, std::span<const double> f_hz,
                                      const AccuracyOptions& options, core::WorkerPool* pool,
                                      const core::Cancellation* cancel) {
  constexpr double infinite = std::numeric_limits<double>::infinity();
  constexpr double wall_current_order = 1.0 / 3.0;
  const std::size_t n = f_hz.size();
  // The lossless part to a tenth of the tolerance: it is cheap beside the lossy rungs, and it
  // leaves the estimate to the correction.
  AccuracyOptions lossless = options;
  lossless.wall_loss.reset();
  lossless.tolerance = std::max(0.1 * options.tolerance, 1e-7);
  int rungs_told = 0;
  if (options.on_rung) {
    lossless.on_rung = [&](int, std::size_t points) { options.on_rung(++rungs_told, points); };
  }
  const ConvergedSweep edge = edge_ladder(line, f_hz, lossless, pool, cancel);
  if (edge.cancelled) return edge;

  ConvergedSweep result;
  result.lossless_aperture_functions = edge.aperture_functions;
  EngineOptions lossy_engine;
  lossy_engine.constants = options.constants;
  lossy_engine.wall_loss = options.wall_loss;
  lossy_engine.lossy_faces = options.lossy_faces;
  EngineOptions perfect_engine;
  perfect_engine.constants = options.constants;
  const double cap_modes = std::min<double>(10.0 * options.max_density * line.t / line.a + 1e-9, max_modes_per_guide);
  const int cap = std::max(1, static_cast<int>(std::floor(cap_modes)));
  const ModeCounts base = ladder_base(line, options.start_density, cap);
  const double density_per_mode = line.a / (10.0 * line.t);
  struct Track {
    Six edge{}, previous{};
    double edge_error = 0.0;
    double previous_change = infinite;  // none before the second change
    bool has_previous = false;
    core::PointResult latest, best;
    double best_error = infinite;
    bool climbing = true;
  };
  std::vector<Track> tracks(n);
  for (std::size_t i = 0; i < n; ++i) {
    Track& t = tracks[i];
    t.latest = edge.points[i];
    t.edge = six_of(edge.points[i]);
    t.edge_error = edge.point_errors[i];
    if (!edge.points[i].computed) {
      t.best = t.latest;
      t.best_error = 0.0;
      t.climbing = false;
    }
  }
  std::vector<std::size_t> active;
  std::vector<double> active_f;
  bool cancelled = false;
  for (int m = 1; m * base.branch_modes <= cap || m == 1; ++m) {
    active.clear();
    active_f.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (tracks[i].climbing) {
        active.push_back(i);
        active_f.push_back(f_hz[i]);
      }
    }
    if (active.empty()) break;
    lossy_engine.fixed_counts = perfect_engine.fixed_counts = times(base, m);
    if (options.on_rung) options.on_rung(++rungs_told, active.size());
    const std::vector<core::PointResult> lossy =
        sweep_told(line, active_f, lossy_engine, options.threads, pool, cancel, options.on_point);
    if (cancel && cancel->requested()) {
      cancelled = true;
      break;
    }
    const std::vector<core::PointResult> perfect = sweep_told(line, active_f, perfect_engine, options.threads, pool, cancel, {});
    if (cancel && cancel->requested()) {
      cancelled = true;
      break;
    }
    result.density = m * base.branch_modes * density_per_mode;
    result.counts = *lossy_engine.fixed_counts;
    result.densities_tried.push_back(result.density);
    const double m1 = m - 1, m2 = m;
    for (std::size_t k = 0; k < active.size(); ++k) {
      Track& t = tracks[active[k]];
      const Six correction = minus(six_of(lossy[k]), six_of(perfect[k]));
      Six value;
      for (int e = 0; e < 6; ++e) value[e] = t.edge[e] + correction[e];
      t.latest = with_six(lossy[k], value);
      if (t.has_previous) {
        const double change = largest_entry(minus(correction, t.previous));
        double error = change / (std::pow(m2 / m1, wall_current_order) - 1.0);
        if (t.previous_change < infinite) error = std::max(error, t.previous_change * std::pow(m1 / m2, wall_current_order));
        error += t.edge_error;
        t.previous_change = change;
        if (error < t.best_error) {
          t.best = t.latest;
          t.best_error = error;
        }
        if (t.best_error <= options.tolerance) t.climbing = false;
      }
      t.previous = correction;
      t.has_previous = true;
    }
  }
  if (result.densities_tried.empty()) {
    result.counts = base;
    result.density = base.branch_modes * density_per_mode;
  }
  return from_tracks(std::move(result), tracks, cancelled);
}

}  // namespace

ConvergedSweep sweep_to_accuracy(const core::LineGeometry& line, std::span<const double> f_hz,
                                 const AccuracyOptions& options, core::WorkerPool* pool,
                                 const core::Cancellation* cancel_argument) {
  // A stop may be asked for through the argument or through the options (an interrupt of the
  // command line); either ends the sweep.
  const core::Cancellation* cancel = cancel_argument != nullptr ? cancel_argument : options.cancel;
  // The aperture expansion is formed in real arithmetic for perfect conductors; lossy walls take
  // its lossless S and the walls' correction from the ladder of mode counts, whose guide modes
  // carry the walls' attenuation (corrected_lossy_ladder), and lines it does not apply to the
  // ladder of mode counts alone.
  if (options.edge_conditioned && detail::aperture_expansion_applies(line)) {
    return options.wall_loss ? corrected_lossy_ladder(line, f_hz, options, pool, cancel)
                             : edge_ladder(line, f_hz, options, pool, cancel);
  }
  // The rungs are multiples m = 1, 2, 3, ... of one base set of counts. With the ratios fixed the
  // results of a point form a smooth sequence S_m = S_inf + C m^-p + ..., p about 2 (the edge
  // singularities of the field at the E-plane steps keep it algebraic), and Richardson
  // extrapolation from the last two rungs, E_m = S_m + (S_m - S_(m-1)) / ((m / (m-1))^p - 1),
  // removes the leading term. p is observed from the last three rungs of the points still
  // climbing.
  //
  // A point is extrapolated only where the sweep's order is near two and the point's own
  // sequence follows that law: its last two changes point the same way in the twelve real
  // dimensions of the six S-parameters (cosine above 0.9) and its own order is within 0.3 of the
  // sweep's. What the law leaves is partly of first order (the rounded count ratios leave a part
  // like e / m, and at moderate counts the sequence mixes orders one and two, so the observed
  // order overstates the one that holds): the estimate is the larger of the difference between
  // the last two extrapolants over (m / (m-1) - 1), which is that part's size if it is of first
  // order, and what the last correction leaves if the order were one instead of p. Elsewhere
  // the point keeps the densest result, with the estimate of its own order (between one and the
  // sweep's, at most 1.5), never below the previous change scaled by the same law: a sequence whose last step
  // happened to be small is judged by the step before.
  //
  // Each point climbs the ladder only until its own estimate is within the tolerance (the points
  // near a cut-off need more modes than the rest of the band), and keeps the values of the rung
  // with its smallest estimate: asking a smaller tolerance never gives a larger estimate.
  constexpr double min_order = 1.0, max_order = 3.0, default_order = 2.0;
  // Below this sweep order the first-order part left by the rounded count ratios is not small
  // beside the second-order law, and no point is extrapolated.
  constexpr double min_extrapolated_order = 1.7;
  constexpr double infinite = std::numeric_limits<double>::infinity();
  ConvergedSweep result;
  EngineOptions engine;
  engine.constants = options.constants;
  engine.wall_loss = options.wall_loss;
  engine.lossy_faces = options.lossy_faces;
  const double cap_modes = std::min<double>(10.0 * options.max_density * line.t / line.a + 1e-9, max_modes_per_guide);
  const int cap = std::max(1, static_cast<int>(std::floor(cap_modes)));
  const ModeCounts base = ladder_base(line, options.start_density, cap);
  const double base_mismatch = ratio_mismatch(line, base);
  const double density_per_mode = line.a / (10.0 * line.t);
  const std::size_t n = f_hz.size();

  // Per point: its last three rungs (with their multiples), the latest values, the best values
  // and their estimate, and whether it still climbs.
  struct Track {
    std::vector<Six> runs;
    std::vector<int> multiples;
    core::PointResult latest;
    core::PointResult best;
    double best_error = infinite;
    bool climbing = true;
  };
  std::vector<Track> tracks(n);
  for (std::size_t i = 0; i < n; ++i) {
    tracks[i].latest.f_hz = f_hz[i];
    tracks[i].latest.computed = false;
    if (!computable_frequency(line, f_hz[i], options.constants)) {
      // Nothing to converge: the point is not computed at any count.
      tracks[i].best = tracks[i].latest;
      tracks[i].best_error = 0.0;
      tracks[i].climbing = false;
    }
  }
  std::vector<std::size_t> active;
  std::vector<double> active_f;
  std::vector<double> orders;
  double order = default_order;
  auto finish = [&](bool cancelled) {
    if (result.densities_tried.empty()) {
      // No point needed a rung: the counts are those of the first, for callers that report them.
      result.counts = base;
      result.density = base.branch_modes * density_per_mode;
    }
    return from_tracks(std::move(result), tracks, cancelled);
  };
  for (int m = 1; m * base.branch_modes <= cap || m == 1; ++m) {
    active.clear();
    active_f.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (tracks[i].climbing) {
        active.push_back(i);
        active_f.push_back(f_hz[i]);
      }
    }
    if (active.empty()) break;
    engine.fixed_counts = times(base, m);
    if (options.on_rung) options.on_rung(m, active.size());
    const std::vector<core::PointResult> rung =
        sweep_told(line, active_f, engine, options.threads, pool, cancel, options.on_point);
    if (cancel && cancel->requested()) return finish(true);
    result.density = m * base.branch_modes * density_per_mode;
    result.counts = *engine.fixed_counts;
    result.densities_tried.push_back(result.density);
    for (std::size_t k = 0; k < active.size(); ++k) {
      Track& t = tracks[active[k]];
      t.latest = rung[k];
      t.runs.push_back(six_of(rung[k]));
      t.multiples.push_back(m);
      if (t.runs.size() > 3) {
        t.runs.erase(t.runs.begin());
        t.multiples.erase(t.multiples.begin());
      }
    }
    if (m < 3) continue;

    // The order of the sweep: the median of the points' own at the third rung, which every point
    // reaches whatever the tolerance (so that each point's sequence of estimates, and with it the
    // rung it stops at, does not depend on the tolerance), and so that a few slow points (near a
    // cut-off) do not set the law for the rest.
    const double m0 = m - 2, m1 = m - 1, m2 = m;
    if (m == 3) {
      orders.clear();
      for (std::size_t i : active) {
        const Track& t = tracks[i];
        const double d_now = largest_entry(minus(t.runs[2], t.runs[1]));
        const double d_before = largest_entry(minus(t.runs[1], t.runs[0]));
        if (d_now > 0.0) orders.push_back(observed_order(m0, m1, m2, d_before / d_now, min_order, max_order));
      }
      if (!orders.empty()) {
        std::nth_element(orders.begin(), orders.begin() + static_cast<std::ptrdiff_t>(orders.size() / 2), orders.end());
        order = orders[orders.size() / 2];
      }
    }
    const double gain_now = 1.0 / (std::pow(m2 / m1, order) - 1.0);
    const double gain_before = 1.0 / (std::pow(m1 / m0, order) - 1.0);
    // What a correction made with the sweep's order leaves if the order is one: the gain of
    // first order, m2 / m1 - 1 inverted, over the gain used, less one; the first-order part
    // comes from the mismatch of the count ratios, and a ladder closer to the ratios than
    // exact_mismatch leaves that much less of it.
    const double first_order_left = ((1.0 / (m2 / m1 - 1.0)) / gain_now - 1.0) * std::min(1.0, base_mismatch / exact_mismatch);
    for (std::size_t i : active) {
      Track& t = tracks[i];
      const Six now = minus(t.runs[2], t.runs[1]), before = minus(t.runs[1], t.runs[0]);
      const double d_now = largest_entry(now), d_before = largest_entry(before);
      core::PointResult value = t.latest;
      double error = 0.0;
      if (d_now == 0.0 && d_before == 0.0) {
        error = 0.0;  // nothing changes
      } else {
        const double own_order = d_now > 0.0 ? observed_order(m0, m1, m2, d_before / d_now, min_order, max_order)
                                             : max_order;
        const bool regular = order >= min_extrapolated_order && alignment(now, before) > 0.9 &&
                             std::abs(own_order - order) <= 0.3 && !options.wall_loss;
        if (options.wall_loss) {
          // On lossy walls the loss converges far more slowly than the rest: the wall current
          // beside a 270-degree corner of the E-plane steps grows as r^-1/3, the power it
          // dissipates as r^-2/3, and a modal series resolves it only to about N^-1/3. The
          // densest values are judged by that order.
          constexpr double wall_current_order = 1.0 / 3.0;
          error = std::max(d_now / (std::pow(m2 / m1, wall_current_order) - 1.0),
                           d_before * std::pow(m1 / m2, wall_current_order));
        } else if (regular) {
          Six latest, previous;
          for (int k = 0; k < 6; ++k) {
            latest[k] = t.runs[2][k] + gain_now * now[k];
            previous[k] = t.runs[1][k] + gain_before * before[k];
          }
          value = with_six(t.latest, latest);
          if (!options.wall_loss) lossless::make_lossless(value);
          error = std::max(largest_entry(minus(latest, previous)) / (m2 / m1 - 1.0),
                           first_order_left * gain_now * d_now);
        } else {
          // The densest values, judged by the point's own order where it is slower than the
          // sweep's (and never as faster than order 1.5: a sequence that does not follow the law
          // mixes the first order in), and by the previous change as well.
          const double q = std::clamp(own_order, min_order, std::min(order, 1.5));
          error = std::max(d_now / (std::pow(m2 / m1, q) - 1.0), d_before * std::pow(m1 / m2, q));
        }
      }
      if (error < t.best_error) {
        t.best = value;
        t.best_error = error;
      }
      if (t.best_error <= options.tolerance) t.climbing = false;
    }
  }
  return finish(false);
}

}  // namespace velmor::converged