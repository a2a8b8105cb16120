#pragma once
// Common start and per-mode evaluation of the two branch-region procedures.

#include "coupler/modal/field_model.hpp"

namespace velmor::branch_region {

// Values shared by every mode of one branch region at one frequency. Wavenumbers are in
// cycles per metre: D = (beta / 2 pi)^2.
struct RegionValues {
  float length_phase;               // L = 2 pi h, so that theta = sqrt(|D|) L
  float te_weight;                  // X = 1 / a^2, weight of the TE part
  float te_admittance_per_theta;    // Yh = 1 / (f mu0 L): theta Yh is the TE admittance
  float tm_admittance_times_theta;  // Eh = f eps0 L: Eh / theta is the TM admittance
  float first_mode_d;               // D0, D of a mode constant across the height
  float d_per_order_squared;        // Q = 1 / (4 t^2): D falls by nu^2 Q for height order nu
};

RegionValues region_values(const FieldModel& fm, float t, float h, float f);

// One mode as a length L of uniform guide.
struct ModeLength {
  float sigma;  // +1 above cut-off, -1 at and below it: the sign of the TM part against the TE part
  float theta;  // electrical length beta h (alpha h below cut-off)
  float cot;    // cot(theta) (coth below cut-off)
  float csc;    // csc(theta) (csch below cut-off)
};

// d_wide decides above or below cut-off; the electrical length is taken from the rounded d.
ModeLength mode_length(double d_wide, float d, float L);

}  // namespace velmor::branch_region
