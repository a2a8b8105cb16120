#pragma once
// Generalized scattering matrix of one branch cell: the branch region of height t and width
// h between two main-line sections, with the steps at both of its ends.

#include "coupler/legacy/modal_arrays.hpp"
#include "coupler/network/matrix.hpp"
#include "coupler/network/network_work.hpp"

namespace velmor {

// Builds the cell between section sL (port 1, section_modes(sL) modes) and section sR
// (port 2, section_modes(sR) modes) from the coupling matrices C of the wall case, the
// branch region's per-mode admittance-times-cot and -csc values and the negated modal
// admittances of the side sections. Only the used blocks of `out` are written.
//
// On return work.b holds the susceptance matrix B, work.w1 (Ys + jB)^-1, work.w2 Ys - jB and
// work.w3 the whole cell matrix. A singular Ys + jB gives MatrixStatus::singular, `out` untouched.
[[nodiscard]] MatrixStatus branch_cell_matrix(const CouplingTable& C, const ModeValues& region_cot, const ModeValues& region_csc, int sL,
                        int sR, int branch_modes, const SectionModeTable& section_admittance,
                        const SectionCounts& section_modes, ScatteringMatrix& out, NetworkWork& work);

}  // namespace velmor
