#pragma once
// Mirror image of a half structure about the plane across its port 2.

#include "coupler/network/matrix.hpp"

namespace velmor {

// R := A seen from its other end: R.s11 = A.s22, R.s12 = A.s21, R.s21 = A.s12, R.s22 = A.s11,
// copied element by element (m1 modes at A's port 1, n at its port 2). R must not share
// storage with A; R's elements outside the four leading blocks keep their values.
void mirror_half(const ScatteringMatrix& A, ScatteringMatrix& R, int m1, int n);

}  // namespace velmor
