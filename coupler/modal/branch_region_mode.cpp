#include "coupler/modal/branch_region_mode.hpp"

#include <cmath>

namespace velmor::branch_region {
namespace {

// Beyond this electrical length sinh overflows even in double. csch is then far below the
// smallest float (it is already from theta = 105 on), so it is taken as zero directly.
constexpr double SINH_LIMIT = 700.0;

}  // namespace

RegionValues region_values(const FieldModel& fm, float t, float h, float f) {
  RegionValues rv;
  const double a = fm.a;
  rv.length_phase = static_cast<float>(double(h) * fm.pi * 2.0);
  rv.te_weight = static_cast<float>(1.0 / (a * a));
  rv.te_admittance_per_theta = static_cast<float>(1.0 / (double(f) * fm.mu0 * rv.length_phase));
  rv.tm_admittance_times_theta = static_cast<float>(double(f) * fm.eps0 * rv.length_phase);
  rv.first_mode_d = static_cast<float>(double(f) * f / (double(fm.c) * fm.c) - 1.0 / (a * a * 4.0));
  rv.d_per_order_squared = static_cast<float>(1.0 / (double(t) * t * 4.0));
  return rv;
}

// The cotangent sees the electrical length before rounding, the cosecant the rounded one.
ModeLength mode_length(double d_wide, float d, float L) {
  ModeLength ml;
  if (d_wide > 0.0) {
    const double theta = std::sqrt(double(d)) * L;
    ml.sigma = 1.0f;
    ml.theta = static_cast<float>(theta);
    ml.cot = static_cast<float>(1.0 / std::tan(theta));
    ml.csc = static_cast<float>(1.0 / std::sin(double(ml.theta)));
  } else {
    const double theta = std::sqrt(-double(d)) * L;
    ml.sigma = -1.0f;
    ml.theta = static_cast<float>(theta);
    ml.cot = static_cast<float>(1.0 / std::tanh(theta));
    ml.csc = double(ml.theta) > SINH_LIMIT ? 0.0f : static_cast<float>(1.0 / std::sinh(double(ml.theta)));
  }
  return ml;
}

}  // namespace velmor::branch_region
