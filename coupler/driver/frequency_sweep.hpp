#pragma once
// The sweep of the band from f1 to f2 in steps of deltaf, with the detour around the singular
// frequency of the branch regions: points closer to it than band_tolerance are not computed
// but interpolated between one point computed just below the band and one just above it.

#include "coupler/driver/point_report.hpp"
#include "coupler/legacy/complex.hpp"
#include "coupler/legacy/coupler_description.hpp"
#include "coupler/legacy/network_model.hpp"
#include "coupler/modal/field_model.hpp"

namespace velmor {

struct SweepPlan {
  float f1_hz = 0.0f;
  float deltaf = 0.0f;        // Hz
  int point_count = 0;        // points requested
  float fs = 0.0f;            // singular frequency, Hz
  float band_tolerance = 0.0f;  // half-width of the avoided band, Hz
};

// Points requested, trunc((f2 - f1) / deltaf + 1.0001), as a double (it may exceed any integer).
double requested_points(const CouplerDescription& d);

// The sweep of a description: point count, singular frequency c sqrt((1/2a)^2 + (1/4t)^2) and
// the avoided band around it, 0.5 % of it on either side.
SweepPlan plan_sweep(const FieldModel& fm, const CouplerDescription& d);

// Reports every requested point once, in order of increasing frequency. A singular matrix met
// while a point is computed writes the console message and ends the run with the orderly stop.
void sweep_band(const SweepPlan& plan, NetworkModel& network, ReportState& report);

}  // namespace velmor
