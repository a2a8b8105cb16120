#pragma once
// The fixed storage of one run, created before the run starts and owned outside it, so that
// every way the run can end (the orderly stop, a failed read, a floating-point trap) leaves
// it to its owner.

#include "coupler/driver/point_report.hpp"
#include "coupler/legacy/network_assembly.hpp"

namespace velmor {

struct RunStores {
  AssemblyStores assembly;
  PointObserver* observer = nullptr;  // told of every reported point, if set
  int max_points = 0;  // the sweep ends after this many reported points; 0: no limit
  // If set, the sweep computes its points with this network in place of the coupler's (a seam
  // for tests: a network that fails where no description makes the coupler's fail).
  NetworkModel* network = nullptr;
};

}  // namespace velmor
