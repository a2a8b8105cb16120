#pragma once
// Join of two multimode two-ports through a main-line section.

#include "coupler/legacy/modal_arrays.hpp"
#include "coupler/network/matrix.hpp"
#include "coupler/network/network_work.hpp"

namespace velmor {

// Joins A (m1 modes at its outer port 1, n at port 2) and D (n modes at port 1, p at port 2)
// through main-line section s, whose first n propagation factors P multiply every wave that
// crosses it. With K = (I - P A.s22 P D.s11)^-1 the result, left in the leading blocks of A, is
//   s11 = A.s11 + A.s12 (P D.s11)(K P) A.s21
//   s12 = A.s12 (P D.s12 + (P D.s11)(K P)(A.s22 P) D.s12)
//   s21 = D.s21 (K P) A.s21
//   s22 = D.s22 + D.s21 (K P)(A.s22 P) D.s12
// D.s12 is left holding P D.s12; D's other blocks are unchanged. A and D must be distinct
// from each other and from the matrices of `work`. A singular I - P A.s22 P D.s11 gives
// MatrixStatus::singular, A and D then untouched.
[[nodiscard]] MatrixStatus cascade(ScatteringMatrix& A, ScatteringMatrix& D, const SectionModeTable& section_propagator, int m1, int n,
             int p, int s, NetworkWork& work);

}  // namespace velmor
