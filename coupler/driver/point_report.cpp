#include "coupler/driver/point_report.hpp"

#include <cmath>

#include "coupler/driver/phase_degrees.hpp"
#include "coupler/driver/record_formats.hpp"

namespace velmor {
namespace {

constexpr float GHZ_PER_HZ = 1e-9f;  // 9.9999997e-10 as a 32-bit float

float half_sum(float u, float v) { return static_cast<float>((double(u) + double(v)) * 0.5); }
float half_difference(float u, float v) { return static_cast<float>((double(u) - double(v)) * 0.5); }

// S11 = (e11 + m11)/2, S12 = (e11 - m11)/2, S13 = (e12 + m12)/2, S14 = (e12 - m12)/2.
PointValues combine_cases(const Complex& e11, const Complex& e12, const Complex& m11, const Complex& m12) {
  return {half_sum(e11.re, m11.re),       half_sum(e11.im, m11.im),       half_difference(e11.re, m11.re),
          half_difference(e11.im, m11.im), half_sum(e12.re, m12.re),      half_sum(e12.im, m12.im),
          half_difference(e12.re, m12.re), half_difference(e12.im, m12.im)};
}

// Linear interpolation of the real and imaginary parts between the two edge records.
PointValues interpolate(ReportState& state, float f, float& port_wavelengths) {
  const EdgeRecord& lo = state.lower;
  const EdgeRecord& hi = state.upper;
  const float w = static_cast<float>((double(f) - lo.f) / (double(hi.f) - lo.f));
  state.weight = w;
  PointValues v;
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<float>((double(hi.values[i]) - lo.values[i]) * w + lo.values[i]);
  }
  port_wavelengths = static_cast<float>((double(hi.port_wavelengths) - lo.port_wavelengths) * w + lo.port_wavelengths);
  return v;
}

float magnitude(float re, float im) { return static_cast<float>(std::sqrt(double(re) * re + double(im) * im)); }

float decibels(float magnitude) {
  if (magnitude == 0.0f) return ZERO_MAGNITUDE_DB;
  return static_cast<float>(20.0 * std::log10(double(magnitude)));
}

void write_records(const ReportState& state, const ReportedPoint& p) {
  const float f_ghz = static_cast<float>(double(p.f) * double(GHZ_PER_HZ));
  const RunUnits& units = *state.units;
  const auto& m = p.magnitudes;
  records::write_formatted(*units.linear_results, formats::DATA_RECORD,
                           {m[0], m[1], m[2], m[3], p.phase13, p.phase14, f_ghz});
  const auto& db = p.magnitudes_db;
  for (records::RecordUnit* unit : {&records::console(), units.db_results}) {
    records::write_formatted(*unit, formats::DATA_RECORD, {db[0], db[1], db[2], db[3], p.phase13, p.phase14, f_ghz});
  }
}

}  // namespace

void report_point(ReportState& state, const Complex& e11, const Complex& e12, const Complex& m11, const Complex& m12,
                  float f, float& port_wavelengths, int sweep_state, float fs, float band_tolerance) {
  ReportedPoint p;
  p.f = f;
  p.interpolated = sweep_state == 3 && std::fabs(double(f) - double(fs)) < double(band_tolerance);
  p.values = p.interpolated ? interpolate(state, f, port_wavelengths) : combine_cases(e11, e12, m11, m12);
  p.port_wavelengths = port_wavelengths;

  phase_degrees(p.values[4], p.values[5], p.phase13, port_wavelengths, state.pi);
  phase_degrees(p.values[6], p.values[7], p.phase14, port_wavelengths, state.pi);
  for (std::size_t k = 0; k < 4; ++k) p.magnitudes[k] = magnitude(p.values[2 * k], p.values[2 * k + 1]);

  if (sweep_state == 1 || sweep_state == 2) {
    EdgeRecord& edge = sweep_state == 1 ? state.lower : state.upper;
    edge = {f, p.values, port_wavelengths};
    return;
  }

  for (std::size_t k = 0; k < 4; ++k) p.magnitudes_db[k] = decibels(p.magnitudes[k]);
  write_records(state, p);
  if (state.observer != nullptr) state.observer->on_point(p);
}

}  // namespace velmor
