#include "coupler/legacy/sweep_plan.hpp"

#include <climits>
#include <cmath>

namespace velmor {
namespace {

constexpr float POINT_COUNT_MARGIN = 1.0001f;  // 1.00010002 as a 32-bit float
constexpr float BAND_FRACTION = 0.005f;

// Beyond this many steps an edge point is placed by one product instead of repeated sums
// (the same value up to rounding; only a step tiny against the band gets there).
constexpr double MAX_REPEATED_STEPS = 1.0e8;

// f + sign * n * deltaf, formed by adding n steps in double and rounding once.
float step_away(float f, double n, float deltaf, double sign) {
  double x = f;
  if (n > MAX_REPEATED_STEPS) return static_cast<float>(x + sign * n * double(deltaf));
  const double step = sign * double(deltaf);
  for (double k = 0; k < n; k += 1.0) x += step;
  return static_cast<float>(x);
}

}  // namespace

double requested_points(const CouplerDescription& d) {
  return std::trunc((double(d.f2_hz) - double(d.f1_hz)) / double(d.deltaf) + double(POINT_COUNT_MARGIN));
}

SweepPlan plan_sweep(const FieldModel& fm, const CouplerDescription& d) {
  SweepPlan plan;
  plan.f1_hz = d.f1_hz;
  plan.deltaf = d.deltaf;
  const double count = requested_points(d);
  plan.point_count = count < double(INT_MIN) ? INT_MIN : static_cast<int>(count);
  const double a = d.a, t = d.t;
  plan.fs = static_cast<float>(double(fm.c) * std::sqrt(1.0 / (a * a * 4.0) + 0.25 / (t * t * 4.0)));
  plan.band_tolerance = static_cast<float>(double(plan.fs) * double(BAND_FRACTION));
  return plan;
}

bool SweepWalk::inside_band(float f) const {
  return std::fabs(double(f) - double(plan_.fs)) < double(plan_.band_tolerance);
}

bool SweepWalk::next(PlannedPoint& point) {
  if (finished_) return false;
  if (started_) {
    if (is_reported(last_kind_) && index_ >= plan_.point_count) {
      finished_ = true;
      return false;
    }
    f_ = static_cast<float>(double(f_) + double(plan_.deltaf));
    ++index_;
  }
  started_ = true;

  const double fs = plan_.fs;
  const double tolerance = plan_.band_tolerance;
  PointKind kind = PointKind::computed;
  if (detour_ == Detour::not_yet && inside_band(f_)) {
    // First point inside the band: the point just below it, the smallest whole number of
    // steps under this one.
    saved_index_ = index_;
    saved_frequency_ = f_;
    detour_ = Detour::lower_edge_planned;
    index_ = 1;
    const double n = std::trunc((tolerance - fs + double(f_)) / double(plan_.deltaf) + 1.0);
    f_ = step_away(f_, n, plan_.deltaf, -1.0);
    kind = PointKind::lower_edge;
  } else if (detour_ == Detour::lower_edge_planned) {
    // The point just above the band: as many whole steps above the first point inside it as
    // the band is wide.
    const double n = std::trunc((tolerance / double(plan_.deltaf)) * 2.0);
    f_ = n > 0 ? step_away(saved_frequency_, n, plan_.deltaf, 1.0) : saved_frequency_;
    detour_ = Detour::upper_edge_planned;
    kind = PointKind::upper_edge;
  } else {
    if (detour_ == Detour::upper_edge_planned) {
      f_ = saved_frequency_;
      index_ = saved_index_;
      detour_ = Detour::done;
    }
    kind = detour_ == Detour::done && inside_band(f_) ? PointKind::interpolated : PointKind::computed;
  }
  last_kind_ = kind;
  point = {f_, kind};
  return true;
}

}  // namespace velmor
