/*
 * Turns the network of a planned point into scattering values, or fills the point by linear
 * interpolation when it lies inside the avoided band. The two edge records are the only state, so
 * both edge points must have passed through report or keep_edge before interpolated is called; the
 * order in which SweepWalk hands out points ensures this.
 */
#include "coupler/legacy/sweep_report.hpp"

namespace velmor {
namespace {

float half_sum(float u, float v) { return static_cast<float>((double(u) + double(v)) * 0.5); }
float half_difference(float u, float v) { return static_cast<float>((double(u) - double(v)) * 0.5); }

double power(const Complex& z) { return double(z.re) * z.re + double(z.im) * z.im; }

}  // namespace

PointValues combine_cases(const NetworkResult& n) {
  return {half_sum(n.e11.re, n.m11.re),        half_sum(n.e11.im, n.m11.im),
          half_difference(n.e11.re, n.m11.re), half_difference(n.e11.im, n.m11.im),
          half_sum(n.e12.re, n.m12.re),        half_sum(n.e12.im, n.m12.im),
          half_difference(n.e12.re, n.m12.re), half_difference(n.e12.im, n.m12.im)};
}

LegacyPoint computed_point(const PlannedPoint& point, const NetworkResult& network) {
  LegacyPoint p;
  p.f = point.f;
  p.kind = point.kind;
  p.values = combine_cases(network);
  p.port_wavelengths = network.port_wavelengths;
  p.power_error_e = power(network.e11) + power(network.e12) - 1.0;
  p.power_error_m = power(network.m11) + power(network.m12) - 1.0;
  return p;
}

void SweepReport::keep_edge(const LegacyPoint& p) {
  if (p.kind == PointKind::lower_edge) lower_ = {p.f, p.values, p.port_wavelengths};
  if (p.kind == PointKind::upper_edge) upper_ = {p.f, p.values, p.port_wavelengths};
}

LegacyPoint SweepReport::interpolated(const PlannedPoint& point) const {
  LegacyPoint p;
  p.f = point.f;
  p.kind = point.kind;
  // The weight is 0 at the lower edge and 1 at the upper: edges at 9.9 and 10.1 GHz give a point
  // at 9.95 GHz a weight of 0.25. The edge frequencies must differ, or the division has no finite
  // result.
  const float w = static_cast<float>((double(point.f) - lower_.f) / (double(upper_.f) - lower_.f));
  for (std::size_t i = 0; i < p.values.size(); ++i) {
    // Real and imaginary parts move separately, so a magnitude can dip between the edges: halfway
    // from 1 to j it is about 0.71.
    p.values[i] = static_cast<float>((double(upper_.values[i]) - lower_.values[i]) * w + lower_.values[i]);
  }
  p.port_wavelengths =
      static_cast<float>((double(upper_.port_wavelengths) - lower_.port_wavelengths) * w + lower_.port_wavelengths);
  return p;
}

LegacyPoint SweepReport::report(const PlannedPoint& point, const NetworkResult& network) {
  if (point.kind == PointKind::interpolated) return interpolated(point);
  const LegacyPoint p = computed_point(point, network);
  keep_edge(p);
  return p;
}

}  // namespace velmor
