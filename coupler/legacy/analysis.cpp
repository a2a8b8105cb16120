#include "coupler/legacy/analysis.hpp"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "coupler/legacy/description_checks.hpp"

namespace velmor {
namespace {

using core::FloatingPointFault;

// Planned points handled per round of compute and report, for each computing thread: enough to
// keep every thread busy between two hand-offs, few enough that a sweep that ends early has
// computed little beyond its end.
constexpr int BLOCK_POINTS_PER_THREAD = 64;

// Points kept in advance for a caller that collects them (more are added as they come).
constexpr int RESERVED_POINTS = 1 << 16;

struct ComputedPoint {
  NetworkStatus status = NetworkStatus::ok;
  FloatingPointFault fault = FloatingPointFault::none;
  NetworkResult network;
};

bool failed(const ComputedPoint& c) { return c.fault != FloatingPointFault::none || c.status != NetworkStatus::ok; }

// One block of planned points and what their computation gave. The stores are sized once, for
// the largest block of the sweep; count, next and first_failure are set again for every block
// before it is handed out.
struct Block {
  std::vector<PlannedPoint> planned;
  std::vector<ComputedPoint> computed;
  int count = 0;  // planned points in the block
  // The next point to be taken by a computing thread (count or more: none left).
  std::atomic<int> next{0};
  // The earliest point of the block found failing so far, count if none: every point before it
  // has been computed once the block is finished, and no point after it is needed.
  std::atomic<int> first_failure{0};

  void reserve(int capacity) {
    planned.resize(static_cast<std::size_t>(capacity));
    computed.resize(static_cast<std::size_t>(capacity));
  }
};

// The storage of one sweep, allocated before its first point.
struct SweepStores {
  CouplerTables tables;
  AssemblyWorkspace workspace;  // the calling thread's
  Block blocks[2];              // the block being reported and the one computed meanwhile
};

// The network of one point, its floating-point faults read from the flags of the calling
// thread right after it: a fault comes before a singular matrix, which a NaN can make the pivot
// search believe in.
ComputedPoint compute_point(NetworkModel& network, float f) {
  ComputedPoint c;
  core::clear_floating_point_faults();
  c.status = network.compute(f, c.network);
  core::settle(c);
  c.fault = core::raised_floating_point_fault();
  return c;
}

// Computes points of `block`, taking them one at a time in plan order, until none is left or
// the ones left lie beyond a point found failing. Any number of threads may do this at once,
// each with its own network (and workspace).
void compute_share(Block& block, NetworkModel& network) {
  for (;;) {
    const int i = block.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= block.count || i > block.first_failure.load(std::memory_order_relaxed)) return;
    if (!is_computed(block.planned[i].kind)) continue;
    block.computed[i] = compute_point(network, block.planned[i].f);
    if (!failed(block.computed[i])) continue;
    int earliest = block.first_failure.load(std::memory_order_relaxed);
    while (i < earliest && !block.first_failure.compare_exchange_weak(earliest, i, std::memory_order_relaxed)) {
    }
  }
}

// Worker threads that compute the points of a block beside the calling thread, started once
// for a sweep, each with a workspace of its own allocated before it starts. The calling thread
// hands a block over with start(), takes its own share with compute_share() and waits for the
// rest with wait(); it starts the next block only after waiting for the last. Nothing is
// allocated between the construction and the destruction.
class ComputePool {
 public:
  // Up to `workers` threads (fewer if the system refuses more: the results are the same), each
  // computing the coupler's network from `tables`. The floating-point environment of the
  // calling thread (rounding, flags) is each worker's at its start.
  ComputePool(const CouplerTables& tables, int workers) : tables_(tables) {
    std::fegetenv(&environment_);
    workspaces_.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) workspaces_.push_back(std::make_unique<AssemblyWorkspace>());
    threads_.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) {
      try {
        threads_.emplace_back([this, w] { work(*workspaces_[static_cast<std::size_t>(w)]); });
      } catch (const std::exception&) {  // no thread started (std::system_error, std::bad_alloc)
        break;
      }
    }
  }

  // No more points of the block in hand are taken; the workers end after the point each is
  // computing. Safe while the caller unwinds from a failed report.
  ~ComputePool() {
    {
      const std::lock_guard lock(mutex_);
      quitting_ = true;
      if (block_ != nullptr) cancel(*block_);
    }
    started_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;

  // Hands `block` (its points planned, next 0) to every worker. The previous block must have been
  // waited for.
  void start(Block& block) {
    if (threads_.empty()) return;
    {
      const std::lock_guard lock(mutex_);
      block_ = &block;
      ++generation_;
      busy_ = static_cast<int>(threads_.size());
    }
    started_.notify_all();
  }

  // Returns when every worker has finished with the block last started; its results are then
  // visible to the caller.
  void wait() {
    if (threads_.empty()) return;
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return busy_ == 0; });
  }

  // No further point of `block` is taken (the points being computed are finished).
  static void cancel(Block& block) { block.next.store(block.count, std::memory_order_relaxed); }

 private:
  void work(AssemblyWorkspace& workspace) {
    std::fesetenv(&environment_);
    CouplerNetwork network(tables_, workspace);
    long seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      started_.wait(lock, [&] { return quitting_ || generation_ != seen; });
      if (generation_ == seen) return;
      seen = generation_;
      Block& block = *block_;
      lock.unlock();
      compute_share(block, network);
      lock.lock();
      if (--busy_ == 0) finished_.notify_one();
    }
  }

  const CouplerTables& tables_;
  std::fenv_t environment_{};
  std::vector<std::unique_ptr<AssemblyWorkspace>> workspaces_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable started_;   // a block was started, or the pool is quitting
  std::condition_variable finished_;  // busy_ reached 0
  Block* block_ = nullptr;            // the block last started
  long generation_ = 0;               // blocks started so far
  int busy_ = 0;                      // workers not finished with block_
  bool quitting_ = false;
};

Analysis refused(const Refusal& refusal) {
  Analysis a;
  a.end = AnalysisEnd::refused;
  a.refusal = refusal;
  return a;
}

Analysis faulted(FloatingPointFault fault) {
  Analysis a;
  a.end = AnalysisEnd::floating_point_fault;
  a.fault = fault;
  return a;
}

// The next points of the walk into `block`, as many as it holds; none when the plan is done.
void plan_block(SweepWalk& walk, Block& block) {
  const int capacity = static_cast<int>(block.planned.size());
  int planned = 0;
  while (planned < capacity && walk.next(block.planned[static_cast<std::size_t>(planned)])) ++planned;
  block.count = planned;
  block.next.store(0, std::memory_order_relaxed);
  block.first_failure.store(planned, std::memory_order_relaxed);
}

// Reports the points of `block` before `end`, in plan order; false if a floating-point fault
// arose while reporting one, which ends the sweep there (recorded in `out`). Points are handed
// to the sink, or kept in `out`.
bool report_block(const Block& block, int end, SweepReport& report, PointSink* sink, Analysis& out) {
  for (int i = 0; i < end; ++i) {
    core::clear_floating_point_faults();
    const LegacyPoint point = report.report(block.planned[i], block.computed[i].network);
    core::settle(point);
    const FloatingPointFault fault = core::raised_floating_point_fault();
    if (fault != FloatingPointFault::none) {
      out.end = AnalysisEnd::floating_point_fault;
      out.fault = fault;
      out.stop_f_hz = point.f;
      return false;
    }
    if (sink != nullptr) {
      sink->on_point(point);
    } else if (is_reported(point.kind)) {
      out.points.push_back(point_result(point));
    }
  }
  return true;
}

// The end of the sweep at the computed point `i` of `block`, which failed.
void end_at_failure(const Block& block, int i, Analysis& out) {
  const ComputedPoint& c = block.computed[static_cast<std::size_t>(i)];
  out.stop_f_hz = block.planned[static_cast<std::size_t>(i)].f;
  if (c.fault != FloatingPointFault::none) {
    out.end = AnalysisEnd::floating_point_fault;
    out.fault = c.fault;
    out.in_network = true;
  } else {
    out.end = AnalysisEnd::singular_matrix;
  }
}

// Plans, computes and reports the sweep block by block, stopping at the first point in plan
// order that cannot be computed or reported. While one block is reported the next is computed
// by the workers; the calling thread joins them once it has reported. A block is planned ahead
// only if the one before it computed without failing, so that nothing beyond the end of a
// one-thread sweep is computed but the rest of the failing block and the block in flight.
void sweep(SweepStores& stores, const SweepPlan& plan, NetworkModel& network, ComputePool& pool, PointSink* sink,
           Analysis& out) {
  SweepWalk walk(plan);
  SweepReport report;
  Block* current = &stores.blocks[0];
  Block* ahead = &stores.blocks[1];
  plan_block(walk, *current);
  if (current->count == 0) return;
  pool.start(*current);
  compute_share(*current, network);
  pool.wait();
  for (;;) {
    const int failure = current->first_failure.load(std::memory_order_relaxed);
    const bool failing = failure < current->count;
    bool in_flight = false;
    if (!failing) {
      plan_block(walk, *ahead);
      in_flight = ahead->count > 0;
      if (in_flight) pool.start(*ahead);
    }
    const bool reported = report_block(*current, failure, report, sink, out);
    if (!reported || failing || !in_flight) {
      if (in_flight) {
        ComputePool::cancel(*ahead);
        pool.wait();
      }
      if (reported && failing) end_at_failure(*current, failure, out);
      return;
    }
    compute_share(*ahead, network);
    pool.wait();
    std::swap(current, ahead);
  }
}

// The workers beside the calling thread: none for an injected network (computed on the calling
// thread, in plan order) or one thread; never more threads than planned points (the requested
// points and the two edge points of a detour).
int worker_count(const AnalysisOptions& options, const SweepPlan& plan) {
  if (options.network != nullptr || options.threads <= 1) return 0;
  const long long threads = std::min(options.threads, MAX_ANALYSIS_THREADS);
  const long long points = static_cast<long long>(plan.point_count) + 2;
  return static_cast<int>(std::max(0LL, std::min(threads, points) - 1));
}

}  // namespace

CouplerDescription legacy_description(const core::Geometry& g, const core::Band& band) {
  CouplerDescription d;
  d.branch_count = g.branch_count;
  d.a = static_cast<float>(g.a);
  d.t = static_cast<float>(g.t);
  const auto sections = static_cast<std::size_t>(std::clamp(g.section_count(), 0, MAX_SECTIONS));
  const auto widths = static_cast<std::size_t>(std::clamp(g.width_count(), 0, MAX_SECTIONS));
  for (std::size_t i = 0; i < sections && i < g.b.size(); ++i) d.b[i] = static_cast<float>(g.b[i]);
  for (std::size_t i = 0; i < sections && i < g.l.size(); ++i) d.l[i] = static_cast<float>(g.l[i]);
  for (std::size_t i = 0; i < widths && i < g.h.size(); ++i) d.h[i] = static_cast<float>(g.h[i]);
  for (std::size_t i = 0; i < sections && 2 * i < d.lengths_and_widths.size(); ++i) d.lengths_and_widths[2 * i] = d.l[i];
  for (std::size_t i = 0; i < widths && 2 * i + 1 < d.lengths_and_widths.size(); ++i) {
    d.lengths_and_widths[2 * i + 1] = d.h[i];
  }
  d.f1_hz = static_cast<float>(band.start_hz);
  d.f2_hz = static_cast<float>(band.stop_hz);
  d.deltaf = static_cast<float>(band.step_hz);
  d.f1 = static_cast<float>(band.start_hz * core::ghz_per_hz);
  d.f2 = static_cast<float>(band.stop_hz * core::ghz_per_hz);
  return d;
}

core::Geometry geometry_of(const CouplerDescription& d) {
  core::Geometry g;
  g.branch_count = d.branch_count;
  g.a = d.a;
  g.t = d.t;
  const int sections = std::clamp(d.section_count(), 0, MAX_SECTIONS);
  const int widths = std::clamp(d.width_count(), 0, MAX_SECTIONS);
  for (int i = 0; i < sections; ++i) {
    g.b.push_back(d.b[i]);
    g.l.push_back(d.l[i]);
  }
  for (int i = 0; i < widths; ++i) g.h.push_back(d.h[i]);
  return g;
}

core::Band band_of(const CouplerDescription& d) { return {d.f1_hz, d.f2_hz, d.deltaf}; }

core::PointResult point_result(const LegacyPoint& point) {
  core::PointResult r;
  r.f_hz = point.f;
  const PointValues& v = point.values;
  for (std::size_t k = 0; k < 4; ++k) r.s1[k] = {double(v[2 * k]), double(v[2 * k + 1])};
  r.s3 = {r.s1[0], r.s1[1]};
  r.port_wavelengths = point.port_wavelengths;
  r.computed = point.kind == PointKind::computed;
  return r;
}

Analysis analyse(const core::Geometry& geometry, const core::Band& band, const AnalysisOptions& options) {
  const core::FloatingPointFlagsKept callers_flags;
  core::clear_floating_point_faults();

  // Values beyond the range of a float overflow as they are narrowed.
  const CouplerDescription d = legacy_description(geometry, band);
  core::settle(d);
  if (const FloatingPointFault f = core::raised_floating_point_fault(); f != FloatingPointFault::none) return faulted(f);
  if (const auto r = check_branch_count(d)) return refused(*r);
  if (const auto r = check_geometry(d)) return refused(*r);
  const FieldModel fm = make_field_model(d.a);
  const BandCheck band_check = check_band(fm, d);
  if (band_check.fault != FloatingPointFault::none) return faulted(band_check.fault);
  if (band_check.refusal) return refused(*band_check.refusal);
  if (const auto r = check_point_count(d)) return refused(*r);
  const ModeCounts counts = derive_mode_counts(d);
  if (const auto r = check_mode_counts(d, counts)) return refused(*r);

  const auto stores = std::make_unique<SweepStores>();
  form_coupler_tables(fm, d, counts, stores->tables);
  SweepPlan plan = plan_sweep(fm, d);
  core::settle(plan);
  if (const FloatingPointFault f = core::raised_floating_point_fault(); f != FloatingPointFault::none) return faulted(f);
  if (options.max_points > 0 && plan.point_count > options.max_points) plan.point_count = options.max_points;

  const int workers = worker_count(options, plan);
  for (Block& block : stores->blocks) block.reserve(BLOCK_POINTS_PER_THREAD * (workers + 1));
  Analysis out;
  if (options.sink == nullptr) out.points.reserve(static_cast<std::size_t>(std::clamp(plan.point_count, 1, RESERVED_POINTS)));
  CouplerNetwork coupler_network(stores->tables, stores->workspace);
  NetworkModel& network = options.network != nullptr ? *options.network : coupler_network;
  // Destroyed before the stores it computes into.
  ComputePool pool(stores->tables, workers);
  if (options.sink != nullptr) options.sink->on_sweep_start(stores->tables, plan);
  sweep(*stores, plan, network, pool, options.sink, out);
  return out;
}

}  // namespace velmor
