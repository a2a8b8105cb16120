/*
 * Evaluates the electric-wall modes of a branch region at one frequency. Quantities common to the
 * modes are formed once, then mode_length supplies each mode's trigonometric or hyperbolic
 * factors, which are scaled to admittances and blended from TE and TM parts.
 */
#include <cmath>

#include "coupler/modal/branch_region_mode.hpp"
#include "coupler/modal/branch_regions.hpp"

namespace velmor {

void branch_region_electric(const FieldModel& fm, float t, float h, int branch_modes, float f, BranchRegionData& region) {
  using namespace branch_region;
  ModeValues& region_cot = region.cot;
  ModeValues& region_csc = region.csc;
  const RegionValues rv = region_values(fm, t, h, f);

  // Mode 1, constant across the height: the TE admittance alone.
  const ModeLength first = mode_length(rv.first_mode_d, rv.first_mode_d, rv.length_phase);
  // The length phase inside theta cancels the one in the divisor of te_admittance_per_theta,
  // leaving a plain admittance.
  region_cot[0] = static_cast<float>(double(first.cot) * first.theta * rv.te_admittance_per_theta);
  region_csc[0] = static_cast<float>(double(first.csc) * first.theta * rv.te_admittance_per_theta);

  // Here n is the height order and also the zero-based index, so branch_modes = 3 fills entries 1
  // and 2 after the first mode.
  for (int n = 1; n <= branch_modes - 1; ++n) {
    const double k_wide = double(n) / t;
    const float k = static_cast<float>(k_wide);
    const float tm_weight = static_cast<float>(k_wide * k);
    const double weight_sum = k_wide * k + rv.te_weight;
    const double D_wide = double(rv.first_mode_d) - double(n) * n * rv.d_per_order_squared;
    const ModeLength ml = mode_length(D_wide, static_cast<float>(D_wide), rv.length_phase);
    // Below cut-off sigma is -1, so the TM part opposes the TE part and the two can cancel.
    const double sigma_over_theta = double(ml.sigma) / ml.theta;
    // Associated otherwise than in the magnetic-wall procedure, on purpose (see there).
    const float te_cot = static_cast<float>((double(ml.cot) * ml.theta) * rv.te_admittance_per_theta);
    const float te_csc = static_cast<float>((double(ml.csc) * ml.theta) * rv.te_admittance_per_theta);
    const float tm_cot = static_cast<float>((double(ml.cot) * sigma_over_theta) * rv.tm_admittance_times_theta);
    const float tm_csc = static_cast<float>((double(ml.csc) * sigma_over_theta) * rv.tm_admittance_times_theta);
    // Weighted mean of both parts: weights TM 3 and TE 1 with values -2 and 2 give (-6 + 2) / 4 =
    // -1.
    region_cot[n] = static_cast<float>((double(tm_weight) * tm_cot + double(rv.te_weight) * te_cot) / weight_sum);
    region_csc[n] = static_cast<float>((double(tm_weight) * tm_csc + double(rv.te_weight) * te_csc) / weight_sum);
  }
}

}  // namespace velmor
