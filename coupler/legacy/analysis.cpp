#include "coupler/legacy/analysis.hpp"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <memory>
#include <utility>
#include <vector>

#include "coupler/core/parallel.hpp"

#include "coupler/legacy/description_checks.hpp"

namespace velmor {
namespace {

using core::FloatingPointFault;

// Planned points handled per round of compute and report, for each computing thread: enough to
// keep every thread busy between two hand-offs, few enough that a sweep that ends early has
// computed little beyond its end and that the stores stay small whatever the sweep's length.
constexpr int BLOCK_POINTS_PER_THREAD = 64;

// Points kept in advance for a caller that collects them (more are added as they come).
constexpr int RESERVED_POINTS = 1 << 16;

// One planned point and what the sweep made of it.
struct SweepSlot {
  PlannedPoint planned;
  NetworkStatus status = NetworkStatus::ok;
  FloatingPointFault fault = FloatingPointFault::none;  // raised computing the network
  NetworkResult network;
  LegacyPoint point;                                            // its values
  FloatingPointFault report_fault = FloatingPointFault::none;  // raised forming them
};

bool network_failed(const SweepSlot& s) {
  return s.fault != FloatingPointFault::none || s.status != NetworkStatus::ok;
}

// How the points of a block end the sweep, if they do.
enum class BlockEnd { none, network, report };

// One block of planned points. The slots are sized once, for the largest block of the sweep;
// the rest is set again for every block.
struct Block {
  std::vector<SweepSlot> slots;
  std::size_t first_slot = 0;  // the sink's slot of slots[0]
  int count = 0;               // planned points in the block
  // The earliest point of the block found failing by the workers, count if none: every point
  // before it has been computed once the block is done, and no point after it is needed.
  std::atomic<int> first_failure{0};
  // Found by the scan in plan order: the points handed over (those before the end) and why
  // the sweep ends at `handed` if it does.
  int handed = 0;
  BlockEnd end = BlockEnd::none;
  int first_interpolated = 0, last_interpolated = -1;  // inside the band, to be prepared

  void reserve(int capacity) { slots.resize(static_cast<std::size_t>(capacity)); }
};

// The storage of one sweep, allocated before its first point.
struct SweepStores {
  CouplerTables tables;
  AssemblyWorkspace workspace;  // the calling thread's
  Block blocks[2];              // the block being handed over and the one computed meanwhile
};

// The next points of the walk into `block`, as many as it holds; none when the plan is done.
void plan_block(SweepWalk& walk, Block& block) {
  const int capacity = static_cast<int>(block.slots.size());
  int planned = 0;
  while (planned < capacity && walk.next(block.slots[static_cast<std::size_t>(planned)].planned)) ++planned;
  block.count = planned;
  block.first_failure.store(planned, std::memory_order_relaxed);
  block.handed = 0;
  block.end = BlockEnd::none;
  block.first_interpolated = planned;
  block.last_interpolated = -1;
}

// The sweep over blocks of planned points on one pool. Each block is computed by the pool
// (every computed and edge point's network and values, and the sink's prepare), then scanned by
// the calling thread in plan order (the edge records kept, the points inside the band
// interpolated, the end of the sweep found), its interpolated points prepared by the pool, and
// handed to the sink by one worker while the others compute the next block. Every call the
// pool runs captures this object alone, and nothing is allocated from the first block on.
class Sweep {
 public:
  Sweep(SweepStores& stores, const SweepPlan& plan, core::WorkerPool& pool, NetworkModel* injected, PointSink* sink,
        Analysis& out)
      : stores_(stores), walk_(plan), pool_(pool), sink_(sink), out_(out) {
    std::fegetenv(&environment_);
    const std::size_t workers = static_cast<std::size_t>(pool.size());
    entered_.assign(workers, 0);
    workspaces_.reserve(workers);
    networks_.reserve(workers);
    models_.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      AssemblyWorkspace* workspace = &stores.workspace;
      if (w > 0) workspace = workspaces_.emplace_back(std::make_unique<AssemblyWorkspace>()).get();
      networks_.emplace_back(stores.tables, *workspace);
      models_.push_back(w == 0 && injected != nullptr ? injected : &networks_.back());
    }
    const int capacity = BLOCK_POINTS_PER_THREAD * pool.size();
    for (std::size_t b = 0; b < 2; ++b) {
      stores.blocks[b].reserve(capacity);
      stores.blocks[b].first_slot = b * static_cast<std::size_t>(capacity);
    }
    if (sink != nullptr) sink->reserve_slots(2 * static_cast<std::size_t>(capacity));
  }

  void run() {
    current_ = &stores_.blocks[0];
    ahead_ = &stores_.blocks[1];
    plan_block(walk_, *current_);
    if (current_->count == 0) return;
    pool_.run(static_cast<std::size_t>(current_->count), [this](std::size_t i, int worker) {
      compute(*current_, static_cast<int>(i), worker);
    });
    finish_block(*current_);
    for (;;) {
      if (current_->end != BlockEnd::none || sink_stopped()) break;
      plan_block(walk_, *ahead_);
      if (ahead_->count == 0) break;
      // The first call hands the block over; the others compute the next one meanwhile.
      pool_.run(static_cast<std::size_t>(ahead_->count) + 1, [this](std::size_t i, int worker) {
        if (i == 0) {
          hand_over(*current_);
        } else {
          compute(*ahead_, static_cast<int>(i - 1), worker);
        }
      });
      finish_block(*ahead_);
      std::swap(current_, ahead_);
    }
    hand_over(*current_);
    record_end(*current_);
  }

 private:
  bool sink_stopped() const { return sink_ != nullptr && sink_->stopped(); }

  // The calling thread's floating-point environment (rounding, flags) on every worker.
  void enter(int worker) {
    auto& entered = entered_[static_cast<std::size_t>(worker)];
    if (worker == 0 || entered != 0) return;
    std::fesetenv(&environment_);
    entered = 1;
  }

  // The network and values of point i (a computed or an edge point) and the sink's prepare,
  // each stage's faults read from the flags right after it: a fault comes before a singular
  // matrix, which a NaN can make the pivot search believe in.
  void compute(Block& block, int i, int worker) {
    if (i > block.first_failure.load(std::memory_order_relaxed)) return;
    SweepSlot& s = block.slots[static_cast<std::size_t>(i)];
    if (!is_computed(s.planned.kind)) return;
    enter(worker);
    core::clear_floating_point_faults();
    s.status = models_[static_cast<std::size_t>(worker)]->compute(s.planned.f, s.network);
    core::settle(s);
    s.fault = core::raised_floating_point_fault();
    if (!network_failed(s)) {
      core::clear_floating_point_faults();
      s.point = computed_point(s.planned, s.network);
      core::settle(s);
      s.report_fault = core::raised_floating_point_fault();
      if (s.report_fault == FloatingPointFault::none) {
        prepare(block, i);
        return;
      }
    }
    int earliest = block.first_failure.load(std::memory_order_relaxed);
    while (i < earliest && !block.first_failure.compare_exchange_weak(earliest, i, std::memory_order_relaxed)) {
    }
  }

  void prepare(const Block& block, int i) {
    if (sink_ == nullptr) return;
    core::clear_floating_point_faults();
    sink_->prepare(block.slots[static_cast<std::size_t>(i)].point, block.first_slot + static_cast<std::size_t>(i));
  }

  // The block in plan order up to its end: the edge records kept, the points inside the band
  // interpolated from them (the interpolation is as cheap as a copy, and needs the edges as
  // they stand at its point), then those points prepared by the pool.
  void finish_block(Block& block) {
    int i = 0;
    for (; i < block.count; ++i) {
      SweepSlot& s = block.slots[static_cast<std::size_t>(i)];
      if (is_computed(s.planned.kind)) {
        if (network_failed(s)) {
          block.end = BlockEnd::network;
          break;
        }
        if (s.report_fault != FloatingPointFault::none) {
          block.end = BlockEnd::report;
          break;
        }
        report_.keep_edge(s.point);
        continue;
      }
      core::clear_floating_point_faults();
      s.point = report_.interpolated(s.planned);
      core::settle(s);
      s.report_fault = core::raised_floating_point_fault();
      if (s.report_fault != FloatingPointFault::none) {
        block.end = BlockEnd::report;
        break;
      }
      block.first_interpolated = std::min(block.first_interpolated, i);
      block.last_interpolated = i;
    }
    block.handed = i;
    if (sink_ == nullptr || block.last_interpolated < block.first_interpolated) return;
    interpolated_ = &block;
    pool_.run(static_cast<std::size_t>(block.last_interpolated - block.first_interpolated + 1),
              [this](std::size_t k, int worker) {
                const int i = interpolated_->first_interpolated + static_cast<int>(k);
                if (is_computed(interpolated_->slots[static_cast<std::size_t>(i)].planned.kind)) return;
                enter(worker);
                prepare(*interpolated_, i);
              });
  }

  // The points before the block's end to the sink in plan order, or kept in the result.
  void hand_over(const Block& block) {
    for (int i = 0; i < block.handed; ++i) {
      const LegacyPoint& point = block.slots[static_cast<std::size_t>(i)].point;
      if (sink_stopped()) return;
      if (sink_ != nullptr) {
        sink_->on_point(point, block.first_slot + static_cast<std::size_t>(i));
      } else if (is_reported(point.kind)) {
        out_.points.push_back(point_result(point));
      }
    }
  }

  // Why the sweep ended at the block's end, if it ended there.
  void record_end(const Block& block) {
    if (sink_stopped()) {
      out_.end = AnalysisEnd::stopped;
      return;
    }
    if (block.end == BlockEnd::none) return;
    const SweepSlot& s = block.slots[static_cast<std::size_t>(block.handed)];
    out_.stop_f_hz = s.planned.f;
    out_.end = AnalysisEnd::floating_point_fault;
    if (block.end == BlockEnd::report) {
      out_.fault = s.report_fault;
    } else if (s.fault != FloatingPointFault::none) {
      out_.fault = s.fault;
      out_.in_network = true;
    } else {
      out_.end = AnalysisEnd::singular_matrix;
    }
  }

  SweepStores& stores_;
  SweepWalk walk_;
  SweepReport report_;
  core::WorkerPool& pool_;
  PointSink* sink_;
  Analysis& out_;
  std::fenv_t environment_{};
  std::vector<unsigned char> entered_;  // per worker: the environment is set
  std::vector<std::unique_ptr<AssemblyWorkspace>> workspaces_;  // the workers' beside the caller's
  std::vector<CouplerNetwork> networks_;
  std::vector<NetworkModel*> models_;  // what each worker computes its points with
  Block* current_ = nullptr;       // the block being handed over
  Block* ahead_ = nullptr;         // the block computed meanwhile
  Block* interpolated_ = nullptr;  // the block whose interpolated points are being prepared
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

// The threads of the sweep, the calling one among them: one for an injected network (computed
// on the calling thread, in plan order); never more threads than planned points (the requested
// points and the two edge points of a detour).
int thread_count(const AnalysisOptions& options, const SweepPlan& plan) {
  if (options.network != nullptr || options.threads <= 1) return 1;
  const long long threads = std::min(options.threads, MAX_ANALYSIS_THREADS);
  const long long points = static_cast<long long>(plan.point_count) + 2;
  return static_cast<int>(std::max(1LL, std::min(threads, points)));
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

  Analysis out;
  if (options.sink == nullptr) out.points.reserve(static_cast<std::size_t>(std::clamp(plan.point_count, 1, RESERVED_POINTS)));
  core::WorkerPool pool(thread_count(options, plan));
  Sweep sweep(*stores, plan, pool, options.network, options.sink, out);
  if (options.sink != nullptr) options.sink->on_sweep_start(stores->tables, plan);
  sweep.run();
  return out;
}

}  // namespace velmor
