/*
 * Computes the scattering of a line over a list of frequencies in one of two ways. A positive
 * accuracy hands the sweep to the converged ladder under a density cap; otherwise each point is
 * computed at one set of mode counts and, if estimates are wanted, again at about half of them,
 * the difference being the error estimate. Both ways pass the same check of the line first. Sweeps
 * are const and may overlap: the only state they change is a stack of workspaces under a mutex.
 */
#include "coupler/engines/converged_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/physics/conductor.hpp"

namespace velmor::engines {
namespace {

using core::Error;
using core::ErrorCode;

// The first section's count stands for the port guide, 0 if there are no sections. The fixed words
// take 48 characters and two ints at most 22, so 96 bytes suffice.
std::string counts_text(const converged::ModeCounts& c) {
  char text[96];
  std::snprintf(text, sizeof text, "%d modes in the port guide, %d in the branch regions",
                c.section_modes.empty() ? 0 : c.section_modes.front(), c.branch_modes);
  return text;
}

// Halves round up and never fall below one mode: 15 gives 8, 4 gives 2, and 1 stays 1.
converged::ModeCounts halved(const converged::ModeCounts& c) {
  converged::ModeCounts h = c;
  for (int& m : h.section_modes) m = std::max(1, (m + 1) / 2);
  h.branch_modes = std::max(1, (h.branch_modes + 1) / 2);
  return h;
}

// The magnitude is taken of the difference, not the difference of magnitudes, so a change in phase
// alone counts too.
double largest_change(const core::PointResult& x, const core::PointResult& y) {
  double e = 0.0;
  for (std::size_t k = 0; k < 4; ++k) e = std::max(e, std::abs(x.s1[k] - y.s1[k]));
  for (std::size_t k = 0; k < 2; ++k) e = std::max(e, std::abs(x.s3[k] - y.s3[k]));
  return e;
}

class ConvergedEngine final : public core::Engine {
 public:
  // max_density bounds only the sweeps to an accuracy; fast_density and held matter only at fixed
  // counts. Without held counts, each line gets its own from fast_density.
  ConvergedEngine(const physics::Constants& constants, double max_density, double fast_density,
                  std::optional<converged::ModeCounts> held, std::optional<core::WallLoss> wall_loss)
      : constants_(constants), max_density_(max_density), fast_density_(fast_density), held_(std::move(held)),
        wall_loss_(std::move(wall_loss)) {}

  std::string_view name() const override { return "converged"; }

  core::Status check(const core::LineGeometry& line) const override {
    if (const core::Status s = core::check_line(line); !s) return s;
    if (wall_loss_) {
      if (const core::Status s = physics::check_wall_loss(*wall_loss_); !s) return s;
    }
    // Tested before the general check so that a misfit gets its own message. section_modes has one
    // entry more than the line has branches: 9 entries are reported as a line of 8.
    if (held_) {
      converged::EngineOptions options;
      options.fixed_counts = held_;
      if (converged::check_input(line, options) != converged::InputStatus::ok) {
        return Error{ErrorCode::invalid_argument,
                     "the mode counts held for a line of " + std::to_string(held_->section_modes.size() - 1) +
                         " branches do not fit a line of " + std::to_string(line.branch_count()),
                     "line"};
      }
    }
    if (converged::check_input(line, converged::EngineOptions{}) != converged::InputStatus::ok) {
      return Error{ErrorCode::invalid_argument, "the converged engine cannot analyse this line", "line"};
    }
    return {};
  }

  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    if (const core::Status s = check(line); !s) return s.error();
    for (const double f : f_hz) {
      if (!std::isfinite(f)) return Error{ErrorCode::invalid_argument, "a frequency of the sweep is not finite", "f"};
    }
    // Zero, a negative value and NaN all fail this test and take the fixed counts. Held counts
    // have no effect on the other path beyond the check above.
    if (settings.accuracy > 0.0) return converge(line, f_hz, settings);
    return fixed(line, f_hz, settings);
  }

  // The new engine keeps one set of counts for every line it is given, so its results do not jump
  // where the density rule would change them. A near line that fails its check leaves the counts
  // unset, and they are then derived line by line. The frequencies play no part, and the new
  // engine starts with its own empty stack of workspaces.
  std::unique_ptr<core::Engine> held_near(const core::LineGeometry& near, std::span<const double>) const override {
    std::optional<converged::ModeCounts> counts;
    if (core::check_line(near)) counts = converged::counts_for_density(near, fast_density_);
    return std::make_unique<ConvergedEngine>(constants_, max_density_, fast_density_, std::move(counts), wall_loss_);
  }

 private:
  // The counts held, or the fast density's; every point also at half the counts for its estimate.
  core::Expected<core::Sweep> fixed(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const {
    converged::EngineOptions options;
    options.constants = constants_;
    options.wall_loss = wall_loss_;
    options.fixed_counts = held_ ? *held_ : converged::counts_for_density(line, fast_density_);
    // Copied after the counts are set, so the two analyses differ in nothing but their counts.
    converged::EngineOptions coarse = options;
    coarse.fixed_counts = halved(*options.fixed_counts);
    const converged::LineAnalysis analysis(line, options);
    // Built only when estimates are asked for; otherwise the second computation of every point is
    // saved.
    const std::optional<converged::LineAnalysis> half =
        settings.point_estimates ? std::optional<converged::LineAnalysis>(std::in_place, line, coarse) : std::nullopt;

    core::PointLoop loop(settings, f_hz.size());
    // One workspace per worker of the loop, indexed by the worker number, so no two workers share
    // one.
    Scratch scratch = take_scratch(static_cast<std::size_t>(loop.workers()));
    std::vector<converged::Workspace>& workspaces = scratch.full;
    std::vector<converged::Workspace>& half_workspaces = scratch.half;
    core::Sweep out;
    out.points.resize(f_hz.size());
    // Each index writes only its own element of the presized vector, so the workers need no lock.
    const core::Status run = loop.run([&](std::size_t i, int worker) {
      const auto w = static_cast<std::size_t>(worker);
      core::PointResult p = analysis.compute(f_hz[i], workspaces[w]);
      if (p.computed) {
        // NaN says that the error is unknown, which a zero would misstate as exact.
        p.estimated_error = half ? largest_change(p, half->compute(f_hz[i], half_workspaces[w]))
                                 : std::numeric_limits<double>::quiet_NaN();
      }
      out.points[i] = p;
    });
    // Given back before the status is looked at, so a stopped sweep returns its workspaces too.
    // The two references above must not be used after this.
    give_back(std::move(scratch));
    if (!run) return run.error();
    for (const core::PointResult& p : out.points) {
      // A NaN is taken over and ends the loop, because std::max(1e-5, NaN) would return 1e-5 and
      // hide the unknown. Estimates of 1e-5, NaN and 3e-4 thus give NaN for the sweep.
      out.estimated_error = std::isnan(p.estimated_error) ? p.estimated_error : std::max(out.estimated_error, p.estimated_error);
      if (std::isnan(out.estimated_error)) break;
    }
    // No tolerance applies on this path, so a sweep that ran to its end counts as reached.
    out.reached = true;
    out.method = "converged double-precision mode matching at fixed counts (" + counts_text(*options.fixed_counts) + ")";
    out.section_modes = options.fixed_counts->section_modes;
    out.branch_modes = options.fixed_counts->branch_modes;
    return out;
  }

  core::Expected<core::Sweep> converge(const core::LineGeometry& line, std::span<const double> f_hz,
                                       const core::SweepSettings& settings) const {
    core::Sweep out;
    if (f_hz.empty()) return out;
    // A stop already requested is honoured before any work starts.
    if (settings.cancel != nullptr && settings.cancel->requested()) {
      return Error{ErrorCode::cancelled, "the sweep was stopped before its last point", {}};
    }
    converged::AccuracyOptions options;
    options.tolerance = settings.accuracy;
    options.max_density = max_density_;
    // A pool's size wins over the thread setting: a pool of 8 with threads 2 gives 8. Without a
    // pool, a setting below 1 means the default count.
    options.threads = settings.pool != nullptr ? settings.pool->size()
                      : settings.threads < 1   ? core::default_thread_count()
                                               : settings.threads;
    options.constants = constants_;
    options.wall_loss = wall_loss_;
    options.on_point = settings.on_point;
    options.on_rung = settings.on_pass;
    converged::ConvergedSweep r = converged::sweep_to_accuracy(line, f_hz, options, settings.pool, settings.cancel);
    if (r.cancelled) return Error{ErrorCode::cancelled, "the sweep was stopped before its last point", {}};
    out.points = std::move(r.points);
    // Bounded by both lengths; a point without an entry keeps the estimate it came with.
    for (std::size_t i = 0; i < out.points.size() && i < r.point_errors.size(); ++i) {
      out.points[i].estimated_error = r.point_errors[i];
    }
    out.estimated_error = r.estimated_error;
    // Missing the tolerance is no error here: the points are returned all the same, and the caller
    // has to read this flag.
    out.reached = r.reached;
    if (r.aperture_functions == 0) {  // the edge-conditioned ladder keeps no mode counts: its method says what it did
      out.section_modes = r.counts.section_modes;
      out.branch_modes = r.counts.branch_modes;
    }
    out.density = r.density;
    char density[32];
    std::snprintf(density, sizeof density, "%.3g", r.density);
    char tolerance[32];
    // One significant digit, for the text only: 3.2e-5 is shown as "3e-05".
    std::snprintf(tolerance, sizeof tolerance, "%.0e", settings.accuracy);
    if (r.aperture_functions > 0) {
      out.method = std::string("converged double-precision mode matching, tolerance ") + tolerance +
                   " on |S|, edge-conditioned aperture fields (" + std::to_string(r.aperture_functions) +
                   " functions per family at every step, every guide's modal series summed whole)";
    } else {
      out.method = std::string("converged double-precision mode matching, tolerance ") + tolerance +
                   " on |S|, density " + density + " (" + counts_text(r.counts) + ")";
      if (r.lossless_aperture_functions > 0) {
        out.method += "; the walls' loss from that modal series, the lossless part from edge-conditioned aperture fields (" +
                      std::to_string(r.lossless_aperture_functions) + " functions per family)";
      }
    }
    return out;
  }

  // The workspaces of the fixed counts, kept between sweeps: an optimiser's or a Monte Carlo's
  // thousands of sweeps at one set of counts then allocate nothing after the first, and the
  // workers do not fault in fresh pages on every sweep. One set per sweep running at once.
  struct Scratch {
    std::vector<converged::Workspace> full;
    std::vector<converged::Workspace> half;
  };
  // The lock covers only the move out of the stack; growing the vectors happens outside it. An
  // empty stack means a fresh set, so overlapping sweeps never share one. Sets only grow: one
  // sized for 8 workers serves 3 unchanged.
  Scratch take_scratch(std::size_t workers) const {
    Scratch s;
    {
      const std::lock_guard lock(scratch_mutex_);
      if (!scratch_.empty()) {
        s = std::move(scratch_.back());
        scratch_.pop_back();
      }
    }
    if (s.full.size() < workers) s.full.resize(workers);
    if (s.half.size() < workers) s.half.resize(workers);
    return s;
  }
  // The stack holds at most as many sets as sweeps have overlapped: three at once leave three
  // behind.
  void give_back(Scratch s) const {
    const std::lock_guard lock(scratch_mutex_);
    scratch_.push_back(std::move(s));
  }

  physics::Constants constants_;
  double max_density_;
  double fast_density_;
  std::optional<converged::ModeCounts> held_;
  std::optional<core::WallLoss> wall_loss_;
  // Mutable because const sweeps borrow and return workspaces; the mutex guards the stack, not a
  // set already taken.
  mutable std::mutex scratch_mutex_;
  mutable std::vector<Scratch> scratch_;
};

}  // namespace

// A density of zero or below, or NaN, selects the default. The engine starts without held counts;
// held_near supplies them.
std::unique_ptr<core::Engine> make_converged_engine(const core::EngineConfig& config) {
  const double cap = config.max_density > 0.0 ? config.max_density : converged_default_max_density;
  const double fast = config.fast_density > 0.0 ? config.fast_density : converged_fast_density;
  return std::make_unique<ConvergedEngine>(config.legacy_constants ? physics::legacy() : physics::si(), cap, fast,
                                           std::nullopt, config.wall_loss);
}

}  // namespace velmor::engines
