#pragma once
// What the exported files say about a run besides its points: the coupler and the sweep, as
// the run knows them when the sweep starts.

#include "coupler/legacy/sweep_plan.hpp"
#include "coupler/legacy/coupler_description.hpp"

namespace velmor::exports {

struct SweepSummary {
  CouplerDescription description;
  ModeCounts counts;
  SweepPlan plan;
};

// Points the sweep reports: every requested point, and the first point even when none is
// requested.
inline long long reported_point_count(const SweepPlan& plan) { return plan.point_count < 1 ? 1 : plan.point_count; }

}  // namespace velmor::exports
