/*
 * Chooses ranges, tick values and labels for plot axes at round numbers. tick_step sets the step
 * that the two axis builders store and that ticks and tick_label later work from.
 */
#include "coupler/export/plot_axes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmor::exports {
namespace {

constexpr int MAX_TICKS = 100;

}  // namespace

double tick_step(double span, int intervals) {
  const double raw = span / std::max(intervals, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // For a span of 2 in 8 parts, raw is 0.25, power 0.1 and fraction 2.5, which gives a step of
  // 0.2.
  const double fraction = raw / power;
  if (fraction < 1.5) return power;
  if (fraction < 3.5) return 2.0 * power;
  if (fraction < 7.5) return 5.0 * power;
  return 10.0 * power;
}

Axis rounded_axis(double lo, double hi, int intervals) {
  if (!(hi > lo)) {
    lo -= 1.0;
    hi += 1.0;
  }
  const double step = tick_step(hi - lo, intervals);
  return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

Axis exact_axis(double lo, double hi, int intervals) {
  if (!(hi > lo)) {
    const double margin = std::max(std::fabs(lo) * 0.01, 1e-6);
    lo -= margin;
    hi += margin;
  }
  return {lo, hi, tick_step(hi - lo, intervals)};
}

std::vector<double> ticks(const Axis& axis) {
  std::vector<double> values;
  const double slack = axis.step * 1e-6;
  // Each tick is a whole multiple of the step rather than a running sum, so rounding does not
  // build up; the slack keeps a tick that lies on an axis end.
  for (double k = std::ceil((axis.lo - slack) / axis.step); values.size() < MAX_TICKS; k += 1.0) {
    double v = k * axis.step;
    if (v > axis.hi + slack) break;
    if (std::fabs(v) < slack) v = 0.0;  // no "-0"
    values.push_back(v);
  }
  return values;
}

std::string tick_label(double value, double step) {
  // The 1e-9 guards against a logarithm just under a whole number: a step of 0.1 must give one
  // decimal, not two.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

Axis decibel_axis(std::span<const ExportPoint> points, double depth) {
  if (points.empty()) return rounded_axis(-1.0, 0.0, 6);
  double top = points.front().magnitudes_db[0];
  double bottom = top;
  for (const ExportPoint& p : points) {
    for (float db : p.magnitudes_db) {
      top = std::max(top, double(db));
      bottom = std::min(bottom, double(db));
    }
  }
  return rounded_axis(std::max(bottom, top - depth), top, 6);
}

}  // namespace velmor::exports
