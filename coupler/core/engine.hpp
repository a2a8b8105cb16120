#pragma once
// The one interface of every analysis engine: a line geometry and frequencies in, per-point
// results with a per-point error estimate out. The legacy engine, the converged mode matching,
// the finite elements and the ideal transmission-line model implement it; design, tolerance,
// verify, the driver, export and the Python module take any of them. An engine keeps its
// frequency-independent tables immutable and its scratch in one workspace per worker, so one
// Engine may sweep on many threads and be used by many callers at once.
//
// A new engine is one target that implements Engine and one registration in the list of
// standard engines (EngineRegistry::add); nothing else needs to know it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coupler/core/error.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/core/wall_loss.hpp"

namespace velmor::core {

// How one sweep is to be run.
struct SweepSettings {
  // Largest error of |S| the caller accepts at any point (absolute). 0: the engine's fast
  // setting (for an engine made by held_near, the settings held there), whose estimate is still
  // reported per point.
  double accuracy = 0.0;
  int threads = 1;                     // workers when no pool is given; < 1: default_thread_count()
  WorkerPool* pool = nullptr;          // workers kept by the caller across sweeps; overrides threads
  const Cancellation* cancel = nullptr;  // checked between points: a requested stop ends the sweep with ErrorCode::cancelled
  // Told after each point is computed, from whichever worker computed it (several at once), with
  // the points of the whole sweep still to do (for a progress line).
  std::function<void()> on_point;
  // Told when a converging engine begins another pass over the points: its number from 1 and the
  // points it computes (for a progress line).
  std::function<void(int pass, std::size_t points)> on_pass;
  // false: at accuracy 0 the caller (an optimiser's or a Monte Carlo's inner loop) needs no
  // per-point estimate, and an engine may skip the work one costs; the estimates it skips are
  // NaN (unknown), never a value that looks like one.
  bool point_estimates = true;
};

// The outcome of a sweep: one result per frequency asked for, in order. Each point carries its
// own estimated_error (an upper estimate of the error of its |S| against the exact solution of the
// engine's model; 0 for a model that is exact to rounding).
struct Sweep {
  std::vector<PointResult> points;
  double estimated_error = 0.0;  // the largest of the points' estimates
  bool reached = true;           // estimated_error <= accuracy asked (true when accuracy was 0)
  std::string method;            // how the points were computed, one line for a report
  // The resolution of the finest computation, where the engine has one: modes per line section
  // and in the branch regions (mode matching), and its density relative to the legacy rule (mode
  // matching) or of the mesh (finite elements); empty and 0 otherwise.
  std::vector<int> section_modes;
  int branch_modes = 0;
  double density = 0.0;
  int unknowns = 0;  // of the largest linear system solved, where the engine reports it (finite elements)
};

class Engine {
 public:
  virtual ~Engine() = default;

  // The name it is registered under ("legacy", "converged", "fem", "ideal-line").
  virtual std::string_view name() const = 0;

  // Whether the engine can analyse this line at all, with its own refusal text; a sweep of a
  // line it refuses returns the same error.
  virtual Status check(const LineGeometry& line) const = 0;

  // The line at every frequency (Hz). A frequency the engine cannot answer (at or below the port
  // guides' cut-off, above their single-mode range, not finite) gives a point with computed =
  // false and zero S-parameters, never a value that looks converged. Errors: the line is refused,
  // a limit is exceeded, or the sweep was cancelled.
  virtual Expected<Sweep> sweep(const LineGeometry& line, std::span<const double> f_hz,
                                const SweepSettings& settings) const = 0;

  // An engine whose fast setting (accuracy 0) is held fixed for lines near `near` swept at about
  // these frequencies (mode counts, mesh), so that an optimiser sees a smooth function of the
  // dimensions. Engines without settings return a copy of themselves.
  virtual std::unique_ptr<Engine> held_near(const LineGeometry& near, std::span<const double> f_hz) const = 0;
};

// The points of one sweep shared out over the workers the settings name: the caller's pool, or
// a pool made for the sweep (settings.threads, capped at the point count). Engines size their
// per-worker workspaces by workers() before they run().
class PointLoop {
 public:
  PointLoop(const SweepSettings& settings, std::size_t count);
  ~PointLoop();
  PointLoop(const PointLoop&) = delete;
  PointLoop& operator=(const PointLoop&) = delete;

  int workers() const { return pool_->size(); }

  // body(index, worker) for every point, then settings.on_point; ErrorCode::cancelled when the
  // settings' cancellation was requested before every point was done. An exception of body
  // propagates (the lowest index that threw).
  Status run(const std::function<void(std::size_t index, int worker)>& body);

 private:
  const SweepSettings& settings_;
  std::size_t count_;
  std::unique_ptr<WorkerPool> own_;
  WorkerPool* pool_;
};

// What every engine of a run is made with (options of the command line and the Python module).
struct EngineConfig {
  bool legacy_constants = false;  // the legacy engine's single-precision constants instead of exact SI
  double max_density = 0.0;       // cap on the mode or mesh density of a converging engine; 0: its default
  // Density of a converging engine's fast setting (accuracy 0 and held_near); 0: its default.
  double fast_density = 0.0;
  // The walls' metal; none: perfect conductors. An engine without a conductor-loss model refuses it.
  std::optional<WallLoss> wall_loss;
};

using EngineFactory = std::function<Expected<std::unique_ptr<Engine>>(const EngineConfig&)>;

// The engines a program knows, by name. The program builds one (standard_engines() in the
// engines layer registers the four of this system) and passes it down; there is no global list.
class EngineRegistry {
 public:
  void add(std::string name, std::string summary, EngineFactory make);
  // ErrorCode::not_found, naming the known engines, for a name not registered.
  Expected<std::unique_ptr<Engine>> make(std::string_view name, const EngineConfig& config = {}) const;
  std::vector<std::string> names() const;
  std::string summary(std::string_view name) const;  // empty for a name not registered

 private:
  struct Entry {
    std::string name;
    std::string summary;
    EngineFactory make;
  };
  std::vector<Entry> entries_;
};

}  // namespace velmor::core
