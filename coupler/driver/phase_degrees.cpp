#include "coupler/driver/phase_degrees.hpp"

#include <cmath>

namespace velmor {
namespace {

constexpr float ONE_OVER_360 = 0.0027777778f;

// atan(im / re) in radians, with the limits at re = 0 (no division by zero).
double arc_tangent_of_ratio(float re, float im) {
  if (re == 0.0f) {
    if (im == 0.0f) return 0.0;
    return im > 0.0f ? M_PI_2 : -M_PI_2;
  }
  return std::atan(double(im) / double(re));
}

}  // namespace

float phase_degrees(float re, float im, float x, float pi) {
  const float d = static_cast<float>(arc_tangent_of_ratio(re, im) / double(pi) * 180.0);

  float p;
  if (re < 0.0f) {
    p = static_cast<float>(double(d) + 180.0);
  } else {
    p = d;
    if (im < 0.0f) p = static_cast<float>(double(p) + 360.0);
  }

  const double corrected = double(x) * -720.0 + double(p);
  // Whole turns, truncated toward zero (held in a double: no integer overflow for any length).
  const double k = std::trunc(corrected * double(ONE_OVER_360));
  p = static_cast<float>(corrected);
  p = static_cast<float>(double(p) - 360.0 * k);
  if (p < 0.0f) p = static_cast<float>(double(p) + 360.0);
  if (p > 180.0f) p = static_cast<float>(double(p) - 360.0);
  return p;
}

}  // namespace velmor
