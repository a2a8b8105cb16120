#include "coupler/network/matrix_kernels.hpp"

namespace velmor {

// The element-wise kernels visit rows in the outer loop and columns in the inner loop. Each
// output element is computed from the inputs at its own position before it is written, so
// an output may be the same storage as an input.

void cmat_scale_rows(const ComplexVector& v, ComplexMatrix& A, int m, int n) {
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) at(A, i, j) = cmul(at(v, i), at(A, i, j));
  }
}

void cmat_scale_cols(const ComplexMatrix& A, const ComplexVector& v, ComplexMatrix& C, int m, int n) {
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) at(C, i, j) = cmul(at(A, i, j), at(v, j));
  }
}

void cmat_add(const ComplexMatrix& A, const ComplexMatrix& B, ComplexMatrix& C, int m, int n) {
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) at(C, i, j) = cadd(at(A, i, j), at(B, i, j));
  }
}

void cmat_sub(const ComplexMatrix& A, const ComplexMatrix& B, ComplexMatrix& C, int m, int n) {
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) at(C, i, j) = csub(at(A, i, j), at(B, i, j));
  }
}

void cmat_mul(const ComplexMatrix& A, const ComplexMatrix& B, ComplexMatrix& C, int m, int k, int n) {
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) {
      Complex s{0.0f, 0.0f};
      for (int l = 1; l <= k; ++l) s = cadd(s, cmul(at(A, i, l), at(B, l, j)));
      at(C, i, j) = s;
    }
  }
}

}  // namespace velmor
