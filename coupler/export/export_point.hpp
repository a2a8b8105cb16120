#pragma once
// A reported point as the exported files show it: the frequency as the result records print it
// and the four S-parameters of port 1 with their phases referred to the outer ends of the port
// sections.

#include <array>
#include <cstddef>

#include "coupler/driver/point_report.hpp"
#include "coupler/legacy/complex.hpp"

namespace velmor::exports {

struct ExportPoint {
  float f_ghz = 0.0f;                  // f * 1e-9 rounded to float, the value of the records
  std::array<float, 4> magnitudes{};   // |S11| ... |S14|
  std::array<float, 4> magnitudes_db{};  // 20 log10 |S1k|; a zero magnitude shows as ZERO_MAGNITUDE_DB
  std::array<float, 4> phases{};       // degrees in (-180, 180], port-section reference
  bool interpolated = false;           // taken across the avoided band, not computed
  // The network of the point is not lossless (ReportedPoint::not_lossless): its values are
  // unreliable, by power_error (the larger of |e11|^2 + |e12|^2 - 1 and |m11|^2 + |m12|^2 - 1).
  bool not_lossless = false;
  double power_error = 0.0;
};

// S11 and S12 travel through one port section in and one out, like S13 and S14, so all four
// phases get the correction of 720 degrees per port-section wavelength that the report gives
// the phases of S13 and S14 (whose values are taken as the report formed them).
ExportPoint export_point(const ReportedPoint& p);

// S1k (k = 0 ... 3 for S11 ... S14) with its phase referred to the outer ends of the port
// sections: magnitude and phase of the point back in real and imaginary parts.
Complex referred_value(const ExportPoint& p, std::size_t k);

}  // namespace velmor::exports
