#pragma once
// What a caller can set for one run beyond its description.

#include "coupler/driver/point_report.hpp"
#include "coupler/legacy/network_model.hpp"

#include "coupler/core/parallel.hpp"

namespace velmor {

struct RunStores {
  PointObserver* observer = nullptr;  // told of every reported point, if set
  int max_points = 0;  // the sweep ends after this many reported points; 0: no limit
  // If set, the sweep computes its points with this network in place of the coupler's (a seam
  // for tests: a network that fails where no description makes the coupler's fail).
  NetworkModel* network = nullptr;
  // Threads computing the points of the sweep, the calling one among them (1 or less: the
  // calling thread alone); every output is the same for every count.
  int threads = 1;
  // A stop asked for from outside (an interrupt), if set: the run ends before its next reported
  // point, with the records written so far, as a run that stops early.
  const core::Cancellation* cancel = nullptr;
};

}  // namespace velmor
