#include <cmath>

#include "coupler/modal/branch_region_mode.hpp"
#include "coupler/modal/branch_regions.hpp"

namespace velmor {

void branch_region_electric(const FieldModel& fm, float t, ModeValues& region_cot, ModeValues& region_csc, float h,
                            int branch_modes, float f) {
  using namespace branch_region;
  const RegionValues rv = region_values(fm, t, h, f);

  // Mode 1, constant across the height: the TE admittance alone.
  const ModeLength first = mode_length(rv.D0, rv.D0, rv.L);
  region_cot[0] = static_cast<float>(double(first.C) * first.theta * rv.Yh);
  region_csc[0] = static_cast<float>(double(first.Sn) * first.theta * rv.Yh);

  for (int n = 1; n <= branch_modes - 1; ++n) {
    const double k_wide = double(n) / t;
    const float k = static_cast<float>(k_wide);
    const float K = static_cast<float>(k_wide * k);
    const double S = k_wide * k + rv.X;
    const double D_wide = double(rv.D0) - double(n) * n * rv.Q;
    const ModeLength ml = mode_length(D_wide, static_cast<float>(D_wide), rv.L);
    const double sigma_over_theta = double(ml.sigma) / ml.theta;
    const float P = static_cast<float>((double(ml.C) * ml.theta) * rv.Yh);
    const float R = static_cast<float>((double(ml.Sn) * ml.theta) * rv.Yh);
    const float U = static_cast<float>((double(ml.C) * sigma_over_theta) * rv.Eh);
    const float V = static_cast<float>((double(ml.Sn) * sigma_over_theta) * rv.Eh);
    region_cot[n] = static_cast<float>((double(K) * U + double(rv.X) * P) / S);
    region_csc[n] = static_cast<float>((double(K) * V + double(rv.X) * R) / S);
  }
}

}  // namespace velmor
