#pragma once
// Coupling matrices of the steps between the main-line sections and the branch regions.

#include "coupler/legacy/modal_arrays.hpp"
#include "coupler/modal/field_model.hpp"

namespace velmor {

// Fills coupling_e (electric wall at S1) and coupling_m (magnetic wall at S1) with the
// overlap integrals C(i, m, n) = integral over 0 <= y <= b_i of phi_m(y) psi_n(y) dy between
// main-line mode m of section i (cos((m - 1) pi y / b_i)) and branch-region mode n
// (cos((n - 1) pi y / t), respectively cos((n - 1/2) pi y / t)), every mode function of unit
// square integral over the height of its own guide.
//
// Written for i = 1 .. section_count, m = 1 .. section_modes(i), n = 1 .. branch_modes; all
// other entries keep their values. Non-positive counts skip their loop. The caller keeps the
// counts within MAX_SECTIONS and MAX_MODES and the heights positive. Independent of frequency:
// called once per run.
void coupling_matrices(const FieldModel& fm, const SectionHeights& b, float t, const SectionCounts& section_modes,
                       int branch_modes, int section_count, CouplingTable& coupling_e, CouplingTable& coupling_m);

}  // namespace velmor
