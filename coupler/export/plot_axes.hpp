#pragma once
// Axes of the S-parameter plot: ranges and ticks at round numbers.

#include <span>
#include <string>
#include <vector>

#include "coupler/export/export_point.hpp"

namespace velmor::exports {

struct Axis {
  double lo = 0.0;    // value at one end of the axis
  double hi = 1.0;    // value at the other end, above lo
  double step = 1.0;  // distance of the ticks: 1, 2 or 5 times a power of ten
};

// A round step (1, 2 or 5 times a power of ten) that divides a positive span into about
// `intervals` parts.
double tick_step(double span, int intervals);

// [lo, hi] widened outward to whole steps.
Axis rounded_axis(double lo, double hi, int intervals);

// [lo, hi] as given, with ticks at the round numbers inside it; a single value is widened to
// one percent of its size on either side.
Axis exact_axis(double lo, double hi, int intervals);

// Tick values inside the axis, from lo up.
std::vector<double> ticks(const Axis& axis);

// A tick value with as many decimals as the step needs.
std::string tick_label(double value, double step);

// The dB axis of the magnitudes: from the smallest to the largest value of the four traces,
// but no lower than `depth` dB below the largest, so that one very small magnitude (or a zero
// one, shown as ZERO_MAGNITUDE_DB) does not squash the others.
Axis decibel_axis(std::span<const ExportPoint> points, double depth = 80.0);

}  // namespace velmor::exports
