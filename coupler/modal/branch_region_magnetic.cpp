#include <cmath>

#include "coupler/modal/branch_region_mode.hpp"
#include "coupler/modal/branch_regions.hpp"

namespace velmor {

void branch_region_magnetic(const FieldModel& fm, float t, float h, int branch_modes, float f, BranchRegionData& region) {
  using namespace branch_region;
  ModeValues& region_cot = region.cot;
  ModeValues& region_csc = region.csc;
  const RegionValues rv = region_values(fm, t, h, f);

  // Mode n has the height order nu = n - 1/2: a quarter period more than n - 1 half periods.
  for (int n = 1; n <= branch_modes; ++n) {
    const float nu = static_cast<float>(double(n) - 0.5);
    const double k_wide = double(nu) / t;
    const float k = static_cast<float>(k_wide);
    const float tm_weight = static_cast<float>(k_wide * k);
    const double weight_sum = k_wide * k + rv.te_weight;
    const double D_wide = double(rv.first_mode_d) - double(nu) * nu * rv.d_per_order_squared;
    const ModeLength ml = mode_length(D_wide, static_cast<float>(D_wide), rv.length_phase);
    const double sigma_over_theta = double(ml.sigma) / ml.theta;
    // The products and sums are associated otherwise than in the electric-wall procedure
    // (Yh cot theta here, cot theta Yh there; the TE part first in the sums). Each order is the
    // one its results were established with, and the roundings differ: both stay as they are.
    const float te_cot = static_cast<float>((double(rv.te_admittance_per_theta) * ml.cot) * ml.theta);
    const float te_csc = static_cast<float>((double(ml.csc) * rv.te_admittance_per_theta) * ml.theta);
    const float tm_cot = static_cast<float>(double(ml.cot) * (sigma_over_theta * rv.tm_admittance_times_theta));
    const float tm_csc = static_cast<float>((sigma_over_theta * rv.tm_admittance_times_theta) * ml.csc);
    region_cot[n - 1] = static_cast<float>((double(te_cot) * rv.te_weight + double(tm_cot) * tm_weight) / weight_sum);
    region_csc[n - 1] = static_cast<float>((double(te_csc) * rv.te_weight + double(tm_weight) * tm_csc) / weight_sum);
  }
}

}  // namespace velmor
