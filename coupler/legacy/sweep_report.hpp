#pragma once
// The values of each point of a sweep in the order of its plan: S11 ... S14 combined from the
// two symmetry cases of a computed network, kept as edge records at the edge points, and
// interpolated between the edge records for the points inside the avoided band.

#include <array>

#include "coupler/legacy/network_model.hpp"
#include "coupler/legacy/sweep_plan.hpp"

namespace velmor {

// Real and imaginary parts of S11, S12, S13, S14, in this order.
using PointValues = std::array<float, 8>;

// The values of one planned point.
struct LegacyPoint {
  float f = 0.0f;  // Hz
  PointKind kind = PointKind::computed;
  PointValues values{};
  float port_wavelengths = 0.0f;  // phase reference: the port section in guide wavelengths
  // How far each half structure of a computed point is from losslessness, |e11|^2 + |e12|^2 - 1
  // and |m11|^2 + |m12|^2 - 1 in double (0 for an interpolated point). Each is 0 up to rounding
  // while the port guide carries its first mode alone.
  double power_error_e = 0.0;
  double power_error_m = 0.0;
};

// A point as stored at an edge of the avoided band.
struct EdgeRecord {
  float f = 0.0f;
  PointValues values{};
  float port_wavelengths = 0.0f;
};

// S11 = (e11 + m11)/2, S12 = (e11 - m11)/2, S13 = (e12 + m12)/2, S14 = (e12 - m12)/2, part by
// part, each half sum or difference rounded once.
PointValues combine_cases(const NetworkResult& network);

// The values of a computed or edge point from the network computed at it (S11 ... S14 and the
// power errors of the halves): depends on nothing else, so any thread may form it.
LegacyPoint computed_point(const PlannedPoint& point, const NetworkResult& network);

class SweepReport {
 public:
  // The values of `point` (points in the order of their plan): combined from `network`, the
  // network computed at the point, for computed and edge points, the edge points also kept as
  // the edge records; interpolated from the edge records for an interpolated point, `network`
  // then unused. The interpolation is linear in f, part by part, with the weight
  // w = (f - f_lo) / (f_hi - f_lo) rounded to 32 bits, and includes port_wavelengths.
  LegacyPoint report(const PlannedPoint& point, const NetworkResult& network);

  // The two halves of report, for a sweep that forms its computed points elsewhere: an edge
  // point kept as its edge record (any other point left alone), in plan order, and the values
  // of an interpolated point from the edge records kept so far.
  void keep_edge(const LegacyPoint& point);
  LegacyPoint interpolated(const PlannedPoint& point) const;

 private:
  EdgeRecord lower_;
  EdgeRecord upper_;
};

}  // namespace velmor
