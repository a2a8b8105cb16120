#include "coupler/legacy/analysis.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "coupler/legacy/description_checks.hpp"

namespace velmor {
namespace {

using core::FloatingPointFault;

// Planned points handled per round of compute and report: enough to hand a block to several
// workers, few enough that a sweep that ends early has computed little beyond its end.
constexpr int BLOCK_POINTS = 64;

// Points kept in advance for a caller that collects them (more are added as they come).
constexpr int RESERVED_POINTS = 1 << 16;

struct ComputedPoint {
  NetworkStatus status = NetworkStatus::ok;
  FloatingPointFault fault = FloatingPointFault::none;
  NetworkResult network;
};

// The storage of one sweep, allocated before its first point.
struct SweepStores {
  CouplerTables tables;
  AssemblyWorkspace workspace;
  std::array<PlannedPoint, BLOCK_POINTS> planned{};
  std::array<ComputedPoint, BLOCK_POINTS> computed{};
};

// The network of one point, its floating-point faults read from the flags right after it: a
// fault comes before a singular matrix, which a NaN can make the pivot search believe in.
ComputedPoint compute_point(NetworkModel& network, float f) {
  ComputedPoint c;
  core::clear_floating_point_faults();
  c.status = network.compute(f, c.network);
  core::settle(c);
  c.fault = core::raised_floating_point_fault();
  return c;
}

Analysis refused(const core::Refusal& refusal) {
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

// Plans, computes and reports the sweep block by block, stopping at the first point that
// cannot be computed or reported. Points are handed to the sink, or kept in `out`.
void sweep(SweepStores& stores, const SweepPlan& plan, NetworkModel& network, PointSink* sink, Analysis& out) {
  SweepWalk walk(plan);
  SweepReport report;
  for (;;) {
    int planned = 0;
    while (planned < BLOCK_POINTS && walk.next(stores.planned[planned])) ++planned;
    if (planned == 0) return;

    int computable = planned;  // the points before the first that failed
    for (int i = 0; i < planned; ++i) {
      if (!is_computed(stores.planned[i].kind)) continue;
      stores.computed[i] = compute_point(network, stores.planned[i].f);
      const ComputedPoint& c = stores.computed[i];
      if (c.fault != FloatingPointFault::none || c.status != NetworkStatus::ok) {
        computable = i;
        break;
      }
    }

    for (int i = 0; i < computable; ++i) {
      core::clear_floating_point_faults();
      const LegacyPoint point = report.report(stores.planned[i], stores.computed[i].network);
      core::settle(point);
      const FloatingPointFault fault = core::raised_floating_point_fault();
      if (fault != FloatingPointFault::none) {
        out.end = AnalysisEnd::floating_point_fault;
        out.fault = fault;
        out.stop_f_hz = point.f;
        return;
      }
      if (sink != nullptr) {
        sink->on_point(point);
      } else if (is_reported(point.kind)) {
        out.points.push_back(point_result(point));
      }
    }

    if (computable < planned) {
      const ComputedPoint& c = stores.computed[computable];
      out.stop_f_hz = stores.planned[computable].f;
      if (c.fault != FloatingPointFault::none) {
        out.end = AnalysisEnd::floating_point_fault;
        out.fault = c.fault;
        out.in_network = true;
      } else {
        out.end = AnalysisEnd::singular_matrix;
      }
      return;
    }
  }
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
  CouplerNetwork coupler_network(stores->tables, stores->workspace);
  NetworkModel& network = options.network != nullptr ? *options.network : coupler_network;
  if (options.sink != nullptr) options.sink->on_sweep_start(stores->tables, plan);
  sweep(*stores, plan, network, options.sink, out);
  return out;
}

}  // namespace velmor
