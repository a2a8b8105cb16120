/*
 * Turns a reported point into the form used for export, and turns its magnitude and phase back
 * into a complex value.
 */
#include "coupler/export/export_point.hpp"

#include <cmath>

#include "coupler/driver/phase_degrees.hpp"
#include "coupler/physics/constants.hpp"

namespace velmor::exports {
namespace {

constexpr double RADIANS_PER_DEGREE = M_PI / 180.0;

}  // namespace

ExportPoint export_point(const ReportedPoint& p) {
  ExportPoint e;
  e.f_ghz = to_ghz(p.f);
  e.magnitudes = p.magnitudes;
  e.magnitudes_db = p.magnitudes_db;
  const float pi = physics::legacy_pi;
  e.phases[0] = phase_degrees(p.values[0], p.values[1], p.port_wavelengths, pi);
  e.phases[1] = phase_degrees(p.values[2], p.values[3], p.port_wavelengths, pi);
  e.phases[2] = p.phase13;
  e.phases[3] = p.phase14;
  e.interpolated = p.interpolated;
  e.not_lossless = p.not_lossless;
  e.power_error = p.power_error;
  return e;
}

Complex referred_value(const ExportPoint& p, std::size_t k) {
  const double m = p.magnitudes[k];
  // Worked in double and rounded to float once at the end: magnitude 0.5 at 60 degrees gives 0.25
  // and about 0.433.
  const double angle = double(p.phases[k]) * RADIANS_PER_DEGREE;
  return {static_cast<float>(m * std::cos(angle)), static_cast<float>(m * std::sin(angle))};
}

}  // namespace velmor::exports
