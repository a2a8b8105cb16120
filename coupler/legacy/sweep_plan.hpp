#pragma once
// The plan of a sweep of the band from f1 to f2 in steps of deltaf, with the detour around the
// singular frequency of the branch regions: points closer to it than band_tolerance are not
// computed but interpolated between one point computed just below the band (the lower edge
// point) and one just above it (the upper edge point), both computed when the first point
// inside the band is met and never reported themselves.
//
// The frequencies are 32-bit floats accumulated step by step as the legacy sweep forms them,
// so that every planned frequency carries the same rounding.

#include "coupler/legacy/coupler_description.hpp"
#include "coupler/modal/field_model.hpp"

namespace velmor {

struct SweepPlan {
  float f1_hz = 0.0f;
  float deltaf = 0.0f;          // Hz
  int point_count = 0;          // points requested
  float fs = 0.0f;              // singular frequency, Hz
  float band_tolerance = 0.0f;  // half-width of the avoided band, Hz
};

// Points requested, trunc((f2 - f1) / deltaf + 1.0001), as a double (it may exceed any integer).
double requested_points(const CouplerDescription& d);

// The sweep of a description: point count, singular frequency c sqrt((1/2a)^2 + (1/4t)^2) and
// the avoided band around it, 0.5 % of it on either side.
SweepPlan plan_sweep(const FieldModel& fm, const CouplerDescription& d);

enum class PointKind {
  computed,      // computed and reported
  lower_edge,    // computed and kept as the lower edge of the avoided band, not reported
  upper_edge,    // computed and kept as the upper edge, not reported
  interpolated,  // inside the band: reported from the two edge points, not computed
};

struct PlannedPoint {
  float f = 0.0f;  // Hz
  PointKind kind = PointKind::computed;
};

inline bool is_reported(PointKind kind) { return kind == PointKind::computed || kind == PointKind::interpolated; }
inline bool is_computed(PointKind kind) { return kind != PointKind::interpolated; }

// The points of a plan in the order they are computed and reported: every requested point once,
// in order of increasing frequency, the two edge points just before the first point inside the
// band. The sweep counts reported points only, so a sweep of one or two points still reports
// the points that start the detour. At most one detour is made.
class SweepWalk {
 public:
  explicit SweepWalk(const SweepPlan& plan) : plan_(plan), f_(plan.f1_hz) {}

  // The next point into `point`; false when the plan is exhausted.
  bool next(PlannedPoint& point);

 private:
  enum class Detour { not_yet, lower_edge_planned, upper_edge_planned, done };

  bool inside_band(float f) const;

  SweepPlan plan_;
  float f_;
  int index_ = 1;                 // 1-based count of the points; 1 and 2 during the detour
  Detour detour_ = Detour::not_yet;
  int saved_index_ = 0;           // index_ when the detour started
  float saved_frequency_ = 0.0f;  // the first point inside the band
  bool started_ = false;
  bool finished_ = false;
  PointKind last_kind_ = PointKind::computed;
};

}  // namespace velmor
