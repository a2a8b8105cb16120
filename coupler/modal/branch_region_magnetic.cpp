#include <cmath>

#include "coupler/modal/branch_region_mode.hpp"
#include "coupler/modal/branch_regions.hpp"

namespace velmor {

void branch_region_magnetic(const FieldModel& fm, float t, ModeValues& region_cot, ModeValues& region_csc, float h,
                            int branch_modes, float f) {
  using namespace branch_region;
  const RegionValues rv = region_values(fm, t, h, f);

  // Mode n has the height order nu = n - 1/2: a quarter period more than n - 1 half periods.
  for (int n = 1; n <= branch_modes; ++n) {
    const float nu = static_cast<float>(double(n) - 0.5);
    const double k_wide = double(nu) / t;
    const float k = static_cast<float>(k_wide);
    const float K = static_cast<float>(k_wide * k);
    const double S = k_wide * k + rv.X;
    const double D_wide = double(rv.D0) - double(nu) * nu * rv.Q;
    const ModeLength ml = mode_length(D_wide, static_cast<float>(D_wide), rv.L);
    const double sigma_over_theta = double(ml.sigma) / ml.theta;
    const float P = static_cast<float>((double(rv.Yh) * ml.C) * ml.theta);
    const float R = static_cast<float>((double(ml.Sn) * rv.Yh) * ml.theta);
    const float U = static_cast<float>(double(ml.C) * (sigma_over_theta * rv.Eh));
    const float V = static_cast<float>((sigma_over_theta * rv.Eh) * ml.Sn);
    region_cot[n - 1] = static_cast<float>((double(P) * rv.X + double(U) * K) / S);
    region_csc[n - 1] = static_cast<float>((double(R) * rv.X + double(K) * V) / S);
  }
}

}  // namespace velmor
