#pragma once
// Any engine as a design sees it: fast sweeps at settings held fixed while the optimiser runs
// (core::Engine::held_near, so that the objective is a smooth function of the dimensions), and a
// check at the accuracy the report quotes. The sweeps of one design share one pool of workers
// kept for the whole design.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "coupler/core/engine.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/core/point_result.hpp"

namespace velmor::design {

inline constexpr double check_tolerance = 1e-4;  // on |S|, of the check of a finished design

struct CheckedSweep {
  std::vector<core::PointResult> points;  // in the order of the frequencies asked for
  double estimated_error = 0.0;  // largest estimated error in |S| over the sweep (0: exact model)
  bool reached = true;           // false: the engine could not reach its tolerance
  std::string method;            // how the points were computed, one line for the report
};

// The settings a sweep is held at: fast while the optimiser explores; while it finishes, fast
// sweeps brought to the accuracy of the check near the held geometry (the difference between
// the engine at check_tolerance and its fast sweep there is added).
enum class Stage { explore, finish };

class HeldEngine {
 public:
  // threads < 1: core::default_thread_count(). engine must outlive this.
  HeldEngine(const core::Engine& engine, int threads);
  // Sweeping on a pool shared with other work (the explored starts run at once on the design's
  // pool, each sweeping on it); shared must outlive this.
  HeldEngine(const core::Engine& engine, core::WorkerPool& shared);

  // Holds the fast settings for geometries near this one, to be swept at about these
  // frequencies (Hz); called before each optimisation, never during it.
  void hold_settings_for(const core::LineGeometry& start, Stage stage, std::span<const double> f_hz);
  // S-parameters at f_hz (Hz) with the held settings; a line the engine refuses counts as a
  // total mismatch at every frequency (the optimiser's bounds keep it from proposing one).
  std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz);
  // The sweeps of several lines at once, each whole on one worker (many short sweeps share out
  // better than their points do); the same points as sweep() of each line.
  std::vector<std::vector<core::PointResult>> sweep_each(std::span<const core::LineGeometry> lines,
                                                         std::span<const double> f_hz);
  // The check of a finished design, at check_tolerance.
  CheckedSweep check(const core::LineGeometry& line, std::span<const double> f_hz);

  // The engine it holds settings of, and its pool: independent parts of a design (the starts of
  // a scan, the explored starts) run on this pool, each with a HeldEngine of its own.
  const core::Engine& engine() const { return engine_; }
  core::WorkerPool& pool() { return pool_; }
  int threads() const { return pool_.size(); }

 private:
  std::vector<core::PointResult> corrected(std::vector<core::PointResult> points) const;

  const core::Engine& engine_;
  std::unique_ptr<core::WorkerPool> own_;  // none when the pool is shared
  core::WorkerPool& pool_;
  std::unique_ptr<core::Engine> held_;
  std::vector<double> correction_at_;          // Hz, ascending
  std::vector<core::PointResult> correction_;  // accurate - fast at the held geometry
};

}  // namespace velmor::design
