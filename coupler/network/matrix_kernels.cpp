#include "coupler/network/matrix_kernels.hpp"

#include <array>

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

// Each element is the sum of its k products taken in increasing l, every product and every
// partial sum rounded to 32 bits. The elements of one column of C are accumulated side by
// side (l outer, i inner), which walks the columns of A contiguously and gives every element
// exactly the same sequence of roundings as summing it alone.
void cmat_mul(const ComplexMatrix& A, const ComplexMatrix& B, ComplexMatrix& C, int m, int k, int n) {
  if (m <= 0) return;
  for (int j = 1; j <= n; ++j) {
    std::array<float, MAX_MODES> sum_re{}, sum_im{};
    for (int l = 1; l <= k; ++l) {
      const Complex b = at(B, l, j);
      const Complex* a = &at(A, 1, l);
      for (int i = 0; i < m; ++i) {
        const float p_re = static_cast<float>(double(a[i].re) * b.re - double(a[i].im) * b.im);
        const float p_im = static_cast<float>(double(a[i].re) * b.im + double(a[i].im) * b.re);
        sum_re[i] = static_cast<float>(double(sum_re[i]) + p_re);
        sum_im[i] = static_cast<float>(double(sum_im[i]) + p_im);
      }
    }
    for (int i = 0; i < m; ++i) at(C, i + 1, j) = {sum_re[i], sum_im[i]};
  }
}

}  // namespace velmor
