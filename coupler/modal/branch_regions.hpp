#pragma once
// Per-mode two-port data of a branch region: a stretch of guide of height t (outer broad
// wall to the symmetry plane S1) and length h along the main line.

#include "coupler/legacy/modal_arrays.hpp"
#include "coupler/modal/field_model.hpp"

namespace velmor {

// For every mode m of the region at the frequency f (Hz), with Y its modal admittance and
// theta = beta h its electrical length, into region.cot and region.csc:
//   region_cot(m) = Y cot(theta),  region_csc(m) = Y csc(theta)   above cut-off,
// and the same expressions continued to beta = j alpha below cut-off, which are real:
//   region_cot(m) = (X alpha/(omega mu0) - K omega eps0/alpha)/(X + K) coth(alpha h),
//   region_csc(m) = (X alpha/(omega mu0) - K omega eps0/alpha)/(X + K) csch(alpha h),
// with X = 1/a^2 and K = (nu/t)^2 the weights of the TE and TM parts for the height order nu.
// Both in siemens. Other entries keep their values.
//
// A mode exactly at its cut-off has theta = 0 and no finite entries: the division by zero is
// raised as a floating-point event. For the lowest magnetic-wall mode this happens at the
// singular frequency c sqrt((1/(2a))^2 + (1/(4t))^2), which the sweep steps around.

// Electric wall at S1: modes m = 1 .. branch_modes of height order nu = m - 1. Entry 1 (the
// mode constant across the height, pure TE) is written even when branch_modes < 1.
void branch_region_electric(const FieldModel& fm, float t, float h, int branch_modes, float f, BranchRegionData& region);

// Magnetic wall at S1: modes m = 1 .. branch_modes of height order nu = m - 1/2; nothing is
// written when branch_modes < 1.
void branch_region_magnetic(const FieldModel& fm, float t, float h, int branch_modes, float f, BranchRegionData& region);

}  // namespace velmor
