/*
 * Runs the 32-bit legacy mode matching at arbitrary frequencies and turns its refusals and
 * floating-point faults into errors. A sweep checks the line, describes it together with the band
 * asked for, forms one set of tables and takes the singular frequency and its avoided band from
 * the legacy plan. The workers then read those tables together, each with its own workspace.
 * Points inside the avoided band are interpolated between two edge points, which must be ready
 * before the loop starts. Faults are found through the thread's floating-point flags, so clearing,
 * computing and reading them must keep their order.
 */
#include "coupler/engines/legacy_engine.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "coupler/description/decimal_text.hpp"
#include "coupler/legacy/analysis.hpp"
#include "coupler/legacy/description_checks.hpp"
#include "coupler/legacy/network_assembly.hpp"
#include "coupler/legacy/sweep_plan.hpp"
#include "coupler/legacy/sweep_report.hpp"

namespace velmor::engines {
namespace {

using core::Error;
using core::ErrorCode;

// The frequency as the legacy engine holds it, in GHz: the shortest decimal of the 32-bit value.
std::string ghz_text(float f_hz) {
  // The product is formed in double and rounded to float once, so the text shows the 32-bit GHz
  // value and no digits beyond it.
  return description::compact_text(description::shortest_decimal(static_cast<float>(double(f_hz) * core::ghz_per_hz))) +
         " GHz";
}

std::string fault_text(core::FloatingPointFault fault) {
  switch (fault) {
    case core::FloatingPointFault::invalid_operation: return "floating-point error: invalid operation";
    case core::FloatingPointFault::division_by_zero: return "floating-point error: division by zero";
    case core::FloatingPointFault::overflow: return "floating-point error: overflow";
    case core::FloatingPointFault::none: break;
  }
  return "floating-point error";
}

// The frequencies the legacy sweep computes on either side of its avoided band: the floats
// nearest fs -+ band_tolerance that lie outside it.
struct AvoidedBand {
  float fs = 0.0f, tolerance = 0.0f;
  // Strict comparison: a frequency exactly one tolerance away from fs is outside and gets
  // computed.
  bool inside(float f) const { return std::fabs(double(f) - double(fs)) < double(tolerance); }
  float edge(float towards) const {
    // The rounding to float can land just inside the band, so the loop below steps one float at a
    // time away from fs until it is out. With fs = 10 and tolerance = 1, edge(0) starts at 9,
    // which is already outside, and returns it unchanged.
    float f = static_cast<float>(double(fs) + (towards > fs ? 1.0 : -1.0) * double(tolerance));
    while (inside(f)) f = std::nextafter(f, towards);
    return f;
  }
};

struct Outcome {
  core::PointResult point;
  std::optional<Error> error;
};

// One point of the network, its faults read from the calling thread's flags right after it.
Outcome compute_at(const CouplerTables& tables, float f, AssemblyWorkspace& workspace) {
  Outcome o;
  NetworkResult network;
  // Keep the order of clear, compute, settle, read: a flag left over from earlier work on this
  // thread would otherwise be blamed on this point.
  core::clear_floating_point_faults();
  const NetworkStatus status = compute_network(tables, f, workspace, network);
  core::settle(network);
  const core::FloatingPointFault fault = core::raised_floating_point_fault();
  // Tested before the status, so a point with both a fault and a failed inversion is reported as a
  // floating-point error.
  if (fault != core::FloatingPointFault::none) {
    o.error = Error{ErrorCode::analysis_failed, fault_text(fault) + " while computing the network at f = " + ghz_text(f),
                    "f"};
    return o;
  }
  if (status != NetworkStatus::ok) {
    o.error = Error{ErrorCode::analysis_failed, "matrice non invertibile at f = " + ghz_text(f), "f"};
    return o;
  }
  const PointValues v = combine_cases(network);
  // v holds real and imaginary parts in turn: k = 3 takes v[6] and v[7].
  for (std::size_t k = 0; k < 4; ++k) o.point.s1[k] = {double(v[2 * k]), double(v[2 * k + 1])};
  // The line is symmetric about S2, so S33 equals S11 and S34 equals S12.
  o.point.s3 = {o.point.s1[0], o.point.s1[1]};
  o.point.port_wavelengths = network.port_wavelengths;
  o.point.estimated_error = legacy_error_bound;
  return o;
}

// Linear in f between the edge points, part by part, the phase reference included.
core::PointResult interpolated(const core::PointResult& lo, const core::PointResult& hi, double f) {
  // Both edge points need their f_hz set, and set apart, before this division. With edges at 9 and
  // 11, f = 9.5 gives w = 0.25, a quarter of the way from lo to hi.
  const double w = (f - lo.f_hz) / (hi.f_hz - lo.f_hz);
  core::PointResult p;
  for (std::size_t k = 0; k < p.s1.size(); ++k) p.s1[k] = lo.s1[k] + w * (hi.s1[k] - lo.s1[k]);
  for (std::size_t k = 0; k < p.s3.size(); ++k) p.s3[k] = lo.s3[k] + w * (hi.s3[k] - lo.s3[k]);
  p.port_wavelengths = lo.port_wavelengths + w * (hi.port_wavelengths - lo.port_wavelengths);
  // Marks the value as interpolated rather than solved at this frequency.
  p.computed = false;
  p.estimated_error = legacy_error_bound;
  return p;
}

class LegacyEngine final : public core::Engine {
 public:
  std::string_view name() const override { return "legacy"; }

  core::Status check(const core::LineGeometry& line) const override {
    const std::optional<core::Geometry> quarter = core::fold(line);
    if (!quarter) {
      return Error{ErrorCode::refused,
                   "the legacy engine analyses only couplers symmetric about S2: the heights, lengths and widths of "
                   "the line must read the same from either port",
                   "line"};
    }
    // No frequencies are known here, so the band is only a filler; sweep builds the real one and
    // puts it through check_band.
    const CouplerDescription d = legacy_description(*quarter, core::Band{1.0, 1.0, 1.0});
    if (const auto r = check_branch_count(d)) return refusal_error(*r);
    if (const auto r = check_geometry(d)) return refusal_error(*r);
    if (const auto r = check_mode_counts(d, derive_mode_counts(d))) return refusal_error(*r);
    return {};
  }

  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    if (const core::Status s = check(line); !s) return s.error();
    core::Sweep out;
    out.method = "legacy mode matching (at most 15 modes, 32-bit arithmetic)";
    if (f_hz.empty()) return out;
    for (const double f : f_hz) {
      if (!std::isfinite(f)) return Error{ErrorCode::invalid_argument, "a frequency of the sweep is not finite", "f"};
    }
    const auto [lowest, highest] = std::minmax_element(f_hz.begin(), f_hz.end());
    // Has to stand before the clear below, which would otherwise wipe flags the caller had raised.
    const core::FloatingPointFlagsKept callers_flags;
    core::clear_floating_point_faults();
    // The band of the frequencies asked for, in one step: the plan is wanted for its singular
    // frequency and avoided band only, and a count of points it cannot number is none of its
    // business here.
    const core::Band band_asked{*lowest, *highest, std::max(*highest - *lowest, 1.0)};
    // fold is dereferenced untested because check above has already refused any line that does not
    // fold. The step of at least 1 keeps the band's step from being 0 when a single frequency is
    // asked for.
    const CouplerDescription d = legacy_description(*core::fold(line), band_asked);
    core::settle(d);
    if (const auto f = core::raised_floating_point_fault(); f != core::FloatingPointFault::none) {
      return Error{ErrorCode::analysis_failed, fault_text(f) + " while reading the description", "f"};
    }
    const FieldModel fm = make_field_model(d.a);
    const BandCheck band = check_band(fm, d);
    if (band.fault != core::FloatingPointFault::none) {
      return Error{ErrorCode::analysis_failed, fault_text(band.fault) + " while checking the band", "f"};
    }
    if (band.refusal) return refusal_error(*band.refusal);

    // Filled here and only read by compute_at, which is why all workers can share one set.
    const auto tables = std::make_unique<CouplerTables>();
    form_coupler_tables(fm, d, derive_mode_counts(d), *tables);
    const SweepPlan plan = plan_sweep(fm, d);
    const AvoidedBand avoided{plan.fs, plan.band_tolerance};

    core::PointLoop loop(settings, f_hz.size());
    std::vector<std::unique_ptr<AssemblyWorkspace>> workspaces;
    for (int w = 0; w < loop.workers(); ++w) workspaces.push_back(std::make_unique<AssemblyWorkspace>());

    // The edge points, once, before any point inside the band needs them.
    Outcome lower, upper;
    // Uses the same cast to float as the loop below, so both agree on which points lie inside and
    // no point is interpolated from edges that were never computed.
    if (std::any_of(f_hz.begin(), f_hz.end(), [&](double f) { return avoided.inside(static_cast<float>(f)); })) {
      const float lo = avoided.edge(0.0f), hi = avoided.edge(INFINITY);
      // Borrowing the first worker's workspace works only because the loop has not started yet.
      lower = compute_at(*tables, lo, *workspaces.front());
      upper = compute_at(*tables, hi, *workspaces.front());
      if (lower.error) return *lower.error;
      if (upper.error) return *upper.error;
      // compute_at leaves f_hz unset, and interpolated divides by the difference of the two.
      lower.point.f_hz = lo;
      upper.point.f_hz = hi;
    }
    std::vector<Outcome> outcomes(f_hz.size());
    const core::Status run = loop.run([&](std::size_t i, int worker) {
      const float f = static_cast<float>(f_hz[i]);
      if (avoided.inside(f)) {
        outcomes[i].point = interpolated(lower.point, upper.point, f);
      } else {
        outcomes[i] = compute_at(*tables, f, *workspaces[static_cast<std::size_t>(worker)]);
      }
      // The network is solved at the 32-bit frequency, but the point carries the caller's double,
      // so results match the request exactly.
      outcomes[i].point.f_hz = f_hz[i];
    });
    if (!run) return run.error();
    out.points.reserve(f_hz.size());
    for (Outcome& o : outcomes) {
      // Outcomes are read in the order of f_hz, so the first failed frequency decides the error
      // and no partial sweep is returned.
      if (o.error) return *o.error;
      out.points.push_back(o.point);
    }
    out.estimated_error = legacy_error_bound;
    // The bound is the same for every sweep: an accuracy of 0.3 is reached, 0.01 is not, and 0 or
    // less sets no target.
    out.reached = settings.accuracy <= 0.0 || legacy_error_bound <= settings.accuracy;
    return out;
  }

  std::unique_ptr<core::Engine> held_near(const core::LineGeometry&, std::span<const double>) const override {
    return std::make_unique<LegacyEngine>();
  }
};

}  // namespace

std::unique_ptr<core::Engine> make_legacy_engine() { return std::make_unique<LegacyEngine>(); }

}  // namespace velmor::engines
