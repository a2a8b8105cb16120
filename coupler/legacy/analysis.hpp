#pragma once
// The legacy analysis of a coupler over a band, in one call:
//
//   const Analysis a = analyse(geometry, band, options);
//   if (a.end == AnalysisEnd::complete) use(a.points);
//
// The sweep runs in three stages over blocks of planned points: plan (the frequencies and
// their kinds, 32-bit accumulation of the step as the legacy sweep forms it), compute (the
// network at every computed point, each point independent of the others: the coupler's tables
// are shared read-only and every caller has a workspace of its own) and report (in plan order:
// the edge points kept, the points inside the avoided band interpolated from them, every
// reported point handed on). No state outlives a call and nothing is shared between calls, so
// analyses can run at the same time on different threads.
//
// The sweep's threads are one core::WorkerPool for the call, started before the sweep and kept
// to its end, every worker with a workspace of its own. A block's points are computed and
// reported by whichever worker takes them, the sink preparing each point there too (its records
// formed, say); the points inside the avoided band are interpolated on the calling thread, in
// plan order, and then prepared by the workers. The points are handed to the sink in plan order
// by one thread at a time while the workers compute the next block. A point's network depends on
// nothing but its frequency and the tables, so the results, and where a sweep ends, are the same
// bit for bit for every thread count.

#include <cstddef>
#include <optional>
#include <vector>

#include "coupler/core/band.hpp"
#include "coupler/core/floating_point_faults.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/legacy/refusal.hpp"
#include "coupler/legacy/network_assembly.hpp"
#include "coupler/legacy/sweep_plan.hpp"
#include "coupler/legacy/sweep_report.hpp"

namespace velmor {

// Told of the sweep as it goes. A point is first prepared, on any thread of the sweep, and then
// handed over in plan order; both name the point's slot, the sink's storage for it, which stays
// the point's from its prepare to the return of its on_point.
class PointSink {
 public:
  // Once, before on_sweep_start: the slots are below `slots`. The place to size storage for the
  // points prepared ahead.
  virtual void reserve_slots(std::size_t /*slots*/) {}
  // Once, with the plan, after every store of the sweep has been allocated and every worker
  // started, before the first point (nothing is allocated by the analysis after this).
  virtual void on_sweep_start(const CouplerTables&, const SweepPlan&) {}
  // Every planned point that reaches the sink, before its on_point, on any thread of the sweep:
  // at the same time as other points' prepare and as on_point of earlier points. The
  // floating-point fault flags of the thread are clear at the call.
  virtual void prepare(const LegacyPoint& /*point*/, std::size_t /*slot*/) {}
  // Every planned point, the edge points included (their kind says so), in plan order, on one
  // thread at a time (not always the calling one).
  virtual void on_point(const LegacyPoint& point, std::size_t slot) = 0;
  // Whether the sink wants no more points (its run has ended): asked before each point is handed
  // over and before each further block is computed; the sweep then ends as AnalysisEnd::stopped.
  virtual bool stopped() const { return false; }

 protected:
  ~PointSink() = default;
};

struct AnalysisOptions {
  int max_points = 0;  // the sweep ends after this many reported points; 0: no limit
  // Told of every point; the results are then handed only to it (Analysis::points stays empty).
  PointSink* sink = nullptr;
  // If set, computes the points in place of the coupler's network, on the calling thread, in
  // plan order: a seam for tests (a network that fails where no description makes the
  // coupler's fail).
  NetworkModel* network = nullptr;
  // Threads that compute the points of the coupler's network, the calling thread among them:
  // 1 (or less) computes everything on the calling thread; N makes a pool of N - 1 workers for
  // the call (fewer if the sweep has fewer points, at most MAX_ANALYSIS_THREADS in all) before
  // the sweep starts, ended before analyse returns. An injected network is always computed on
  // the calling thread, in plan order, whatever this says. The results do not depend on it.
  int threads = 1;
};

// The most threads one analysis uses (more requested count as this many).
inline constexpr int MAX_ANALYSIS_THREADS = 256;

enum class AnalysisEnd {
  complete,             // every requested point reported
  refused,              // the description cannot be analysed: see refusal; nothing computed
  singular_matrix,      // a matrix inversion of the network at stop_f_hz found no pivot
  floating_point_fault,  // see fault; at stop_f_hz if in_network, else while reporting a point
  stopped,              // the sink asked for no more points (PointSink::stopped)
};

struct Analysis {
  AnalysisEnd end = AnalysisEnd::complete;
  std::optional<Refusal> refusal;
  core::FloatingPointFault fault = core::FloatingPointFault::none;
  bool in_network = false;  // the fault arose while the network of a point was computed
  float stop_f_hz = 0.0f;   // the point whose computation ended the sweep
  // The reported points in order of frequency, those before the end if the sweep ended early.
  // S33 and S34 are S11 and S12 (the legacy coupler is symmetric about S2); the phase
  // reference is at the outermost branch junctions, port_wavelengths beyond them.
  std::vector<core::PointResult> points;
};

// The legacy analysis: the geometry and band are narrowed to the 32-bit values the legacy
// engine keeps (exact when they were read as 32-bit floats and widened), checked as a legacy
// run checks them (refusals as values), and the band swept from start_hz to stop_hz in steps of
// step_hz with the detour around the singular frequency. The caller's floating-point flags are
// left as they were.
Analysis analyse(const core::Geometry& geometry, const core::Band& band, const AnalysisOptions& options = {});

// The description of the legacy engine from the SI geometry and band (the values narrowed to
// 32 bits, the GHz values formed from the Hz ones), and back (widened to double).
CouplerDescription legacy_description(const core::Geometry& geometry, const core::Band& band);
core::Geometry geometry_of(const CouplerDescription& d);
core::Band band_of(const CouplerDescription& d);

// The result of a reported point in double (the 32-bit values widened).
core::PointResult point_result(const LegacyPoint& point);

}  // namespace velmor
