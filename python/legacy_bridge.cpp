// The legacy engine for the Python module: its checks, its analysis one frequency at a time and
// its reader of legacy description files.
#include "python/legacy_bridge.hpp"

#include <algorithm>
#include <memory>
#include <cmath>
#include <string>
#include <variant>

#include "coupler/core/band.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/legacy/refusal.hpp"
#include "coupler/description/decimal_text.hpp"
#include "coupler/driver/run_analysis.hpp"
#include "coupler/legacy/analysis.hpp"
#include "coupler/legacy/description_checks.hpp"
#include "coupler/legacy/network_assembly.hpp"
#include "coupler/legacy/sweep_report.hpp"
#include "coupler/legacy/sweep_plan.hpp"
#include "coupler/modal/field_model.hpp"

namespace velmor::python {
namespace {

// The command line's console record of a refusal, without its carriage control.
std::string refusal_text(const Refusal& refusal) { return "ERROR: " + describe(refusal); }

// The command line's texts of the ends of a run before its last point, with the frequency in
// GHz (the report's is in E12.6, this one the shortest decimal of the 32-bit value).
// requested_hz: the frequency asked for, named when the fault came before the run held a frequency
// of its own (an overflow while converting it).
std::string failure_text(const Analysis& a, double requested_hz) {
  const double f_hz = a.stop_f_hz != 0.0f ? double(a.stop_f_hz) : requested_hz;
  const std::string at = " at f = " + description::compact_text(description::shortest_decimal(static_cast<float>(
                                          f_hz * core::ghz_per_hz))) + " GHz";
  if (a.end == AnalysisEnd::singular_matrix) return "matrice non invertibile" + at;
  std::string text;
  switch (a.fault) {
    case core::FloatingPointFault::invalid_operation: text = "floating-point error: invalid operation"; break;
    case core::FloatingPointFault::division_by_zero: text = "floating-point error: division by zero"; break;
    case core::FloatingPointFault::overflow: text = "floating-point error: overflow"; break;
    case core::FloatingPointFault::none: text = "floating-point error"; break;
  }
  return text + (a.in_network ? " while computing the network" : " while reporting the point") + at;
}

// One frequency on its own: a band of one point, at the 32-bit value of f.
Analysis analyse_at(const core::Geometry& g, double f_hz) { return analyse(g, core::Band{f_hz, f_hz, f_hz}); }

// The frequencies the legacy engine computes on either side of its avoided band: the floats
// nearest to fs -+ band_tolerance that lie outside it.
struct AvoidedBand {
  float fs = 0.0f, tolerance = 0.0f;
  bool inside(float f) const { return std::fabs(double(f) - double(fs)) < double(tolerance); }
  float lower_edge() const {
    float f = static_cast<float>(double(fs) - double(tolerance));
    while (inside(f)) f = std::nextafter(f, 0.0f);
    return f;
  }
  float upper_edge() const {
    float f = static_cast<float>(double(fs) + double(tolerance));
    while (inside(f)) f = std::nextafter(f, INFINITY);
    return f;
  }
};

// The network of one frequency on its own, as analyse_at computes it (the tables of a band of
// that point alone), for the legacy sweep's report of an edge point.
NetworkResult edge_network(const core::Geometry& g, float f) {
  const CouplerDescription d = legacy_description(g, core::Band{f, f, f});
  const FieldModel fm = make_field_model(d.a);
  const auto tables = std::make_unique<CouplerTables>();
  form_coupler_tables(fm, d, derive_mode_counts(d), *tables);
  const auto workspace = std::make_unique<AssemblyWorkspace>();
  NetworkResult out;
  compute_network(*tables, f, *workspace, out);
  return out;
}

}  // namespace

const bool has_legacy_engine = true;

std::optional<std::string> legacy_geometry_refusal(const core::Geometry& g, bool with_mode_counts) {
  // A band of one positive step: the geometry alone is judged here.
  const CouplerDescription d = legacy_description(g, core::Band{1.0, 1.0, 1.0});
  if (const auto r = check_branch_count(d)) return refusal_text(*r);
  if (const auto r = check_geometry(d)) return refusal_text(*r);
  if (with_mode_counts) {
    if (const auto r = check_mode_counts(d, derive_mode_counts(d))) return refusal_text(*r);
  }
  return std::nullopt;
}

LegacySweep legacy_sweep(const core::Geometry& g, const std::vector<double>& f_hz, int threads,
                         const std::function<void()>& between_points) {
  LegacySweep sweep;
  if (const auto refusal = legacy_geometry_refusal(g, true)) {
    sweep.refusal = refusal;
    return sweep;
  }
  const CouplerDescription d = legacy_description(g, core::Band{1.0, 1.0, 1.0});
  const SweepPlan plan = plan_sweep(make_field_model(d.a), d);
  const AvoidedBand band{plan.fs, plan.band_tolerance};

  // One point: computed, or interpolated between the edge points; the reason when it ends the
  // sweep.
  struct Outcome {
    core::PointResult point;
    std::optional<std::string> refusal, failure;
    bool ok() const { return !refusal && !failure; }
  };
  const auto computed_at = [&g](double f) {
    Outcome o;
    const Analysis a = analyse_at(g, f);
    if (a.end == AnalysisEnd::refused) {
      o.refusal = refusal_text(*a.refusal);
    } else if (a.end != AnalysisEnd::complete || a.points.empty()) {
      o.failure = failure_text(a, f);
    } else {
      o.point = a.points.front();
    }
    return o;
  };

  // The edge points, once, before any point inside the band needs them: computed as points of
  // their own (which says whether they can be), and kept as the legacy sweep keeps its edge
  // records, so that its own report interpolates the points between them.
  Outcome lower, upper;
  SweepReport edges;
  const bool any_inside =
      std::any_of(f_hz.begin(), f_hz.end(), [&band](double f) { return band.inside(static_cast<float>(f)); });
  if (any_inside) {
    lower = computed_at(band.lower_edge());
    upper = computed_at(band.upper_edge());
    if (lower.ok() && upper.ok()) {
      const core::FloatingPointFlagsKept callers_flags;
      edges.report({band.lower_edge(), PointKind::lower_edge}, edge_network(g, band.lower_edge()));
      edges.report({band.upper_edge(), PointKind::upper_edge}, edge_network(g, band.upper_edge()));
    }
  }
  const auto point_at = [&](double f) {
    if (!band.inside(static_cast<float>(f))) {
      Outcome o = computed_at(f);
      o.point.f_hz = f;
      return o;
    }
    if (!lower.ok()) return lower;
    if (!upper.ok()) return upper;
    // The band check of the point itself: the edges may pass where the point would not.
    Outcome o;
    const CouplerDescription at_f = legacy_description(g, core::Band{f, f, f});
    const BandCheck check = check_band(make_field_model(at_f.a), at_f);
    if (check.refusal) {
      o.refusal = refusal_text(*check.refusal);
      return o;
    }
    SweepReport report = edges;  // the report keeps its edge records; each worker reads its own copy
    o.point = point_result(report.report({static_cast<float>(f), PointKind::interpolated}, NetworkResult{}));
    o.point.f_hz = f;
    return o;
  };

  // Every point is its own analysis: the outcome is the same for every number of workers.
  std::vector<Outcome> outcomes(f_hz.size());
  core::parallel_for(f_hz.size(), std::max(threads, 1), [&](std::size_t k, int) {
    if (between_points) between_points();
    outcomes[k] = point_at(f_hz[k]);
  });
  sweep.points.reserve(f_hz.size());
  for (Outcome& o : outcomes) {
    if (!o.ok()) {
      sweep.refusal = std::move(o.refusal);
      sweep.failure = std::move(o.failure);
      return sweep;
    }
    sweep.points.push_back(o.point);
  }
  return sweep;
}

description::Expected<description::Description> read_legacy_file(const std::string& path) {
  auto read = read_description_file(path);
  if (const auto* failure = std::get_if<DescriptionFailure>(&read)) {
    return description::DescriptionError{core::ErrorCode::invalid_argument, path + ": " + failure->text, {}, 0};
  }
  const auto& r = std::get<ReadDescription>(read);
  return description::Description{r.geometry, r.band};
}

}  // namespace velmor::python
