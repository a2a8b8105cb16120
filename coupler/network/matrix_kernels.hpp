#pragma once
// Dense complex matrix kernels of the network algebra.
//
// Every matrix is a MAX_MODES-square column-major store; the used block is passed as sizes
// and nothing outside it is read or written. A size of zero or less makes its range empty.
// Every stored part is a 32-bit float formed as described for velmor::Complex.

#include "coupler/network/matrix.hpp"

namespace velmor {

// A(i, j) := v(i) * A(i, j) for i = 1..m, j = 1..n: diag(v) * A, in place.
void cmat_scale_rows(const ComplexVector& v, ComplexMatrix& A, int m, int n);

// C(i, j) := A(i, j) * v(j): A * diag(v). C may be the same storage as A.
void cmat_scale_cols(const ComplexMatrix& A, const ComplexVector& v, ComplexMatrix& C, int m, int n);

// C(i, j) := A(i, j) + B(i, j). C may be the same storage as A or B.
void cmat_add(const ComplexMatrix& A, const ComplexMatrix& B, ComplexMatrix& C, int m, int n);

// C(i, j) := A(i, j) - B(i, j). C may be the same storage as A or B.
void cmat_sub(const ComplexMatrix& A, const ComplexMatrix& B, ComplexMatrix& C, int m, int n);

// C := A * B with A m x k, B k x n, C m x n. Each element is accumulated over l = 1..k in
// increasing order, the product and the running sum rounded to 32-bit parts at every step.
// With k <= 0 the m x n block of C is set to zero. C must not share storage with A or B.
void cmat_mul(const ComplexMatrix& A, const ComplexMatrix& B, ComplexMatrix& C, int m, int k, int n);

}  // namespace velmor
